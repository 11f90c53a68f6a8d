"""The .NET binding's downloads killed at random moments, each followed by a re-run: beside the
suite (not a ctest), for its figures. Two loops: a download with overwrite onto a user's file,
and a download to a new name. A kill must leave the old file or the whole new one (or, for a new
name, nothing or the whole new one); the re-run must end with the whole new file and none of our
private folders.
    kill_loop.py BUILD-DIR [RUNS] [SEED]      (mcs and mono on PATH)"""
import glob
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
random.seed(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
work = tempfile.mkdtemp(prefix="qelmtp-dotnet-kill-")
prefix = os.path.join(work, "prefix")
subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, capture_output=True)
src = os.path.join(prefix, "bindings", "dotnet", "src")
host = os.path.join(work, "KillHost.exe")
subprocess.run(["mcs", "-langversion:7.2", "-out:" + host, os.path.join(HERE, "KillHost.cs")]
               + sorted(glob.glob(os.path.join(src, "*.cs"))), check=True)
lib = os.path.join(prefix, "lib")
new = bytes(((i * 0x9E3779B1) >> 24) & 0xFF for i in range(1048576))
old = os.urandom(105000)
dest = os.path.join(work, "dest")
os.makedirs(dest)
target = os.path.join(dest, "photo.jpg")


def run_host(delay, mode):
    return subprocess.Popen(["mono", host, lib, target, str(delay), mode], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def content():
    try:
        with open(target, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


for mode in ("overwrite", "new"):
    killed = lost = unrecovered = 0
    for _ in range(runs):
        if mode == "overwrite":
            with open(target, "wb") as f:
                f.write(old)
        elif os.path.exists(target):
            os.remove(target)
        before = content()
        p = run_host(20000, mode)  # 16 chunks of 20 ms after a start of about 0.2 s
        time.sleep(random.uniform(0.0, 0.7))
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
            killed += 1
        p.wait()
        if content() not in (before, new):
            lost += 1
        again = run_host(0, "overwrite")
        again.wait()
        if again.returncode != 0 or content() != new or glob.glob(os.path.join(dest, ".qelmtp-tmp-*")):
            unrecovered += 1
    print("%s: runs %d, killed %d, user files lost %d, re-runs that did not recover %d" % (mode, runs, killed, lost, unrecovered))
shutil.rmtree(work)
