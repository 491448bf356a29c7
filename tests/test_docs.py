"""The README and the docs/ pages say what the code does: every ```python block
runs as written, each in a fresh interpreter against the virtual device, in an
empty working folder, and a `print(...)  # -> text` line prints that text
("..." stands for any text)."""
import glob
import os
import re
import subprocess
import sys

import pytest

import PyTavix
import tavix_sim

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGES = ["README.md"] + sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "*.md")))
FENCE = re.compile(r"^```(\S*)\n(.*?)^```[ \t]*$", re.M | re.S)
PRINTS = re.compile(r"^\s*print\(.*#\s*->\s?(.*?)\s*$")
RUNNABLE, NOT_RUN = {"python"}, {"sh", "text"}


def read(page):
    with open(os.path.join(ROOT, page), encoding="utf-8") as file:
        return file.read()


def fenced_blocks(page):
    """(language, code) of every fenced block of a page, in order."""
    return FENCE.findall(read(page))


def python_blocks():
    return [(page, index, code)
            for page in PAGES
            for index, code in enumerate(code for language, code in fenced_blocks(page) if language in RUNNABLE)]


BLOCKS = python_blocks()


def expected_output(code):
    """The patterns of the block's `# -> text` comments, in order."""
    patterns = []
    for line in code.splitlines():
        match = PRINTS.match(line)
        if match:
            text = re.escape(match.group(1)).replace(re.escape("..."), ".*")
            patterns.append(re.compile(text))
    return patterns


def child_environment():
    """The environment with the modules this suite imported first on the path, so
    that the child runs the same build (installed or a build tree)."""
    folders = {os.path.dirname(os.path.abspath(module.__file__)) for module in (PyTavix, tavix_sim)}
    path = [*sorted(folders), *filter(None, os.environ.get("PYTHONPATH", "").split(os.pathsep))]
    return {**os.environ, "PYTHONPATH": os.pathsep.join(path)}


@pytest.mark.parametrize("page, index, code", BLOCKS, ids=[f"{page}:{index}" for page, index, _ in BLOCKS])
def test_python_block_runs_and_prints_what_it_says(page, index, code, tmp_path):
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=child_environment(),
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, f"{page}, python block {index} failed:\n{code}\n{result.stderr}"
    lines = iter(result.stdout.splitlines())
    for pattern in expected_output(code):
        assert any(pattern.fullmatch(line.rstrip()) for line in lines), (
            f"{page}, python block {index}: no line '{pattern.pattern}' after the previous one in\n{result.stdout}")


def test_the_pages_have_python_blocks_to_run():
    pages = {page for page, _, _ in BLOCKS}
    assert {"README.md", "docs/virtual-device.md", "docs/console.md", "docs/file-formats.md"} <= pages


@pytest.mark.parametrize("page", PAGES)
def test_every_fenced_block_says_whether_it_runs(page):
    """A block without a language, or with another one, would escape the run above unnoticed."""
    languages = [language for language, _ in fenced_blocks(page)]
    assert set(languages) <= RUNNABLE | NOT_RUN, languages


@pytest.mark.parametrize("page", PAGES[1:])
def test_the_readme_links_every_docs_page(page):
    assert f"]({page})" in read("README.md")


def test_the_expected_output_comments_are_matched_as_written():
    first, second = expected_output('print(1, 2)  # -> 1 [...]\nx = 1  # -> not a print\nprint("x")  # -> x.')
    assert first.fullmatch("1 [2 3]") and not first.fullmatch("1 2 3") and not first.fullmatch("0 [2]")
    assert second.fullmatch("x.") and not second.fullmatch("xy") and not second.fullmatch("x. y")
