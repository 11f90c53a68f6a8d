"""The qelmtp host driven as a user drives it, against the host scenario, the demo device and a
folder: every command's output and exit code, the one-line error reports, warnings, the
progress bar on a terminal, and Ctrl-C during a long transfer."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostrun  # noqa: E402

HOST = os.environ["QELMTP_HOST"]
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
SCENARIO = os.path.join(DATA, "host_scenario.json")
DOC = "{680ADF52-950A-4041-9B41-65E393648155}"
TEXT = "{30040000-AE6C-4804-98BA-C57B46965FE7}"
FOLDER = "{27E2E392-A111-48E0-AB0C-E17705A05F85}"
PROPS_ONLY = "{30010000-AE6C-4804-98BA-C57B46965FE7}"
ERROR_LINE = re.compile(r"^qelmtp: error: (\S+) \(HRESULT (0x[0-9A-F]{8})(?:: ([^)]*))?\)$")
CONTROLS = re.compile("[\x00-\x08\x0b-\x1f\x7f\x80-\x9f\u202a-\u202e\u2066-\u2069]")


def qel(*args, stdin=None, scenario=True):
    argv = [HOST] + (["--scenario", SCENARIO] if scenario else []) + list(args)
    return hostrun.run(argv, stdin=stdin)


OBJECT_ROW = re.compile(r"^(\S+)\s+(-|\d+(?:\.\d)? [KMGTPE]?i?B)  (.*?)\s{2,}(\S+)$")
DATED_ROW = re.compile(r"^(\S+)\s+(-|\d+(?:\.\d)? [KMGTPE]?i?B)  (-|\d{4}-\d\d-\d\d \d\d:\d\d) +  (.*?)\s{2,}(\S+)$")


def rows(text, modified=False):
    """Table rows: the object tables' columns (the NAME column may hold runs of spaces, as a
    tree's drawing does), else the fields between runs of two or more spaces. ls's MODIFIED
    column is left out, unless `modified`."""
    out = []
    lines = text.split("\n")[:-1]
    dated = bool(lines) and re.split(r"\s{2,}", lines[0].strip())[2:3] == ["MODIFIED"]
    for line in lines:
        m = (DATED_ROW if dated else OBJECT_ROW).match(line)
        row = list(m.groups()) if m else re.split(r"\s{2,}", line.strip())
        out.append(row if modified or not dated else row[:2] + row[3:])
    return out


def one_error(test, result, message, hresult, hint=None):
    """Exactly one error line with the message, the HRESULT (None: any) and the hint."""
    lines = [l for l in result.err.splitlines() if l.startswith("qelmtp: error:")]
    test.assertEqual(len(lines), 1, result)
    m = ERROR_LINE.match(lines[0])
    test.assertIsNotNone(m, lines[0])
    test.assertEqual(m.group(1), message, result)
    if hresult is not None:
        test.assertEqual(m.group(2), hresult, result)
    if hint is not None:
        test.assertEqual(m.group(3), hint, result)
    test.assertEqual(result.code, 1, result)


class Listing(unittest.TestCase):
    def test_devices_table_numbers_the_entries_and_shows_control_characters_escaped(self):
        r = qel("devices")
        self.assertEqual(r.code, 0, r)
        # The library writes a TAB in a name as U+FFFD, so the hostile device keeps its row.
        self.assertEqual(rows(r.out), [
            ["#", "NAME", "MANUFACTURER", "DESCRIPTION", "PNP-ID"],
            ["1", "Test Phone", "Qel Tests", "Phone for the host tests", "test:phone"],
            ["2", "Locked Tablet", "Qel Tests", "Refuses read/write access", "test:readonly"],
            ["3", "Denied Player", "Qel Tests", "Refuses every open", "test:denied"],
            ["4", "Tab\ufffdName", r"Esc\x1B]0;pwned\x07", "last", "test:hostile"],
        ])
        self.assertNotIn("malformed entry", r.err)
        self.assertIsNone(CONTROLS.search(r.out + r.err.replace("\n", "")), "a raw control character reached the terminal")

    def test_devices_tsv_gives_the_raw_lines(self):
        r = qel("--tsv", "devices")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out.splitlines(), [
            "test:phone\tTest Phone\tQel Tests\tPhone for the host tests",
            "test:readonly\tLocked Tablet\tQel Tests\tRefuses read/write access",
            "test:denied\tDenied Player\tQel Tests\tRefuses every open",
            "test:hostile\tTab\ufffdName\tEsc\x1b]0;pwned\x07\tlast",
        ])

    def test_ls_without_an_id_lists_the_device_object(self):
        r = qel("ls")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(rows(r.out), [["KIND", "SIZE", "NAME", "ID"], ["storage", "-", "Phone storage", "s1"]])

    def test_ls_shows_kind_human_size_visible_name_and_id(self):
        r = qel("ls", "s1")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(rows(r.out), [
            ["KIND", "SIZE", "NAME", "ID"],
            ["folder", "-", "Photos", "f1"],
            ["folder", "-", "Empty", "e1"],
            ["folder", "-", "Deep", "d1"],
            ["file", "256.0 MiB", "big.bin", "big"],
            ["file", "1.5 KiB", "KiB.bin", "k1"],
            ["file", "0 B", r"evil\x1B[31mred\x07", "h1"],
            ["file", "0 B", r"tab\there", "h2"],
            ["file", "0 B", r"c1\u0085 and \u202Egnp.exe", "h3"],
            ["file", "0 B", r"car\rriage", "h4"],
            ["file", "0 B", r"line\nfeed", "h5"],
            ["file", "0 B", r"lone\uD83D", "h6"],
        ])
        self.assertIsNone(CONTROLS.search(r.out.replace("\n", "")), "a raw control character reached the terminal")
        # The detail list hands every name over whole: a TAB, an LF or a lone surrogate breaks no line.
        self.assertEqual(r.err, "", r)

    def test_ls_tsv_prints_the_detail_lines(self):
        r = qel("ls", "--tsv", "s1")
        self.assertEqual(r.code, 0, r)
        lines = r.out.split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines) - 1, 11)
        for line in lines[:-1]:
            self.assertEqual(len(line.split("\t")), 10, line)
        self.assertIn("k1\tFILE\tKiB.bin\ts1\t\t%s\t%s\t1536\t\t" % (DOC, TEXT), lines)
        self.assertIn("f1\tFOLDER\tPhotos\ts1\t\t%s\t%s\t0\t\t" % (FOLDER, PROPS_ONLY), lines)
        self.assertIn("h1\tFILE\tevil\x1b[31mred\x07\ts1\t\t%s\t%s\t0\t\t" % (DOC, TEXT), lines)
        self.assertIn("h2\tFILE\ttab\\there\ts1\t\t%s\t%s\t0\t\t" % (DOC, TEXT), lines)

    def test_unicode_names_are_printed_as_utf8_and_aligned_by_display_width(self):
        r = qel("ls", "f1")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(rows(r.out)[1:], [["file", "40 B", "IMG_0001.jpg", "p1"],
                                          ["file", "8 B", "Ünïcödé 名前.txt", "p2"]])
        # The two wide characters take two columns each, so both IDs start in the same column.
        lines = r.out.splitlines()
        width = lambda s: sum(2 if "\u4e00" <= c <= "\u9fff" else 1 for c in s)
        self.assertEqual(width(lines[1][:lines[1].index("p1")]), width(lines[2][:lines[2].index("p2")]))

    def test_an_empty_folder(self):
        r = qel("ls", "e1")
        self.assertEqual((r.code, r.out), (0, "(empty)\n"), r)

    def test_options_may_follow_the_command(self):
        before = qel("--tsv", "ls", "s1")
        after = hostrun.run([HOST, "ls", "s1", "--tsv", "--scenario", SCENARIO])
        self.assertEqual(after.code, 0, after)
        self.assertEqual(after.out, before.out)

    def test_tree_draws_every_level(self):
        r = qel("tree")
        self.assertEqual(r.code, 0, r)
        table = rows(r.out)
        names = [row[2] for row in table[1:]]
        self.assertEqual(names[:4], ["Phone storage", "├── Photos", "│   ├── IMG_0001.jpg", "│   └── Ünïcödé 名前.txt"])
        self.assertIn(["folder", "-", "├── Deep", "d1"], table)
        self.assertIn(["file", "7 B", "│           └── bottom.txt", "d4"], table)
        self.assertEqual(table[-1], ["file", "0 B", "└── lone\\uD83D", "h6"])
        self.assertEqual(len(table), 1 + 1 + 11 + 2 + 3, r)

    def test_tree_stops_at_its_depth_limit(self):
        r = qel("tree", "--depth", "2")
        self.assertEqual(r.code, 0, r)
        names = [row[2] for row in rows(r.out)[1:]]
        self.assertIn("├── Photos", names)
        self.assertFalse([n for n in names if "IMG_0001" in n or "Deeper" in n], r)
        self.assertIn("depth limit of 2 levels reached: 3 folders not listed", r.err)

    def test_tree_tsv_lists_every_object_once(self):
        r = qel("--tsv", "tree", "s1")
        self.assertEqual(r.code, 0, r)
        ids = [line.split("\t")[0] for line in r.out.split("\n")[:-1]]
        self.assertEqual(sorted(ids), sorted(["f1", "p1", "p2", "e1", "d1", "d2", "d3", "d4", "big", "k1",
                                              "h1", "h2", "h3", "h4", "h5", "h6"]))

    def test_the_list_files_are_temporary(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, TMPDIR=tmp)
            for args in (["devices"], ["tree"], ["put", "s1", "/etc/hostname"], ["ls", "nosuch"], ["mkdir", "s1", "x"]):
                p = subprocess.run([HOST, "--scenario", SCENARIO] + args, env=env, capture_output=True)
                self.assertIn(p.returncode, (0, 1), args)
                self.assertEqual(os.listdir(tmp), [], args)

    def test_the_demo_device_is_the_default(self):
        r = qel("devices", scenario=False)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(rows(r.out)[1][1], "Demo Phone", r)


class Transfers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qelmtp-host-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_get_draws_the_progress_bar_on_a_terminal(self):
        target = os.path.join(self.dir, "k1.bin")
        r = hostrun.in_terminal([HOST, "--scenario", SCENARIO, "get", "k1", target])
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, "downloaded k1 to %s: 1536 bytes\n" % target)
        self.assertRegex(r.err, r"100% \[=+\]  1\.5 KiB / 1\.5 KiB")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), hostrun.pattern_bytes(1536))

    def test_no_progress_bar_without_a_terminal(self):
        target = os.path.join(self.dir, "p2.txt")
        r = qel("get", "p2", target)
        self.assertEqual((r.code, r.err), (0, ""), r)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), "grüße\n".encode())

    def test_put_draws_the_bar_and_names_the_new_object(self):
        source = os.path.join(self.dir, "upload me.txt")
        with open(source, "wb") as f:
            f.write(b"x" * 100000)
        r = hostrun.in_terminal([HOST, "--scenario", SCENARIO, "put", "f1", source])
        self.assertEqual(r.code, 0, r)
        self.assertRegex(r.out, r"^uploaded %s to f1 as upload me\.txt: 100000 bytes \(ID \S+\)\n$" % re.escape(source))
        self.assertRegex(r.err, r"100% \[=+\]  97\.7 KiB / 97\.7 KiB")

    def test_a_shell_session_sees_its_own_edits(self):
        source = os.path.join(self.dir, "notes.txt")
        with open(source, "wb") as f:
            f.write(b"twelve bytes")
        session = "\n".join([
            "put f1 '%s' 'first name.txt'" % source,
            "rename @new \"second name.txt\"",
            "ls --tsv f1",
            "rm @new",
            "mkdir s1 'New folder'",
            "ls e1",
            "rm @new",
            "ls --tsv s1",
            "",
        ])
        r = qel("shell", stdin=session.encode())
        self.assertEqual(r.code, 0, r)
        self.assertIn("qelmtp> rename @new \"second name.txt\"\n", r.out)
        listing = [l.split("\t") for l in r.out.splitlines() if "\t" in l]
        uploaded = [f for f in listing if f[2] == "second name.txt"]
        self.assertEqual(len(uploaded), 1, r)
        self.assertEqual((uploaded[0][1], uploaded[0][3], uploaded[0][7]), ("FILE", "f1", "12"))
        self.assertRegex(r.out, r"removed %s\n" % re.escape(uploaded[0][0]))
        self.assertRegex(r.out, r"created folder New folder in s1 \(ID (\S+)\)\n")
        self.assertNotIn("New folder", [f[2] for f in listing], "the folder was removed before the last listing")

    def test_a_failing_line_does_not_end_the_shell_but_sets_its_exit_code(self):
        r = qel("shell", stdin=b"rm f1\nls e1\n")
        self.assertEqual(r.code, 1, r)
        self.assertIn("(empty)\n", r.out)
        self.assertIn("HRESULT 0x80070091: the folder is not empty", r.err)

    def test_folder_device_edits_the_directory(self):
        root = os.path.join(self.dir, "My Folder")
        os.makedirs(os.path.join(root, "inner"))
        with open(os.path.join(root, "inner", "a.txt"), "wb") as f:
            f.write(b"folder data")
        source = os.path.join(self.dir, "up.bin")
        with open(source, "wb") as f:
            f.write(b"\x00\x01\x02" * 1000)
        r = hostrun.run([HOST, "--folder", root + "/", "devices", "--tsv"])
        self.assertEqual(r.out, "folder:%s\tMy Folder\tQelMtpSim\tFolder-backed device\n" % root, r)
        # Its IDs hold while it is attached: one interactive shell, as a user at a terminal.
        t = hostrun.Terminal([HOST, "--folder", root, "shell"])
        t.converse(None)
        ids = {}
        for line in t.converse("tree --tsv").split("\n")[:-1]:
            f = line.split("\t")
            ids[f[2]] = f[0]
        self.assertEqual(sorted(ids), ["My Folder", "a.txt", "inner"])
        got = os.path.join(self.dir, "a copy.txt")
        self.assertIn(": 11 bytes", t.converse("get %s '%s'" % (ids["a.txt"], got)))
        self.assertIn(": 3000 bytes", t.converse("put %s '%s'" % (ids["inner"], source)))
        self.assertIn("created folder made", t.converse("mkdir %s made" % ids["My Folder"]))
        self.assertIn("renamed", t.converse("rename %s renamed.txt" % ids["a.txt"]))
        self.assertIn("removed", t.converse("rm @new"))
        t.type(b"exit\n")
        r = t.finish()
        self.assertEqual(r.code, 0, r)
        with open(got, "rb") as f:
            self.assertEqual(f.read(), b"folder data")
        self.assertEqual(sorted(os.listdir(os.path.join(root, "inner"))), ["renamed.txt", "up.bin"])
        self.assertEqual(os.listdir(root), ["inner"], "the folder made was removed again")
        with open(os.path.join(root, "inner", "up.bin"), "rb") as f:
            self.assertEqual(f.read(), b"\x00\x01\x02" * 1000)


def write_scenario(folder, objects, name="scenario.json"):
    """A scenario file of one device, "test:paths", holding `objects` below storage s1."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"devices": [{"pnpId": "test:paths", "friendlyName": "Paths", "manufacturer": "Qel Tests",
                                "description": "paths", "objects": [
                                    {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "Internal storage"}]
                                + objects}]}, f)
    return path


