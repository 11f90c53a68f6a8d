"""qelmtp and the devices' dates: ls shows them, --json gives them, get and get -r give each file
the device's modification time (the device's local time, in the zone of TZ), and --skip-existing
skips only a file whose size and time both match (size alone where the device gives no date, or
with --size-only)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostrun  # noqa: E402
from test_host_cli import fill, read_tree  # noqa: E402

HOST = os.environ["QELMTP_HOST"]
ZONES = ["UTC", "Europe/Berlin", "America/New_York"]  # the last two with daylight saving
# Seconds since 1970: one in summer, one in winter, one on the day a zone's clocks change.
TIMES = {"DCIM/summer.jpg": 1690000000, "DCIM/winter.jpg": 1705000000, "DCIM/sub/change.jpg": 1711846800}


class Dates(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qelmtp-dates-")
        self.phone = os.path.join(self.dir, "phone")
        fill(self.phone, {k: k.encode() * 10 for k in TIMES})
        for rel, t in TIMES.items():
            os.utime(os.path.join(self.phone, rel), (t, t))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def q(self, zone, *args):
        env = dict(os.environ, TZ=zone)
        p = subprocess.run([HOST, "--folder", self.phone] + list(args), capture_output=True, env=env)
        return hostrun.Result(p.returncode, p.stdout.decode(), p.stderr.decode())

    def mtimes(self, root):
        return {rel: int(os.stat(os.path.join(root, rel)).st_mtime) for rel in read_tree(root)[0]}

    def test_get_r_gives_each_file_the_device_s_time_in_every_zone(self):
        for zone in ZONES:
            with self.subTest(zone):
                out = tempfile.mkdtemp(dir=self.dir)
                r = self.q(zone, "get", "-r", "/phone/DCIM", out)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(self.mtimes(out), {"DCIM/" + k[5:]: v for k, v in TIMES.items()})
                one = os.path.join(out, "one.jpg")
                r = self.q(zone, "get", "/phone/DCIM/winter.jpg", one)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(int(os.stat(one).st_mtime), TIMES["DCIM/winter.jpg"])

    def test_ls_and_json_show_the_device_s_local_time(self):
        r = self.q("Europe/Berlin", "ls", "/phone/DCIM")
        self.assertEqual(r.code, 0, r)
        self.assertIn("2023-07-22 06:26  summer.jpg", r.out)  # 1690000000 is 04:26:40 UTC, summer time
        self.assertIn("2024-01-11 20:06  winter.jpg", r.out)  # 19:06:40 UTC, winter time
        r = self.q("Europe/Berlin", "--json", "ls", "/phone/DCIM")
        entries = {e["name"]: e for e in map(json.loads, r.out.splitlines())}
        self.assertEqual(entries["summer.jpg"]["modified"], "2023-07-22T06:26:40")
        self.assertIsNotNone(entries["summer.jpg"]["created"])

    def test_skip_existing_compares_size_and_time(self):
        out = os.path.join(self.dir, "out")
        zone = "America/New_York"
        self.assertEqual(self.q(zone, "get", "-r", "/phone/DCIM", out).code, 0)
        r = self.q(zone, "get", "-r", "--skip-existing", "--json", "/phone/DCIM", out)
        self.assertEqual((r.code, json.loads(r.out)["skipped"]), (0, 3), r)
        # Rewritten on the device at the same size: another time, so not the same file.
        changed = os.path.join(self.phone, "DCIM", "summer.jpg")
        with open(changed, "wb") as f:
            f.write(b"X" * len(b"DCIM/summer.jpg" * 10))
        os.utime(changed, (1700000000, 1700000000))
        r = self.q(zone, "get", "-r", "--skip-existing", "/phone/DCIM", out)
        self.assertEqual(r.code, 1, r)
        self.assertIn("DCIM/summer.jpg: exists with another modification time", r.err)
        self.assertIn("skipped 2", r.out)
        r = self.q(zone, "get", "-r", "--skip-existing", "--size-only", "/phone/DCIM", out)
        self.assertEqual(r.code, 0, r)
        self.assertIn("skipped 3", r.out)
        r = self.q(zone, "get", "-r", "--skip-existing", "--overwrite", "/phone/DCIM", out)
        self.assertEqual(r.code, 0, r)
        self.assertIn("downloaded 1 file, skipped 2", r.out)
        self.assertEqual(read_tree(out)[0]["DCIM/summer.jpg"], b"X" * 150)
        self.assertEqual(int(os.stat(os.path.join(out, "DCIM", "summer.jpg")).st_mtime), 1700000000)
        # A single get takes the same rule.
        r = self.q(zone, "get", "--skip-existing", "/phone/DCIM/winter.jpg", os.path.join(out, "DCIM"))
        self.assertEqual((r.code, r.out.startswith("skipped")), (0, True), r)

    def test_without_a_device_date_the_copy_time_and_the_size_alone(self):
        scenario = os.path.join(self.dir, "s.json")
        with open(scenario, "w") as f:
            json.dump({"devices": [{"pnpId": "d", "objects": [
                {"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "S"},
                {"id": "f", "parent": "s1", "kind": "folder", "name": "F"},
                {"id": "a", "parent": "f", "name": "a.txt", "data": {"text": "abc"}},
                {"id": "b", "parent": "f", "name": "b.txt", "data": {"text": "abc"}, "dateModified": "2020-02-29T12:00:00"},
            ]}]}, f)
        out = os.path.join(self.dir, "out")
        before = time.time()
        r = hostrun.run([HOST, "--scenario", scenario, "get", "-r", "/S/F", out])
        self.assertEqual(r.code, 0, r)
        self.assertGreaterEqual(os.stat(os.path.join(out, "F", "a.txt")).st_mtime, before - 2)
        os.utime(os.path.join(out, "F", "a.txt"), (1, 1))
        r = hostrun.run([HOST, "--scenario", scenario, "get", "-r", "--skip-existing", "/S/F", out])
        self.assertEqual(r.code, 0, r)
        self.assertIn("skipped 2", r.out)

    def test_a_re_run_leaves_what_the_first_run_kept(self):
        # name: (the object's scenario keys, the re-run's warning or None, the reason once the
        # local time is changed: None where nothing can be compared and the file stays skipped)
        cases = {
            "more.txt": ({"size": 2, "dateModified": "2020-02-29T12:00:00"},
                         "the device sent 6 bytes, more than the 2 it announced; kept as sent",
                         "exists with another size"),
            "nosize.txt": ({"absent": ["WPD_OBJECT_SIZE"], "dateModified": "2020-02-29T12:00:00"},
                           "the device sent 6 bytes and announced no size; kept as sent",
                           "exists with another modification time"),
            "unknown.txt": ({"absent": ["WPD_OBJECT_SIZE"]},
                            "the device announced neither a size nor a modification time: it cannot be "
                            "compared; left as it is", None),
            "early.txt": ({"dateModified": "1601-01-01T00:00:00"}, None, "exists with another modification time"),
            "late.txt": ({"dateModified": "9999-12-31T23:59:59"}, None, "exists with another modification time"),
        }
        objects = [{"id": "s1", "parent": "DEVICE", "kind": "storage", "name": "S"},
                   {"id": "f", "parent": "s1", "kind": "folder", "name": "F"}]
        for k, (name, (keys, _, _)) in enumerate(sorted(cases.items())):
            objects.append(dict({"id": "o%d" % k, "parent": "f", "name": name, "data": {"text": "abcdef"}}, **keys))
        scenario = os.path.join(self.dir, "s.json")
        with open(scenario, "w") as f:
            json.dump({"devices": [{"pnpId": "d", "objects": objects}]}, f)
        out = os.path.join(self.dir, "out")
        get = [HOST, "--scenario", scenario, "get", "-r"]
        r = hostrun.run(get + ["/S/F", out])
        self.assertEqual(r.code, 0, r)
        r = hostrun.run(get + ["--skip-existing", "--json", "/S/F", out])
        summary = json.loads(r.out.splitlines()[-1])
        self.assertEqual((r.code, summary["skipped"]), (0, 5), r)
        self.assertEqual({w["path"]: w["reason"] for w in summary["warnings"]}, {n: c[1] for n, c in cases.items() if c[1]})
        # The same files touched locally are no longer the device's (but for the one with neither).
        for name in cases:
            os.utime(os.path.join(out, "F", name), (1000000000, 1000000000))
        r = hostrun.run(get + ["--skip-existing", "--json", "/S/F", out])
        summary = json.loads(r.out.splitlines()[0])
        self.assertEqual(r.code, 1, r)
        self.assertEqual({e["path"]: e["reason"].split(" (")[0] for e in summary["failed"]},
                         {n: c[2] for n, c in cases.items() if c[2]})
        self.assertEqual(summary["skipped"], 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
