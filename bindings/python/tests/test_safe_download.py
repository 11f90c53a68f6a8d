"""Downloads touch only what they were asked to: the target's folder as it was after a failure,
an abort or a kill; an existing target replaced only with overwrite=True and only when it is a
regular file; a destination changed while the copy runs; the size the device announced; the
leftovers of a dead run; listings from many threads through one Library; walk's onerror."""
import fcntl
import json
import os
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import warnings

import pytest

import qelmtp
from conftest import LIBRARY, PATTERN_SIZE, pattern

USER_DATA = b"u" * 105000  # the user's own file, which no failed download may cut


def listing(folder):
    """Every name in a folder with what it is: the comparison of a folder before and after."""
    out = {}
    for name in sorted(os.listdir(folder)):
        st = os.lstat(os.path.join(folder, name))
        out[name] = (stat.S_IFMT(st.st_mode), open(os.path.join(folder, name), "rb").read()
                     if stat.S_ISREG(st.st_mode) else os.readlink(os.path.join(folder, name))
                     if stat.S_ISLNK(st.st_mode) else None)
    return out


def make(kind, path, outside):
    """An existing target of one kind; `outside` is a file a link points at."""
    if kind == "file":
        path.write_bytes(USER_DATA)
    elif kind in ("link", "dangling link"):
        if kind == "link":
            outside.write_bytes(USER_DATA)
        os.symlink(outside, path)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "character device":
        os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # in the test's own folder only
    elif kind == "folder":
        path.mkdir()


@pytest.mark.parametrize("kind, overwrite, replaced", [
    ("file", False, False), ("file", True, True),
    ("link", False, False), ("link", True, False), ("dangling link", True, False),
    ("fifo", True, False), ("character device", True, False), ("folder", True, False),
])
def test_an_existing_target(phone, tmp_path, kind, overwrite, replaced):
    dest, elsewhere = tmp_path / "dest", tmp_path / "elsewhere"
    dest.mkdir(), elsewhere.mkdir()
    target, outside = dest / "photo.jpg", elsewhere / "outside.jpg"
    make(kind, target, outside)
    (dest / "photo.jpg.part").write_bytes(b"the user's own .part")
    before, before_outside = listing(dest), listing(elsewhere)
    if replaced:
        assert phone.download("p1", target, overwrite=overwrite) == PATTERN_SIZE
        assert target.read_bytes() == pattern(PATTERN_SIZE)
        before["photo.jpg"] = (stat.S_IFREG, pattern(PATTERN_SIZE))
    else:
        with pytest.raises(qelmtp.AlreadyExists) as caught:
            phone.download("p1", target, overwrite=overwrite)
        assert isinstance(caught.value, FileExistsError) and caught.value.hresult == 0x80070050
        assert phone.library.sim.counter("bytesRead") == 0  # refused before a byte moved
    assert listing(dest) == before and listing(elsewhere) == before_outside


@pytest.mark.parametrize("case", ["read fails", "aborted", "short data", "local write fails"])
def test_a_failed_download_leaves_the_folder_as_it_was(lib, tmp_path, case):
    lib.sim.load_scenario({"devices": [{"pnpId": "d", "transferSize": 65536, "objects": [
        {"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"},
        {"id": "whole", "parent": "s", "originalFileName": "whole.bin", "data": {"pattern": PATTERN_SIZE}},
        {"id": "liar", "parent": "s", "originalFileName": "liar.bin", "data": {"pattern": 3}, "size": 1 << 30}]}]})
    (tmp_path / "photo.jpg").write_bytes(USER_DATA)
    before = listing(tmp_path)
    with lib.open("d") as device:
        object_id = "liar" if case == "short data" else "whole"
        if case == "read fails":
            lib.sim.add_fault("IPortableDeviceDataStream::Read", 3, "0x8007001F")
        elif case == "local write fails":
            lib.sim.add_fault("IStream::Write", 2, "0x80070070")
        progress = (lambda done, total: device.abort()) if case == "aborted" else None
        if case == "aborted":
            lib.sim.set_stream_delay(200000)  # 0.8 s of reads: the first poll comes mid-copy
        with pytest.raises(qelmtp.Error) as caught:
            device.download(object_id, tmp_path / "photo.jpg", progress=progress, overwrite=True)
        if case == "short data":
            assert caught.value.context == "the device sent 3 of the 1073741824 bytes it announced"
            assert caught.value.status.code == qelmtp.SUCCESS
        elif case == "aborted":
            assert isinstance(caught.value, qelmtp.Aborted)
    assert listing(tmp_path) == before


