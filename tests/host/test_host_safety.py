"""qelmtp keeps a user's files: downloads that touch only what they were asked to (names of the
user's and of the device beside the target, links, a destination changed during the run), copies
called complete only when their bytes are, and replaces on the device that never lose the old
content, with a fault at each step and the run after it."""
import fcntl
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostrun  # noqa: E402
from test_host_cli import calls, fill, read_tree  # noqa: E402

HOST = os.environ["QELMTP_HOST"]
MIB = 1024 * 1024


def scenario(folder, objects, faults=(), transfer_size=65536):
    """A scenario file of one device holding `objects` below storage s1 ("Internal storage")."""
    path = os.path.join(folder, "scenario-%d.json" % len(os.listdir(folder)))
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"devices": [{"pnpId": "test:safety", "transferSize": transfer_size, "objects": [
            {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal storage"}] + list(objects)}],
            "faults": list(faults)}, f)
    return path


def faults_only(folder, faults):
    """A scenario of faults alone, loaded before a --folder device is attached."""
    path = os.path.join(folder, "faults-%d.json" % len(os.listdir(folder)))
    with open(path, "w") as f:
        json.dump({"faults": faults}, f)
    return path


def ours(root):
    """Every name of qelmtp's own form under root: private folders, temporary and aside names."""
    found = []
    for here, dirs, files in os.walk(root):
        found += [os.path.relpath(os.path.join(here, n), root) for n in dirs + files if ".qelmtp-" in n]
    return found


def kind(path):
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    for name, test in (("link", stat.S_ISLNK), ("file", stat.S_ISREG), ("dir", stat.S_ISDIR),
                       ("fifo", stat.S_ISFIFO), ("chardev", stat.S_ISCHR)):
        if test(mode):
            return name
    return "other"


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Work(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qelmtp-safety-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def sub(self, name):
        path = os.path.join(self.dir, name)
        os.makedirs(path, exist_ok=True)
        return path


class FixedNames(Work):
    """No name of ours beside the target: the user's files there, the device's siblings and links
    are untouched, whatever the listing order."""

    def test_neighbours_of_a_download(self):
        photo, part = b"the photo", b"the device's own .part"
        cases = [  # objects in listing order, what stands in B before the run, the command, B after
            ("user file", ["photo"], {"photo.jpg.part": ("file", b"mine")},
             ["get", "/Internal storage/D/photo.jpg", "B/photo.jpg"],
             {"photo.jpg": photo, "photo.jpg.part": b"mine"}),
            ("user file, get -r", ["photo"], {"D/photo.jpg.part": ("file", b"mine")},
             ["get", "-r", "/Internal storage/D", "B"], {"D/photo.jpg": photo, "D/photo.jpg.part": b"mine"}),
            ("sibling after", ["photo", "part"], {}, ["get", "-r", "/Internal storage/D", "B"],
             {"D/photo.jpg": photo, "D/photo.jpg.part": part}),
            ("sibling before", ["part", "photo"], {}, ["get", "-r", "/Internal storage/D", "B"],
             {"D/photo.jpg": photo, "D/photo.jpg.part": part}),
            ("link beside", ["photo"], {"photo.jpg.part": ("link", None)},
             ["get", "/Internal storage/D/photo.jpg", "B/photo.jpg"], {"photo.jpg": photo}),
            ("link at the target", ["photo"], {"photo.jpg": ("link", None)},
             ["get", "--overwrite", "/Internal storage/D/photo.jpg", "B/photo.jpg"], {}),
            ("link at the target, get -r", ["photo"], {"D/photo.jpg": ("link", None)},
             ["get", "-r", "--overwrite", "/Internal storage/D", "B"], {}),
        ]
        objects = {"photo": {"id": "p", "parent": "d", "name": "photo.jpg", "data": {"text": photo.decode()}},
                   "part": {"id": "q", "parent": "d", "name": "photo.jpg.part", "data": {"text": part.decode()}}}
        for what, order, before, args, after in cases:
            with self.subTest(what):
                work = tempfile.mkdtemp(dir=self.dir)
                outside = os.path.join(work, "outside.txt")
                with open(outside, "wb") as f:
                    f.write(b"outside")
                objs = [{"id": "d", "parent": "s1", "kind": "folder", "name": "D"}] + [objects[o] for o in order]
                path = scenario(work, objs)
                b = os.path.join(work, "B")
                for rel, (k, data) in before.items():
                    target = os.path.join(b, rel)
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    if k == "link":
                        os.symlink(outside, target)
                    else:
                        with open(target, "wb") as f:
                            f.write(data)
                os.makedirs(b, exist_ok=True)
                r = hostrun.run([HOST, "--scenario", path] + [os.path.join(work, a) if a.startswith("B") else a
                                                                 for a in args])
                links = [rel for rel, (k, _) in before.items() if k == "link"]
                expect_fail = any(os.path.basename(l) == "photo.jpg" for l in links)
                self.assertEqual(r.code, 1 if expect_fail else 0, r)
                files, _ = read_tree(b)
                self.assertEqual({k: v for k, v in files.items() if k not in links}, after, r)
                self.assertEqual(read(outside), b"outside", "written through a link")
                for l in links:
                    self.assertEqual(kind(os.path.join(b, l)), "link")
                if expect_fail:
                    self.assertIn("not a regular file", r.err)
                self.assertEqual(ours(work), [], r)

    def test_a_name_of_255_bytes(self):
        name = "n" * 251 + ".jpg"
        path = scenario(self.dir, [{"id": "d", "parent": "s1", "kind": "folder", "name": "D"},
                                   {"id": "p", "parent": "d", "name": name, "data": {"text": "long name"}}])
        for args, where in ((["get", "/Internal storage/D/" + name, self.sub("one")], "one/" + name),
                            (["get", "-r", "/Internal storage/D", self.sub("tree")], "tree/D/" + name)):
            with self.subTest(args[0:2]):
                r = hostrun.run([HOST, "--scenario", path] + args)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(read(os.path.join(self.dir, where)), b"long name")
        self.assertEqual(ours(self.dir), [])


class PrivateFolders(Work):
    """The private folder a killed run left is removed by the next run into that folder; one a
    live run holds, and anything not made by us, stay."""

    def test_leftovers_of_ended_runs_and_the_new_file_s_mode(self):
        path = scenario(self.dir, [{"id": "p", "parent": "s1", "name": "photo.jpg", "data": {"text": "photo"}}])
        out = self.sub("out")
        held = os.path.join(out, ".qelmtp-tmp-held00000000")
        layout = {  # a folder, what it holds, its mode, whether the next run removes it
            ".qelmtp-tmp-dead00000001": ({"d": b"partial download"}, 0o700, True),
            ".qelmtp-tmp-dead00000002": ({}, 0o700, True),
            ".qelmtp-tmp-alien0000001": ({"d": b"ours", "notes.txt": b"not ours"}, 0o700, False),
            ".qelmtp-tmp-open00000001": ({"d": b"other mode"}, 0o755, False),
            ".qelmtp-tmp-held00000000": ({"d": b"a live run's"}, 0o700, False),
            ".qelmtp-tmp-Upper0000001": ({}, 0o700, False),
            ".qelmtp-tmp-short": ({}, 0o700, False),
            ".qelmtp-tmp-sub000000001": ({"d/inside": b"a folder d: not a file of ours"}, 0o700, False),
        }
        for name, (files, mode, _) in layout.items():
            os.makedirs(os.path.join(out, name), exist_ok=True)
            fill(os.path.join(out, name), files)
            os.chmod(os.path.join(out, name), mode)
        os.symlink(self.sub("elsewhere"), os.path.join(out, ".qelmtp-tmp-link00000001"))
        lock = os.open(held, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
            p = subprocess.run([HOST, "--scenario", path, "get", "p", os.path.join(out, "photo.jpg")],
                               capture_output=True, preexec_fn=lambda: os.umask(0o027))
        finally:
            os.close(lock)
        self.assertEqual(p.returncode, 0, p)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(out, "photo.jpg")).st_mode), 0o640)
        for name, (files, _, removed) in layout.items():
            self.assertEqual(not os.path.exists(os.path.join(out, name)), removed, name)
            for rel, data in files.items():
                self.assertEqual(removed or read(os.path.join(out, name, rel)) == data, True, (name, rel))
        self.assertEqual(kind(os.path.join(out, ".qelmtp-tmp-link00000001")), "link")


class ChangedMidRun(Work):
    """The destination changed while the bytes come: nothing is written where it was not asked."""

    SLOW = ["--stream-delay", "8000"]  # 32 chunks of 64 KiB: about a quarter of a second

    def objects(self):
        return [{"id": "t", "parent": "s1", "kind": "folder", "name": "Top"},
                {"id": "a", "parent": "t", "kind": "folder", "name": "a"},
                {"id": "b", "parent": "t", "kind": "folder", "name": "b"},
                {"id": "slow", "parent": "a", "name": "slow.bin", "data": {"pattern": 2 * MIB}},
                {"id": "x", "parent": "b", "name": "x.txt", "data": {"text": "x"}}]

    def run_changing(self, argv, ready, change):
        """Runs the host; once ready() holds, change() runs; the host's result."""
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        end = time.monotonic() + 30
        while not ready() and time.monotonic() < end and proc.poll() is None:
            time.sleep(0.002)
        self.assertIsNone(proc.poll(), "the run ended before the change")
        change()
        out, err = proc.communicate(timeout=60)
        return hostrun.Result(proc.returncode, out.decode(), err.decode())

    def staging_in(self, folder):
        return lambda: os.path.isdir(folder) and any(n.startswith(".qelmtp-tmp-") for n in os.listdir(folder))

    def test_a_single_download(self):
        def mknod(path):
            os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(1, 3))  # in the test's own folder

        try:
            mknod(os.path.join(self.dir, "probe"))
            os.remove(os.path.join(self.dir, "probe"))
            can_mknod = True
        except PermissionError:
            can_mknod = False
        cases = [  # what stands at the target before, the change, the options, what the target is after
            ("file created", None, lambda t: write(t, b"user's"), [], "file"),
            ("file created, --overwrite", None, lambda t: write(t, b"user's"), ["--overwrite"], "file"),
            ("FIFO for the file", b"old", lambda t: (os.remove(t), os.mkfifo(t)), ["--overwrite"], "fifo"),
            ("character device for the file", b"old", lambda t: (os.remove(t), mknod(t)), ["--overwrite"], "chardev"),
            ("link for the file", b"old", lambda t: (os.remove(t), os.symlink(os.path.join(self.dir, "outside"), t)),
             ["--overwrite"], "link"),
        ]
        path = scenario(self.dir, self.objects())
        for what, before, change, options, after in cases:
            if after == "chardev" and not can_mknod:
                continue
            with self.subTest(what):
                work = tempfile.mkdtemp(dir=self.dir)
                target = os.path.join(work, "slow.bin")
                if before is not None:
                    with open(target, "wb") as f:
                        f.write(before)
                r = self.run_changing([HOST, "--scenario", path] + self.SLOW + ["get", "slow", target] + options,
                                      self.staging_in(work), lambda: change(target))
                self.assertEqual(r.code, 1, r)
                self.assertEqual(kind(target), after, r)
                if after == "file":
                    self.assertEqual(read(target), b"user's")
                    self.assertIn("exists", r.err)
                else:
                    self.assertIn("not a regular file", r.err)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "outside")))
                self.assertEqual(ours(work), [], r)

    def test_a_folder_swapped_during_get_r(self):
        outside = self.sub("outside")

        def to_link(b):
            os.rename(b, b + ".moved")
            os.symlink(outside, b)

        def to_folder(b):
            os.rename(b, b + ".moved")
            os.mkdir(b)

        path = scenario(self.dir, self.objects())
        for what, change in (("for a link", to_link), ("for another folder", to_folder)):
            with self.subTest(what):
                work = tempfile.mkdtemp(dir=self.dir)
                b = os.path.join(work, "Top", "b")
                # b is swapped as soon as it is there: before its file comes, or while it comes.
                r = self.run_changing([HOST, "--scenario", path] + self.SLOW + ["get", "-r", "/Internal storage/Top", work],
                                      lambda: os.path.isdir(b), lambda: change(b))
                self.assertEqual(r.code, 1, r)
                self.assertRegex(r.err, r"Top/b(/x\.txt)?: the folder was moved, removed or replaced during the "
                                        r"(run|download)")
                self.assertEqual(os.listdir(outside), [])
                self.assertEqual(os.listdir(b + ".moved"), [])
                if what == "for another folder":
                    self.assertEqual(os.listdir(b), [])
                self.assertEqual(read(os.path.join(work, "Top", "a", "slow.bin")), hostrun.pattern_bytes(2 * MIB))
                self.assertEqual(ours(work), [], r)


