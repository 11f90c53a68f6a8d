"""Fixtures of the package's tests: a Library on the simulated platform with the test devices,
and every resource the library took given back after each test.

QELMTP_TEST_LIBRARY names the library file or folder; unset, the package finds it itself (as
the installed package and the bundle do)."""
import json
import os

import pytest

import qelmtp

LIBRARY = os.environ.get("QELMTP_TEST_LIBRARY") or None
PATTERN_SIZE = 3 * 65536 + 123


def pattern(size, start=0):
    """The bytes of a scenario's {"pattern": N} data."""
    return bytes(((i * 0x9E3779B1) >> 24) & 0xFF for i in range(start, start + size))


SCENARIO = {
    "devices": [
        {"pnpId": "test:phone", "friendlyName": "Test Phone", "manufacturer": "Qel Tests",
         "description": "Phone for the binding tests", "transferSize": 65536,
         "objects": [
             {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal storage"},
             {"id": "f1", "parent": "s1", "kind": "folder", "name": "DCIM"},
             {"id": "f2", "parent": "f1", "kind": "folder", "name": "Camera"},
             {"id": "p1", "parent": "f2", "originalFileName": "IMG_0001.jpg", "data": {"pattern": PATTERN_SIZE}},
             {"id": "p2", "parent": "f2", "originalFileName": "Ünïcödé 名前 📷.txt", "data": {"text": "grüße\n"}},
             {"id": "n1", "parent": "f2", "name": "notes", "originalFileName": "notes.txt",
              "persistentUniqueId": "{00000000-0000-0000-0000-0000000000A1}", "data": {"text": "all seven\n"}},
             {"id": "e1", "parent": "s1", "kind": "folder", "name": "Empty"},
             {"id": "big", "parent": "s1", "originalFileName": "big.bin", "data": {"pattern": 64 * 1024 * 1024}},
             {"id": "h1", "parent": "s1", "originalFileName": "tab\there"},
         ]},
        {"pnpId": "test:readonly", "friendlyName": "Locked Tablet", "access": "readonly",
         "objects": [{"id": "rs", "parent": "DEVICE", "kind": "storage", "name": "Tablet storage"}]},
        {"pnpId": "test:denied", "friendlyName": "Denied Player", "access": "denied"},
    ]
}

LIVE_COUNTERS = ("objects", "taskmem", "streams", "files", "allocations")


@pytest.fixture
def lib():
    library = qelmtp.Library(LIBRARY)
    sim = library.sim
    sim.reset()
    sim.load_scenario(json.dumps(SCENARIO))
    with library:
        yield library
    sim.set_stream_delay(0)
    sim.set_call_delay(0)
    assert {name: sim.counter(name) for name in LIVE_COUNTERS} == dict.fromkeys(LIVE_COUNTERS, 0)
    sim.reset()


@pytest.fixture
def phone(lib):
    with lib.open("test:phone") as device:
        yield device
