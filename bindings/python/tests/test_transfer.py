"""Downloads and uploads on a worker thread: progress, abort from another thread and from a
callback, Ctrl-C, the lock that keeps other operations out meanwhile."""
import _thread
import os
import threading
import time

import pytest

import qelmtp
from qelmtp._target import Target
from conftest import PATTERN_SIZE, pattern


def test_download_with_progress(phone, tmp_path):
    seen = []
    target = tmp_path / "photo.jpg"
    assert phone.download("p1", target, progress=lambda done, total: seen.append((done, total))) == PATTERN_SIZE
    assert target.read_bytes() == pattern(PATTERN_SIZE)
    assert seen[-1] == (PATTERN_SIZE, PATTERN_SIZE)
    assert all(total == PATTERN_SIZE for _, total in seen)
    assert [done for done, _ in seen] == sorted(done for done, _ in seen)


def test_progress_is_polled_while_the_copy_runs(phone, tmp_path):
    phone.library.sim.set_stream_delay(100000)  # 4 chunks of 64 KiB: 0.4 s, four polls
    seen = []
    phone.download("p1", tmp_path / "photo.jpg", progress=lambda done, total: seen.append(done))
    assert len(seen) >= 2 and seen[0] < PATTERN_SIZE and seen[-1] == PATTERN_SIZE


def test_upload_under_a_name_of_its_own(phone, tmp_path):
    source = tmp_path / "source.bin"
    source.write_bytes(b"\xff" * 5000)
    created = phone.upload("f2", source, name_path="📷 Paris.jpg")
    assert (created.name, created.parent_id, created.is_folder, created.size) == ("📷 Paris.jpg", "f2", False, 5000)
    again = tmp_path / "again.bin"
    assert phone.download(created.id, again) == 5000 and again.read_bytes() == source.read_bytes()
    assert phone.upload("f2", source).name == "source.bin"


def test_a_missing_local_file_is_not_found(phone, tmp_path):
    with pytest.raises(qelmtp.NotFound) as caught:
        phone.upload("f2", tmp_path / "nosuch.bin")
    assert caught.value.hresult == 0x80070002
    with pytest.raises(FileNotFoundError) as caught:
        phone.download("n1", tmp_path / "no" / "such" / "folder.bin")
    assert caught.value.hresult == 0x80070003 and caught.value.status is None  # refused before the library


def test_an_error_after_a_success_code_carries_its_cause(phone, tmp_path):
    # p1 lacks a name and a persistent ID: reading its properties answered S_FALSE; the failure
    # of the local file that follows still decides the class.
    phone.library.sim.add_fault("SHCreateStreamOnFileW", 1, "0x80070003")
    with pytest.raises(qelmtp.NotFound) as caught:
        phone.download("p1", tmp_path / "p1.bin")
    assert (caught.value.hresult, caught.value.context) == (0x80070003, "DownloadFile:SHCreateStreamOnFile")
    assert os.listdir(tmp_path) == []


def slow(device):
    device.library.sim.set_stream_delay(20000)  # 64 MiB in 1024 chunks: 20 s unless stopped


def test_abort_from_another_thread(phone, tmp_path):
    slow(phone)
    target = tmp_path / "big.bin"
    timer = threading.Timer(0.3, phone.abort)
    timer.start()
    with pytest.raises(qelmtp.Aborted) as caught:
        phone.download("big", target)
    timer.join()
    st = caught.value.status
    assert (caught.value.context, caught.value.hresult) == ("StreamCopy:Abort", 0xFFFFFFFF)
    assert 0 < st.transferred < st.size and os.listdir(tmp_path) == []  # no partial file, no private folder
    assert phone.children("f2")  # the device is still there and the lock free


def test_abort_from_the_progress_callback(phone, tmp_path):
    slow(phone)
    source = tmp_path / "source.bin"
    source.write_bytes(b"\x01" * (64 * 65536))  # 1.3 s of chunks unless stopped

    def progress(done, total):
        phone.abort()

    with pytest.raises(qelmtp.Aborted):
        phone.upload("f2", source, progress=progress)
    assert [e.name for e in phone.children("f2")] == ["IMG_0001.jpg", "Ünïcödé 名前 📷.txt", "notes.txt"]  # not committed


