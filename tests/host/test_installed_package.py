"""Installs the build into a folder of its own, then uses the installed tree as its users do:
a consumer configured with find_package(QelMtpLib CONFIG), the same program built with the
pkg-config file's flags, and the installed qelmtp host, also after the tree was moved."""
import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ["QELMTP_BUILD_DIR"]
WORK = os.environ["QELMTP_WORK_DIR"]
CMAKE = os.environ.get("QELMTP_CMAKE", "cmake")
CC = os.environ.get("QELMTP_CC", "cc")
GENERATOR = ["-G", os.environ["QELMTP_GENERATOR"]] if os.environ.get("QELMTP_GENERATOR") else []
PREFIX = os.path.join(WORK, "prefix")
CONSUMER = os.path.join(HERE, "consumer")
GUIDE = os.path.join(HERE, "..", "..", "docs", "host-guide.md")


def run(argv, env=None, **kw):
    p = subprocess.run(argv, capture_output=True, text=True, env=env, **kw)
    if p.returncode != 0:
        raise AssertionError("%s failed (%d)\n%s\n%s" % (" ".join(argv), p.returncode, p.stdout, p.stderr))
    return p.stdout


def pc_flags(pc_file):
    """Cflags and Libs of a .pc file, its variables expanded as pkg-config does (pcfiledir too)."""
    variables = {"pcfiledir": os.path.dirname(pc_file)}
    fields = {}
    expand = lambda v: re.sub(r"\$\{(\w+)\}", lambda m: variables[m.group(1)], v)
    with open(pc_file) as f:
        for line in f:
            line = line.strip()
            if re.match(r"^\w+=", line):
                name, value = line.split("=", 1)
                variables[name] = expand(value)
            elif re.match(r"^[\w.]+:", line):
                name, value = line.split(":", 1)
                fields[name] = expand(value.strip())
    return fields


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        run([CMAKE, "--install", BUILD, "--prefix", PREFIX])

    def test_the_tree_holds_every_file(self):
        for path in ("include/QelMtpLib.h", "include/QelMtpSim.h", "lib/libQelMtpLib.so", "lib/libQelMtpSim.so",
                     "lib/cmake/QelMtpLib/QelMtpLibConfig.cmake", "lib/cmake/QelMtpLib/QelMtpLibConfigVersion.cmake",
                     "lib/pkgconfig/qelmtplib.pc", "bin/qelmtp"):
            self.assertTrue(os.path.isfile(os.path.join(PREFIX, path)), path)
        if shutil.which("readelf"):
            dynamic = run(["readelf", "-d", os.path.join(PREFIX, "lib", "libQelMtpLib.so")])
            self.assertRegex(dynamic, r"\(RUNPATH\)\s+Library runpath: \[\$ORIGIN\]")

    def test_cmake_consumer(self):
        build = os.path.join(WORK, "consumer-build")
        out = run([CMAKE, "-S", CONSUMER, "-B", build] + GENERATOR + ["-DCMAKE_PREFIX_PATH=" + PREFIX,
                   "-DCMAKE_C_COMPILER=" + CC])
        self.assertIn("QelMtpLib 1.1.0 from %s" % os.path.join(PREFIX, "lib", "cmake", "QelMtpLib"), out)
        run([CMAKE, "--build", build])
        program = os.path.join(build, "consumer")
        self.assertEqual(run([program]), "QelMtp_GetStatus: 0, HRESULT 0, 0 of 0 bytes, message empty\n")

    def test_a_version_the_package_does_not_offer_is_refused(self):
        project = os.path.join(WORK, "wants-v2")
        os.makedirs(project, exist_ok=True)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\nproject(W NONE)\nfind_package(QelMtpLib 2 CONFIG REQUIRED)\n")
        p = subprocess.run([CMAKE, "-S", project, "-B", os.path.join(project, "build"), "-DCMAKE_PREFIX_PATH=" + PREFIX],
                           capture_output=True, text=True)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("1.1.0", p.stderr)

    def test_pkg_config_consumer(self):
        pc = os.path.join(PREFIX, "lib", "pkgconfig", "qelmtplib.pc")
        fields = pc_flags(pc)
        self.assertEqual(fields["Version"], "1.1.0")
        cflags, libs = fields["Cflags"].split(), fields["Libs"].split()
        if shutil.which("pkg-config"):
            env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc))
            self.assertEqual(run(["pkg-config", "--modversion", "qelmtplib"], env=env).strip(), "1.1.0")
            cflags = run(["pkg-config", "--cflags", "qelmtplib"], env=env).split()
            libs = run(["pkg-config", "--libs", "qelmtplib"], env=env).split()
        program = os.path.join(WORK, "pc-consumer")
        run([CC, "-std=c11"] + cflags + [os.path.join(CONSUMER, "main.c"), "-o", program] + libs)
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(PREFIX, "lib"))
        self.assertIn("QelMtp_GetStatus: 0,", run([program], env=env))

    def test_the_guides_c_example_builds_and_downloads_a_file(self):
        with open(GUIDE, encoding="utf-8") as f:
            guide = f.read()
        m = re.search(r"<!-- host-example\.c[^>]*-->\n```c\n(.*?)\n```\n", guide, re.S)
        self.assertIsNotNone(m, "the guide's example block")
        folder = os.path.join(WORK, "guide-example")
        os.makedirs(folder, exist_ok=True)
        source = os.path.join(folder, "host_example.c")
        with open(source, "w", encoding="utf-8") as f:
            f.write(m.group(1) + "\n")
        fields = pc_flags(os.path.join(PREFIX, "lib", "pkgconfig", "qelmtplib.pc"))
        program = os.path.join(folder, "host_example")
        run([CC, "-std=c11", "-Wall", "-Wextra", "-Werror", "-DQELMTP_SIMULATED"] + fields["Cflags"].split() +
            [source, "-o", program] + fields["Libs"].split() + ["-lQelMtpSim"])
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.join(PREFIX, "lib"))
        out = run([program], env=env, cwd=folder)
        got = re.search(r"downloading (.+) \((\d+) bytes\) into downloaded\.bin", out)
        self.assertIsNotNone(got, out)
        self.assertEqual(os.path.getsize(os.path.join(folder, "downloaded.bin")), int(got.group(2)))
        self.assertEqual(sorted(os.listdir(folder)), ["downloaded.bin", "host_example", "host_example.c"],
                         "the example removes its list files")

    def test_installed_host_finds_its_libraries_also_after_a_move(self):
        out = run([os.path.join(PREFIX, "bin", "qelmtp"), "--tsv", "devices"])
        self.assertIn("\tDemo Phone\t", out)
        moved = os.path.join(WORK, "moved")
        shutil.copytree(PREFIX, moved, symlinks=True)
        self.assertEqual(run([os.path.join(moved, "bin", "qelmtp"), "--tsv", "devices"]), out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
