"""Library and Device: the exports in the library's calling order.

Every operation runs as ClearStatus, the operation, GetStatus under the loaded library's lock,
on a thread that has COM (each operation initialises it for its own thread and balances it).
Downloads, uploads and listings of children run on a worker thread, which holds the lock (until
a download's file is in place or gone), while the calling thread waits: it polls the record for
`progress` (outside the lock), watches for Ctrl-C (KeyboardInterrupt aborts the operation and is
raised again once the library has ended it) and never needs a lock for abort().
"""
import os
import tempfile
import threading
import warnings
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple, TypeVar, Union

from . import sim as _sim
from ._native import ERROR, SUCCESS, WARNING, Native, PathLike, Status, wide
from ._target import Target, os_error
from .errors import Error, NotFound, SizeMismatchWarning, binding_error, error_for
from .listfile import DeviceInfo, Entry, read_details, read_devices

Progress = Callable[[int, int], object]
_T = TypeVar("_T")

# How often the waiting thread reads the record during a transfer, in seconds.
POLL_INTERVAL = 0.1
ROOT_ID = "DEVICE"
_ROOT = Entry(ROOT_ID, True, "", "", "", "", "", 0, None, None)
ERROR_NOT_FOUND = 0x80070490
ERROR_HANDLE_EOF = 0x80070026  # a download that ended before the size its device announced
RPC_E_CHANGED_MODE = 0x80010106


class _Operation:
    """The loaded library's lock for one operation, refused on the thread that already holds it
    (a progress callback that starts another operation would otherwise wait for itself)."""

    def __init__(self, native: Native) -> None:
        self.native = native

    def __enter__(self) -> "_Operation":
        me = threading.get_ident()
        if self.native.owner == me:
            raise binding_error(Error, "an operation cannot start while this thread's transfer runs "
                                       "(only abort() may be called from a progress callback)")
        self.native.lock.acquire()
        self.native.owner = me
        return self

    def __exit__(self, *exc: object) -> None:
        self.native.owner = None
        self.native.lock.release()


class _Com:
    """COM for the calling thread for the length of one operation: QelMtp_Initialize, balanced by
    QelMtp_Finalize when it answered S_OK or S_FALSE."""

    def __init__(self, dll: Any) -> None:
        self.dll = dll

    def __enter__(self) -> "_Com":
        hr = int(self.dll.QelMtp_Initialize())
        if hr < 0:
            context = "Initialize"
            if (hr & 0xFFFFFFFF) == RPC_E_CHANGED_MODE:
                context += ": this thread is in a single-threaded apartment; use the library from another thread"
            raise binding_error(Error, context, hr)
        return self

    def __exit__(self, *exc: object) -> None:
        self.dll.QelMtp_Finalize()


