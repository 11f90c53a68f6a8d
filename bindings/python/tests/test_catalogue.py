"""Devices, listings, paths and walks as records; the exceptions an open and a listing raise."""
import _thread
import dataclasses
import os
import shutil
import subprocess
import sys
import threading
import time
from datetime import datetime

import pytest

import qelmtp
from conftest import LIBRARY, PATTERN_SIZE


def test_devices_as_records(lib):
    assert lib.devices()[0] == qelmtp.DeviceInfo("test:phone", "Test Phone", "Qel Tests", "Phone for the binding tests")
    assert [d.pnp_id for d in lib.devices()] == ["test:phone", "test:readonly", "test:denied"]


def test_no_device_is_an_empty_list_not_an_error(lib):
    lib.sim.load_scenario('{"devices": []}')
    assert lib.devices() == []
    assert lib.status().code == qelmtp.WARNING


def test_children_as_frozen_entries(phone):
    camera = phone.children("f2")
    assert [(e.id, e.is_folder, e.name, e.parent_id, e.size) for e in camera] == [
        ("p1", False, "IMG_0001.jpg", "f2", PATTERN_SIZE), ("p2", False, "Ünïcödé 名前 📷.txt", "f2", 8),
        ("n1", False, "notes.txt", "f2", 10)]
    assert camera[2].persistent_id == "{00000000-0000-0000-0000-0000000000A1}"
    assert (camera[0].content_type, camera[0].format) == ("{680ADF52-950A-4041-9B41-65E393648155}",
                                                          "{30040000-AE6C-4804-98BA-C57B46965FE7}")
    assert phone.children()[0].is_folder and phone.children()[0].name == "Internal storage"
    with pytest.raises(dataclasses.FrozenInstanceError):
        camera[0].name = "other"


@pytest.mark.parametrize("oid, name", [
    ("h1", "tab\there"), ("x\ty", "line\nfeed\rreturn"), ("back\\slash\\t", "\\n is no line feed\\"),
])
def test_names_and_ids_with_tabs_line_ends_and_backslashes_arrive_whole(lib, tmp_path, oid, name):
    lib.sim.load_scenario({"devices": [{"pnpId": "d", "objects": [
        {"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"},
        {"id": oid, "parent": "s", "originalFileName": name, "data": {"text": "whole"}}]}]})
    with lib.open("d") as device:
        (entry,) = device.children("s")
        assert (entry.id, entry.name) == (oid, name)
        assert device.download(entry.id, tmp_path / "copy") == 5  # the ID goes back exactly


def test_dates_as_datetimes(lib):
    lib.sim.load_scenario({"devices": [{"pnpId": "d", "objects": [
        {"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"},
        {"id": "both", "parent": "s", "originalFileName": "a", "dateModified": "2024-03-31T02:30:00",
         "dateCreated": "1999-12-31T23:59:59"},
        {"id": "none", "parent": "s", "originalFileName": "b"},
        {"id": "invalid", "parent": "s", "originalFileName": "c", "dateModified": "NaN"}]}]})
    with lib.open("d") as device:
        assert [(e.id, e.modified, e.created) for e in device.children("s")] == [
            ("both", datetime(2024, 3, 31, 2, 30), datetime(1999, 12, 31, 23, 59, 59)),
            ("none", None, None), ("invalid", None, None)]


@pytest.mark.parametrize("stop, raised", [("abort", qelmtp.Aborted), ("ctrl-c", KeyboardInterrupt)])
def test_abort_and_ctrl_c_stop_a_listing(lib, stop, raised):
    objects = [{"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"}]
    objects += [{"id": "o%d" % i, "parent": "s", "originalFileName": "n%d" % i} for i in range(20000)]
    lib.sim.load_scenario({"devices": [{"pnpId": "d", "bulkBatch": 10, "objects": objects}]})
    with lib.open("d") as device:
        lib.sim.set_call_delay(2000)  # 2 ms per round trip: the listing lasts seconds unless stopped
        timer = threading.Timer(0.3, device.abort if stop == "abort" else _thread.interrupt_main)
        timer.start()
        started = time.monotonic()
        try:
            with pytest.raises(raised):
                device.children("s")
        finally:
            timer.join()
            lib.sim.set_call_delay(0)
        assert time.monotonic() - started < 10
        st = lib.status()
        assert (st.code, st.hresult, st.message) == (qelmtp.ERROR, -1, "GetObjectDetails:Abort")
        assert len(device.children("s")) == 20000  # the next listing starts clear


