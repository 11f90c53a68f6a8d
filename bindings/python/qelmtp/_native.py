"""Finding and loading the library, the fifteen exports' declarations, the status record.

The library's strings are UTF-16, one 16-bit code unit each, zero-terminated. A C wchar_t is 32
bits on Linux, so strings go in as UTF-16 bytes (c_char_p) on every platform, and the message
comes back as 1024 16-bit units.
"""
import ctypes
import os
import sys
import threading
from typing import Any, ClassVar, Dict, List, NamedTuple, Optional, Union

from .errors import Error, binding_error

WINDOWS = sys.platform == "win32"
LIBRARY_FILE = "QelMtpLib.dll" if WINDOWS else "libQelMtpLib.so"
SIM_FILE = "QelMtpSim.dll" if WINDOWS else "libQelMtpSim.so"
# Folders of a bundle or an install tree, relative to its root: the library, the simulated service.
BUNDLE_LIBRARY_DIR = "bin" if WINDOWS else "lib"
BUNDLE_SIM_DIRS = ("testing", "bin") if WINDOWS else ("lib",)

NONE, SUCCESS, WARNING, ERROR = 0, 1, 2, 3
# The first version with every export the binding calls (the fifteenth, QelMtp_GetObjectDetails).
REQUIRED_VERSION = "1.1.0"
MESSAGE_CAPACITY = 1024
UTF16 = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
# bindings/python/qelmtp: the bundle's root is three folders up.
BUNDLE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(PACKAGE_DIR)))

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Status(NamedTuple):
    """The status record: StatusCode, HRESULT (signed), bytes transferred, object size, message."""
    code: int
    hresult: int
    transferred: int
    size: int
    message: str


def wide(text: PathLike) -> bytes:
    """A Python string as the library takes it: UTF-16 code units and a zero unit."""
    text = os.fsdecode(text) if not isinstance(text, str) else text
    if "\0" in text:
        raise ValueError("a string for the library cannot hold NUL: %r" % text)
    return text.encode(UTF16, "surrogatepass") + b"\0\0"


def candidates(path: Optional[PathLike]) -> List[str]:
    """The files to try, in order, for Library(path)."""
    if path is not None:
        given = os.fsdecode(path)
        return [os.path.join(given, LIBRARY_FILE)] if os.path.isdir(given) else [given]
    return [os.path.join(PACKAGE_DIR, LIBRARY_FILE),                      # copied in by pip install
            os.path.join(os.path.dirname(PACKAGE_DIR), LIBRARY_FILE),     # beside the package
            os.path.join(BUNDLE_ROOT, BUNDLE_LIBRARY_DIR, LIBRARY_FILE),  # the bundle's bin/ or lib/
            LIBRARY_FILE]                                                 # the system's search


def load_dll(path: str) -> ctypes.CDLL:
    if WINDOWS:
        return ctypes.WinDLL(path)  # type: ignore[attr-defined, no-any-return]
    return ctypes.CDLL(path)


def _loaded_path(dll: ctypes.CDLL, symbol: str) -> Optional[str]:
    """The file a loaded library came from."""
    if WINDOWS:
        buffer = ctypes.create_unicode_buffer(32768)
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
        kernel32.GetModuleFileNameW.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint32]
        n = kernel32.GetModuleFileNameW(ctypes.c_void_p(dll._handle), buffer, len(buffer))
        return buffer.value if n else None

    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    libc = ctypes.CDLL(None)
    libc.dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    info = DlInfo()
    if not libc.dladdr(ctypes.cast(getattr(dll, symbol), ctypes.c_void_p), ctypes.byref(info)) or not info.dli_fname:
        return None
    return os.path.realpath(os.fsdecode(info.dli_fname))


def _declare(dll: ctypes.CDLL) -> None:
    s, u16 = ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint16)
    dll.QelMtp_Initialize.argtypes, dll.QelMtp_Initialize.restype = [], ctypes.c_int32
    dll.QelMtp_GetStatus.restype = ctypes.c_uint32
    dll.QelMtp_GetStatus.argtypes = [ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_uint64),
                                     ctypes.POINTER(ctypes.c_uint64), u16]
    for name, args in (("GetDevices", [s]), ("OpenDevice", [s]), ("GetObjects", [s, s]),
                       ("GetObjectDetails", [s, s]), ("UploadFile", [s, s, s]), ("DownloadFile", [s, s]),
                       ("CreateFolder", [s, s]), ("RenameObject", [s, s]), ("RemoveObject", [s]),
                       ("Finalize", []), ("ClearStatus", []), ("CloseDevice", []), ("Abort", [])):
        f = getattr(dll, "QelMtp_" + name)
        f.argtypes, f.restype = args, None


class Native:
    """One loaded library file: its exports, the lock that keeps ClearStatus, an operation and
    GetStatus together, and the library's one current device. Every Library on the same file
    shares it, since the record and the current device are the library's, not the Library's."""

    _by_path: ClassVar[Dict[str, "Native"]] = {}
    _by_path_lock: ClassVar[threading.Lock] = threading.Lock()
    last_loaded: ClassVar[Optional["Native"]] = None  # the library of the Library made last: what qelmtp.sim drives

    def __init__(self, dll: ctypes.CDLL, path: str) -> None:
        self.dll = dll
        self.path = path
        self.lock = threading.Lock()
        self.owner: Optional[int] = None       # the thread that holds the lock
        self.current_device: Optional[object] = None  # a token per successful open
        self.sim: Any = None                   # a qelmtp.sim.Simulation, once asked for

    @classmethod
    def load(cls, path: Optional[PathLike]) -> "Native":
        tried = []
        for candidate in candidates(path):
            explicit = os.path.dirname(candidate) != ""
            if explicit and not os.path.exists(candidate):
                tried.append("%s: no such file" % candidate)
                continue
            try:
                dll = load_dll(candidate)
            except OSError as e:
                tried.append("%s: %s" % (candidate, e))
                continue
            if not hasattr(dll, "QelMtp_GetStatus"):
                tried.append("%s: not QelMtpLib (no QelMtp_GetStatus)" % candidate)
                continue
            try:
                _declare(dll)
            except AttributeError as e:
                tried.append("%s: QelMtpLib %s or later is needed, this one is older (%s)"
                             % (candidate, REQUIRED_VERSION, e))
                continue
            real = _loaded_path(dll, "QelMtp_GetStatus") or candidate
            with cls._by_path_lock:
                native = cls._by_path.get(real)
                if native is None:
                    native = cls._by_path[real] = cls(dll, real)
            return native
        raise binding_error(Error, "cannot load %s: %s" % (LIBRARY_FILE, "; ".join(tried)))

    def status(self) -> Status:
        hr, done, size = ctypes.c_int32(), ctypes.c_uint64(), ctypes.c_uint64()
        buffer = (ctypes.c_uint16 * MESSAGE_CAPACITY)()
        code = self.dll.QelMtp_GetStatus(ctypes.byref(hr), ctypes.byref(done), ctypes.byref(size), buffer)
        raw = ctypes.string_at(buffer, 2 * MESSAGE_CAPACITY)
        end = 0
        while end < len(raw) and raw[end:end + 2] != b"\0\0":
            end += 2
        return Status(code, hr.value, done.value, size.value, raw[:end].decode(UTF16, "surrogatepass"))
