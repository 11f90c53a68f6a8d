"""The Python host of examples/python and the qelmtp package under it, against the host
scenario: UTF-16 strings both ways (a name outside the BMP included), listing, download, upload,
the record after a failure, progress polled and an abort requested from the progress callback,
and the example's command line."""
import ctypes
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bindings", "python"))
sys.path.insert(0, HERE)
import hostrun  # noqa: E402
import qelmtp  # noqa: E402

LIB_DIR = os.environ["QELMTP_LIB_DIR"]
SCENARIO = os.path.join(HERE, "data", "host_scenario.json")
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "python", "qelmtp_host.py")


class PythonHost(unittest.TestCase):
    def setUp(self):
        self.lib = qelmtp.Library(LIB_DIR)
        self.sim = self.lib.sim
        self.sim.load_scenario(SCENARIO)
        self.lib.initialize()
        self.device = self.lib.open("test:phone")
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.sim.set_stream_delay(0)
        self.lib.close()
        self.dir.cleanup()
        # Everything the library took from the simulated platform was given back.
        for counter in ("objects", "taskmem", "streams", "files", "allocations"):
            self.assertEqual(self.sim.counter(counter), 0, counter)

    def test_devices_and_objects_come_back_as_python_strings(self):
        self.assertEqual([d.pnp_id for d in self.lib.devices()],
                         ["test:phone", "test:readonly", "test:denied", "test:hostile"])
        photos = self.device.children("f1")
        self.assertEqual([(o.id, o.is_folder, o.name, o.size) for o in photos],
                         [("p1", False, "IMG_0001.jpg", 40), ("p2", False, "Ünïcödé 名前.txt", 8)])

    def test_download(self):
        target = os.path.join(self.dir.name, "p2.txt")
        self.assertEqual(self.device.download("p2", target), 8)
        st = self.lib.status()
        self.assertEqual((st.code, st.transferred, st.size), (qelmtp.SUCCESS, 8, 8))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), "grüße\n".encode())

    def test_upload_with_a_name_outside_the_basic_plane(self):
        source = os.path.join(self.dir.name, "source.bin")
        with open(source, "wb") as f:
            f.write(b"\xff" * 5000)
        seen = []
        created = self.device.upload("f1", source, name_path="📷 Paris.jpg", progress=lambda *p: seen.append(p))
        self.assertEqual(seen[-1], (5000, 5000))  # the upload's own record, read before the listing
        self.assertEqual((created.name, created.size), ("📷 Paris.jpg", 5000))
        self.assertEqual([o.name for o in self.device.children("f1")].count("📷 Paris.jpg"), 1)
        size = self.sim.dll.QelMtpSim_GetObjectSize
        size.argtypes, size.restype = [ctypes.c_char_p, ctypes.c_char_p], ctypes.c_int64
        self.assertEqual(size(b"test:phone", created.id.encode()), 5000)
        name = ctypes.create_string_buffer(64)
        self.sim.dll.QelMtpSim_GetObjectName(b"test:phone", created.id.encode(), name, 64)
        self.assertEqual(name.value.decode(), "📷 Paris.jpg")
        again = os.path.join(self.dir.name, "again.bin")
        self.assertEqual(self.device.download(created.id, again), 5000)

    def test_a_failure_raises_with_the_record(self):
        with self.assertRaises(qelmtp.NotFound) as caught:
            self.device.download("nosuch", os.path.join(self.dir.name, "x"))
        st = caught.exception.status
        self.assertEqual(st.code, qelmtp.ERROR)
        self.assertEqual(st.message, "ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:GetValues")
        self.assertEqual(caught.exception.hresult, 0x80070490)

    def test_progress_and_abort_from_the_callback(self):
        self.sim.set_stream_delay(1000)
        seen = []

        def progress(done, size):
            seen.append((done, size))
            if done > 0:
                self.device.abort()

        target = os.path.join(self.dir.name, "big.bin")
        with self.assertRaises(qelmtp.Aborted) as caught:
            self.device.download("big", target, progress=progress)
        st = caught.exception.status
        self.assertEqual((st.message, st.hresult), ("StreamCopy:Abort", -1))
        self.assertTrue(any(done > 0 and size == 268435456 for done, size in seen), seen)
        self.assertEqual(os.listdir(self.dir.name), [])  # no partial file under any name

    def test_an_existing_file_is_replaced_only_when_asked(self):
        target = os.path.join(self.dir.name, "p2.txt")
        with open(target, "wb") as f:
            f.write(b"mine")
        with self.assertRaises(qelmtp.AlreadyExists):
            self.device.download("p2", target)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"mine")
        self.assertEqual(self.device.download("p2", target, overwrite=True), 8)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), "grüße\n".encode())


