"""The Python ctypes host of examples/python against the host scenario: UTF-16 strings both
ways (a name outside the BMP included), listing, download, upload, the record after a failure,
progress polled and an abort requested from a second thread, and its command line."""
import ctypes
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "examples", "python"))
sys.path.insert(0, HERE)
import hostrun  # noqa: E402
import qelmtp_ctypes  # noqa: E402

LIB_DIR = os.environ["QELMTP_LIB_DIR"]
SCENARIO = os.path.join(HERE, "data", "host_scenario.json")
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "python", "qelmtp_ctypes.py")


class PythonHost(unittest.TestCase):
    def setUp(self):
        self.q = qelmtp_ctypes.QelMtp(LIB_DIR)
        self.q.load_scenario(SCENARIO)
        self.q.initialize()
        self.q.open("test:phone")
        self.dir = tempfile.TemporaryDirectory()
        self.q.sim.QelMtpSim_GetObjectSize.restype = ctypes.c_int64
        self.q.sim.QelMtpSim_GetCounter.restype = ctypes.c_int64

    def tearDown(self):
        self.q.sim.QelMtpSim_SetStreamDelay(0)
        self.q.finish()
        self.dir.cleanup()
        # Everything the library took from the simulated platform was given back.
        for counter in (b"objects", b"taskmem", b"streams", b"files", b"allocations"):
            self.assertEqual(self.q.sim.QelMtpSim_GetCounter(counter), 0, counter)

    def test_devices_and_objects_come_back_as_python_strings(self):
        self.assertEqual([d[0] for d in self.q.devices()], ["test:phone", "test:readonly", "test:denied"])
        photos = self.q.objects("f1")
        self.assertEqual([(o[0], o[1], o[2], o[7]) for o in photos],
                         [("p1", "FILE", "IMG_0001.jpg", 40), ("p2", "FILE", "Ünïcödé 名前.txt", 8)])

    def test_download(self):
        target = os.path.join(self.dir.name, "p2.txt")
        st = self.q.download("p2", target)
        self.assertEqual((st.code, st.transferred, st.size), (qelmtp_ctypes.SUCCESS, 8, 8))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), "grüße\n".encode())

    def test_upload_with_a_name_outside_the_basic_plane(self):
        source = os.path.join(self.dir.name, "source.bin")
        with open(source, "wb") as f:
            f.write(b"\xff" * 5000)
        st = self.q.upload("f1", source, name="📷 Paris.jpg")
        self.assertEqual((st.code, st.transferred, st.size), (qelmtp_ctypes.SUCCESS, 5000, 5000))
        created = [o for o in self.q.objects("f1") if o[2] == "📷 Paris.jpg"]
        self.assertEqual(len(created), 1)
        new_id = created[0][0].encode()
        self.assertEqual(self.q.sim.QelMtpSim_GetObjectSize(b"test:phone", new_id), 5000)
        name = ctypes.create_string_buffer(64)
        self.q.sim.QelMtpSim_GetObjectName(b"test:phone", new_id, name, 64)
        self.assertEqual(name.value.decode(), "📷 Paris.jpg")

    def test_a_failure_raises_with_the_record(self):
        with self.assertRaises(qelmtp_ctypes.QelMtpError) as caught:
            self.q.download("nosuch", os.path.join(self.dir.name, "x"))
        st = caught.exception.status
        self.assertEqual(st.code, qelmtp_ctypes.ERROR)
        self.assertEqual(st.message, "ReadObjectProperties:CoCreateInstance:CLSID_PortableDeviceKeyCollection:GetValues")
        self.assertEqual(st.hresult & 0xFFFFFFFF, 0x80070490)

    def test_progress_and_abort_from_a_second_thread(self):
        self.q.sim.QelMtpSim_SetStreamDelay(1000)
        seen = []

        def progress(done, size):
            seen.append((done, size))
            if done > 0:
                self.q.abort()

        target = os.path.join(self.dir.name, "big.bin")
        with self.assertRaises(qelmtp_ctypes.QelMtpError) as caught:
            self.q.download("big", target, progress=progress)
        st = caught.exception.status
        self.assertEqual((st.message, st.hresult), ("StreamCopy:Abort", -1))
        self.assertTrue(any(done > 0 and size == 268435456 for done, size in seen), seen)
        self.assertEqual(os.path.getsize(target), st.transferred)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), hostrun.pattern_bytes(st.transferred))


class PythonHostCommandLine(unittest.TestCase):
    def run_example(self, *args):
        return hostrun.run([sys.executable, EXAMPLE, "--lib", LIB_DIR, "--scenario", SCENARIO] + list(args))

    def test_list_get_put(self):
        r = self.run_example("list", "f1")
        self.assertEqual(r.code, 0, r)
        self.assertIn("Ünïcödé 名前.txt  [p2]", r.out)
        r = self.run_example("list", "s1")
        self.assertIn(r"evil\x1b[31mred\x07  [h1]", r.out)
        self.assertNotIn("\x1b", r.out + r.err)
        with tempfile.TemporaryDirectory() as d:
            target = os.path.join(d, "k1.bin")
            r = self.run_example("get", "k1", target)
            self.assertEqual((r.code, r.out), (0, "downloaded 1536 of 1536 bytes to %s\n" % target), r)
            r = self.run_example("put", "s1", target)
            self.assertEqual(r.code, 0, r)
            self.assertRegex(r.out, r"^uploaded 1536 bytes\nnew object \S+: k1\.bin\n$")
        r = self.run_example("get", "nosuch", "/tmp/never")
        self.assertEqual(r.code, 1, r)
        self.assertIn("error: ReadObjectProperties:", r.err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