def test_a_library_older_than_the_fifteenth_export_is_refused(tmp_path):
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler")
    names = ["Initialize", "GetStatus", "GetDevices", "OpenDevice", "GetObjects", "UploadFile", "DownloadFile",
             "CreateFolder", "RenameObject", "RemoveObject", "Finalize", "ClearStatus", "CloseDevice", "Abort"]
    source = tmp_path / "old.c"
    source.write_text("".join("void QelMtp_%s(void) {}\n" % n for n in names))
    old = tmp_path / "libQelMtpLib.so"
    subprocess.run([cc, "-shared", "-fPIC", "-o", str(old), str(source)], check=True)
    with pytest.raises(qelmtp.Error, match=r"QelMtpLib 1\.1\.0 or later is needed.*QelMtp_GetObjectDetails"):
        qelmtp.Library(tmp_path)


@pytest.mark.parametrize("path, expected", [
    ("/", "DEVICE"), ("/Internal storage", "s1"), ("/Internal storage/DCIM/Camera", "f2"),
    ("Internal storage//DCIM/Camera/Ünïcödé 名前 📷.txt/", "p2"),
])
def test_resolve(phone, path, expected):
    assert phone.resolve(path).id == expected


def test_resolve_of_a_missing_name_is_not_found(phone):
    with pytest.raises(qelmtp.NotFound, match="no 'Nope' under '/Internal storage/DCIM'") as caught:
        phone.resolve("/Internal storage/DCIM/Nope")
    assert isinstance(caught.value, FileNotFoundError) and caught.value.hresult == 0x80070490


def test_walk_is_top_down_and_prunes(phone):
    walked = [(top, [f.name for f in folders], [f.name for f in files]) for top, folders, files in phone.walk()]
    assert walked == [("DEVICE", ["Internal storage"], []), ("s1", ["DCIM", "Empty"], ["big.bin", "tab\there"]),
                      ("f1", ["Camera"], []), ("f2", [], ["IMG_0001.jpg", "Ünïcödé 名前 📷.txt", "notes.txt"]), ("e1", [], [])]
    tops = []
    for top, folders, _files in phone.walk("s1"):
        tops.append(top)
        folders[:] = [f for f in folders if f.name != "DCIM"]
    assert tops == ["s1", "e1"]


@pytest.mark.parametrize("pnp_id, error, oserror, hresult, context", [
    ("test:nosuch", qelmtp.NotFound, FileNotFoundError, 0x80070490, "OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM:Open"),
    ("test:denied", qelmtp.AccessDenied, PermissionError, 0x80070005, None),
])
def test_open_failures(lib, pnp_id, error, oserror, hresult, context):
    with pytest.raises(error) as caught:
        lib.open(pnp_id)
    e = caught.value
    assert isinstance(e, oserror) and isinstance(e, qelmtp.Error)
    assert e.hresult == hresult and e.status.code == qelmtp.ERROR and e.context == e.status.message
    if context:
        assert e.context == context


def test_read_only_after_a_warning_and_edits_refused(lib):
    with lib.open("test:readonly") as tablet:
        assert tablet.read_only and lib.status().code == qelmtp.WARNING
        with pytest.raises(qelmtp.AccessDenied):
            tablet.mkdir("rs", "New")


def test_an_earlier_device_is_closed_by_the_next_open(lib):
    first = lib.open("test:phone")
    second = lib.open("test:readonly")
    with pytest.raises(qelmtp.Error, match="not open") as caught:
        first.children()
    assert type(caught.value) is qelmtp.Error and caught.value.status is None
    first.close()  # closes nothing: the library's device is the second one
    assert second.is_open and second.children()[0].id == "rs"
    second.close()
    with pytest.raises(qelmtp.Error):
        second.children()


def test_other_failures_are_plain_errors(phone):
    with pytest.raises(qelmtp.Error) as caught:
        phone.remove("f1")  # a folder with children
    assert type(caught.value) is qelmtp.Error and caught.value.hresult == 0x80070091
    assert str(caught.value) == "%s (HRESULT 0x80070091)" % caught.value.context


def test_a_device_that_went_away(lib):
    with lib.open("test:phone") as device:
        lib.sim.unplug("test:phone")
        with pytest.raises(qelmtp.DeviceGone) as caught:
            device.children("s1")
        assert caught.value.hresult == 0x802A0002


def test_the_call_log_stays_off(phone):
    phone.children("f2")
    assert phone.library.sim.call_log() == []


def test_version_is_the_projects():
    assert qelmtp.__version__[0].isdigit() and qelmtp.__version__ != "0+unknown"


def test_sim_without_a_library_is_an_error():
    code = "import qelmtp\ntry:\n    qelmtp.sim.load_demo()\nexcept qelmtp.Error as e:\n    print('refused:', e.context)\n"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=dict(os.environ), check=True)
    assert out.stdout.startswith("refused: no Library loaded")


def test_a_library_that_cannot_be_loaded(tmp_path):
    with pytest.raises(qelmtp.Error, match="cannot load"):
        qelmtp.Library(tmp_path)
