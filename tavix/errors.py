"""SDK failures as exceptions: `TavixError` and `check`, which turns any
PyTavix result into its value or raises."""
from typing import Any, Optional, Protocol, Tuple, TypeVar, overload

import PyTavix


class TavixError(Exception):
    """An SDK call failed: `code` and `message` are the SDK's last error of
    the calling thread, read right after the failing call."""

    code: int
    message: str

    def __init__(self, code: int, message: str, call: str = "") -> None:
        self.code = code
        self.message = message
        self.call = call
        where = f"{call} failed: " if call else ""
        super().__init__(f"{where}{message} (code {code})")


class _Handle(Protocol):
    def IsValid(self) -> bool: ...


H = TypeVar("H", bound=_Handle)
T1 = TypeVar("T1")
T2 = TypeVar("T2")
T3 = TypeVar("T3")
T4 = TypeVar("T4")


def last_error(call: str = "") -> TavixError:
    """The calling thread's last SDK error as an exception (to raise)."""
    return TavixError(PyTavix.GetLastError(), PyTavix.GetLastErrorMessage(), call)


def _succeeded(flag: object) -> bool:
    # bool first: it is an int too, and True is 1, not 0.
    if isinstance(flag, bool):
        return flag
    if isinstance(flag, int):
        return flag == 0
    raise TypeError(f"check() cannot tell success from a result starting with {type(flag).__name__}; "
                    "check this call at its call site")


@overload
def check(result: int, call: str = ...) -> None: ...
@overload
def check(result: Tuple[int, T1], call: str = ...) -> T1: ...
@overload
def check(result: Tuple[int, T1, T2], call: str = ...) -> Tuple[T1, T2]: ...
@overload
def check(result: Tuple[int, T1, T2, T3], call: str = ...) -> Tuple[T1, T2, T3]: ...
@overload
def check(result: Tuple[int, T1, T2, T3, T4], call: str = ...) -> Tuple[T1, T2, T3, T4]: ...
@overload
def check(result: Optional[str], call: str = ...) -> str: ...
@overload
def check(result: H, call: str = ...) -> H: ...
def check(result: Any, call: str = "") -> Any:
    """The value of a PyTavix result, or TavixError with the SDK's last error.

    - a bool: True succeeds (value None);
    - an int status: 0 succeeds (value None);
    - a handle (Device, Image, PointMap, the maps, Mesh, X1, X2): succeeds
      when IsValid() is True, and is its own value;
    - a text: None (the SDK's null text) fails, any str is its own value;
    - an out-value tuple (flag or status, out1, ...): the flag decides as
      above; the value is the out-values, a single one unwrapped.

    Calls whose result these rules misread (a count where a negative status
    fails, a tuple not led by its flag) are checked at their call site:
    `check` refuses a tuple led by anything else than a bool or an int.
    `call` names the failing call in the exception's text.
    """
    if result is None:
        raise last_error(call)
    if isinstance(result, tuple):
        if len(result) < 2:
            raise TypeError("check() needs an out-value tuple: (flag or status, out-values...)")
        if not _succeeded(result[0]):
            raise last_error(call)
        values = result[1:]
        return values[0] if len(values) == 1 else values
    if isinstance(result, (bool, int)):
        if not _succeeded(result):
            raise last_error(call)
        return None
    if isinstance(result, (str, bytes)):
        return result
    is_valid = getattr(result, "IsValid", None)
    if is_valid is None:
        raise TypeError(f"check() does not know how {type(result).__name__} reports failure")
    # The error is read before IsValid, which is an SDK call of its own.
    failure = last_error(call)
    if not is_valid():
        raise failure
    return result