class Sizes(Work):
    """A copy is complete only when its bytes are: fewer than announced fails, more or an unknown
    size is kept with a warning."""

    def setUp(self):
        super().setUp()
        self.scenario = scenario(self.dir, [
            {"id": "f", "parent": "s1", "kind": "folder", "name": "F"},
            {"id": "short", "parent": "f", "name": "short.bin", "size": 1 << 30, "data": {"text": "abc"}},
            {"id": "long", "parent": "f", "name": "long.bin", "size": 3, "data": {"text": "abcdefghij"}},
            {"id": "unknown", "parent": "f", "name": "unknown.bin", "data": {"text": "xyz"},
             "absent": ["WPD_OBJECT_SIZE"]},
            {"id": "exact", "parent": "f", "name": "exact.bin", "data": {"text": "exact"}},
            {"id": "g", "parent": "s1", "kind": "folder", "name": "G"},
            {"id": "long2", "parent": "g", "name": "long.bin", "size": 3, "data": {"text": "abcdefghij"}},
            {"id": "exact2", "parent": "g", "name": "exact.bin", "data": {"text": "exact"}},
        ])

    def q(self, *args):
        return hostrun.run([HOST, "--scenario", self.scenario] + list(args))

    def test_single_downloads(self):
        out = self.sub("out")
        cases = [  # object, exit code, kept bytes (None: no file), the line on stderr, size_mismatch
            ("short", 1, None, "error: %s/short.bin: the device sent 3 of the 1073741824 bytes it announced", None),
            ("long", 0, b"abcdefghij", "warning: %s/long.bin: the device sent 10 bytes, more than the 3 it announced",
             True),
            ("unknown", 0, b"xyz", "warning: %s/unknown.bin: the device sent 3 bytes and announced no size", True),
            ("exact", 0, b"exact", None, False),
        ]
        for obj, code, kept, line, mismatch in cases:
            with self.subTest(obj):
                target = os.path.join(out, obj + ".bin")
                r = self.q("--json", "get", obj, target)
                self.assertEqual(r.code, code, r)
                if kept is None:
                    self.assertFalse(os.path.exists(target))
                else:
                    self.assertEqual(read(target), kept)
                if line:
                    self.assertIn("qelmtp: " + line % out, r.err)
                else:
                    self.assertEqual(r.err, "")
                summary = json.loads(r.out.splitlines()[0])
                if mismatch is not None:
                    self.assertEqual(summary["size_mismatch"], mismatch, r)
                    self.assertEqual(len(summary["warnings"]), 1 if mismatch else 0)
                # Standard output takes the same rule: nothing from a short download.
                r = self.q("get", obj, "-")
                self.assertEqual(r.code, code, r)
                self.assertEqual(r.out.encode("utf-8", "surrogateescape"), kept or b"")
        self.assertEqual(ours(out), [])

    def test_recursive_downloads_and_their_re_runs(self):
        out = self.sub("out")
        r = self.q("--json", "get", "-r", "/Internal storage/F", out)
        self.assertEqual(r.code, 1, r)
        summary = json.loads(r.out.splitlines()[0])
        self.assertEqual((summary["copied"], len(summary["failed"]), summary["size_mismatch"]), (3, 1, True), r)
        # Paths below the copied folder, the device's ID apart.
        self.assertEqual((summary["failed"][0]["path"], summary["failed"][0]["id"]), ("short.bin", "short"))
        self.assertEqual(sorted(w["path"] for w in summary["warnings"]), ["long.bin", "unknown.bin"])
        self.assertEqual(sorted(os.listdir(os.path.join(out, "F"))), ["exact.bin", "long.bin", "unknown.bin"])
        # The short file never got the final name, so a re-run tries it again rather than skipping it;
        # the one of no size and no date cannot be compared, so it stays (with a warning); long.bin,
        # of no date, has another size.
        r = self.q("get", "-r", "--skip-existing", "/Internal storage/F", out)
        self.assertEqual(r.code, 1, r)
        self.assertIn("downloaded 0 files, skipped 2, failed 2", r.out)
        self.assertIn("unknown.bin: the device announced neither a size nor a modification time", r.err)
        self.assertIn("long.bin: exists with another size", r.err)
        self.assertIn("the device sent 3 of the 1073741824 bytes it announced", r.err)
        # Warnings alone: exit 0, counted on the closing line.
        r = self.q("get", "-r", "/Internal storage/G", out)
        self.assertEqual(r.code, 0, r)
        self.assertRegex(r.out, r"^downloaded 2 files, skipped 0, failed 0: .*; 1 warning\n$")
        self.assertEqual(ours(out), [])


