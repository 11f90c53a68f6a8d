#!/usr/bin/env python3
"""A small QelMtpLib host in Python, through ctypes.

The library's strings are UTF-16, one 16-bit code unit each, zero-terminated. On Linux a C
wchar_t is 32 bits, so ctypes.c_wchar_p would hand the library the wrong units: strings go in
as UTF-16 bytes (c_char_p) and the message buffer comes back as 1024 c_uint16 units.

    python3 qelmtp_ctypes.py [--lib DIR] [--scenario FILE] list [OBJECT-ID]
    python3 qelmtp_ctypes.py [--lib DIR] [--scenario FILE] get OBJECT-ID LOCAL-PATH
    python3 qelmtp_ctypes.py [--lib DIR] [--scenario FILE] put PARENT-ID LOCAL-PATH

DIR holds libQelMtpLib.so and libQelMtpSim.so (default: build/lib of this checkout). Without
--scenario the simulated platform shows its built-in demo device.
"""
import argparse
import ctypes
import os
import sys
import tempfile
import threading

NONE, SUCCESS, WARNING, ERROR = 0, 1, 2, 3
MESSAGE_CAPACITY = 1024
UTF16 = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"


def wide(text):
    """A Python string as the library takes it: UTF-16 code units and a zero unit."""
    return text.encode(UTF16, "surrogatepass") + b"\0\0"


class QelMtpError(Exception):
    def __init__(self, status):
        super().__init__("%s (HRESULT 0x%08X)" % (status.message or "failed", status.hresult & 0xFFFFFFFF))
        self.status = status


class Status:
    def __init__(self, code, hresult, transferred, size, message):
        self.code, self.hresult, self.transferred, self.size, self.message = code, hresult, transferred, size, message


class QelMtp:
    """The fourteen exports, used in the library's calling order."""

    def __init__(self, lib_dir):
        # The library imports the simulated platform from its own folder; loading the same
        # file here shares its simulated world.
        sim_path = os.path.join(lib_dir, "libQelMtpSim.so")
        self.sim = ctypes.CDLL(sim_path) if os.path.exists(sim_path) else None
        self.lib = ctypes.CDLL(os.path.join(lib_dir, "libQelMtpLib.so"))
        L = self.lib
        s, u16 = ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint16)
        L.QelMtp_Initialize.restype = ctypes.c_int32
        L.QelMtp_GetStatus.restype = ctypes.c_uint32
        L.QelMtp_GetStatus.argtypes = [ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_uint64),
                                       ctypes.POINTER(ctypes.c_uint64), u16]
        for name, args in (("GetDevices", [s]), ("OpenDevice", [s]), ("GetObjects", [s, s]),
                           ("UploadFile", [s, s, s]), ("DownloadFile", [s, s]), ("CreateFolder", [s, s]),
                           ("RenameObject", [s, s]), ("RemoveObject", [s])):
            f = getattr(L, "QelMtp_" + name)
            f.argtypes, f.restype = args, None
        for name in ("Finalize", "ClearStatus", "CloseDevice", "Abort"):
            getattr(L, "QelMtp_" + name).restype = None
        if self.sim is not None:
            self.sim.QelMtpSim_LastError.restype = ctypes.c_char_p
        self.initialized = False

    # --- set-up and tear-down
    def initialize(self):
        hr = self.lib.QelMtp_Initialize()
        if hr < 0:
            raise OSError("QelMtp_Initialize: HRESULT 0x%08X" % (hr & 0xFFFFFFFF))
        self.initialized = True

    def finish(self):
        """Close the device before COM goes, on the thread that initialised it."""
        self.lib.QelMtp_CloseDevice()
        if self.initialized:
            self.lib.QelMtp_Finalize()
            self.initialized = False

    def load_scenario(self, path):
        if self.sim is None:
            raise OSError("no simulated platform beside the library")
        self.sim.QelMtpSim_SetCallLog(0)
        if self.sim.QelMtpSim_LoadScenarioFile(os.fsencode(path)) != 0:
            raise OSError("scenario %s: %s" % (path, self.sim.QelMtpSim_LastError().decode()))

    def load_demo(self):
        if self.sim is not None:
            self.sim.QelMtpSim_SetCallLog(0)
            self.sim.QelMtpSim_LoadDemo()

    # --- the record
    def status(self):
        hr, done, size = ctypes.c_int32(), ctypes.c_uint64(), ctypes.c_uint64()
        buffer = (ctypes.c_uint16 * MESSAGE_CAPACITY)()
        code = self.lib.QelMtp_GetStatus(ctypes.byref(hr), ctypes.byref(done), ctypes.byref(size), buffer)
        units = list(buffer)
        units = units[:units.index(0)] if 0 in units else units
        message = b"".join(u.to_bytes(2, sys.byteorder) for u in units).decode(UTF16, "surrogatepass")
        return Status(code, hr.value, done.value, size.value, message)

    def _run(self, call, *args):
        """Clear, run one operation, read the record; an Error raises."""
        self.lib.QelMtp_ClearStatus()
        call(*args)
        st = self.status()
        if st.code == ERROR:
            raise QelMtpError(st)
        return st

    # --- operations
    def devices(self):
        """(pnp_id, friendly_name, manufacturer, description) for every attached device."""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "devices.txt")
            st = self._run(self.lib.QelMtp_GetDevices, wide(path))
            if st.code == WARNING:  # no device attached: no file was written
                return []
            return read_list(path, 4)

    def open(self, pnp_id):
        return self._run(self.lib.QelMtp_OpenDevice, wide(pnp_id))

    def objects(self, parent_id="DEVICE"):
        """The children of parent_id: (id, kind, name, parent, persistent id, type, format, size)."""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "objects.txt")
            self._run(self.lib.QelMtp_GetObjects, wide(parent_id), wide(path))
            return [e[:7] + [int(e[7])] for e in read_list(path, 8)]

    def _transfer(self, call, args, progress):
        # GetStatus and Abort are the two exports another thread may call during a transfer;
        # ctypes lets go of the interpreter lock while the library copies.
        done = threading.Event()

        def poll():
            while not done.wait(0.1):
                st = self.status()
                progress(st.transferred, st.size)

        poller = threading.Thread(target=poll) if progress else None
        if poller:
            poller.start()
        try:
            return self._run(call, *args)
        finally:
            done.set()
            if poller:
                poller.join()

    def download(self, object_id, local_path, progress=None):
        return self._transfer(self.lib.QelMtp_DownloadFile, (wide(object_id), wide(local_path)), progress)

    def upload(self, parent_id, local_path, name=None, progress=None):
        """The new object is named after `name`, else the local file's name."""
        args = (wide(parent_id), wide(name or os.path.basename(local_path)), wide(local_path))
        return self._transfer(self.lib.QelMtp_UploadFile, args, progress)

    def abort(self):
        self.lib.QelMtp_Abort()


