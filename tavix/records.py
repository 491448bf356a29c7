"""PyTavix's value records seen from Python: their fields as a dict
(`describe`), equality (`options_equal`) and capture options filled from
keywords (`fill_options`)."""
import math
from typing import Any, Dict, List, Mapping, Sequence, Tuple, Type, TypeVar, Union

import PyTavix

# The HDR tables of the capture options have no property: each is read and
# written through a pair of methods, one entry (0 to 2) at a time.
HDR_TABLES: Dict[str, Tuple[str, str]] = {
    "hdr_exposure_time_content": ("GetHDRExposureTimeContent", "SetHDRExposureTimeContent"),
    "hdr_gain_content": ("GetHDRGainContent", "SetHDRGainContent"),
    "hdr_scan_times_content": ("GetHDRScanTimesContent", "SetHDRScanTimesContent"),
    "hdr_projector_brightness_content": ("GetHDRProjectorBrightnessContent", "SetHDRProjectorBrightnessContent"),
}
HDR_ENTRIES = 3

CaptureOptions = Union[PyTavix.X1_CaptureOptions, PyTavix.X2_CaptureOptions]
R = TypeVar("R", PyTavix.X1_CaptureOptions, PyTavix.X2_CaptureOptions)
RoiLike = Union[PyTavix.ROI, Sequence[int]]


def field_names(record_type: type) -> List[str]:
    """The bound fields of a record class, in registration order."""
    return [name for name, value in vars(record_type).items() if isinstance(value, property)]


def option_names(options_type: type) -> List[str]:
    """The keywords a capture options record takes: its fields and its HDR tables."""
    return field_names(options_type) + list(HDR_TABLES)


def _is_enumeration(value: object) -> bool:
    return hasattr(type(value), "__members__")


def _is_record(value: object) -> bool:
    kind = type(value)
    return kind.__module__ == "PyTavix" and not _is_enumeration(value) and bool(field_names(kind))


def describe(record: object) -> Dict[str, Any]:
    """The record's fields as a dict, in the record's order: nested records
    (an options record's `roi`) as dicts, the HDR tables of capture options
    as lists of their three entries. Readable, and equal for equal records."""
    if not _is_record(record):
        raise TypeError(f"describe() takes a PyTavix value record, not {type(record).__name__}")
    fields: Dict[str, Any] = {}
    for name in field_names(type(record)):
        value = getattr(record, name)
        fields[name] = describe(value) if _is_record(value) else value
    if isinstance(record, (PyTavix.X1_CaptureOptions, PyTavix.X2_CaptureOptions)):
        for name, (getter, _) in HDR_TABLES.items():
            read = getattr(record, getter)
            fields[name] = [read(i) for i in range(HDR_ENTRIES)]
    return fields


def _same(a: object, b: object) -> bool:
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True  # a NaN field is the same setting as another NaN
    return bool(a == b)


def options_equal(a: object, b: object) -> bool:
    """Whether two records are of one class and hold the same values (NaN equal to NaN)."""
    return type(a) is type(b) and _same(describe(a), describe(b))


def options_key(record: CaptureOptions) -> Tuple[Any, ...]:
    """A hashable snapshot of every value of a capture options record."""
    def frozen(value: Any) -> Any:
        if isinstance(value, dict):
            return tuple((k, frozen(v)) for k, v in value.items())
        if isinstance(value, list):
            return tuple(frozen(v) for v in value)
        if isinstance(value, float) and math.isnan(value):
            return "nan"
        if _is_enumeration(value):
            return (type(value).__name__, int(value))
        return value
    return (type(record).__name__, frozen(describe(record)))


def to_roi(value: RoiLike) -> PyTavix.ROI:
    """An ROI from an ROI or from (x, y, width, height)."""
    if isinstance(value, PyTavix.ROI):
        return value
    x, y, width, height = value
    return PyTavix.ROI(x, y, width, height)


def refuse_unknown(names: Sequence[str], valid: Sequence[str], what: str) -> None:
    unknown = [name for name in names if name not in valid]
    if unknown:
        raise TypeError(f"unknown {what} {', '.join(map(repr, unknown))}; valid names: {', '.join(valid)}")


def new_options(options_type: Type[R], fields: Mapping[str, Any]) -> R:
    """A new record of `options_type` with `fields` set. Unknown names raise
    TypeError listing the valid ones before the record is made (its region's
    constructor is the SDK's); a value of the wrong type raises the record's
    own TypeError."""
    refuse_unknown(list(fields), option_names(options_type), f"{options_type.__name__} field")
    record = options_type()
    for name, value in fields.items():
        if name in HDR_TABLES:
            _fill_table(record, name, value)
        elif name == "roi":
            record.roi = to_roi(value)
        else:
            setattr(record, name, value)
    return record


def _fill_table(record: CaptureOptions, name: str, values: Sequence[Any]) -> None:
    setter_name = HDR_TABLES[name][1]
    if not 0 < len(values) <= HDR_ENTRIES:
        raise ValueError(f"{name} takes 1 to {HDR_ENTRIES} entries, not {len(values)}")
    setter = getattr(record, setter_name)
    for index, value in enumerate(values):
        # The record's own range check: it refuses without an SDK error to report.
        if not setter(index, value):
            raise ValueError(f"{name}[{index}] = {value!r} is outside the range "
                             f"{type(record).__name__}.{setter_name} accepts")