class DeviceReplace(Work):
    """put --overwrite on a folder-backed device: a fault at each step of the replace, then a run
    without faults that must leave exactly the new content under each name and nothing of ours."""

    OLD = {"src/a.txt": b"old a", "src/b.txt": b"old b, not in the upload"}
    NEW = {"a.txt": b"new content of a"}

    def setUp(self):
        super().setUp()
        self.device = self.sub("device")
        self.src = self.sub("src")
        fill(self.src, self.NEW)

    def reset_device(self, files=None):
        shutil.rmtree(self.device)
        os.mkdir(self.device)
        fill(self.device, self.OLD if files is None else files)

    def put(self, *extra, faults=None, command=("put", "-r", "--overwrite", "/device")):
        argv = [HOST] + (["--scenario", faults_only(self.dir, faults)] if faults else [])
        return hostrun.run(argv + ["--folder", self.device] + list(extra) + list(command) + [self.src])

    def device_files(self):
        return read_tree(self.device)[0]

    def steps(self):
        """The occurrence of each step's call in a replace of src/a.txt: the upload's commit, the listing that finds its ID, the renames and the removal."""
        self.reset_device()
        log = os.path.join(self.dir, "log.json")
        r = self.put("--call-log", log)
        self.assertEqual(r.code, 0, r)
        names = calls(log)
        commit = names.index("IPortableDeviceDataStream::Commit")
        count = lambda call, upto: names[:upto + 1].count(call)
        enum_after = names.index("IPortableDeviceContent::EnumObjects", commit)
        sets = [i for i, c in enumerate(names) if c == "IPortableDeviceProperties::SetValues"]
        delete = names.index("IPortableDeviceContent::Delete", commit)
        return {"commit": count("IPortableDeviceDataStream::Commit", commit),
                "listing": count("IPortableDeviceContent::EnumObjects", enum_after),
                "aside": count("IPortableDeviceProperties::SetValues", sets[0]),
                "into place": count("IPortableDeviceProperties::SetValues", sets[1]),
                "delete": count("IPortableDeviceContent::Delete", delete)}

    def test_a_fault_at_each_step_and_the_run_after(self):
        at = self.steps()
        fault = lambda call, step, result="0x80070005": {"call": call, "occurrence": at[step], "result": result}
        sv = "IPortableDeviceProperties::SetValues"
        cases = [  # step, faults, what the device holds of a.txt after the faulted run, a text of the report
            ("upload", [fault("IPortableDeviceDataStream::Commit", "commit")], {"src/a.txt": b"old a"},
             "UploadFile"),
            ("listing, and the one more", [fault("IPortableDeviceContent::EnumObjects", "listing"),
                                           dict(fault("IPortableDeviceContent::EnumObjects", "listing"),
                                                occurrence=at["listing"] + 1)],
             {"src/a.txt": b"old a", "src/a.txt.qelmtp-0.part": self.NEW["a.txt"]}, "its ID cannot be found"),
            ("rename aside", [fault(sv, "aside")],
             {"src/a.txt": b"old a", "src/a.txt.qelmtp-0.part": self.NEW["a.txt"]},
             "the device refused to rename the old a.txt"),
            ("rename into place", [fault(sv, "into place")],
             {"src/a.txt": b"old a", "src/a.txt.qelmtp-0.part": self.NEW["a.txt"]}, "a.txt keeps the old content"),
            ("rename into place and back", [fault(sv, "into place"), dict(fault(sv, "into place"), occurrence=at["into place"] + 1)],
             {"src/a.txt.qelmtp-0.old": b"old a", "src/a.txt.qelmtp-0.part": self.NEW["a.txt"]},
             "the next put into this folder finishes the replace"),
            ("remove the old", [fault("IPortableDeviceContent::Delete", "delete")],
             {"src/a.txt": self.NEW["a.txt"], "src/a.txt.qelmtp-0.old": b"old a"},
             "the next put into this folder removes it"),
        ]
        # One listing that does not show the new object is followed by another: the replace goes on.
        self.reset_device()
        r = self.put(faults=[fault("IPortableDeviceContent::EnumObjects", "listing")])
        self.assertEqual(r.code, 0, r)
        self.assertEqual(self.device_files(), {"src/a.txt": self.NEW["a.txt"], "src/b.txt": self.OLD["src/b.txt"]})
        for step, faults, holds, text in cases:
            with self.subTest(step):
                self.reset_device()
                r = self.put(faults=faults)
                self.assertEqual(r.code, 1, r)
                self.assertIn(text, r.err)
                files = self.device_files()
                self.assertEqual({k: v for k, v in files.items() if k.startswith("src/a.txt")}, holds, r)
                self.assertEqual(files["src/b.txt"], self.OLD["src/b.txt"])  # not in the upload
                again = self.put()
                self.assertEqual(again.code, 0, again)
                self.assertEqual(self.device_files(), {"src/a.txt": self.NEW["a.txt"], "src/b.txt": self.OLD["src/b.txt"]},
                                 again)
                self.assertEqual(ours(self.device), [])

    def test_single_put_keeps_both_when_the_rename_aside_is_refused(self):
        self.reset_device()
        faults = [{"call": "IPortableDeviceProperties::SetValues", "occurrence": 1, "result": "0x80070005"}]
        command = ("put", "--overwrite", "/device/src", os.path.join(self.src, "a.txt"))
        argv = [HOST, "--scenario", faults_only(self.dir, faults), "--folder", self.device] + list(command)
        r = hostrun.run(argv)
        self.assertEqual(r.code, 1, r)
        self.assertRegex(r.err, r"both kept: a\.txt holds the old content, a\.txt\.qelmtp-0\.part \(ID \S+\) the new one")
        self.assertEqual(read(os.path.join(self.device, "src", "a.txt")), b"old a")
        r = hostrun.run([HOST, "--folder", self.device] + list(command))
        self.assertEqual(r.code, 0, r)
        self.assertEqual(read(os.path.join(self.device, "src", "a.txt")), self.NEW["a.txt"])
        self.assertEqual(ours(self.device), [])

    def test_what_a_stopped_replace_left_is_finished_undone_or_left_alone(self):
        old, new = b"old a", b"new content"
        cases = [  # the device folder before, what the next put -r (of b.txt only) leaves of it
            ("both halves", {"a.txt.qelmtp-0.part": new, "a.txt.qelmtp-0.old": old}, {"a.txt": new}),
            ("new in place", {"a.txt": new, "a.txt.qelmtp-0.old": old}, {"a.txt": new}),
            ("old aside only", {"a.txt.qelmtp-3.old": old}, {"a.txt": old}),
            ("new never placed", {"a.txt": old, "a.txt.qelmtp-0.part": b"new, maybe partial"}, {"a.txt": old}),
            ("two numbers", {"a.txt.qelmtp-0.part": new, "a.txt.qelmtp-0.old": old, "a.txt.qelmtp-1.part": b"n"},
             {"a.txt": new}),
        ]
        loose = {  # names that only look like ours, never touched
            "x.txt.qelmtp-0.part": b"no x.txt beside it",
            "y.txt.qelmtp-00.old": b"a number we never write",
            "y.txt.qelmtp-0.old.txt": b"another ending",
            "y.txt.qelmtp-.part": b"no number",
            ".qelmtp-0.old": b"no name",
            "z.txt": b"z", "z.txt.qelmtp-0.part": b"z new", "z.txt.qelmtp-0.old": b"z old",  # three at once
        }
        os.remove(os.path.join(self.src, "a.txt"))
        fill(self.src, {"b.txt": b"new b"})
        for what, before, after in cases + [("loose names", {}, {})]:
            with self.subTest(what):
                self.reset_device({"src/" + k: v for k, v in dict(before, **loose).items()})
                os.mkdir(os.path.join(self.device, "src", "w.txt.qelmtp-0.old"))  # a folder of that name
                r = self.put(command=("put", "-r", "/device"))
                self.assertEqual(r.code, 0, r)
                files = self.device_files()
                expected = {"src/" + k: v for k, v in dict(after, **loose).items()}
                expected["src/b.txt"] = b"new b"
                self.assertEqual(files, expected, r)
                self.assertTrue(os.path.isdir(os.path.join(self.device, "src", "w.txt.qelmtp-0.old")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
