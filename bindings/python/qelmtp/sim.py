"""The simulated platform that the loaded Library found beside itself, so that a host's own
tests run without a phone.

    lib = qelmtp.Library()
    qelmtp.sim.load_scenario('{"devices": [{"pnpId": "test:phone", "objects": [...]}]}')
    qelmtp.sim.attach_folder("folder:photos", "Photos", "/tmp/photos")

Each function acts on the simulation beside the last Library made (Library.sim for another) and
raises qelmtp.Error when there is none: a library built for the real service has no simulated
platform beside it. The simulated call log stays off unless set_call_log(True) is called.
On Windows the simulated service (testing/QelMtpSim.dll of the bundle) is registered for this
process only, on first use; it is never registered in the system's registry.
"""
import ctypes
import json
import os
import threading
from typing import Any, Dict, List, Union

from . import _native
from ._native import Native, PathLike
from .errors import Error, binding_error

Scenario = Union[str, "os.PathLike[str]", bytes, Dict[str, Any], List[Any]]

_lock = threading.Lock()


class Simulation:
    """The control functions of one simulated platform (sim/include/QelMtpSim.h)."""

    def __init__(self, dll: ctypes.CDLL, path: str) -> None:
        self.dll = dll
        self.path = path
        self._registered = False
        c = ctypes
        for name, args, result in (
                ("Reset", [], c.c_int32), ("LoadScenario", [c.c_char_p], c.c_int32),
                ("LoadScenarioFile", [c.c_char_p], c.c_int32), ("LoadDemo", [], c.c_int32),
                ("AttachFolder", [c.c_char_p, c.c_char_p, c.c_char_p], c.c_int32),
                ("AddFault", [c.c_char_p, c.c_uint32, c.c_char_p], c.c_int32),
                ("ClearFaults", [], c.c_int32), ("Unplug", [c.c_char_p, c.c_uint32], c.c_int32),
                ("Replug", [c.c_char_p], c.c_int32), ("SetStreamDelay", [c.c_uint32], c.c_int32),
                ("SetCallDelay", [c.c_uint32], c.c_int32),
                ("GetCallLog", [c.c_char_p, c.c_size_t], c.c_size_t), ("ClearCallLog", [], c.c_int32),
                ("SetCallLog", [c.c_int32], c.c_int32), ("GetCounter", [c.c_char_p], c.c_int64),
                ("LastError", [], c.c_char_p)):
            f = getattr(dll, "QelMtpSim_" + name)
            f.argtypes, f.restype = args, result

    def _check(self, what: str, result: int) -> None:
        if result != 0:
            reason = self.dll.QelMtpSim_LastError()
            raise binding_error(Error, "%s: %s" % (what, reason.decode("utf-8", "replace") if reason else "refused"))

    def _ready(self) -> "Simulation":
        # Windows: the service's classes for this process, after COM is up on this thread.
        if _native.WINDOWS and not self._registered:
            register = getattr(self.dll, "QelMtpSim_RegisterClassObjects")
            register.restype = ctypes.c_int32
            ole32 = ctypes.WinDLL("ole32")  # type: ignore[attr-defined]
            ole32.CoInitializeEx(None, 0)  # COINIT_MULTITHREADED; balanced by the process's end
            self._check("RegisterClassObjects", register())
            self._registered = True
        return self

    def reset(self) -> None:
        """No device, no fault, no delay; the call log emptied (its switch as it was)."""
        self._ready()._check("Reset", self.dll.QelMtpSim_Reset())

    def load_demo(self) -> None:
        """The built-in demo device (a phone with DCIM, Music and documents) replaces the devices."""
        self._ready()._check("LoadDemo", self.dll.QelMtpSim_LoadDemo())

    def load_scenario(self, text_or_path: Scenario) -> None:
        """Devices and faults from scenario JSON text, or from a scenario file (a path, whose
        "file" data is relative to the file's folder); a refused scenario changes nothing."""
        self._ready()
        if isinstance(text_or_path, (dict, list)):
            text_or_path = json.dumps(text_or_path)
        if isinstance(text_or_path, str) and text_or_path.lstrip().startswith("{"):
            self._check("LoadScenario", self.dll.QelMtpSim_LoadScenario(text_or_path.encode("utf-8")))
        else:
            path = os.fsencode(text_or_path)
            self._check("LoadScenarioFile %s" % os.fsdecode(path), self.dll.QelMtpSim_LoadScenarioFile(path))

    def attach_folder(self, pnp_id: str, name: str, directory: PathLike) -> None:
        """Adds a device that shows a local directory as one storage."""
        self._ready()._check("AttachFolder", self.dll.QelMtpSim_AttachFolder(
            pnp_id.encode("utf-8"), name.encode("utf-8"), os.fsencode(os.path.abspath(directory))))

    def add_fault(self, call: str, occurrence: int, result: str) -> None:
        """Makes a platform call answer `result` ("0x8XXXXXXX", "fail", "null", "S_FALSE",
        "count:N") at its `occurrence` (1 = the next, 0 = every one)."""
        self._ready()._check("AddFault", self.dll.QelMtpSim_AddFault(call.encode(), occurrence, result.encode()))

    def clear_faults(self) -> None:
        self._ready()._check("ClearFaults", self.dll.QelMtpSim_ClearFaults())

    def unplug(self, pnp_id: str, after_calls: int = 0) -> None:
        """The device goes away now, or after that many more calls on its objects."""
        self._ready()._check("Unplug", self.dll.QelMtpSim_Unplug(pnp_id.encode("utf-8"), after_calls))

    def replug(self, pnp_id: str) -> None:
        self._ready()._check("Replug", self.dll.QelMtpSim_Replug(pnp_id.encode("utf-8")))

    def set_stream_delay(self, microseconds: int) -> None:
        """A pause in every device-stream read and write, so that a transfer lasts long enough
        to watch or abort."""
        self._ready()._check("SetStreamDelay", self.dll.QelMtpSim_SetStreamDelay(microseconds))

    def set_call_delay(self, microseconds: int) -> None:
        """A pause in every call on the device's interfaces, so that a listing lasts long enough
        to watch or abort."""
        self._ready()._check("SetCallDelay", self.dll.QelMtpSim_SetCallDelay(microseconds))

    def set_call_log(self, on: bool) -> None:
        self._ready()._check("SetCallLog", self.dll.QelMtpSim_SetCallLog(1 if on else 0))

    def call_log(self) -> List[Any]:
        """The call log as a list of entries (empty unless set_call_log(True))."""
        need = self.dll.QelMtpSim_GetCallLog(None, 0)
        buffer = ctypes.create_string_buffer(need)
        self.dll.QelMtpSim_GetCallLog(buffer, need)
        log: List[Any] = json.loads(buffer.value.decode("utf-8"))
        return log

    def clear_call_log(self) -> None:
        self._check("ClearCallLog", self.dll.QelMtpSim_ClearCallLog())

    def counter(self, name: str) -> int:
        """A resource counter: "objects", "taskmem", "streams", "files", "allocations", ..."""
        value = int(self.dll.QelMtpSim_GetCounter(name.encode()))
        if value < 0:
            raise binding_error(Error, "GetCounter: unknown counter %r" % name)
        return value


