"""Beside the suite (slow, not in its time budget): Python downloads killed at random moments.

Each run starts a process that downloads a 1 MiB object (slowed down so that it lasts about
0.3 s) into a folder that holds the user's files, kills it with SIGKILL at a random moment from
its start to a little after its expected end, then checks the folder: the user's files as they
were, the target absent or whole (never partial), and then a re-run of the same download (not
killed) must succeed and leave nothing of ours behind. Two cases: a new name, and
overwrite=True onto the user's existing file (which must hold either its old bytes or the whole
new ones).

    kill_loop.py [RUNS] [LIBRARY-DIR]        (default 200 runs; the library as the package finds it)
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
SIZE = 1 << 20
OLD = b"o" * 105000
CHILD = r"""
import sys, qelmtp
lib = qelmtp.Library(sys.argv[1] or None)
lib.__enter__()
lib.sim.load_scenario({"devices": [{"pnpId": "d", "transferSize": 65536, "objects": [
    {"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"},
    {"id": "o", "parent": "s", "originalFileName": "o.bin", "data": {"pattern": %d}}]}]})
lib.sim.set_stream_delay(int(sys.argv[4]))
with lib.open("d") as device:
    device.download("o", sys.argv[2], overwrite=sys.argv[3] == "1")
""" % SIZE


def pattern(size):
    return bytes(((i * 0x9E3779B1) >> 24) & 0xFF for i in range(size))


def snapshot(folder):
    """Each file's bytes; a folder (a private folder of a killed run) as None."""
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        found[name] = None if os.path.isdir(path) else open(path, "rb").read()
    return found


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    library = sys.argv[2] if len(sys.argv) > 2 else ""
    whole = pattern(SIZE)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(HERE))
    figures = {}
    for case, overwrite in (("new name", False), ("overwrite=True", True)):
        lost = killed = unrecovered = 0
        for _ in range(runs):
            folder = tempfile.mkdtemp(prefix="qelmtp-kill-")
            try:
                with open(os.path.join(folder, "mine.txt"), "wb") as f:
                    f.write(b"the user's own")
                target = os.path.join(folder, "target.bin")
                if overwrite:
                    with open(target, "wb") as f:
                        f.write(OLD)
                child = subprocess.Popen([sys.executable, "-c", CHILD, library, target, "1" if overwrite else "0",
                                          "20000"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(random.uniform(0, 0.8))  # start-up ~0.2 s, the copy ~0.3 s
                if child.poll() is None:
                    child.send_signal(signal.SIGKILL)
                    killed += 1
                child.wait()
                after = snapshot(folder)
                if after.get("mine.txt") != b"the user's own" or after.get("target.bin", OLD if overwrite else None) \
                        not in ((OLD, whole) if overwrite else (None, whole)):
                    lost += 1
                rerun = subprocess.run([sys.executable, "-c", CHILD, library, target, "1", "0"], env=env,
                                       capture_output=True)
                after = snapshot(folder)
                if rerun.returncode != 0 or sorted(after) != ["mine.txt", "target.bin"] or after["target.bin"] != whole:
                    unrecovered += 1
            finally:
                shutil.rmtree(folder, ignore_errors=True)
        figures[case] = {"runs": runs, "kills": killed, "user files lost": lost, "re-runs not recovered": unrecovered}
        print(case, json.dumps(figures[case]), flush=True)
    return 0 if all(f["user files lost"] == 0 and f["re-runs not recovered"] == 0 for f in figures.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