def fill(root, files):
    """Files under root from {relative path: bytes}."""
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_tree(root):
    """{relative path: bytes} of every file under root, and the set of directories."""
    files, dirs = {}, set()
    for here, subdirs, names in os.walk(root):
        for d in subdirs:
            dirs.add(os.path.relpath(os.path.join(here, d), root))
        for n in names:
            with open(os.path.join(here, n), "rb") as f:
                files[os.path.relpath(os.path.join(here, n), root)] = f.read()
    return files, dirs


def calls(log_path):
    """The device calls of a call log: the names of the calls that a round trip costs."""
    with open(log_path, encoding="utf-8") as f:
        entries = json.load(f)
    device = ("IPortableDevice::", "IPortableDeviceContent::", "IPortableDeviceProperties::",
              "IPortableDeviceResources::", "IEnumPortableDeviceObjectIDs::", "IPortableDeviceDataStream::")
    return [e["call"] for e in entries if e["call"].startswith(device)
            and not e["call"].endswith(("::AddRef", "::Release", "::QueryInterface"))]


PHOTOS = {"DCIM/Camera/IMG_0001.jpg": b"\xff\xd8" + bytes(range(256)) * 40,
          "DCIM/Camera/Ünïcödé 名前.jpg": "grüße\n".encode(),
          "DCIM/Camera/empty.jpg": b"",
          "DCIM/Screenshots/shot 1.png": b"\x89PNG" * 1000,
          "Music/a/b/c/song.mp3": b"la" * 3000}


