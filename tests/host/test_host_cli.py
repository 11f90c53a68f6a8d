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


def rows(text):
    """Table rows: the object tables' columns (the NAME column may hold runs of spaces, as a
    tree's drawing does), else the fields between runs of two or more spaces."""
    out = []
    for line in text.split("\n")[:-1]:
        m = OBJECT_ROW.match(line)
        out.append(list(m.groups()) if m else re.split(r"\s{2,}", line.strip()))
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
    def test_devices_table_numbers_the_well_formed_entries_and_reports_the_malformed_one(self):
        r = qel("devices")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(rows(r.out), [
            ["#", "NAME", "MANUFACTURER", "DESCRIPTION", "PNP-ID"],
            ["1", "Test Phone", "Qel Tests", "Phone for the host tests", "test:phone"],
            ["2", "Locked Tablet", "Qel Tests", "Refuses read/write access", "test:readonly"],
            ["3", "Denied Player", "Qel Tests", "Refuses every open", "test:denied"],
        ])
        self.assertIn("malformed entry in the device list, line 4: 5 fields where 4 belong", r.err)
        self.assertIn(r"test:hostile\tTab\tName\tEsc\x1B]0;pwned\x07\tlast", r.err)
        self.assertIsNone(CONTROLS.search(r.out + r.err.replace("\n", "")), "a raw control character reached the terminal")

    def test_devices_tsv_gives_the_raw_lines(self):
        r = qel("--tsv", "devices")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out.splitlines(), [
            "test:phone\tTest Phone\tQel Tests\tPhone for the host tests",
            "test:readonly\tLocked Tablet\tQel Tests\tRefuses read/write access",
            "test:denied\tDenied Player\tQel Tests\tRefuses every open",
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
            ["file", "0 B", r"c1\u0085 and \u202Egnp.exe", "h3"],
            ["file", "0 B", r"car\rriage", "h4"],
            ["file", "0 B", "lone\ufffd", "h6"],
        ])
        self.assertIsNone(CONTROLS.search(r.out.replace("\n", "")), "a raw control character reached the terminal")
        # A TAB in a name shifts its line to nine fields; an LF splits it into two lines.
        self.assertIn("object list, line 7: 9 fields where 8 belong", r.err)
        self.assertIn("object list, line 10: 3 fields where 8 belong", r.err)
        self.assertIn("object list, line 11: 6 fields where 8 belong", r.err)
        self.assertEqual(r.err.count("malformed entry"), 3, r)

    def test_ls_tsv_prints_only_lines_of_eight_fields(self):
        r = qel("ls", "--tsv", "s1")
        self.assertEqual(r.code, 0, r)
        lines = r.out.split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines) - 1, 9)
        for line in lines[:-1]:
            self.assertEqual(len(line.split("\t")), 8, line)
        self.assertIn("k1\tFILE\tKiB.bin\ts1\t\t%s\t%s\t1536" % (DOC, TEXT), lines)
        self.assertIn("f1\tFOLDER\tPhotos\ts1\t\t%s\t%s\t0" % (FOLDER, PROPS_ONLY), lines)
        self.assertIn("h1\tFILE\tevil\x1b[31mred\x07\ts1\t\t%s\t%s\t0" % (DOC, TEXT), lines)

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
        self.assertEqual(table[-1], ["file", "0 B", "└── lone\ufffd", "h6"])
        self.assertEqual(len(table), 1 + 1 + 9 + 2 + 3, r)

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
                                              "h1", "h3", "h4", "h6"]))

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


class Errors(unittest.TestCase):
    def test_unknown_object(self):
        r = qel("get", "nosuch", "/tmp/qelmtp-never-written")
        one_error(self, r, "ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:GetValues",
                  "0x80070490", "no such object")
        self.assertFalse(os.path.exists("/tmp/qelmtp-never-written"))

    def test_missing_local_directory(self):
        # Reading k1's properties answers S_FALSE (it lacks some); the refused local file's
        # failure replaces it, and the host names the cause from the local path.
        one_error(self, qel("get", "k1", "/nonexistent-dir/x"), "DownloadFile:SHCreateStreamOnFile", None,
                  "path not found")
        one_error(self, qel("get", "k1", "/tmp"), "DownloadFile:SHCreateStreamOnFile", None,
                  "the local path is a directory")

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
            (["get", "k1"], "usage: get OBJECT-ID LOCAL-PATH"),
            (["ls", "a", "b"], "usage: ls [OBJECT-ID]"),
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
        for command in ("devices", "ls [OBJECT-ID]", "tree [OBJECT-ID]", "get OBJECT-ID LOCAL-PATH",
                        "put PARENT-ID LOCAL-PATH [NAME]", "mkdir PARENT-ID NAME", "rename OBJECT-ID NAME",
                        "rm OBJECT-ID", "--device N|PNP-ID", "--scenario FILE", "--folder DIR"):
            self.assertIn(command, r.out)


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

    def test_ctrl_c_during_a_download_keeps_the_part_reported(self):
        target = os.path.join(self.dir, "big.bin")
        r = self.interrupt(["get", "big", target])
        self.assertEqual(r.code, 130, r)
        m = re.search(r"qelmtp: aborted after (\d+) of 268435456 bytes sent; %s holds the \1 bytes copied"
                      % re.escape(target), r.err)
        self.assertIsNotNone(m, r)
        sent = int(m.group(1))
        self.assertTrue(0 < sent < 268435456, sent)
        self.assertEqual(os.path.getsize(target), sent)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), hostrun.pattern_bytes(sent))
        self.assertEqual(r.out, "")

    def test_ctrl_c_at_the_shell_prompt_ends_the_session(self):
        t = hostrun.Terminal([HOST, "--scenario", SCENARIO, "shell"])
        t.converse(None)
        self.assertIn("Phone storage", t.converse("ls"))
        t.type(b"\x03")
        r = t.finish()
        self.assertEqual(r.code, 130, r)

    def test_ctrl_c_during_an_upload(self):
        source = os.path.join(self.dir, "large.bin")
        with open(source, "wb") as f:
            f.truncate(256 * 1024 * 1024)
        r = self.interrupt(["put", "s1", source])
        self.assertEqual(r.code, 130, r)
        self.assertRegex(r.err, r"qelmtp: aborted after [1-9]\d* of 268435456 bytes sent; the object was not committed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
