"""Kills a Delphi download at random moments and checks what it leaves (beside the suite: a
benchmark-style run, not a test of the suite). Each round: a user's file at the target, a slow
download over it with Overwrite killed with SIGKILL at a random moment, then a re-run.

    kill_loop.py KILLVICTIM WORKDIR [ROUNDS]      (KillVictim built from KillVictim.dpr)

A user's file is lost when the target holds anything but the user's bytes or the device's
whole file after the kill; a re-run did not recover when it failed, or left anything beside
the complete target."""
import os
import random
import shutil
import signal
import subprocess
import sys
import time

victim, work = sys.argv[1:3]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 200
SIZE = 300000
USER = b"\x5a" * 105000
DEVICE = bytes(((i * 0x9E3779B1) % (1 << 64)) >> 24 & 0xFF for i in range(SIZE))
target = os.path.join(work, "photo.bin")
random.seed(int(os.environ.get("SEED", "1")))
kills = lost = unrecovered = 0
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
for n in range(rounds):
    with open(target, "wb") as f:
        f.write(USER)
    p = subprocess.Popen([victim, work, "slow"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(random.uniform(0, 0.15))
    if p.poll() is None:
        p.send_signal(signal.SIGKILL)
        kills += 1
    p.wait()
    with open(target, "rb") as f:
        after = f.read()
    if after not in (USER, DEVICE):
        lost += 1
        print("round %d: the target holds %d bytes of neither content" % (n, len(after)))
    rerun = subprocess.run([victim, work, "fast"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(target, "rb") as f:
        whole = f.read() == DEVICE
    if rerun.returncode != 0 or not whole or os.listdir(work) != ["photo.bin"]:
        unrecovered += 1
        print("round %d: the re-run left %s (exit %d)" % (n, sorted(os.listdir(work)), rerun.returncode))
print("runs %d, kills %d, user files lost %d, re-runs that did not recover %d" % (rounds, kills, lost, unrecovered))
sys.exit(1 if lost or unrecovered else 0)
