"""qelmtp as a backup job uses it: every name the destination can hold copied and the others left
out (not failed), the exit status a scheduler reads, dry runs that write nothing, include and
exclude patterns, JSON from every command, and errors that name their likely cause."""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostrun  # noqa: E402

HOST = os.environ["QELMTP_HOST"]
# The calls that write, create, remove or move data; a dry run makes none of them.
WRITES = ("IPortableDeviceContent::CreateObjectWithPropertiesOnly",
          "IPortableDeviceContent::CreateObjectWithPropertiesAndData", "IPortableDeviceContent::Delete",
          "IPortableDeviceProperties::SetValues", "IPortableDeviceResources::GetStream", "SHCreateStreamOnFileW")


def qel(*args, cwd=None):
    return hostrun.run([HOST] + list(args), cwd=cwd)


def json_lines(text):
    return [json.loads(line) for line in text.splitlines()]


def scenario_file(folder, objects, faults=()):
    """One device whose storage s1 ("S") holds the given objects; the path of the scenario."""
    path = os.path.join(folder, "scenario.json")
    with open(path, "w") as f:
        json.dump({"devices": [{"pnpId": "test:backup", "friendlyName": "Backup", "access": "readwrite",
                                "objects": [{"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "S"}] +
                                           objects}],
                   "faults": list(faults)}, f)
    return path


def file_obj(oid, parent, name, text="x"):
    return {"id": oid, "parent": parent, "name": name, "data": {"text": text}}


def folder_obj(oid, parent, name):
    return {"id": oid, "parent": parent, "kind": "folder", "name": name}


def calls(log_path):
    with open(log_path) as f:
        return json.load(f)


class Work(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="qelmtp-backup-")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def make_files(self, root, files):
        for rel, data in files.items():
            p = os.path.join(root, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w") as f:
                f.write(data)


# Names every Linux file system holds (copied) and names none can hold (left out, with a reason).
COPIED = ["back\\slash.txt", "a:b.txt", "what?.txt", "CON", "trailing. ", "star*", "x" * 255, "tab\there",
          "line\nfeed", "cr\rname"]
# (A lone surrogate, left out too, cannot be written in a scenario: the unit tests cover it.)
LEFT_OUT = [".", "..", "a/b", "y" * 256, ""]


class Names(Work):
    def device_with_names(self):
        objects = [folder_obj("f", "s1", "F")]
        for i, name in enumerate(COPIED + LEFT_OUT):
            objects.append(file_obj("n%d" % i, "f", name, "data %d" % i))
        return scenario_file(self.dir, objects)

    def test_get_r_copies_every_name_the_system_holds_and_leaves_out_the_rest(self):
        scenario = self.device_with_names()
        r = qel("--scenario", scenario, "--json", "get", "-r", "/S/F", self.path("out"))
        self.assertEqual(r.code, 3, r)
        summary = json_lines(r.out)[0]
        self.assertEqual(summary["copied"], len(COPIED), r)
        self.assertEqual(summary["failed"], [], r)
        self.assertEqual(len(summary["left_out"]), len(LEFT_OUT), r)
        for entry in summary["left_out"]:
            self.assertTrue(entry["reason"], entry)
            self.assertRegex(entry["id"], r"^n\d+$")
            self.assertNotIn("(ID", entry["path"])
        self.assertEqual(sorted(os.listdir(self.path("out", "F"))), sorted(COPIED))
        with open(self.path("out", "F", "back\\slash.txt")) as f:
            self.assertEqual(f.read(), "data 0")
        r = qel("--scenario", scenario, "get", "-r", "/S/F", self.path("again"))
        self.assertEqual(r.code, 3, r)
        self.assertIn("failed 0, left out %d" % len(LEFT_OUT), r.out)

    def test_a_device_folder_named_like_our_private_folder_is_left_out(self):
        # Copied, it would be taken for a dead run's leftover and removed by the next download there.
        scenario = scenario_file(self.dir, [folder_obj("f", "s1", "F"), folder_obj("p", "f", ".qelmtp-tmp-abcdefghijkl"),
                                            file_obj("d", "p", "d"), file_obj("ok", "f", "ok")])
        r = qel("--scenario", scenario, "--json", "get", "-r", "/S/F", self.path("out"))
        self.assertEqual(r.code, 3, r)
        self.assertEqual([e["path"] for e in json_lines(r.out)[0]["left_out"]], [".qelmtp-tmp-abcdefghijkl"], r)
        self.assertEqual(os.listdir(self.path("out", "F")), ["ok"])

    def test_a_tree_of_copyable_names_ends_with_success(self):
        scenario = scenario_file(self.dir, [folder_obj("f", "s1", "F"), folder_obj("g", "f", "sub\\dir"),
                                            file_obj("a", "g", "a\\b.txt")])
        r = qel("--scenario", scenario, "get", "-r", "/S/F", self.path("out"))
        self.assertEqual(r.code, 0, r)
        self.assertTrue(os.path.isfile(self.path("out", "F", "sub\\dir", "a\\b.txt")))

    def test_put_keeps_a_name_with_a_colon_whole(self):
        device = self.path("dev")
        os.makedirs(device)
        self.make_files(self.dir, {"pc/a:b.txt": "colon", "tree/c:d/e:f.txt": "deep"})
        r = qel("--folder", device, "put", "/dev", self.path("pc", "a:b.txt"))
        self.assertEqual(r.code, 0, r)
        self.assertIn(" as a:b.txt", r.out)
        self.assertEqual(os.listdir(device), ["a:b.txt"])
        r = qel("--folder", device, "put", "-r", "/dev", self.path("tree"))
        self.assertEqual(r.code, 0, r)
        self.assertTrue(os.path.isfile(os.path.join(device, "tree", "c:d", "e:f.txt")), r)

    def test_put_r_leaves_out_a_name_with_a_backslash(self):
        device = self.path("dev")
        os.makedirs(device)
        self.make_files(self.dir, {"tree/ok.txt": "ok", "tree/x\\y.txt": "bs"})
        r = qel("--folder", device, "--json", "put", "-r", "/dev", self.path("tree"))
        self.assertEqual(r.code, 3, r)
        summary = json_lines(r.out)[0]
        self.assertEqual(summary["copied"], 1, r)
        self.assertEqual([e["path"] for e in summary["left_out"]], ["x\\y.txt"], r)
        self.assertIsNone(summary["left_out"][0]["id"])
        self.assertEqual(sorted(os.listdir(os.path.join(device, "tree"))), ["ok.txt"])

    def test_put_r_finds_its_new_files_with_one_listing_of_each_folder(self):
        self.make_files(self.dir, {"tree/a.txt": "a", "tree/c.txt": "c", "tree/sub/b.txt": "b"})
        cannot = "uploaded, but the name the device gave it cannot be told: cannot list the device folder: "
        # EnumObjects to fail (the storage's, the parent's, tree's ID, sub's ID, tree's files, sub's
        # files): the warnings it gives.
        cases = [(None, {}),
                 (5, {"a.txt": cannot, "c.txt": cannot}),
                 (6, {"sub/b.txt": cannot})]
        for occurrence, warned in cases:
            with self.subTest(occurrence):
                faults = [] if occurrence is None else [
                    {"call": "IPortableDeviceContent::EnumObjects", "occurrence": occurrence, "result": "0x80004005"}]
                scenario = scenario_file(self.dir, [], faults)
                log = self.path("log.json")
                r = qel("--scenario", scenario, "--json", "--call-log", log, "put", "-r", "/S", self.path("tree"))
                self.assertEqual(r.code, 0, r)
                summary = json_lines(r.out)[-1]
                self.assertEqual(summary["copied"], 3, r)
                self.assertEqual({w["path"]: w["reason"][:len(cannot)] for w in summary["warnings"]}, warned, r)
                for w in summary["warnings"]:
                    self.assertIsNone(w["id"])
                # One listing per folder after its uploads, not one per file.
                self.assertEqual([c["call"] for c in calls(log)].count("IPortableDeviceContent::EnumObjects"), 6)


class SkipExisting(Work):
    def test_single_put_skips_a_file_of_the_same_size(self):
        device = self.path("dev")
        self.make_files(device, {"S/a": "dddd\n", "S/b": "dd\n"})
        self.make_files(self.dir, {"up/a": "zzzz\n", "up/b": "zzzz\n"})
        log = self.path("log.json")
        for name, code, text, data in (("a", 0, "skipped", "dddd\n"), ("b", 1, "with another size", "dd\n")):
            with self.subTest(name=name):
                r = qel("--folder", device, "--call-log", log, "put", "--skip-existing", "/dev/S", self.path("up", name))
                self.assertEqual(r.code, code, r)
                self.assertIn(text, r.out + r.err)
                self.assertEqual([c["call"] for c in calls(log) if c["call"] in WRITES], [])
                with open(os.path.join(device, "S", name)) as f:
                    self.assertEqual(f.read(), data)
        r = qel("--folder", device, "--json", "put", "--skip-existing", "/dev/S", self.path("up", "a"))
        self.assertEqual((r.code, json_lines(r.out)[0]["skipped"]), (0, 1), r)


class DryRun(Work):
    def test_get_r_dry_run_plans_and_writes_nothing(self):
        log = self.path("log.json")
        out = self.path("backup")
        r = qel("--call-log", log, "get", "-r", "-n", "/Internal storage/DCIM", out)
        self.assertEqual(r.code, 0, r)
        self.assertIn("dry run: would download 3 files", r.out)
        self.assertFalse(os.path.exists(out))
        made = [c["call"] for c in calls(log) if c["call"] in WRITES]
        self.assertEqual(made, [], "a dry run called " + ", ".join(sorted(set(made))))

    def test_get_r_dry_run_tells_what_skip_existing_and_overwrite_would_do(self):
        out = self.path("backup")
        self.assertEqual(qel("get", "-r", "/Internal storage/Documents", out).code, 0)
        with open(os.path.join(out, "Documents", "notes.txt"), "w") as f:
            f.write("changed by hand")
        r = qel("--json", "get", "-r", "--dry-run", "--skip-existing", "/Internal storage/Documents", out)
        self.assertEqual(r.code, 1, r)  # a real run would fail the file that differs
        objects = json_lines(r.out)
        self.assertEqual(set(objects[-1]), {"error", "hresult"}, r)
        summary = objects[-2]
        self.assertTrue(summary["dry_run"], r)
        self.assertEqual(sorted(o["action"] for o in objects[:-2]), ["exists", "skip"], r)
        self.assertEqual((summary["copied"], summary["skipped"], len(summary["failed"])), (0, 1, 1), r)
        r = qel("--json", "get", "-r", "-n", "--overwrite", "/Internal storage/Documents", out)
        self.assertEqual(r.code, 0, r)
        summary = json_lines(r.out)[-1]
        self.assertEqual((summary["copied"], summary["replaced"]), (2, 2), r)
        with open(os.path.join(out, "Documents", "notes.txt")) as f:
            self.assertEqual(f.read(), "changed by hand")

    def test_get_r_dry_run_names_the_leftovers_a_real_run_removes(self):
        out = self.path("backup")
        self.assertEqual(qel("get", "-r", "/Internal storage/Documents", out).code, 0)
        dead = os.path.join(out, "Documents", ".qelmtp-tmp-abcdefghijkl")
        os.mkdir(dead, 0o700)
        with open(os.path.join(dead, "d"), "w") as f:
            f.write("partial")
        r = qel("--json", "get", "-r", "-n", "--skip-existing", "/Internal storage/Documents", out)
        self.assertEqual(r.code, 0, r)
        objects = json_lines(r.out)
        self.assertIn({"action": "recover", "path": ".qelmtp-tmp-abcdefghijkl", "id": None, "size": 0}, objects)
        self.assertEqual(len(objects[-1]["recovered"]), 1, r)
        self.assertTrue(os.path.isfile(os.path.join(dead, "d")))
        r = qel("get", "-r", "--skip-existing", "/Internal storage/Documents", out)
        self.assertEqual(r.code, 0, r)
        self.assertFalse(os.path.exists(dead))

    def test_put_r_dry_run_creates_nothing_on_the_device(self):
        device = self.path("dev")
        os.makedirs(device)
        self.make_files(self.dir, {"tree/a.txt": "a", "tree/sub/b.txt": "bb"})
        log = self.path("log.json")
        r = qel("--folder", device, "--call-log", log, "put", "-r", "-n", "/dev", self.path("tree"))
        self.assertEqual(r.code, 0, r)
        self.assertIn("dry run: would upload 2 files", r.out)
        self.assertEqual(os.listdir(device), [])
        self.assertEqual([c["call"] for c in calls(log) if c["call"] in WRITES], [])


    def test_put_r_dry_run_tells_the_replace_it_would_finish(self):
        device = self.path("dev")
        # A replace killed after the old object went aside: the next run gives it NAME back.
        self.make_files(device, {"tree/a.txt.qelmtp-0.old": "old a"})
        self.make_files(self.dir, {"tree/a.txt": "old a", "tree/b.txt": "b"})
        log = self.path("log.json")
        r = qel("--folder", device, "--json", "--call-log", log, "put", "-r", "-n", "--skip-existing", "/dev",
                self.path("tree"))
        self.assertEqual(r.code, 0, r)
        objects = json_lines(r.out)
        self.assertIn("recover", [o.get("action") for o in objects], r)
        self.assertEqual(len(objects[-1]["recovered"]), 1, r)
        self.assertEqual(sorted(os.listdir(os.path.join(device, "tree"))), ["a.txt.qelmtp-0.old"])
        self.assertEqual([c["call"] for c in calls(log) if c["call"] in WRITES], [])
        r = qel("--folder", device, "put", "-r", "--skip-existing", "/dev", self.path("tree"))
        self.assertEqual(r.code, 0, r)
        self.assertEqual(sorted(os.listdir(os.path.join(device, "tree"))), ["a.txt", "b.txt"])


class Filters(Work):
    def test_an_excluded_folder_is_not_listed(self):
        log = self.path("log.json")
        r = qel("--call-log", log, "get", "-r", "--exclude", "Camera/", "/Internal storage/DCIM", self.path("b"))
        self.assertEqual(r.code, 0, r)
        self.assertEqual(os.listdir(self.path("b", "DCIM")), [])
        listed = [c["args"]["parentId"] for c in calls(log) if c["call"] == "IPortableDeviceContent::EnumObjects"]
        self.assertNotIn("o2", listed)

    def test_the_first_matching_pattern_decides(self):
        r = qel("get", "-r", "--include", "01*", "--exclude", "*", "/Internal storage/Music", self.path("b"))
        self.assertEqual(r.code, 0, r)
        self.assertEqual(os.listdir(self.path("b", "Music")), ["01 - Morning Light.mp3"])
        r = qel("get", "-r", "--exclude", "**/*.jpg", "/Internal storage", self.path("c"))
        self.assertEqual(r.code, 0, r)
        self.assertTrue(os.path.isdir(self.path("c", "Internal storage", "DCIM", "Camera")))
        self.assertEqual(os.listdir(self.path("c", "Internal storage", "DCIM", "Camera")), [])

    def test_put_r_filters_the_local_tree(self):
        device = self.path("dev")
        os.makedirs(device)
        self.make_files(self.dir, {"tree/a.txt": "a", "tree/a.tmp": "t", "tree/cache/x": "x"})
        r = qel("--folder", device, "put", "-r", "--exclude", "*.tmp", "--exclude", "cache/", "/dev", self.path("tree"))
        self.assertEqual(r.code, 0, r)
        self.assertEqual(os.listdir(os.path.join(device, "tree")), ["a.txt"])

    def test_a_pattern_that_cannot_be_read_is_a_usage_error(self):
        r = qel("get", "-r", "--exclude", "[abc", "/Internal storage", self.path("b"))
        self.assertEqual(r.code, 2, r)
        self.assertIn("[", r.err)


class Json(Work):
    def test_edits_print_one_object(self):
        for args, want in [
            (["mkdir", "/Internal storage", "Trips"], {"name": "Trips", "parent_id": "s10001"}),
            (["rename", "/Internal storage/Documents/notes.txt", "shopping.txt"],
             {"id": "oC", "name": "shopping.txt", "parent_id": "oB"}),
            (["rm", "/Internal storage/Download/boarding-pass.pdf"],
             {"id": "oA", "name": "boarding-pass.pdf", "parent_id": "o9"}),
        ]:
            with self.subTest(args=args):
                r = qel("--json", *args)
                self.assertEqual(r.code, 0, r)
                objects = json_lines(r.out)
                self.assertEqual(len(objects), 1, r)
                self.assertEqual(set(objects[0]), {"id", "name", "parent_id"}, r)
                for key, value in want.items():
                    self.assertEqual(objects[0][key], value, r)
                self.assertTrue(objects[0]["id"], r)

    def test_a_failed_command_ends_with_an_error_object(self):
        for args in (["get", "/Internal storage/nothing", self.path("x")], ["rm", "/Internal storage/nothing"],
                     ["ls", "id:nothing"], ["mkdir", "/Internal storage/nothing", "x"]):
            with self.subTest(args=args):
                r = qel("--json", *args)
                self.assertEqual(r.code, 1, r)
                last = json_lines(r.out)[-1]
                self.assertEqual(set(last), {"error", "hresult"}, r)
                self.assertTrue(last["error"], r)

    def test_get_to_standard_output_puts_its_error_object_on_stderr(self):
        r = qel("--json", "get", "/Internal storage/nothing", "-")
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.out, "")
        self.assertEqual(set(json.loads(r.err.splitlines()[-1])), {"error", "hresult"})

    def test_tree_rows_carry_their_path(self):
        r = qel("--json", "tree", "/Internal storage/DCIM")
        self.assertEqual(r.code, 0, r)
        paths = [o["path"] for o in json_lines(r.out)]
        self.assertIn("/Internal storage/DCIM/Camera/IMG_20240512_101530.jpg", paths)

    def test_copy_summary_says_whether_it_was_interrupted(self):
        r = qel("--json", "get", "-r", "/Internal storage/Documents", self.path("b"))
        self.assertEqual(r.code, 0, r)
        self.assertIs(json_lines(r.out)[0]["interrupted"], False)


class Shell(Work):
    @unittest.skipUnless(sys.platform.startswith("linux"), "a pseudo-terminal")
    def test_tab_completes_commands_and_options_from_the_option_table(self):
        t = hostrun.Terminal([HOST, "shell"], cwd=self.dir, stdout_on_terminal=True)
        self.assertTrue(t.wait_for(lambda s: "qelmtp> " in s, 10))
        t.type(b"tre\t --js\t /Internal\\ storage/Music\n")
        self.assertTrue(t.wait_for(lambda s: "02 - D" in s, 10), t.err)
        t.type(b"exit\n")
        r = t.finish(20)
        self.assertEqual(r.code, 0, r)
        self.assertIn('"path":"/Internal storage/Music/01 - Morning Light.mp3"', r.err)


class Errors(Work):
    def test_get_r_makes_local_dir_only_below_an_existing_parent(self):
        r = qel("get", "-r", "/Internal storage/Documents", self.path("nonexistent", "deep", "dir"))
        self.assertEqual(r.code, 1, r)
        self.assertIn(self.path("nonexistent", "deep"), r.err)
        self.assertFalse(os.path.exists(self.path("nonexistent")))
        r = qel("get", "-r", "/Internal storage/Documents", self.path("new"))
        self.assertEqual(r.code, 0, r)
        self.assertTrue(os.path.isfile(self.path("new", "Documents", "notes.txt")))

    def test_refusals_name_their_cause(self):
        device = self.path("dev")
        self.make_files(device, {"a.txt": "a", "b.txt": "b", "sub/c.txt": "c"})
        r = qel("--folder", device, "rename", "/dev/a.txt", "b.txt")
        self.assertEqual(r.code, 1, r)
        self.assertIn("b.txt exists", r.err)
        self.assertNotIn("S_FALSE", r.err)
        r = qel("--folder", device, "rm", "/dev/sub")
        self.assertEqual(r.code, 1, r)
        self.assertIn("not empty", r.err)
        r = qel("--folder", device, "put", "/dev", self.path("z" * 300))
        self.assertEqual(r.code, 1, r)
        self.assertIn("too long", r.err)

    def test_a_device_that_went_away_is_named(self):
        scenario = scenario_file(self.dir, [file_obj("k", "s1", "k.txt")],
                                 [{"call": "IPortableDeviceContent::Delete", "occurrence": 1, "result": "0x8007048F"}])
        r = qel("--scenario", scenario, "rm", "/S/k.txt")
        self.assertEqual(r.code, 1, r)
        self.assertIn("the device is no longer connected", r.err)


if __name__ == "__main__":
    unittest.main()
