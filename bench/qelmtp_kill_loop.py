#!/usr/bin/env python3
"""qelmtp killed at random moments: `get --overwrite`, `get -r --overwrite` and `put -r --overwrite`
against a folder-backed device, each run killed (SIGKILL) at a moment drawn uniformly over the
length of an unkilled run, then checked, then run again without a kill and checked again.

A user file is lost when, after the kill, a file the user had (a local file, a device file, or one
beside them that the job does not name) holds neither its old content nor the new one asked for,
and (on the device) no name of the documented leftover form holds its old content. A re-run did not
recover when it failed, or left anything but the new content under each name, the bystanders as
they were, and nothing of qelmtp's own.

Not part of the suite (it takes minutes). Usage:
  bench/qelmtp_kill_loop.py [--host build/bin/qelmtp] [--loops 200] [--seed N] [--only get|get-r|put-r]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

# A device as slow as a phone: a pause in every device-stream read and write (chunks of 256 KiB)
# and a round trip in every device call, so that the kills fall in every step.
SLOW = ["--stream-delay", "20000", "--call-delay", "500"]


def fill(root, files):
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def tree(root):
    """{relative path: bytes, or a marker for what is not a regular file}."""
    out = {}
    for here, dirs, files in os.walk(root):
        for n in files + [d for d in dirs if os.path.islink(os.path.join(here, d))]:
            path = os.path.join(here, n)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                out[rel] = ("link", os.readlink(path))
            else:
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


def ours(root):
    found = []
    for here, dirs, files in os.walk(root):
        found += [os.path.relpath(os.path.join(here, n), root) for n in dirs + files if ".qelmtp-" in n]
    return found


def data(seed, size):
    rnd = random.Random(seed)
    return rnd.randbytes(size)


def refill(root, files):
    """The folder `root` holding only `files`."""
    shutil.rmtree(root, ignore_errors=True)
    fill(root, files)


def tree_files(seed, form, folders, count, data_seed):
    """`count` files of 100 to 900 KB in each of `folders`, named form % (folder, index)."""
    rnd = random.Random(seed)
    return {form % (folder, i): data(data_seed + i, rnd.randint(100_000, 900_000))
            for folder in folders for i in range(count)}


def old_copies(files):
    """An old content for each name, other than the new one."""
    return {k: b"old " + k.encode() for k in files}


class Case:
    """One kind of job: prepare() sets the old state, argv() the command, lost() counts
    lost files after a kill, recovered() checks the state after the re-run."""

    def __init__(self, host, work):
        self.host = host
        self.work = work

    def command(self, device, delay, job):
        """qelmtp on the folder-backed device `device`, as slow as a phone with `delay`."""
        return [self.host, "--folder", device] + (SLOW if delay else []) + job


class Get(Case):
    name = "get --overwrite"

    def __init__(self, host, work):
        super().__init__(host, work)
        self.phone = os.path.join(work, "phone")
        self.dest = os.path.join(work, "dest")
        self.outside = os.path.join(work, "outside.txt")
        self.new = data(1, 3 * 1024 * 1024 + 17)
        self.old = b"the user's old copy"
        fill(self.phone, {"big.bin": self.new})
        self.bystanders = {"big.bin.part": b"the user's own .part", "notes.txt": b"notes"}

    def prepare(self):
        refill(self.dest, dict(self.bystanders, **{"big.bin": self.old}))
        with open(self.outside, "wb") as f:
            f.write(b"outside")
        os.symlink(self.outside, os.path.join(self.dest, "big.bin.tmp"))

    def argv(self, delay):
        return self.command(self.phone, delay,
                            ["get", "--overwrite", "/phone/big.bin", os.path.join(self.dest, "big.bin")])

    def lost(self):
        t = tree(self.dest)
        lost = sum(t.get(k) != v for k, v in self.bystanders.items())
        lost += t.get("big.bin") not in (self.old, self.new)
        lost += t.get("big.bin.tmp") != ("link", self.outside)
        with open(self.outside, "rb") as f:
            lost += f.read() != b"outside"
        return lost

    def recovered(self):
        t = tree(self.dest)
        return t.get("big.bin") == self.new and self.lost() == 0 and not ours(self.dest)


class GetTree(Case):
    name = "get -r --overwrite"

    def __init__(self, host, work):
        super().__init__(host, work)
        self.phone = os.path.join(work, "phone")
        self.dest = os.path.join(work, "dest")
        self.new = tree_files(2, "T/%s/f%02d.bin", ("a", "b", "c/d"), 4, data_seed=100)
        fill(self.phone, self.new)
        self.old = old_copies(self.new)
        self.bystanders = {"T/a/f00.bin.part": b"mine", "T/b/notes.txt": b"notes", "T/c/d/.hidden": b"h"}

    def prepare(self):
        refill(self.dest, dict(self.old, **self.bystanders))

    def argv(self, delay):
        return self.command(self.phone, delay, ["get", "-r", "--overwrite", "/phone/T", self.dest])

    def lost(self):
        t = tree(self.dest)
        return sum(t.get(k) != v for k, v in self.bystanders.items()) + sum(
            t.get(k) not in (self.old[k], v) for k, v in self.new.items())

    def recovered(self):
        return tree(self.dest) == dict(self.new, **self.bystanders) and not ours(self.dest)


class PutTree(Case):
    name = "put -r --overwrite"

    def __init__(self, host, work):
        super().__init__(host, work)
        self.device = os.path.join(work, "device")
        self.src = os.path.join(work, "src")
        self.new = tree_files(3, "%s/f%02d.bin", ("a", "b"), 5, data_seed=200)
        fill(self.src, self.new)
        self.old = old_copies(self.new)
        self.bystanders = {"src/a/keep.txt": b"on the device only", "src/b/f00.bin.part": b"the device's own"}

    def prepare(self):
        refill(self.device, dict({"src/" + k: v for k, v in self.old.items()}, **self.bystanders))

    def argv(self, delay):
        return self.command(self.device, delay, ["put", "-r", "--overwrite", "/device", self.src])

    def absent(self):
        t = tree(self.device)
        return sum("src/" + rel not in t for rel in self.new)

    def lost(self):
        t = tree(self.device)
        lost = sum(t.get(k) != v for k, v in self.bystanders.items())
        for rel, new in self.new.items():
            here = t.get("src/" + rel)
            if here in (self.old[rel], new):
                continue
            # Gone from its name: kept only if a leftover of the documented form holds a content.
            kept = [k for k, v in t.items() if k.startswith("src/" + rel + ".qelmtp-") and v in (self.old[rel], new)]
            lost += not kept
        return lost

    def recovered(self):
        expected = dict({"src/" + k: v for k, v in self.new.items()}, **self.bystanders)
        return tree(self.device) == expected and not ours(self.device)


def run_whole(case, delay):
    """An unkilled run of the job: its process, how long it ran, and whether it left what was asked for."""
    start = time.monotonic()
    p = subprocess.run(case.argv(delay), capture_output=True)
    length = time.monotonic() - start
    return p, length, p.returncode == 0 and case.recovered()


def loop(case, loops, rnd):
    case.prepare()
    p, length, whole = run_whole(case, True)
    if not whole:
        sys.exit("%s: the unkilled run failed: %s" % (case.name, p.stderr.decode()))
    figures = {"runs": 0, "kills": 0, "lost": 0, "not recovered": 0, "absent": 0}
    for _ in range(loops):
        case.prepare()
        proc = subprocess.Popen(case.argv(True), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rnd.uniform(0, length))
        killed = proc.poll() is None
        proc.kill()
        proc.wait()
        figures["runs"] += 1
        figures["kills"] += killed
        figures["lost"] += case.lost()
        figures["absent"] += case.absent() if hasattr(case, "absent") else 0
        left = sorted(ours(case.work))
        again, _, whole = run_whole(case, False)
        if not whole:
            figures["not recovered"] += 1
            print("  not recovered (left after the kill: %s): exit %d:\n%s" % (
                ", ".join(left) or "nothing of ours", again.returncode, again.stderr.decode().strip()))
    return length, figures


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default=os.path.join(here, "..", "build", "bin", "qelmtp"))
    parser.add_argument("--loops", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", choices=["get", "get-r", "put-r"])
    args = parser.parse_args()
    kinds = {"get": Get, "get-r": GetTree, "put-r": PutTree}
    rnd = random.Random(args.seed)
    failed = False
    for key, kind in kinds.items():
        if args.only and key != args.only:
            continue
        with tempfile.TemporaryDirectory(prefix="qelmtp-kill-") as work:
            case = kind(os.path.abspath(args.host), work)
            length, f = loop(case, args.loops, rnd)
            print("%-20s runs %d, killed %d (an unkilled run: %.2f s), user files lost %d, re-runs that did not "
                  "recover %d" % (case.name, f["runs"], f["kills"], length, f["lost"], f["not recovered"]) +
                  ("; names held only by a leftover after the kill: %d" % f["absent"] if hasattr(case, "absent") else ""))
            failed = failed or f["lost"] > 0 or f["not recovered"] > 0
            sys.stdout.flush()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