class Library:
    """The loaded library. `path` is the library file or the folder that holds it; None looks
    beside the package, then in the bundle's bin/ (Windows) or lib/ folder, then lets the system
    search. As a context manager: QelMtp_Initialize on enter; CloseDevice and Finalize on exit."""

    def __init__(self, path: Optional[PathLike] = None) -> None:
        self._native = Native.load(path)
        self._initialized_on: Optional[int] = None
        Native.last_loaded = self._native

    @property
    def path(self) -> str:
        """The library file that was loaded."""
        return self._native.path

    @property
    def sim(self) -> _sim.Simulation:
        """The simulated platform beside this library (qelmtp.sim.Simulation)."""
        return _sim.for_native(self._native)

    def __enter__(self) -> "Library":
        self.initialize()
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def initialize(self) -> None:
        """QelMtp_Initialize on the calling thread, kept until close()."""
        if self._initialized_on is None:
            _Com(self._native.dll).__enter__()
            self._initialized_on = threading.get_ident()

    def close(self) -> None:
        """Closes the current device, then balances initialize() (on the thread that called it)."""
        with _Operation(self._native):
            self._native.dll.QelMtp_CloseDevice()
            self._native.current_device = None
        if self._initialized_on == threading.get_ident():
            self._native.dll.QelMtp_Finalize()
            self._initialized_on = None

    # ---- the record
    def status(self) -> Status:
        """The status record as it is now (qelmtp.Status)."""
        return self._native.status()

    def _run(self, call: Callable[..., None], *args: Any) -> Status:
        """ClearStatus, the operation, GetStatus under the lock, with COM; an Error raises."""
        with _Operation(self._native), _Com(self._native.dll):
            return self._checked(self._run_unlocked(call, *args))

    def _run_unlocked(self, call: Callable[..., None], *args: Any) -> Status:
        dll = self._native.dll
        dll.QelMtp_ClearStatus()
        call(*args)
        return self._native.status()

    @staticmethod
    def _checked(st: Status) -> Status:
        if st.code == ERROR:
            raise error_for(st)
        return st

    # ---- devices
    def devices(self) -> List[DeviceInfo]:
        """The attached devices, as DeviceInfo records (empty when none is attached)."""
        def run(path: str) -> Optional[Status]:
            st = self._run(self._native.dll.QelMtp_GetDevices, wide(path))
            return None if st.code == WARNING else st  # no device attached: no file was written
        return _listing(run, read_devices) or []

    def open(self, pnp_id: str) -> "Device":
        """Opens a device and returns it; the library's earlier device, if any, is closed."""
        native = self._native
        token = object()
        with _Operation(native), _Com(native.dll):
            native.current_device = None  # an open empties the library's one current device first
            st = self._checked(self._run_unlocked(native.dll.QelMtp_OpenDevice, wide(pnp_id)))
            native.current_device = token
        return Device(self, pnp_id, token, st.code == WARNING)