class Paths(unittest.TestCase):
    OBJECTS = [
        {"id": "dcim", "parent": "s1", "kind": "folder", "name": "DCIM"},
        {"id": "cam", "parent": "dcim", "kind": "folder", "name": "Camera"},
        {"id": "u1", "parent": "cam", "name": "Ünïcödé 名前.jpg", "data": {"text": "grüße\n"}},
        {"id": "/odd", "parent": "cam", "name": "odd id.txt", "data": {"text": "odd"}},
        {"id": "dup1", "parent": "s1", "kind": "folder", "name": "Twice"},
        {"id": "dup2", "parent": "s1", "kind": "folder", "name": "Twice"},
        {"id": "x1", "parent": "dup1", "name": "x.txt", "data": {"text": "x"}},
    ]

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qelmtp-host-test-")
        self.scenario = write_scenario(self.dir, self.OBJECTS)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def q(self, *args):
        return hostrun.run([HOST, "--scenario", self.scenario] + list(args))

    def test_commands_take_paths(self):
        cases = [  # arguments, exit code, (stream, text that must be there)
            (["ls", "/"], 0, ("out", "storage     -  -                 Internal storage  s1")),
            (["ls", "/Internal storage/DCIM/Camera"], 0, ("out", "Ünïcödé 名前.jpg")),
            (["ls", "/Internal storage//DCIM/./Camera/"], 0, ("out", "odd id.txt")),
            (["ls", "id:cam"], 0, ("out", "Ünïcödé 名前.jpg")),
            (["tree", "/Internal storage/DCIM"], 0, ("out", "├── Ünïcödé 名前.jpg")),
            (["ls", "/Internal storage/Twice"], 1,
             ("err", "qelmtp: error: /Internal storage/Twice: 2 objects in /Internal storage are named Twice: "
                     "IDs dup1, dup2 (name one as id:ID)\n")),
            (["ls", "/Internal storage/Twice/x.txt"], 1, ("err", "IDs dup1, dup2")),
            (["ls", "id:dup1"], 0, ("out", "x.txt")),
            (["ls", "/Internal storage/nothing"], 1,
             ("err", "qelmtp: error: /Internal storage/nothing: no object named nothing in /Internal storage\n")),
            (["ls", "/internal storage"], 1, ("err", "no object named internal storage in /")),
            (["ls", "/.."], 1, ("err", ".. above the device object")),
            (["get", "id:/odd", "-"], 0, ("out", "odd")),
            (["get", "/Internal storage/DCIM", "x"], 1, ("err", "is a folder (get -r copies a folder")),
            (["rm", "/Internal storage/DCIM"], 1, ("err", "the folder is not empty")),
            (["rename", "/Internal storage/DCIM/Camera/odd id.txt", "n.txt"], 0, ("out", "renamed")),
            (["rm", "/Internal storage/DCIM/Camera/odd id.txt"], 0, ("out", "removed")),
            (["mkdir", "/Internal storage/DCIM", "New"], 0, ("out", "created folder New in /Internal storage/DCIM")),
        ]
        for args, code, (stream, text) in cases:
            with self.subTest(args=args):
                r = self.q(*args)
                self.assertEqual(r.code, code, r)
                self.assertIn(text, getattr(r, stream), r)

    def test_a_shell_walks_with_cd_and_pwd(self):
        r = hostrun.run([HOST, "--scenario", self.scenario, "shell"], stdin="\n".join([
            "pwd", "cd '/Internal storage/DCIM'", "pwd", "ls .", "cd Camera", "ls --tsv", "cd ..", "pwd",
            "get './Camera/Ünïcödé 名前.jpg' -", "cd nowhere", "pwd", ""]).encode())
        self.assertEqual(r.code, 1, r)  # the cd to nowhere failed
        self.assertEqual(re.findall(r"^(/[^\t\n]*)$", r.out, re.M),
                         ["/", "/Internal storage/DCIM", "/Internal storage/DCIM", "/Internal storage/DCIM"])
        self.assertIn("folder     -  -                 Camera  cam", r.out)
        self.assertIn("u1\tFILE\tÜnïcödé 名前.jpg\tcam", r.out)
        self.assertIn("grüße\n", r.out)
        self.assertIn("no object named nowhere in /Internal storage/DCIM", r.err)

    def test_paths_hold_across_processes_on_a_folder_device(self):
        root = os.path.join(self.dir, "phone")
        fill(root, PHOTOS)
        listed = hostrun.run([HOST, "--folder", root, "--tsv", "ls", "/phone/DCIM/Camera"])
        self.assertEqual(listed.code, 0, listed)
        self.assertIn("Ünïcödé 名前.jpg", listed.out)
        # The IDs one process listed name the same entries in the next.
        ids = {l.split("\t")[2]: l.split("\t")[0] for l in listed.out.split("\n")[:-1]}
        again = hostrun.run([HOST, "--folder", root, "get", ids["Ünïcödé 名前.jpg"], "-"])
        self.assertEqual((again.code, again.out), (0, "grüße\n"), again)
        target = os.path.join(self.dir, "got")
        os.mkdir(target)
        r = hostrun.run([HOST, "--folder", root, "get", "/phone/DCIM/Camera/Ünïcödé 名前.jpg", target])
        self.assertEqual(r.code, 0, r)
        with open(os.path.join(target, "Ünïcödé 名前.jpg"), "rb") as f:
            self.assertEqual(f.read(), PHOTOS["DCIM/Camera/Ünïcödé 名前.jpg"])