class PythonHostCommandLine(unittest.TestCase):
    def run_example(self, *args):
        return hostrun.run([sys.executable, EXAMPLE, "--lib", LIB_DIR, "--scenario", SCENARIO] + list(args))

    def test_list_get_put(self):
        r = self.run_example("list", "f1")
        self.assertEqual(r.code, 0, r)
        self.assertIn("Ünïcödé 名前.txt  [p2]", r.out)
        self.assertIn("FILE              8  %-19s  Ünïcödé" % "-", r.out)  # no date in the scenario
        with tempfile.TemporaryDirectory() as d:
            dated = os.path.join(d, "dated.json")
            with open(dated, "w", encoding="utf-8") as f:
                f.write('{"devices": [{"pnpId": "d", "objects": [{"id": "s", "parent": "DEVICE", "kind": "storage", '
                        '"name": "S"}, {"id": "a", "parent": "s", "originalFileName": "a.jpg", '
                        '"dateModified": "2024-03-31T02:30:00", "data": {"text": "x"}}]}]}')
            r = hostrun.run([sys.executable, EXAMPLE, "--lib", LIB_DIR, "--scenario", dated, "list", "s"])
            self.assertEqual((r.code, r.out), (0, "FILE              1  2024-03-31 02:30:00  a.jpg  [a]\n"), r)
        r = self.run_example("list", "s1")
        self.assertIn(r"evil\x1b[31mred\x07  [h1]", r.out)
        self.assertNotIn("\x1b", r.out + r.err)
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "k1.bin")
            r = self.run_example("get", "k1", target)
            self.assertEqual((r.code, r.out), (0, "downloaded 1536 of 1536 bytes to %s\n" % target), r)
            r = self.run_example("get", "k1", target)
            self.assertEqual(r.code, 1, r)
            self.assertIn("exists (--overwrite replaces it)", r.err)
            r = self.run_example("get", "--overwrite", "k1", target)
            self.assertEqual(r.code, 0, r)
            r = self.run_example("put", "s1", target)
            self.assertEqual(r.code, 0, r)
            self.assertRegex(r.out, r"^uploaded 1536 bytes\nnew object \S+: k1\.bin\n$")
        r = self.run_example("get", "nosuch", "/tmp/never")
        self.assertEqual(r.code, 1, r)
        self.assertIn("error: ReadObjectProperties:", r.err)


class PackageDocstring(unittest.TestCase):
    """The example at the top of the package's docstring, run as written against the demo device
    (the library found through LIB_DIR), in a folder of its own."""

    def test_the_docstring_example_runs_on_the_demo_device(self):
        lines = [line[4:] for line in qelmtp.__doc__.split("\n") if line.startswith("    ")]
        code = "\n".join(lines).replace("qelmtp.Library()", "qelmtp.Library(%r)" % LIB_DIR)
        self.assertIn("device.download(", code)
        probe = qelmtp.Library(LIB_DIR)
        probe.sim.load_demo()
        cwd = os.getcwd()
        with tempfile.TemporaryDirectory() as d:
            os.chdir(d)
            try:
                exec(compile(code, "qelmtp.__doc__", "exec"), {"qelmtp": qelmtp, "print": lambda *a: None})
                names = os.listdir(d)
                sizes = [os.path.getsize(os.path.join(d, n)) for n in names]
            finally:
                os.chdir(cwd)
        self.assertEqual(len(names), 1, names)  # the second download replaced the first
        self.assertGreater(sizes[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