def read_list(path, fields):
    """A list file: UTF-8 with a byte-order mark, CR LF line ends, TAB-separated fields. A TAB,
    CR or LF inside a name changes its line's field count, so such lines are skipped."""
    with open(path, encoding="utf-8-sig", newline="") as f:
        text = f.read()
    lines = text.split("\r\n")
    if lines and lines[-1] == "":
        lines.pop()
    entries = []
    for number, line in enumerate(lines, 1):
        parts = line.split("\t")
        if len(parts) != fields:
            print("warning: malformed entry on line %d (%d fields): %s" % (number, len(parts), shown(line)),
                  file=sys.stderr)
            continue
        entries.append(parts)
    return entries


def shown(text):
    """A device's text made safe for a terminal: control and format characters as escapes."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="A small QelMtpLib host.")
    parser.add_argument("--lib", default=os.path.join(here, "..", "..", "build", "lib"))
    parser.add_argument("--scenario")
    parser.add_argument("--device", help="PnP ID (default: the first device)")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("list")
    p.add_argument("object_id", nargs="?", default="DEVICE")
    p = sub.add_parser("get")
    p.add_argument("object_id")
    p.add_argument("local_path")
    p = sub.add_parser("put")
    p.add_argument("parent_id")
    p.add_argument("local_path")
    args = parser.parse_args(argv)

    q = QelMtp(os.path.abspath(args.lib))
    if args.scenario:
        q.load_scenario(args.scenario)
    else:
        q.load_demo()
    q.initialize()
    try:
        devices = q.devices()
        if not devices:
            print("no device attached", file=sys.stderr)
            return 1
        pnp_id = args.device or devices[0][0]
        if q.open(pnp_id).code == WARNING:
            print("warning: opened for reading only", file=sys.stderr)
        if args.command == "list":
            for oid, kind, name, *_rest, size in q.objects(args.object_id):
                print("%-6s %12s  %s  [%s]" % (kind, "-" if kind == "FOLDER" else size, shown(name), shown(oid)))
        elif args.command == "get":
            st = q.download(args.object_id, args.local_path)
            print("downloaded %d of %d bytes to %s" % (st.transferred, st.size, args.local_path))
        elif args.command == "put":
            st = q.upload(args.parent_id, args.local_path)
            print("uploaded %d bytes" % st.transferred)
            # The library does not hand out the new ID; the parent's listing shows it.
            name = os.path.basename(args.local_path)
            for oid, kind, n, *_rest in q.objects(args.parent_id):
                if n == name:
                    print("new object %s: %s" % (shown(oid), shown(n)))
        return 0
    except QelMtpError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    finally:
        q.finish()


if __name__ == "__main__":
    sys.exit(main())
