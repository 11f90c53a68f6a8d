"""A host listing 100,000 entries: the process grows by well under 150 MB (the simulated call
log stays off unless a host asks for it). Measured in a process of its own: its peak resident
size is reset once the scenario is loaded, and read again after the listing."""
import json
import os
import subprocess
import sys

import pytest

from conftest import LIBRARY

ENTRIES = 100_000
LIMIT = 150 * 1000 * 1000

CHILD = r"""
import json, sys
import qelmtp

def kib(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))

count = int(sys.argv[2])
objects = [{"id": "s", "parent": "DEVICE", "kind": "storage", "name": "Internal storage"}]
objects += [{"id": "o%d" % i, "parent": "s", "originalFileName": "IMG_%08d.jpg" % i, "size": 3000000 + i,
             "persistentUniqueId": "{8A3C1F20-%04X-4E2B-9C41-%012X}" % (i & 0xFFFF, i)} for i in range(count)]
with qelmtp.Library(sys.argv[1] or None) as lib:
    lib.sim.load_scenario({"devices": [{"pnpId": "big", "objects": objects}]})
    del objects
    with lib.open("big") as device:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # the peak resident size starts again from here
        before = kib("VmRSS")
        entries = device.children("s")
        after = kib("VmHWM")
        assert len(entries) == count and entries[-1].name == "IMG_%08d.jpg" % (count - 1), len(entries)
        print(json.dumps({"grown": (after - before) * 1024, "entries": len(entries)}))
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_listing_100000_entries_grows_under_150_mb():
    env = dict(os.environ)
    out = subprocess.run([sys.executable, "-c", CHILD, LIBRARY or "", str(ENTRIES)], capture_output=True,
                         text=True, env=env, timeout=240)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout.strip().splitlines()[-1])
    print("listing %d entries grew the process by %.1f MB" % (result["entries"], result["grown"] / 1e6))
    assert result["entries"] == ENTRIES
    assert result["grown"] < LIMIT