class SafeDownloads(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qelmtp-host-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_targets(self):
        old = b"the good copy"
        cases = [  # target prepared, arguments after get, exit code, the file that must hold what
            ("absent", ["k1", "T"], 0, hostrun.pattern_bytes(1536)),
            ("file", ["k1", "T"], 1, old),
            ("file", ["k1", "T", "--overwrite"], 0, hostrun.pattern_bytes(1536)),
            ("file", ["nosuch", "T", "--overwrite"], 1, old),
            ("file", ["/Phone storage/Photos", "T", "--overwrite"], 1, old),
            ("dir", ["/Phone storage/KiB.bin", "T"], 0, hostrun.pattern_bytes(1536)),
            ("dir", ["k1", "T"], 1, None),
        ]
        for prepared, args, code, holds in cases:
            with self.subTest(prepared=prepared, args=args):
                work = tempfile.mkdtemp(dir=self.dir)
                target = os.path.join(work, "T")
                if prepared == "file":
                    with open(target, "wb") as f:
                        f.write(old)
                elif prepared == "dir":
                    os.mkdir(target)
                r = qel("get", *[target if a == "T" else a for a in args])
                self.assertEqual(r.code, code, r)
                written = os.path.join(target, "KiB.bin") if prepared == "dir" else target
                if holds is None:
                    self.assertEqual(os.listdir(target), [])
                    self.assertIn("is a directory, and an object ID gives no name", r.err)
                else:
                    with open(written, "rb") as f:
                        self.assertEqual(f.read(), holds)
                self.assertFalse([n for n in os.listdir(os.path.dirname(written)) if n.endswith(".part")], r)
                if code == 1 and prepared == "file" and "--overwrite" not in args:
                    self.assertIn("exists (--overwrite replaces it)", r.err)

    def test_json_summary_of_a_single_transfer(self):
        target = os.path.join(self.dir, "k1.bin")
        for expected in ((1, []), (0, ["exists (--overwrite replaces it)"])):
            r = qel("--json", "get", "k1", target)
            summary = json.loads(r.out.splitlines()[0])
            self.assertEqual((summary["copied"], [f["reason"] for f in summary["failed"]]), expected, r)
            self.assertEqual(summary["bytes"], 1536 if expected[0] else 0)

    def test_standard_output_takes_only_the_bytes(self):
        p = subprocess.run([HOST, "--scenario", SCENARIO, "get", "/Phone storage/KiB.bin", "-"], capture_output=True)
        self.assertEqual(p.returncode, 0, p)
        self.assertEqual(p.stdout, hostrun.pattern_bytes(1536))
        self.assertEqual(p.stderr, b"downloaded /Phone storage/KiB.bin to standard output: 1536 bytes\n")
        p = subprocess.run([HOST, "--scenario", SCENARIO, "get", "f1", "-"], capture_output=True)
        self.assertEqual((p.returncode, p.stdout), (1, b""), p)

    def test_put_refuses_an_existing_name_before_sending_a_byte(self):
        source = os.path.join(self.dir, "KiB.bin")
        with open(source, "wb") as f:
            f.write(b"new" * 1000)
        log = os.path.join(self.dir, "log.json")
        r = qel("--call-log", log, "put", "/Phone storage", source)
        self.assertEqual(r.code, 1, r)
        self.assertIn("KiB.bin exists in /Phone storage (ID k1; --overwrite replaces it)", r.err)
        self.assertFalse([c for c in calls(log) if "Write" in c or "CreateObjectWithPropertiesAndData" in c], r)
        # --overwrite: the new object first, then the old one goes and the new one takes its name.
        r = hostrun.run([HOST, "--scenario", SCENARIO, "shell"], stdin=(
            "put --overwrite '/Phone storage' '%s'\nget '/Phone storage/KiB.bin' -\nls --tsv s1\n" % source).encode())
        self.assertEqual(r.code, 0, r)
        self.assertIn("new" * 1000, r.out)
        names = [l.split("\t")[2] for l in r.out.splitlines() if "\t" in l]
        self.assertEqual(names.count("KiB.bin"), 1, r)
        self.assertFalse([n for n in names if "qelmtp" in n], r)


class RecursiveCopies(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qelmtp-host-test-")
        self.phone = os.path.join(self.dir, "phone")
        fill(self.phone, PHOTOS)
        self.out = os.path.join(self.dir, "backup")
        os.mkdir(self.out)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_logged(self, *args, device=None):
        log = os.path.join(self.dir, "calls.json")
        r = hostrun.run([HOST, "--folder", device or self.phone, "--call-log", log] + list(args))
        return r, calls(log)

    def test_get_r_copies_the_tree_and_a_re_run_skips_it_with_listings_only(self):
        r, first = self.run_logged("get", "-r", "/phone/DCIM", self.out)
        self.assertEqual(r.code, 0, r)
        self.assertRegex(r.out, r"^downloaded 4 files, skipped 0, failed 0: .* in [\d.]+ s \(.*/s\)\n$")
        files, dirs = read_tree(os.path.join(self.out, "DCIM"))
        self.assertEqual(files, {k[5:]: v for k, v in PHOTOS.items() if k.startswith("DCIM/")})
        self.assertEqual(dirs, {"Camera", "Screenshots"})
        # Three folders listed, once each (the path's own levels: once more for /phone, /phone/DCIM),
        # four downloads; a re-run lists the same and downloads nothing.
        r, again = self.run_logged("get", "-r", "--skip-existing", "/phone/DCIM", self.out, "--json")
        self.assertEqual(r.code, 0, r)
        summary = json.loads(r.out)
        self.assertEqual((summary["copied"], summary["skipped"], summary["failed"], summary["bytes"]), (0, 4, [], 0))
        enum = "IPortableDeviceContent::EnumObjects"
        self.assertEqual(first.count(enum), 2 + 3, first)
        self.assertEqual(again.count(enum), 2 + 3, again)
        self.assertEqual(first.count("IPortableDeviceResources::GetStream"), 4)
        self.assertNotIn("IPortableDeviceResources::GetStream", again)
        self.assertLess(len(again), len(first) - 4 * 3, (len(again), len(first)))
        # A file whose size differs is no longer the same: an error unless --overwrite.
        # (Not empty.jpg: a device's size 0 is also "no size announced", which compares the time alone.)
        with open(os.path.join(self.out, "DCIM", "Camera", "IMG_0001.jpg"), "wb") as f:
            f.write(b"changed")
        r = hostrun.run([HOST, "--folder", self.phone, "get", "-r", "--skip-existing", "/phone/DCIM", self.out])
        self.assertEqual(r.code, 1, r)
        self.assertIn("DCIM/Camera/IMG_0001.jpg: exists with another size", r.err)
        r = hostrun.run([HOST, "--folder", self.phone, "get", "-r", "--skip-existing", "--overwrite", "/phone/DCIM",
                         self.out])
        self.assertEqual(r.code, 0, r)
        self.assertIn("downloaded 1 file, skipped 3, failed 0", r.out)
        self.assertEqual(read_tree(os.path.join(self.out, "DCIM"))[0]["Camera/IMG_0001.jpg"],
                         PHOTOS["DCIM/Camera/IMG_0001.jpg"])

    def test_get_r_of_a_bare_id_fills_the_directory_itself(self):
        r = hostrun.run([HOST, "--folder", self.phone, "get", "-r", "s1", self.out])
        self.assertEqual(r.code, 0, r)
        self.assertEqual(read_tree(self.out)[0], PHOTOS)

    def test_put_r_uploads_the_tree_and_a_re_run_sends_nothing(self):
        device = os.path.join(self.dir, "device")
        os.mkdir(device)
        r, first = self.run_logged("put", "-r", "/device", self.phone, device=device)
        self.assertEqual(r.code, 0, r)
        self.assertIn("uploaded 5 files, skipped 0, failed 0", r.out)
        self.assertEqual(read_tree(os.path.join(device, "phone"))[0], PHOTOS)
        r, again = self.run_logged("put", "-r", "--skip-existing", "/device", self.phone, device=device)
        self.assertEqual(r.code, 0, r)
        self.assertIn("uploaded 0 files, skipped 5, failed 0", r.out)
        folders = 1 + len({os.path.dirname(k) for k in PHOTOS} | {"Music", "Music/a", "Music/a/b", "DCIM"})
        enum = "IPortableDeviceContent::EnumObjects"
        # The parent's path (DEVICE, the storage), then every device folder once.
        self.assertEqual(again.count(enum), 2 + folders, again)
        self.assertFalse([c for c in again if "CreateObject" in c or "Write" in c], again)
        # Making folders costs one more listing of each parent that got new subfolders.
        self.assertLessEqual(first.count(enum), 2 + 2 * folders, first)

    def test_names_that_cannot_be_copied_are_reported_and_left_out(self):
        scenario = write_scenario(self.dir, [
            {"id": "top", "parent": "s1", "kind": "folder", "name": "Top"},
            {"id": "ok", "parent": "top", "name": "fine.txt", "data": {"text": "fine"}},
            {"id": "sl", "parent": "top", "name": "a/b.txt", "data": {"text": "slash"}},
            {"id": "bs", "parent": "top", "name": "a\\b.txt", "data": {"text": "backslash"}},
            {"id": "dd", "parent": "top", "kind": "folder", "name": ".."},
            {"id": "d1", "parent": "top", "name": "same.txt", "data": {"text": "one"}},
            {"id": "d2", "parent": "top", "name": "same.txt", "data": {"text": "two"}},
        ])
        r = hostrun.run([HOST, "--scenario", scenario, "get", "-r", "--json", "/Internal storage/Top", self.out])
        # Left out, not failed: nothing failed, so the exit status is 3; a backslash is a name here.
        self.assertEqual(r.code, 3, r)
        summary = json.loads(r.out)
        self.assertEqual((summary["copied"], summary["failed"]), (2, []), summary)
        reasons = {(f["path"], f["id"]): f["reason"] for f in summary["left_out"]}
        self.assertEqual(len(summary["left_out"]), 4, summary)
        self.assertIn("the name holds /", reasons[("a/b.txt", "sl")])
        self.assertIn("stands for a folder itself", reasons[("..", "dd")])
        self.assertIn("2 entries of this folder would be one name", reasons[("same.txt", "d1")])
        self.assertEqual(read_tree(self.out)[0], {"Top/fine.txt": b"fine", "Top/a\\b.txt": b"backslash"})
        # Toward the device, names that differ only in case are one name.
        source = os.path.join(self.dir, "src")
        fill(source, {"Photo.JPG": b"1", "photo.jpg": b"2", "other.txt": b"3"})
        device = os.path.join(self.dir, "device")
        os.mkdir(device)
        r = hostrun.run([HOST, "--folder", device, "put", "-r", "/device", source])
        self.assertEqual(r.code, 3, r)
        self.assertEqual(r.err.count("differ only in letter case"), 2, r)
        self.assertEqual(read_tree(device)[0], {"src/other.txt": b"3"})

    def test_ctrl_c_ends_the_job_and_a_re_run_completes_it(self):
        big = {"a/%02d.bin" % i: bytes([i]) * 1000000 for i in range(8)}
        fill(self.phone, big)
        expected = {"phone/" + k: v for k, v in dict(PHOTOS, **big).items()}
        device = os.path.join(self.dir, "device")
        os.mkdir(device)
        cases = [  # the job's arguments after --folder DEVICE, where the copy lands, its verb
            ([self.phone, "get", "-r", "/phone", self.out], self.out, "downloaded"),
            ([device, "put", "-r", "/device", self.phone], device, "uploaded"),
        ]
        for args, landing, verb in cases:
            with self.subTest(verb=verb):
                t = hostrun.Terminal([HOST, "--stream-delay", "60000", "--folder"] + args)
                self.assertTrue(t.wait_for(lambda err: re.search(r"[1-9]/\d+ files", err) is not None), "no progress")
                t.type(b"\x03")
                r = t.finish()
                self.assertEqual(r.code, 130, r)
                self.assertRegex(r.out, r"%s \d+ files?, skipped 0, failed 0: .*; interrupted\n$" % verb)
                self.assertRegex(r.err, r"listing: \d+ folders, \d+ entries")
                self.assertRegex(r.err, r"\d+/%d files  .* / .*/s" % len(expected))
                files, _ = read_tree(landing)
                self.assertFalse([n for n in files if ".part" in n], files)
                for name, data in files.items():
                    self.assertEqual(data, expected[name], name)
                self.assertLess(len(files), len(expected))
                r = hostrun.run([HOST, "--folder"] + args + ["--skip-existing"])
                self.assertEqual(r.code, 0, r)
                self.assertEqual(read_tree(landing)[0], expected)
                self.assertIn("skipped %d" % len(files), r.out)


class Json(unittest.TestCase):
    KEYS = ["id", "is_folder", "name", "parent_id", "persistent_id", "content_type", "format", "size", "modified",
            "created"]

    def test_lines_of_devices_ls_and_tree(self):
        r = qel("--json", "devices")
        self.assertEqual(r.code, 0, r)
        devices = [json.loads(l) for l in r.out.splitlines()]
        self.assertEqual(list(devices[0]), ["pnp_id", "friendly_name", "manufacturer", "description"])
        self.assertEqual(devices[0]["friendly_name"], "Test Phone")
        r = qel("--json", "ls", "s1")
        self.assertEqual(r.code, 0, r)
        entries = [json.loads(l) for l in r.out.split("\n")[:-1]]
        self.assertEqual([list(e) for e in entries], [self.KEYS] * len(entries))
        by_id = {e["id"]: e for e in entries}
        self.assertEqual(by_id["k1"], {"id": "k1", "is_folder": False, "name": "KiB.bin", "parent_id": "s1",
                                       "persistent_id": "", "content_type": DOC, "format": TEXT, "size": 1536,
                                       "modified": None, "created": None})
        self.assertTrue(by_id["f1"]["is_folder"])
        self.assertEqual(by_id["h1"]["name"], "evil\x1b[31mred\x07")
        self.assertEqual(by_id["h3"]["name"], "c1\u0085 and \u202egnp.exe")
        r = qel("--json", "tree", "s1")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(len([json.loads(l) for l in r.out.split("\n")[:-1]]), 16)


class HandFound(unittest.TestCase):
    def test_a_deep_chain_is_walked_and_drawn_within_bounds(self):
        with tempfile.TemporaryDirectory() as tmp:
            chain = [{"id": "c%d" % i, "parent": "c%d" % (i - 1) if i else "s1", "kind": "folder", "name": "n%d" % i}
                     for i in range(30000)]
            scenario = write_scenario(tmp, chain)
            r = hostrun.run([HOST, "--scenario", scenario, "tree", "--depth", "100000", "s1"], timeout=240)
            self.assertEqual(r.code, 0, r)
            lines = r.out.splitlines()
            self.assertEqual(len(lines), 1 + 30000)
            self.assertLess(max(len(l) for l in lines), 200)
            self.assertIn("[29999] └── n29999", lines[-1])

    def test_faults_found_by_hand(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([HOST, "--scenario", SCENARIO, "tree"], stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"cannot write to standard output", p.stderr)
        with tempfile.TemporaryDirectory() as tmp:
            r = hostrun.run([HOST, "--folder", tmp, "--device", "2", "ls"])
            self.assertEqual(r.code, 1, r)
            self.assertIn("--device 2: there is only one device", r.err)

    def test_a_testing_aids_file_that_cannot_be_written_fails_the_command(self):
        # /dev/full takes the few bytes into the stream's buffer and refuses them when it is closed.
        for option, what in (("--call-log", "call log"), ("--counters", "counters")):
            with self.subTest(option=option):
                r = hostrun.run([HOST, "--scenario", SCENARIO, option, "/dev/full", "ls", "/"])
                self.assertEqual(r.code, 1, r)
                self.assertIn("qelmtp: error: cannot write the %s to /dev/full" % what, r.err)

    def test_the_progress_display_fits_any_terminal(self):
        with tempfile.TemporaryDirectory() as tmp:
            for columns in (8, 30, 200):
                with self.subTest(columns=columns):
                    t = hostrun.Terminal([HOST, "--scenario", SCENARIO, "--stream-delay", "300", "get", "big",
                                          os.path.join(tmp, "big.bin")], columns=columns)
                    t.wait_for(lambda err: err.count("\r") > 3)
                    t.type(b"\x03")
                    r = t.finish()
                    drawn = [l.replace("\x1b[K", "") for l in r.err.split("\r") if "\x1b[K" in l]
                    self.assertTrue(drawn, r)
                    for line in drawn:
                        self.assertLessEqual(len(line), columns - 1, line)


class Errors(unittest.TestCase):
    def test_unknown_object(self):
        r = qel("get", "nosuch", "/tmp/qelmtp-never-written")
        one_error(self, r, "ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:GetValues",
                  "0x80070490", "no such object")
        self.assertFalse(os.path.exists("/tmp/qelmtp-never-written"))

    def test_missing_local_directory(self):
        # The destination folder is opened before the download: nothing is asked of the device.
        r = qel("get", "k1", "/nonexistent-dir/x")
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.err, "qelmtp: error: /nonexistent-dir/x: /nonexistent-dir: cannot open the folder: "
                                "No such file or directory\n")
        r = qel("get", "k1", "/tmp")
        self.assertEqual(r.code, 1, r)
        self.assertIn("/tmp is a directory, and an object ID gives no name for a file in it", r.err)

    def test_missing_local_file(self):
        one_error(self, qel("put", "s1", "/nonexistent-file"), "UploadFile:SHCreateStreamOnFile", "0x80070002",
                  "file not found")

    def test_folder_with_children(self):
        one_error(self, qel("rm", "f1"),
                  "RemoveObject:IPortableDevice:Content:CLSID_PortableDevicePropVariantCollection:Delete",
                  "0x80070091", "the folder is not empty")

    def test_read_only_device_warns_and_goes_on(self):
        r = qel("--device", "2", "ls", "rs")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "qelmtp: warning: OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM:Open:"
                                "E_ACCESSDENIED (the device is open for reading only)\n")
        self.assertEqual(rows(r.out)[1], ["file", "10 B", "readme.txt", "rf"])

    def test_read_only_device_refuses_an_edit(self):
        r = qel("--device", "test:readonly", "mkdir", "rs", "X")
        self.assertIn("qelmtp: warning: OpenDevice", r.err)
        one_error(self, r, "CreateFolder:IPortableDevice:Content:CreateObjectWithPropertiesOnly", "0x80070005",
                  "access denied")

    def test_device_that_refuses_every_open(self):
        one_error(self, qel("--device", "3", "ls"),
                  "OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM:E_ACCESSDENIED:Open", "0x80070005",
                  "access denied")

    def test_pnp_id_that_names_no_device(self):
        one_error(self, qel("--device", "usb:nothing", "ls"), "OpenDevice:CoCreateInstance:CLSID_PortableDeviceFTM:Open",
                  "0x80070490")

    def test_a_folder_has_no_data(self):
        r = qel("get", "f1", "/tmp/qelmtp-never-written")
        self.assertEqual(r.code, 1, r)
        one_error(self, r, "DownloadFile:IPortableDevice:Content:Transfer:IPortableDeviceResources:GetStream", None,
                  "the object has no data; is it a folder?")

    def test_a_rename_the_device_carries_out_in_part(self):
        with open(SCENARIO) as f:
            scenario = json.load(f)
        scenario["faults"] = [{"call": "IPortableDeviceProperties::SetValues", "occurrence": 1, "result": "S_FALSE"}]
        with tempfile.NamedTemporaryFile("w", suffix=".json") as partial:
            json.dump(scenario, partial)
            partial.flush()
            r = hostrun.run([HOST, "--scenario", partial.name, "rename", "k1", "new.txt"])
            one_error(self, r, "RenameObject:IPortableDevice:Content:IPortableDeviceProperties:SetValues",
                      "0x00000001", "S_FALSE: the device did not carry out all of it")

    def test_usage_errors(self):
        cases = [
            (["frobnicate"], "unknown command: frobnicate"),
            (["get", "k1"], "usage: get OBJECT LOCAL-PATH"),
            (["ls", "a", "b"], "usage: ls [OBJECT]"),
            (["get", "-r", "s1"], "usage: get -r FOLDER LOCAL-DIR"),
            (["--colour", "ls"], "unknown option --colour"),
            (["tree", "--depth", "0"], "--depth needs a number"),
            (["put", "s1", "/etc/hostname", "a/b"], "NAME must be a plain name"),
            (["ls", "--device"], "--device needs a value"),
            ([], "usage: qelmtp"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = qel(*args)
                self.assertEqual(r.code, 2, r)
                self.assertIn(text, r.err)
                self.assertEqual(r.out, "")

    def test_no_device_attached(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as empty:
            empty.write('{"devices": []}')
            empty.flush()
            r = hostrun.run([HOST, "--scenario", empty.name, "devices"])
            self.assertEqual((r.code, r.out), (0, ""), r)
            self.assertEqual(r.err, "qelmtp: warning: GetDevices:PnpDeviceIDs:0 (no device attached)\n")
            one_error(self, hostrun.run([HOST, "--scenario", empty.name, "ls"]), "GetDevices:PnpDeviceIDs:0",
                      "0x00000000", "no device attached")

    def test_scenario_that_cannot_be_loaded(self):
        r = hostrun.run([HOST, "--scenario", "/nonexistent.json", "devices"])
        self.assertEqual(r.code, 1, r)
        self.assertRegex(r.err, r"^qelmtp: error: cannot load the scenario /nonexistent\.json: .+\n$")

    def test_help(self):
        r = hostrun.run([HOST, "--help"])
        self.assertEqual(r.code, 0, r)
        for command in ("devices", "ls [OBJECT]", "tree [OBJECT]", "get OBJECT LOCAL-PATH", "get -r FOLDER LOCAL-DIR",
                        "put PARENT LOCAL-PATH [NAME]", "put -r PARENT LOCAL-DIR", "mkdir PARENT NAME",
                        "rename OBJECT NAME", "rm OBJECT", "--device N|PNP-ID", "--scenario FILE", "--folder DIR",
                        "--json", "--skip-existing", "--overwrite"):
            self.assertIn(command, r.out)
        # The testing options stand under their own heading, after the others.
        testing = r.out.index("Testing options")
        for option in ("--stream-delay US", "--call-delay US", "--call-log FILE"):
            self.assertGreater(r.out.index(option), testing, option)
        self.assertIn("last only as long as the process", r.out)


class Interrupt(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qelmtp-host-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def interrupt(self, argv):
        t = hostrun.Terminal([HOST, "--scenario", SCENARIO, "--stream-delay", "2000"] + argv)
        self.assertTrue(t.wait_for(lambda err: re.search(r"[1-9][0-9.]* [KM]iB /", err) is not None),
                        "no progress was drawn")
        t.type(b"\x03")
        return t.finish()

    def test_ctrl_c_during_a_download_leaves_the_target_as_it_was(self):
        for existing in (None, b"the good copy"):
            with self.subTest(existing=existing):
                target = os.path.join(self.dir, "big.bin")
                if existing is not None:
                    with open(target, "wb") as f:
                        f.write(existing)
                r = self.interrupt(["get", "big", target] + (["--overwrite"] if existing else []))
                self.assertEqual(r.code, 130, r)
                m = re.search(r"qelmtp: aborted after (\d+) of 268435456 bytes sent; %s (left as it was|not written)"
                              % re.escape(target), r.err)
                self.assertIsNotNone(m, r)
                self.assertTrue(0 < int(m.group(1)) < 268435456, r)
                self.assertEqual(m.group(2), "not written" if existing is None else "left as it was")
                self.assertEqual(os.listdir(self.dir), [] if existing is None else ["big.bin"])
                if existing is not None:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), existing)
                    os.remove(target)
                self.assertEqual(r.out, "")

    def test_ctrl_c_at_the_shell_prompt_ends_the_session(self):
        t = hostrun.Terminal([HOST, "--scenario", SCENARIO, "shell"])
        t.converse(None)
        self.assertIn("Phone storage", t.converse("ls"))
        t.type(b"\x03")
        r = t.finish()
        self.assertEqual(r.code, 130, r)

    def test_the_shell_at_a_terminal_edits_lines_and_survives_a_ctrl_c_in_a_transfer(self):
        target = os.path.join(self.dir, "big.bin")
        t = hostrun.Terminal([HOST, "--scenario", SCENARIO, "--stream-delay", "2000", "shell"],
                             stdout_on_terminal=True)
        prompts = lambda n: (lambda err: err.count("qelmtp> ") >= n)
        self.assertTrue(t.wait_for(prompts(1)))
        t.type(b"pwd\n")
        self.assertTrue(t.wait_for(prompts(2)))
        t.type(b"\x1b[A\n")  # the line before, from the history
        self.assertTrue(t.wait_for(prompts(3)))
        t.type(b"e1\x01ls \n")  # typed after the argument, moved to the start with Ctrl-A
        self.assertTrue(t.wait_for(prompts(4)))
        t.type(("get big '%s'\n" % target).encode())
        self.assertTrue(t.wait_for(lambda err: re.search(r"[1-9][0-9.]* [KM]iB /", err) is not None))
        t.type(b"\x03")
        self.assertTrue(t.wait_for(prompts(5)), "the shell ended at a Ctrl-C in a transfer")
        t.type(b"ls e1\nexit\n")
        r = t.finish()
        self.assertEqual(r.code, 1, r)  # one command was interrupted
        self.assertEqual(r.err.count("\r\n/\r\n"), 2, r)
        self.assertEqual(r.err.count("(empty)"), 2, r)
        self.assertIn("bytes sent; %s not written" % target, r.err)
        self.assertFalse(os.listdir(self.dir))

    def test_ctrl_c_during_an_upload(self):
        source = os.path.join(self.dir, "large.bin")
        with open(source, "wb") as f:
            f.truncate(256 * 1024 * 1024)
        r = self.interrupt(["put", "s1", source])
        self.assertEqual(r.code, 130, r)
        self.assertRegex(r.err, r"qelmtp: aborted after [1-9]\d* of 268435456 bytes sent; the object was not committed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
