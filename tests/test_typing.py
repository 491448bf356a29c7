"""The type stubs: they match the module's signatures, scripts that use the
module rightly pass mypy and wrong uses fail it.

Each script marks the lines where mypy must report an error with a trailing
`# E: <error code>`; every other line must pass. mypy runs once over all the
scripts, with the stubs of the source tree on its search path.
"""
import ast
import inspect
import os
import re
import shutil
import textwrap

import pytest

import PyTavix

import tavix_sim

STUBS_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "stubs")
STUBS = {module: os.path.join(STUBS_DIR, module.__name__ + "-stubs", "__init__.pyi")
         for module in (PyTavix, tavix_sim)}

SCRIPTS = {
    "capture_road": """
        import numpy
        import PyTavix as tx

        tx.SystemInit()
        status, devices = tx.SystemListDevices(tx.All)
        count: int = status + len(devices)
        dev = tx.SystemFindDevice(serialNumber="TS1U24110137")
        ok, info = dev.GetDeviceInfo()
        sn: str = info.sn
        kind: tx.PortType = info.type
        cam = tx.X1.Create(dev, camid=tx.CameraID_Left)
        cam.Open()
        opts = tx.X1_CaptureOptions()
        opts.smoothness = tx.SmoothnessLevel_Weak
        opts.roi.width = 640
        opts.gain_2d = 1
        captured: bool = cam.Capture(opts) and cam.Capture() and cam.Capture2D(opts=opts)
        pm = cam.GetPointMap()
        xyz = numpy.asarray(pm)
        pm.Save("scan.ply", isBinary=False)
        pm.SaveWithImage(b"scan.ply", cam.GetImage(), unit=tx.Meter)
        stamp: int = pm.GetTimestamp()
        found, auto = cam.GetAutoCaptureSetting(roi=tx.ROI(0, 0, 64, 48))
        again: tx.X1_CaptureOptions = auto
        done, matrix = cam.GetExtrinsicMatrix()
        first: float = matrix[0]
        cam.Close()
        tx.X1.Destroy(cam)
        tx.ImageDestroy(img=tx.ImageCreate(tx.Mono8, tx.Size(4, 3)), no_reuse=False)
        tx.SystemShutdown()
    """,
    "overloads_and_arrays": """
        from typing import List, Tuple
        import numpy
        from numpy.typing import NDArray
        import PyTavix as tx

        x2 = tx.X2.Create(device=tx.SystemFindDevice(b"TD2G25020412"))
        opts = tx.X2_CaptureOptions()
        started: bool = x2.StartFixedLineScan(opts) and x2.StartFixedLineScan()
        scanned: tx.PointMap = x2.GetFixedLineScanPointMap()
        filled: bool = x2.GetFixedLineScanPointMap(scanned)
        shot: bool = x2.Capture2D(tx.CameraID_Right) and x2.Capture2D(cid=tx.CameraID_Left, opts=opts)
        ok, stamp = x2.GetTimestamp()
        ok, temperature = x2.GetCameraTemperature(tx.CameraID_Left, tx.CameraTempSelector_Sensor)
        image, pm = x2.GetImage(tx.CameraID_Left), x2.GetPointMap()
        kind = tx.CodedCircleMarkerType()
        markers: List[tx.CodedCircleMarker] = tx.DetectCodedCircleMarker(image, kind)
        markers = tx.DetectCodedCircleMarker(numpy.zeros((48, 64), numpy.uint8), kind)
        status, rotation, translation = tx.GetTwoCameraTransformByCodedCircleMarker(pm, image, pm, image, kind)
        rows: NDArray[numpy.float64] = rotation
        tx.TransformPointCloud(rotation, [0.0, 0.0, 0.1], pm)
        plain: Tuple[int, List[float], List[float], float, float] = tx.TestAccuracy(image, pm, 7, 7, 20.0)
        refined = tx.TestAccuracy(image, pm, [1.0] * 9, (0.0,) * 5, 7, 7, 20.0)
        transform = tx.X1_CustomTransformOptions()
        transform.coordinate_select = tx.CoordinateSelect_Camera
        transform.SetTransform([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])
        cover: tx.ProtectiveCoverStatus = x2.GetProtectiveCoverStatus()[1]
        mode = tx.CaptureMode(int(tx.CaptureMode_Fast) | int(tx.CaptureMode_Normal))
        name: str = mode.name
        same: bool = tx.CameraID_Left == 1
        ok, compensated = tx.Compensator_FixedMarkers().Apply(pm)
    """,
    "console": """
        import numpy
        import PyTavix as tx
        import tavix_sim

        tavix_sim.reset()
        tavix_sim.add_device("TS9", type=tx.PortType_GIGE, cameraid=3, support_x2=True)
        tavix_sim.inject("Device::GetDeviceInfo", result=False, out={"sn": b"X"}, error=(-2, "gone"))
        for call in tavix_sim.calls():
            held: bool = call["gil_held"] is True and call["name"] == "Image::Destroy"
        image = tavix_sim.make_image(numpy.zeros((4, 6, 3), numpy.uint8), type=tx.BGR8)
        address: int = tavix_sim.data_pointer(image)
        words = tavix_sim.handle(image)
        matrix, selector = tavix_sim.transform_values(tx.X2_CustomTransformOptions())
        tavix_sim.handle()  # E: call-arg
        tavix_sim.transform_values(tx.Size())  # E: arg-type
        tavix_sim.calls()[0]["gil"]  # E: typeddict-item
    """,
    "wrong_arguments": """
        import PyTavix as tx

        tx.SystemListDevices(3)  # E: arg-type
        tx.SystemListDevices(arg0=tx.All)  # E: call-arg
        tx.ImageCreate(1, tx.Size(1, 1))  # E: arg-type
        tx.Size(width=1, height=2)  # E: call-overload
        tx.SystemFindDevice(12)  # E: arg-type
        cam = tx.X1.Create(tx.SystemFindDevice("x"), camid=1)  # E: arg-type
        cam.Capture(opts=tx.X1_CaptureOptions())  # E: call-overload
        cam.Capture(tx.X2_CaptureOptions())  # E: call-overload
        cam.GetAutoNoiseRemovalSetting()  # E: call-arg
        tx.PointMap().Save("a.ply", 1)  # E: arg-type
        tx.Mesh().Save("a.ply")  # E: call-arg
        tx.X2().SetBalanceRatio(tx.BalanceSelector_Red, 1.0)  # E: attr-defined
        tx.X2().GetFixedLineScanPointMap(tx.Image())  # E: call-overload
        tx.DetectCodedCircleMarker(tx.Image())  # E: call-overload
    """,
    "wrong_results_and_fields": """
        import PyTavix as tx

        version: str = tx.GetVersion()  # E: assignment
        opts = tx.X1_CaptureOptions()
        opts.smoothness = 1  # E: assignment
        opts.exposure_time_2d = 1.5  # E: assignment
        info = tx.SystemFindDevice("x").GetDeviceInfo()[1]
        info.sn = "x"  # E: misc
        selector: tx.X1CustomTransformCoordinate = tx.CoordinateSelect_CaliBoard  # E: assignment
        flag: bool = tx.X2().GetFixedLineScanPointMap()  # E: assignment
        count: int = tx.DetectConcentricCircleMarker2d(tx.Image())  # E: assignment
    """,
}