class Device:
    """The open device. As a context manager it closes the device on exit. Once another device
    is opened through the same library, every operation raises qelmtp.Error."""

    def __init__(self, library: Library, pnp_id: str, token: object, read_only: bool) -> None:
        self.library = library
        self.pnp_id = pnp_id
        self.read_only = read_only
        self._token = token
        self._abort = threading.Event()

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def is_open(self) -> bool:
        return self.library._native.current_device is self._token

    def close(self) -> None:
        """QelMtp_CloseDevice, when this is still the library's current device."""
        native = self.library._native
        with _Operation(native):
            if native.current_device is self._token:
                native.dll.QelMtp_CloseDevice()
                native.current_device = None

    def _run(self, call: Callable[..., None], *args: Any) -> Status:
        native = self.library._native
        with _Operation(native), _Com(native.dll):
            self._check_open()
            return self.library._checked(self.library._run_unlocked(call, *args))

    def _check_open(self) -> None:
        if self.library._native.current_device is not self._token:
            raise binding_error(Error, "Device %s: not open (closed, or another device was opened since)"
                                % self.pnp_id)

    # ---- the catalogue
    def children(self, object_id: str = ROOT_ID) -> List[Entry]:
        """The direct children of an object, as Entry records (with their dates). Like a transfer
        it runs on a worker: abort() from another thread or Ctrl-C stops a long listing."""
        def run(path: str) -> Status:
            return self._on_worker(self.library._native.dll.QelMtp_GetObjectDetails, (wide(object_id), wide(path)),
                                   None)
        return _listing(run, read_details) or []

    def resolve(self, path: str) -> Entry:
        """The Entry at a path of names from the device object ("/Internal storage/DCIM");
        the first child of each name. "/" is the device object itself."""
        entry = _ROOT
        walked = ""
        for name in (part for part in str(path).split("/") if part):
            match = next((child for child in self.children(entry.id) if child.name == name), None)
            if match is None:
                raise binding_error(NotFound, "resolve: no %r under %r" % (name, walked or "/"), ERROR_NOT_FOUND)
            entry = match
            walked += "/" + name
        return entry

    def walk(self, object_id: Union[str, Entry] = ROOT_ID,
             onerror: Optional[Callable[[Error], object]] = None) -> Iterator[Tuple[str, List[Entry], List[Entry]]]:
        """Like os.walk, top down: (object ID, folders, files) for the object and every folder
        below it, folders and files as Entry records. Removing entries from `folders` prunes
        the walk. Each ID is listed once, so a device whose tree loops cannot keep it going.
        A folder that cannot be listed goes to onerror(error), error.object_id its ID, and the
        walk goes on without it (onerror may raise to end the walk); without onerror the walk
        raises, so that a folder is never skipped unnoticed."""
        if isinstance(object_id, Entry):
            object_id = object_id.id
        seen = set()
        pending = [object_id]
        while pending:
            current = pending.pop()
            if current in seen:
                continue
            seen.add(current)
            try:
                entries = self.children(current)
            except Error as e:
                e.object_id = current
                if onerror is None:
                    raise
                onerror(e)
                continue
            folders = [e for e in entries if e.is_folder]
            files = [e for e in entries if not e.is_folder]
            yield current, folders, files
            pending.extend(reversed([f.id for f in folders]))

    # ---- transfers
    def download(self, object_id: str, local_path: PathLike, progress: Optional[Progress] = None,
                 overwrite: bool = False) -> int:
        """Copies an object into a local file; returns the bytes copied. progress(done, total)
        is called on the calling thread while it waits. The file appears only when the copy
        is whole; a failure, an abort or Ctrl-C leaves the local side as it was. An existing
        `local_path` raises qelmtp.AlreadyExists before a byte moves, unless overwrite=True,
        which replaces a regular file (never a link, a folder or a device). Fewer bytes than
        the device announced is a failure; more, or a device that announced no size, keeps
        the file with a qelmtp.SizeMismatchWarning."""
        with Target(local_path, overwrite) as target:
            def end(st: Optional[Status]) -> None:
                try:
                    if st is None:
                        return
                    if st.size and st.transferred < st.size:
                        raise Error("the device sent %d of the %d bytes it announced" % (st.transferred, st.size),
                                    ERROR_HANDLE_EOF, st)
                    target.commit()
                finally:
                    target.discard()
            st = self._on_worker(self.library._native.dll.QelMtp_DownloadFile,
                                (wide(object_id), wide(target.library_path)), progress, end)
        if st.size == 0:
            warnings.warn("%s: the device announced no size; %d bytes kept" % (target.path, st.transferred),
                          SizeMismatchWarning, stacklevel=2)
        elif st.transferred > st.size:
            warnings.warn("%s: the device sent %d bytes, more than the %d it announced"
                          % (target.path, st.transferred, st.size), SizeMismatchWarning, stacklevel=2)
        return st.transferred

    def upload(self, parent_id: str, local_path: PathLike, name_path: Optional[PathLike] = None,
               progress: Optional[Progress] = None) -> Optional[Entry]:
        """Sends a local file as a new object under the parent, named after the file-name part
        of `name_path` (default: `local_path`). Returns the new Entry when the parent's listing
        shows exactly one object of that name, else None."""
        name_path = local_path if name_path is None else name_path
        self._on_worker(self.library._native.dll.QelMtp_UploadFile,
                       (wide(parent_id), wide(name_path), wide(local_path)), progress)
        return self._created(parent_id, _file_name(os.fsdecode(name_path)))

    def abort(self) -> None:
        """Asks the running transfer or listing to stop: it ends with qelmtp.Aborted. Safe from
        any thread and from a progress callback; takes no lock."""
        self._abort.set()
        self.library._native.dll.QelMtp_Abort()

    def _on_worker(self, call: Callable[..., None], args: Tuple[bytes, ...], progress: Optional[Progress],
                   end: Optional[Callable[[Optional[Status]], None]] = None) -> Status:
        """The call on a worker that holds the lock while this thread waits. `end` is the operation's
        own end on the host side: the worker runs it under the lock once the call has returned, so
        that an operation another thread starts next finds it done. It gets the record, or None when
        the call failed or this thread gave up on it (Ctrl-C, a failing callback) and nothing may be
        kept; what it raises comes after the last progress call."""
        native = self.library._native
        dll = native.dll
        outcome: Dict[str, Any] = {}
        abort = self._abort
        # The worker says when it is done through an event: a Ctrl-C inside Thread.join can leave
        # the thread looking ended while it still runs.
        finished = threading.Event()
        started = threading.Event()  # the worker holds the lock and has cleared the record
        given_up = threading.Event()  # set by this thread before it aborts

        def work() -> None:
            try:
                # The worker holds the lock, so the callbacks on the waiting thread run outside it.
                with _Operation(native), _Com(dll):
                    self._check_open()
                    dll.QelMtp_ClearStatus()
                    if abort.is_set():  # an abort() that came before the clear still counts
                        dll.QelMtp_Abort()
                    started.set()
                    call(*args)
                    st = outcome["status"] = native.status()
                    if end is not None:
                        try:
                            end(None if st.code == ERROR or given_up.is_set() else st)
                        except BaseException as e:
                            outcome["ended"] = e
            except BaseException as e:  # handed to the waiting thread
                outcome["error"] = e
            finally:
                finished.set()

        abort.clear()
        worker = threading.Thread(target=work, name="qelmtp-transfer", daemon=True)
        interrupted = False
        failure: Optional[BaseException] = None
        try:
            worker.start()
        except BaseException:  # Ctrl-C as it started: what runs stops and keeps nothing
            given_up.set()
            self.abort()
            raise
        while True:
            try:
                if finished.wait(POLL_INTERVAL):
                    break
                if progress is not None and failure is None and started.is_set():
                    st = native.status()
                    progress(st.transferred, st.size)
            except KeyboardInterrupt:
                # Ctrl-C: stop the copy, wait until the library has ended it, then raise it again.
                interrupted = True
                given_up.set()
                self.abort()
            except BaseException as e:  # the callback failed: stop, then raise it
                failure = failure or e
                given_up.set()
                self.abort()
        worker.join()
        if interrupted:
            raise KeyboardInterrupt
        if failure is not None:
            raise failure
        if "error" in outcome:
            raise outcome["error"]
        st = self.library._checked(outcome["status"])
        if progress is not None and st.code == SUCCESS:
            progress(st.transferred, st.size)
        if "ended" in outcome:
            raise outcome["ended"]
        return st

    # ---- editing
    def mkdir(self, parent_id: str, name: str) -> Optional[Entry]:
        """Creates a folder; returns its Entry when the parent's listing shows exactly one
        object of that name, else None."""
        self._run(self.library._native.dll.QelMtp_CreateFolder, wide(parent_id), wide(name))
        return self._created(parent_id, name)

    def rename(self, object_id: str, name: str) -> None:
        """Sets the object's name and file name."""
        self._run(self.library._native.dll.QelMtp_RenameObject, wide(object_id), wide(name))

    def remove(self, object_id: str) -> None:
        """Deletes one object; a folder only when it is empty."""
        self._run(self.library._native.dll.QelMtp_RemoveObject, wide(object_id))

    def _created(self, parent_id: str, name: str) -> Optional[Entry]:
        # The library hands out no new ID: the parent's listing shows it.
        found = [e for e in self.children(parent_id) if e.name == name]
        return found[0] if len(found) == 1 else None


def _file_name(path: str) -> str:
    """The file-name and extension part of a path, as the library splits it (at / and \\)."""
    return path.replace("\\", "/").rsplit("/", 1)[-1]


def _listing(run: Callable[[str], Optional[Status]], read: Callable[[str], List[_T]]) -> Optional[List[_T]]:
    """One listing through a list file of its own (so that any number of threads may list at
    once), read once the operation has ended and removed after it; None when `run` says the
    library wrote none."""
    try:
        fd, path = tempfile.mkstemp(prefix="qelmtp-list-", suffix=".txt")
        os.close(fd)
    except OSError as e:
        raise os_error("cannot make a list file in %s" % tempfile.gettempdir(), e) from e
    try:
        if run(path) is None:
            return None
        try:
            return read(path)
        except OSError as e:
            raise os_error("cannot read the list file %s" % path, e) from e
    finally:
        try:
            os.remove(path)
        except OSError:
            pass
