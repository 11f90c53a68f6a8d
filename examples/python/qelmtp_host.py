#!/usr/bin/env python3
"""A small QelMtpLib host in Python, on the qelmtp package (bindings/python).

    python3 qelmtp_host.py [--lib DIR] [--scenario FILE] [--device PNP-ID] list [OBJECT-ID]
    python3 qelmtp_host.py [--lib DIR] [--scenario FILE] [--device PNP-ID] get [--overwrite] OBJECT-ID LOCAL-PATH
    python3 qelmtp_host.py [--lib DIR] [--scenario FILE] [--device PNP-ID] put PARENT-ID LOCAL-PATH

DIR holds the library (default: the package finds it). On the simulated platform the host shows
the built-in demo device unless --scenario loads your own. `get` never replaces an existing
LOCAL-PATH unless --overwrite is given (and then only a regular file); a failed or stopped
download leaves LOCAL-PATH as it was. Ctrl-C during a transfer stops it.
"""
import argparse
import os
import sys
from typing import List, Optional

try:
    import qelmtp
except ImportError:  # run from a checkout: the package beside the examples
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bindings", "python"))
    import qelmtp


def shown(text: str) -> str:
    """A device's text made safe for a terminal: control and format characters as escapes."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def progress(done: int, total: int) -> None:
    if sys.stderr.isatty():
        sys.stderr.write("\r%d of %d bytes" % (done, total))


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="A small QelMtpLib host.")
    parser.add_argument("--lib", help="the library file or its folder")
    parser.add_argument("--scenario", help="a scenario file for the simulated platform")
    parser.add_argument("--device", help="PnP ID (default: the first device)")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("list")
    p.add_argument("object_id", nargs="?", default="DEVICE")
    p = sub.add_parser("get")
    p.add_argument("--overwrite", action="store_true", help="replace an existing regular file")
    p.add_argument("object_id")
    p.add_argument("local_path")
    p = sub.add_parser("put")
    p.add_argument("parent_id")
    p.add_argument("local_path")
    args = parser.parse_args(argv)

    try:
        with qelmtp.Library(args.lib) as lib:
            try:
                if args.scenario:
                    qelmtp.sim.load_scenario(args.scenario)
                else:
                    qelmtp.sim.load_demo()
            except qelmtp.Error:
                if args.scenario:
                    raise
            devices = lib.devices()
            if not devices:
                print("no device attached", file=sys.stderr)
                return 1
            with lib.open(args.device or devices[0].pnp_id) as device:
                if device.read_only:
                    print("warning: opened for reading only", file=sys.stderr)
                if args.command == "list":
                    for e in device.children(args.object_id):
                        kind = "FOLDER" if e.is_folder else "FILE"
                        modified = e.modified.isoformat(" ") if e.modified else "-"  # the device's local time
                        print("%-6s %12s  %-19s  %s  [%s]" % (kind, "-" if e.is_folder else e.size, modified,
                                                             shown(e.name), shown(e.id)))
                elif args.command == "get":
                    try:
                        done = device.download(args.object_id, args.local_path, progress=progress,
                                               overwrite=args.overwrite)
                    except qelmtp.AlreadyExists:
                        print("error: %s exists (--overwrite replaces it)" % args.local_path, file=sys.stderr)
                        return 1
                    print("downloaded %d of %d bytes to %s" % (done, lib.status().size, args.local_path))
                elif args.command == "put":
                    created = device.upload(args.parent_id, args.local_path, progress=progress)
                    print("uploaded %d bytes" % os.path.getsize(args.local_path))
                    if created is not None:
                        print("new object %s: %s" % (shown(created.id), shown(created.name)))
        return 0
    except KeyboardInterrupt:
        print("\ninterrupted: the transfer was stopped", file=sys.stderr)
        return 130
    except qelmtp.Error as e:
        print("error: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