@pytest.mark.parametrize("size, warned", [(None, None), (5, "more than the 5 it announced"),
                                          (0, "announced no size")])
def test_more_bytes_or_no_size_are_kept_with_a_warning(lib, tmp_path, size, warned):
    obj = {"id": "o", "parent": "s", "originalFileName": "o.bin", "data": {"pattern": 10}}
    if size is not None:
        obj["size"] = size
    lib.sim.load_scenario({"devices": [{"pnpId": "d", "objects": [
        {"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"}, obj]}]})
    with lib.open("d") as device, warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        assert device.download("o", tmp_path / "o.bin") == 10
    assert (tmp_path / "o.bin").read_bytes() == pattern(10) and os.listdir(tmp_path) == ["o.bin"]
    messages = [str(w.message) for w in seen if issubclass(w.category, qelmtp.SizeMismatchWarning)]
    assert [warned in m for m in messages] == ([] if warned is None else [True])


def changed_mid_run(device, tmp_path, change, overwrite, before_open=False):
    """A download of p1 during which `change` alters the destination: while its four slow reads
    run, or (before_open) while the device's round trips before the local file is opened run."""
    if before_open:
        device.library.sim.set_call_delay(500000)  # the first poll comes 0.1 s into a 0.5 s call
    else:
        device.library.sim.set_stream_delay(100000)
    dest = tmp_path / "dest"
    dest.mkdir()
    done = []

    def progress(got, total):
        if not done and (got > 0 or before_open):
            done.append(change(dest))
            device.library.sim.set_call_delay(0)

    return dest, (lambda: device.download("p1", dest / "photo.jpg", progress=progress, overwrite=overwrite))


@pytest.mark.parametrize("made, overwrite, replaced", [
    ("file", False, False), ("file", True, True), ("fifo", True, False), ("link", True, False),
])
def test_a_target_made_while_the_download_runs(phone, tmp_path, made, overwrite, replaced):
    outside = tmp_path / "outside.jpg"
    dest, download = changed_mid_run(phone, tmp_path, lambda d: make(made, d / "photo.jpg", outside), overwrite)
    if replaced:
        download()
        assert (dest / "photo.jpg").read_bytes() == pattern(PATTERN_SIZE)
    else:
        with pytest.raises(qelmtp.AlreadyExists, match="while the download ran"):
            download()
        kept = os.lstat(dest / "photo.jpg").st_mode
        assert stat.S_IFMT(kept) == {"file": stat.S_IFREG, "fifo": stat.S_IFIFO, "link": stat.S_IFLNK}[made]
        if made == "file":
            assert (dest / "photo.jpg").read_bytes() == USER_DATA
    assert os.listdir(dest) == ["photo.jpg"]  # no private folder left


@pytest.mark.parametrize("before_open", [True, False])
def test_a_folder_swapped_for_a_link_mid_run_receives_nothing(phone, tmp_path, before_open):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()

    def swap(dest):
        os.rename(dest, tmp_path / "moved")
        os.symlink(elsewhere, dest)
        return os.listdir(tmp_path / "moved")

    _dest, download = changed_mid_run(phone, tmp_path, swap, False, before_open)
    download()
    assert os.listdir(elsewhere) == []
    assert os.listdir(tmp_path / "moved") == ["photo.jpg"]  # the folder it held
    assert (tmp_path / "moved" / "photo.jpg").read_bytes() == pattern(PATTERN_SIZE)


def test_a_255_byte_name_and_the_mode_a_new_file_gets(phone, tmp_path):
    name = "é" * 125 + ".jpg"  # 254 bytes
    name += "x" * (255 - len(name.encode()))
    old = os.umask(0o027)
    try:
        phone.download("n1", tmp_path / name)
    finally:
        os.umask(old)
    assert os.listdir(tmp_path) == [name] and stat.S_IMODE(os.stat(tmp_path / name).st_mode) == 0o640


