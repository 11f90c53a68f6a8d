"""The exceptions of the binding, chosen by the HRESULT of an Error record.

| HRESULT    | name                           | class         | who answers it                                |
|------------|--------------------------------|---------------|-----------------------------------------------|
| 0xFFFFFFFF | (the library's abort)          | Aborted       | the library itself, "StreamCopy:Abort" and    |
|            |                                |               | "GetObjectDetails:Abort"                      |
| 0x80070002 | ERROR_FILE_NOT_FOUND           | NotFound      | the file system (a missing local file)        |
| 0x80070003 | ERROR_PATH_NOT_FOUND           | NotFound      | the file system (a missing local folder)      |
| 0x80070490 | ERROR_NOT_FOUND                | NotFound      | the simulated service (unknown object or      |
|            |                                |               | device); Microsoft documents no code for this |
| 0x80070005 | E_ACCESSDENIED                 | AccessDenied  | the file system; the service for an edit on a |
|            |                                |               | device opened for reading only                |
| 0x80070050 | ERROR_FILE_EXISTS              | AlreadyExists | the simulated folder device; the binding, for |
|            |                                |               | a download onto an existing file              |
| 0x802A0002 | E_WPD_DEVICE_NOT_OPEN          | DeviceGone    | the service (a documented WPD code); the      |
|            |                                |               | simulated service after an unplug             |
| 0x8007001F | ERROR_GEN_FAILURE              | DeviceGone    | the service: a device that is not functioning |
| 0x8007048F | ERROR_DEVICE_NOT_CONNECTED     | DeviceGone    | the system: a device that is gone             |

Any other failure is a plain Error. docs/host-guide.md has the same table.
"""

import errno as _errno
from typing import TYPE_CHECKING, Any, Dict, Optional, Type, TypeVar

if TYPE_CHECKING:
    from ._native import Status

ABORTED = 0xFFFFFFFF
ERROR_FILE_EXISTS = 0x80070050

_CLASS_BY_HRESULT: "Dict[int, Type[Error]]" = {}  # filled below, once the classes exist
_E = TypeVar("_E", bound="Error")


class Error(Exception):
    """An operation ended with Error. `hresult` is the HRESULT as an unsigned 32-bit number,
    `context` the library's ContextMessage (the step that failed), `status` the whole record
    (None when the binding itself refused before calling the library)."""

    errno_value: Optional[int] = None  # the errno of the OSError class a subclass also is
    # The object whose listing failed, when Device.walk hands the exception to its onerror.
    object_id: Optional[str] = None

    def __new__(cls, context: str, hresult: int = 0, status: "Optional[Status]" = None) -> "Error":
        # OSError's constructor reads its arguments as errno and text: give it the errno alone.
        new: Any = super().__new__
        made: Error = new(cls, cls.errno_value, context) if cls.errno_value else new(cls, context)
        return made

    def __init__(self, context: str, hresult: int = 0, status: "Optional[Status]" = None) -> None:
        if self.errno_value:
            super().__init__(self.errno_value, context)
        else:
            super().__init__(context)
        self.context = context
        self.hresult = hresult & 0xFFFFFFFF
        self.status = status

    def __str__(self) -> str:
        return "%s (HRESULT 0x%08X)" % (self.context or "failed", self.hresult)


class Aborted(Error):
    """A transfer or a listing was stopped by abort()."""


class SizeMismatchWarning(UserWarning):
    """A download kept although the device sent more bytes than it announced, or announced no size."""


class NotFound(Error, FileNotFoundError):
    """No such object, device, local file or folder."""

    errno_value = _errno.ENOENT


class AccessDenied(Error, PermissionError):
    """The device or the file system refused."""

    errno_value = _errno.EACCES


class AlreadyExists(Error, FileExistsError):
    """An object of that name exists already."""

    errno_value = _errno.EEXIST


class DeviceGone(Error):
    """The device went away or stopped working."""


_CLASS_BY_HRESULT.update({
    ABORTED: Aborted,
    0x80070002: NotFound,
    0x80070003: NotFound,
    0x80070490: NotFound,
    0x80070005: AccessDenied,
    ERROR_FILE_EXISTS: AlreadyExists,
    0x802A0002: DeviceGone,
    0x8007001F: DeviceGone,
    0x8007048F: DeviceGone,
})


def error_for(status: "Status") -> Error:
    """The exception for an Error record."""
    hresult = status.hresult & 0xFFFFFFFF
    return _CLASS_BY_HRESULT.get(hresult, Error)(status.message, hresult, status)


def binding_error(cls: "Type[_E]", context: str, hresult: int = 0) -> _E:
    """An exception the binding raises itself, without a record."""
    return cls(context, hresult, None)