def _sim_candidates(native: Native) -> List[str]:
    folder = os.path.dirname(native.path)
    found = [os.path.join(folder, _native.SIM_FILE)]
    # A bundle keeps the simulated service in its own folder beside the library's.
    root = os.path.dirname(folder)
    found += [os.path.join(root, d, _native.SIM_FILE) for d in _native.BUNDLE_SIM_DIRS]
    return found


def for_native(native: Native) -> Simulation:
    """The Simulation beside a loaded library; qelmtp.Error when there is none."""
    with _lock:
        if native.sim is None:
            for path in _sim_candidates(native):
                if not os.path.exists(path):
                    continue
                try:
                    dll = _native.load_dll(path)
                    getattr(dll, "QelMtpSim_LoadDemo")
                except (OSError, AttributeError):
                    continue
                native.sim = Simulation(dll, path)
                break
            else:
                raise binding_error(Error, "no simulated platform beside %s" % native.path)
        found: Simulation = native.sim
        return found


def current() -> Simulation:
    """The Simulation beside the last Library made."""
    native = Native.last_loaded
    if native is None:
        raise binding_error(Error, "no Library loaded: make a qelmtp.Library first")
    return for_native(native)


def reset() -> None:
    current().reset()


def load_demo() -> None:
    current().load_demo()


def load_scenario(text_or_path: Scenario) -> None:
    current().load_scenario(text_or_path)


def attach_folder(pnp_id: str, name: str, directory: PathLike) -> None:
    current().attach_folder(pnp_id, name, directory)


def add_fault(call: str, occurrence: int, result: str) -> None:
    current().add_fault(call, occurrence, result)


def clear_faults() -> None:
    current().clear_faults()


def unplug(pnp_id: str, after_calls: int = 0) -> None:
    current().unplug(pnp_id, after_calls)


def replug(pnp_id: str) -> None:
    current().replug(pnp_id)


def set_stream_delay(microseconds: int) -> None:
    current().set_stream_delay(microseconds)


def set_call_delay(microseconds: int) -> None:
    current().set_call_delay(microseconds)


def counter(name: str) -> int:
    return current().counter(name)