def test_leftovers_of_a_dead_run_are_removed_and_nothing_else(phone, tmp_path):
    dead, alive, foreign, unlike = (tmp_path / n for n in (
        ".qelmtp-tmp-0123456789ab", ".qelmtp-tmp-cdefghijklmn", ".qelmtp-tmp-opqrstuvwxyz", ".qelmtp-tmp-d"))
    for folder in (dead, alive, foreign, unlike):
        folder.mkdir(0o700)
        (folder / "d").write_bytes(b"partial")
    (foreign / "notes.txt").write_text("not ours")
    held = os.open(alive, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(held, fcntl.LOCK_EX)
    try:
        phone.download("n1", tmp_path / "notes.txt")
    finally:
        os.close(held)
    assert sorted(os.listdir(tmp_path)) == sorted([alive.name, foreign.name, unlike.name, "notes.txt"])
    assert (alive / "d").exists() and (foreign / "notes.txt").exists()



def test_a_download_into_a_folder_named_as_ours_is_refused(phone, tmp_path, monkeypatch):
    # A copy of a device's folder of that name: its file would go as a dead run's leftover.
    named = tmp_path / ".qelmtp-tmp-abcdefghijkl"
    named.mkdir(0o700)
    monkeypatch.chdir(named)
    for target in (named / "d", named / "photo.jpg", "d"):
        with pytest.raises(qelmtp.Error, match="named as the binding's private folders"):
            phone.download("n1", target)
    assert os.listdir(named) == []

KILLED = r"""
import sys, qelmtp
lib = qelmtp.Library(sys.argv[1] or None)
lib.__enter__()
lib.sim.load_scenario({"devices": [{"pnpId": "d", "objects": [
    {"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"},
    {"id": "big", "parent": "s", "originalFileName": "big.bin", "data": {"pattern": 64 << 20}}]}]})
lib.sim.set_stream_delay(20000)
device = lib.open("d")
device.download("big", sys.argv[2], overwrite=True, progress=lambda done, total: print(done, flush=True) if done else None)
"""


def test_a_killed_download_leaves_the_target_and_its_leftover_goes_next_time(lib, tmp_path):
    target = tmp_path / "big.bin"
    target.write_bytes(USER_DATA)
    child = subprocess.Popen([sys.executable, "-c", KILLED, LIBRARY or "", str(target)], stdout=subprocess.PIPE,
                             env=dict(os.environ))
    try:
        assert child.stdout.readline()  # bytes are moving
        left = [n for n in os.listdir(tmp_path) if n.startswith(".qelmtp-tmp-")]
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait()
    assert len(left) == 1 and target.read_bytes() == USER_DATA
    with lib.open("test:phone") as phone:
        phone.download("n1", tmp_path / "notes.txt")
    assert sorted(os.listdir(tmp_path)) == ["big.bin", "notes.txt"] and target.read_bytes() == USER_DATA


@pytest.mark.parametrize("threads", [2, 3, 8])
def test_threads_listing_through_one_library(lib, tmp_path, monkeypatch, threads):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))  # where the list files go
    folders = [{"id": "s", "parent": "DEVICE", "kind": "storage", "name": "S"}]
    for t in range(threads):
        folders.append({"id": "f%d" % t, "parent": "s", "kind": "folder", "name": "F%d" % t})
        folders += [{"id": "f%d-%d" % (t, i), "parent": "f%d" % t, "originalFileName": "n%d" % i}
                    for i in range(20 + 7 * t)]
    lib.sim.load_scenario({"devices": [{"pnpId": "d", "objects": folders}, {"pnpId": "e"}]})
    device = lib.open("d")
    wrong, failures = [], []
    start = threading.Barrier(threads)

    def lister(t):
        start.wait()
        try:
            for _ in range(30):
                got = [e.id for e in device.children("f%d" % t)]
                if got != ["f%d-%d" % (t, i) for i in range(20 + 7 * t)]:
                    wrong.append((t, len(got)))
                if [d.pnp_id for d in lib.devices()] != ["d", "e"]:
                    wrong.append((t, "devices"))
        except BaseException as e:  # noqa: B902 (any exception is the failure shown)
            failures.append(e)

    workers = [threading.Thread(target=lister, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    device.close()
    assert (wrong, failures) == ([], []) and os.listdir(tmp_path) == []  # every list file removed


@pytest.mark.parametrize("occurrence, unreadable, tops", [
    (3, "f1", ["DEVICE", "s1", "e1"]),  # DCIM cannot be listed: its branch is left out, the rest walked
    (1, "DEVICE", []),                  # the top itself
])
def test_walk_hands_an_unreadable_folder_to_onerror(phone, occurrence, unreadable, tops):
    phone.library.sim.add_fault("IPortableDeviceContent::EnumObjects", occurrence, "0x80070005")
    errors = []
    assert [top for top, _folders, _files in phone.walk(onerror=errors.append)] == tops
    assert [(type(e), e.object_id) for e in errors] == [(qelmtp.AccessDenied, unreadable)]


def test_walk_without_onerror_raises_at_an_unreadable_folder(phone):
    phone.library.sim.add_fault("IPortableDeviceContent::EnumObjects", 3, "0x80070005")
    with pytest.raises(qelmtp.AccessDenied) as caught:
        list(phone.walk())
    assert caught.value.object_id == "f1"