def test_an_abort_between_transfers_does_not_stop_the_next(phone, tmp_path):
    phone.abort()
    assert phone.download("p1", tmp_path / "p1") == PATTERN_SIZE


def test_ctrl_c_aborts_and_is_raised_again(phone, tmp_path):
    slow(phone)
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        try:
            phone.download("big", tmp_path / "big.bin")
        except qelmtp.Error:  # must not swallow Ctrl-C
            pytest.fail("Ctrl-C became a qelmtp.Error")
    timer.join()
    assert time.monotonic() - started < 10 and os.listdir(tmp_path) == []
    st = phone.library.status()  # the library ended the operation before the interrupt came back
    assert (st.code, st.message) == (qelmtp.ERROR, "StreamCopy:Abort")


def test_a_failing_callback_stops_the_transfer_and_is_raised(phone, tmp_path):
    slow(phone)

    def progress(done, total):
        raise ValueError("host's own failure")

    with pytest.raises(ValueError, match="host's own failure"):
        phone.download("big", tmp_path / "big.bin", progress=progress)
    assert phone.library.status().message == "StreamCopy:Abort"


def test_an_operation_from_the_callback_waits_for_the_transfer(phone, tmp_path):
    phone.library.sim.set_stream_delay(100000)  # 0.4 s: the callback comes while the copy runs
    listed = []

    def progress(done, total):
        if not listed:  # the callback runs outside the lock: its listing waits its turn
            listed.append([e.id for e in phone.children("f2")])

    assert phone.download("p1", tmp_path / "p1", progress=progress) == PATTERN_SIZE
    assert listed == [["p1", "p2", "n1"]]


def test_other_threads_wait_for_the_transfer(phone, tmp_path):
    phone.library.sim.set_stream_delay(100000)  # 0.4 s
    local = tmp_path / "p1"
    seen = []
    running = threading.Event()

    def other():
        running.wait(10)  # the first progress call: the transfer holds the lock by then
        phone.library.devices()
        # The listing got the lock only once the download had ended: its file is whole.
        seen.append(local.stat().st_size)

    thread = threading.Thread(target=other)
    thread.start()
    phone.download("p1", local, progress=lambda done, total: running.set())
    thread.join()
    assert seen == [PATTERN_SIZE]


@pytest.mark.parametrize("fault, step", [(None, "commit"), ("0x8007001F", "discard")])
def test_a_download_is_put_in_place_or_removed_before_the_lock_goes(phone, tmp_path, monkeypatch, fault, step):
    # The step other threads' operations wait for, without depending on who wins the lock.
    held = []
    original = getattr(Target, step)

    def observed(target):
        held.append(phone.library._native.lock.locked())
        original(target)

    monkeypatch.setattr(Target, step, observed)
    if fault:
        phone.library.sim.add_fault("IPortableDeviceDataStream::Read", 2, fault)
        with pytest.raises(qelmtp.Error):
            phone.download("p1", tmp_path / "p1")
    else:
        assert phone.download("p1", tmp_path / "p1") == PATTERN_SIZE
    assert held[:1] == [True] and os.listdir(tmp_path) == ([] if fault else ["p1"])


def test_a_folder_device_and_a_name_it_has_already(lib, tmp_path):
    shown = tmp_path / "shown"
    shown.mkdir()
    (shown / "notes.txt").write_text("hello\n")
    lib.sim.attach_folder("folder:test", "Shown", str(shown))
    with lib.open("folder:test") as device:
        storage = device.children()[0]
        notes = device.resolve("/%s/notes.txt" % storage.name)
        copy = tmp_path / "copy.txt"
        assert device.download(notes.id, copy) == 6 and copy.read_text() == "hello\n"
        with pytest.raises(qelmtp.AlreadyExists) as caught:
            device.upload(storage.id, copy, name_path="notes.txt")
        assert isinstance(caught.value, FileExistsError) and caught.value.hresult == 0x80070050
        assert device.upload(storage.id, copy, name_path="second.txt").name == "second.txt"
    assert (shown / "second.txt").read_text() == "hello\n"
