"""The source tree's shape: no include cycle, no oversized file, and in the
virtual device no folder that reaches up to a higher floor.

A .cpp and the .h of the same name are one unit: a header included by the
other unit's .cpp is a dependency like any other, so two units whose files
include each other's headers form a cycle even though no header includes
itself.
"""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
VIRTUAL = ROOT / "sdk" / "virtual"
SOURCE_TREES = {"sdk/virtual": VIRTUAL, "src": ROOT / "src"}
MAX_LINES = 600
# Over the limit until the vision tools' own split lands; listed exactly, so
# that the entry has to go once the file is short enough.
AWAITING_SPLIT = {"sdk/virtual": {"vision/vision.cpp"}, "src": set()}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
FLOORS_LINE = re.compile(r"^#\s+(\w+(?:\s*[<,]\s*\w+)+)\s*$", re.MULTILINE)


def sources(root):
    return sorted(p for p in root.rglob("*") if p.suffix in (".h", ".cpp"))


def resolve(including, name, root):
    """The file an #include "name" finds: beside the including file, else
    from the root of its tree (the build's include directory)."""
    for base in (including.parent, root):
        candidate = (base / name).resolve()
        if candidate.is_file():
            return candidate
    return None


def include_edges(root):
    """(including file, included file) for every quoted include that names a
    file of this tree."""
    edges = []
    for path in sources(root):
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target = resolve(path, name, root)
            if target is not None and root in target.parents:
                edges.append((path, target))
    return edges


def unit(path, root):
    return path.relative_to(root).with_suffix("").as_posix()


def unit_graph(edges, root):
    graph = {}
    for source, target in edges:
        a, b = unit(source, root), unit(target, root)
        graph.setdefault(a, set())
        graph.setdefault(b, set())
        if a != b:
            graph[a].add(b)
    return graph


def find_cycle(graph):
    """One cycle of the graph as a list of nodes (first == last), or None."""
    WHITE, GREY, BLACK = 0, 1, 2
    colour = dict.fromkeys(graph, WHITE)
    for start in sorted(graph):
        if colour[start] != WHITE:
            continue
        stack = [(start, iter(sorted(graph[start])))]
        path = [start]
        colour[start] = GREY
        while stack:
            node, children = stack[-1]
            child = next(children, None)
            if child is None:
                colour[node] = BLACK
                stack.pop()
                path.pop()
            elif colour[child] == GREY:
                return path[path.index(child):] + [child]
            elif colour[child] == WHITE:
                colour[child] = GREY
                path.append(child)
                stack.append((child, iter(sorted(graph[child]))))
    return None


def floors(cmake_text):
    """Folder -> floor number, from the floor line of a CMakeLists.txt
    ("a < b, c < d": b and c share a floor)."""
    found = FLOORS_LINE.search(cmake_text)
    assert found, "the CMakeLists.txt names no floor order"
    order = {}
    for level, group in enumerate(found.group(1).split("<")):
        for folder in group.split(","):
            order[folder.strip()] = level
    return order


def upward_includes(root, order):
    """Includes of a file on one floor that reach a higher floor."""
    return sorted(
        f"{source.relative_to(root).as_posix()} includes {target.relative_to(root).as_posix()}"
        for source, target in include_edges(root)
        if order[target.relative_to(root).parts[0]] > order[source.relative_to(root).parts[0]]
    )


def virtual_floors():
    return floors((VIRTUAL / "CMakeLists.txt").read_text(encoding="utf-8"))


# --- The checker's own faults: each fixture holds exactly one flaw. -----------


@pytest.mark.parametrize(
    "graph, cycle",
    [
        ({"a": {"b"}, "b": {"c"}, "c": set()}, None),
        ({"a": {"b", "c"}, "b": {"c"}, "c": set()}, None),  # a diamond is no cycle
        ({"a": {"b"}, "b": {"a"}}, ["a", "b", "a"]),
        ({"a": {"b"}, "b": {"c"}, "c": {"a"}}, ["a", "b", "c", "a"]),
        ({"x": {"a"}, "a": {"b"}, "b": {"c"}, "c": {"b"}}, ["b", "c", "b"]),
    ],
)
def test_find_cycle(graph, cycle):
    assert find_cycle(graph) == cycle


def test_a_cpp_and_its_header_are_one_unit(tmp_path):
    # The cycle that only the units show: each .cpp includes the other's header.
    (tmp_path / "a.h").write_text("")
    (tmp_path / "b.h").write_text("")
    (tmp_path / "a.cpp").write_text('#include "a.h"\n#include "b.h"\n')
    (tmp_path / "b.cpp").write_text('#include "b.h"\n#include "a.h"\n')
    assert find_cycle(unit_graph(include_edges(tmp_path), tmp_path)) in (["a", "b", "a"], ["b", "a", "b"])


def test_includes_resolve_beside_the_file_then_from_the_root(tmp_path):
    (tmp_path / "low").mkdir()
    (tmp_path / "high").mkdir()
    (tmp_path / "low" / "x.h").write_text("")
    (tmp_path / "high" / "y.h").write_text("")
    (tmp_path / "high" / "y.cpp").write_text('#include "y.h"\n#include "low/x.h"\n#include <vector>\n')
    edges = {(unit(a, tmp_path), unit(b, tmp_path)) for a, b in include_edges(tmp_path)}
    assert edges == {("high/y", "high/y"), ("high/y", "low/x")}


def test_floors_read_from_the_cmake_comment():
    text = "# Floors, lowest first:\n#   core < bus, data < camera\nfile(GLOB x)\n"
    assert floors(text) == {"core": 0, "bus": 1, "data": 1, "camera": 2}


def test_an_include_up_a_floor_is_found_and_one_down_or_across_is_not(tmp_path):
    for folder, name, includes in [("core", "a.h", []), ("bus", "b.h", ["core/a.h", "data/c.h"]),
                                   ("data", "c.h", ["camera/d.h"]), ("camera", "d.h", ["bus/b.h"])]:
        (tmp_path / folder).mkdir()
        (tmp_path / folder / name).write_text("".join(f'#include "{i}"\n' for i in includes))
    order = {"core": 0, "bus": 1, "data": 1, "camera": 2}
    assert upward_includes(tmp_path, order) == ["data/c.h includes camera/d.h"]


# --- The tree. -----------------------------------------------------------------


@pytest.mark.parametrize("tree", sorted(SOURCE_TREES))
def test_no_include_cycle(tree):
    root = SOURCE_TREES[tree]
    cycle = find_cycle(unit_graph(include_edges(root), root))
    assert cycle is None, f"include cycle in {tree}: " + " -> ".join(cycle)


@pytest.mark.parametrize("tree", sorted(SOURCE_TREES))
def test_no_file_above_the_size_limit(tree):
    root = SOURCE_TREES[tree]
    too_long = {
        path.relative_to(root).as_posix()
        for path in sources(root)
        if len(path.read_text(encoding="utf-8").splitlines()) > MAX_LINES
    }
    assert too_long == AWAITING_SPLIT[tree]


def test_every_virtual_device_file_is_in_a_floor_folder():
    order = virtual_floors()
    loose = [p.relative_to(VIRTUAL).as_posix() for p in sources(VIRTUAL) if p.relative_to(VIRTUAL).parts[0] not in order]
    assert loose == []


def test_no_folder_includes_a_higher_floor():
    assert upward_includes(VIRTUAL, virtual_floors()) == []