@pytest.fixture(scope="module")
def mypy_report(tmp_path_factory):
    """mypy's errors per script: {script: {(line, code), ...}}."""
    mypy_api = pytest.importorskip("mypy.api")
    root = tmp_path_factory.mktemp("typing")
    stubs = root / "stubs"
    stubs.mkdir()
    for module, path in STUBS.items():
        shutil.copy(path, stubs / (module.__name__ + ".pyi"))
    paths = []
    for name, text in SCRIPTS.items():
        path = root / f"{name}.py"
        path.write_text(textwrap.dedent(text).lstrip())
        paths.append(str(path))
    config = root / "mypy.ini"
    config.write_text(f"[mypy]\nmypy_path = {stubs}\ncache_dir = {root / 'cache'}\n")
    stdout, stderr, _ = mypy_api.run(["--config-file", str(config), "--show-error-codes",
                                      "--no-error-summary", "--hide-error-context", *paths])
    assert not stderr
    errors = {name: set() for name in SCRIPTS}
    for line in stdout.splitlines():
        if ": note: " in line:
            continue
        match = re.match(r"(.*?)([\w]+)\.py:(\d+): error: .*\[([\w-]+)\]$", line)
        assert match, line
        errors[match.group(2)].add((int(match.group(3)), match.group(4)))
    return errors


def expected_errors(text):
    return {(number, match.group(1))
            for number, line in enumerate(textwrap.dedent(text).lstrip().splitlines(), start=1)
            for match in [re.search(r"# E: ([\w-]+)$", line)] if match}


@pytest.mark.parametrize("script", sorted(SCRIPTS))
def test_mypy_reports_exactly_the_marked_errors(mypy_report, script):
    assert mypy_report[script] == expected_errors(SCRIPTS[script])


def test_the_wrong_scripts_do_fail():
    # Guards the table itself: a script meant to fail must mark its errors.
    assert expected_errors(SCRIPTS["wrong_arguments"])
    assert expected_errors(SCRIPTS["wrong_results_and_fields"])


# Parameters as (name, positional only, has a default), self left out.


def split_top_level(text):
    """Splits at the commas outside brackets: types and defaults hold commas of their own."""
    parts, depth, current = [], 0, ""
    for char in text:
        if char in "[(<":
            depth += 1
        elif char in "])>":
            depth -= 1
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += char
    return parts + [current.strip()] if current.strip() else parts


def runtime_parameters(signature):
    """Parameters of one signature line of a docstring, e.g. "f(self: T, arg0: int, x: int = 1) -> int"."""
    inside = signature[signature.index("(") + 1:signature.rindex(") -> ")]
    parameters = []
    for part in split_top_level(inside):
        name = part.split(":")[0].strip()
        if name != "self":
            parameters.append((name, re.fullmatch(r"arg\d+", name) is not None, " = " in part))
    return parameters


def runtime_signatures(function):
    """The parameters of each overload of a bound function, in registration order."""
    doc = function.__doc__ or ""
    lines = doc.splitlines()
    if len(lines) > 1 and lines[1] == "Overloaded function.":
        return [runtime_parameters(line.split(". ", 1)[1])
                for line in lines if re.match(r"\d+\. ", line)]
    return [runtime_parameters(lines[0])]


def stub_parameters(function):
    args = function.args
    positional = args.posonlyargs + args.args
    first_default = len(positional) - len(args.defaults)
    parameters = [(a.arg, i < len(args.posonlyargs), i >= first_default)
                  for i, a in enumerate(positional)]
    parameters += [(a.arg, False, d is not None) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [p for p in parameters if p[0] != "self"]


def stub_functions(module):
    """{qualified name: [parameters of each overload]} of the stubs' functions and methods."""
    with open(STUBS[module], encoding="utf-8") as f:
        tree = ast.parse(f.read())
    found = {}

    def collect(body, prefix):
        for node in body:
            if isinstance(node, ast.FunctionDef):
                decorators = {getattr(d, "id", None) for d in node.decorator_list}
                if "property" not in decorators and not any(
                        isinstance(d, ast.Attribute) for d in node.decorator_list):
                    found.setdefault(prefix + node.name, []).append(stub_parameters(node))
            elif isinstance(node, ast.ClassDef):
                collect(node.body, prefix + node.name + ".")
    collect(tree.body, "")
    return found


def module_functions(module):
    """{qualified name: function} of the module's functions and of its classes' methods."""
    found = {}
    for name, value in vars(module).items():
        if inspect.isclass(value):
            if hasattr(value, "__members__"):
                continue  # enumerations: pybind11's own members
            for member, attribute in vars(value).items():
                if member.startswith("_") and member != "__init__":
                    continue
                if isinstance(attribute, staticmethod):
                    attribute = attribute.__func__
                if callable(attribute) and (attribute.__doc__ or "").startswith(member + "("):
                    found[f"{name}.{member}"] = attribute
        elif callable(value) and (value.__doc__ or "").startswith(name + "("):
            found[name] = value
    return found


@pytest.mark.parametrize("module, known", [
    (PyTavix, {"Size.__init__", "PointMap.Save", "Image.Destroy", "ImageDestroy"}),
    (tavix_sim, {"inject", "add_device", "write_ply"}),
], ids=["PyTavix", "tavix_sim"])
def test_stubs_have_the_module_s_parameter_names_kinds_and_defaults(module, known):
    stubs = stub_functions(module)
    functions = module_functions(module)
    assert known <= set(functions)
    mismatches = {name: (runtime_signatures(function), stubs.get(name))
                  for name, function in functions.items()
                  if stubs.get(name) != runtime_signatures(function)}
    assert mismatches == {}


@pytest.mark.parametrize("module", [PyTavix, tavix_sim], ids=lambda module: module.__name__)
def test_every_stub_class_function_and_field_says_what_it_is(module):
    with open(STUBS[module], encoding="utf-8") as f:
        tree = ast.parse(f.read())
    undocumented = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not ast.get_docstring(node):
            undocumented.append(node.name)
        if isinstance(node, ast.ClassDef):
            body = node.body
            for field, after in zip(body, body[1:] + [None]):
                documented = isinstance(after, ast.Expr) and isinstance(after.value, ast.Constant)
                if isinstance(field, ast.AnnAssign) and not documented:
                    undocumented.append(f"{node.name}.{field.target.id}")
    assert undocumented == []
