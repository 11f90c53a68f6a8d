"""pip install --no-index --no-build-isolation bindings/python  (Debian: python3-setuptools, python3-wheel)

From an install tree or a release bundle, the libraries of the bundle (lib/ on Linux; bin/ and
testing/ on Windows) are copied into the package, so the installed package finds them beside
itself; from a checkout nothing is copied and the package lets the system search. The version
is the CMake project's: qelmtp/_version.py where cmake --install wrote it, else CMakeLists.txt."""
import atexit
import os
import re
import shutil
import sys
import tempfile

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "qelmtp")
ROOT = os.path.dirname(os.path.dirname(HERE))
WINDOWS = sys.platform == "win32"
BUNDLED = ([os.path.join(ROOT, "bin", "QelMtpLib.dll"), os.path.join(ROOT, "testing", "QelMtpSim.dll")] if WINDOWS
           else [os.path.join(ROOT, "lib", "libQelMtpLib.so"), os.path.join(ROOT, "lib", "libQelMtpSim.so")])


def version():
    configured = os.path.join(PACKAGE, "_version.py")
    if os.path.exists(configured):
        with open(configured, encoding="utf-8") as f:
            return re.search(r'__version__ = "([^"]+)"', f.read()).group(1)
    sys.path.insert(0, PACKAGE)
    from _meta import version_from_checkout  # noqa: E402 (the package's own reader)
    found = version_from_checkout(PACKAGE)
    if not found:
        raise SystemExit("no version: neither qelmtp/_version.py nor the project's CMakeLists.txt")
    return found


def libraries():
    """The bundle's libraries, when this package lies in a bundle that has them."""
    return [path for path in BUNDLED if os.path.exists(path)]


class BuildPy(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "qelmtp")
        with open(os.path.join(target, "_version.py"), "w", encoding="utf-8") as f:
            f.write('__version__ = "%s"\n' % VERSION)
        for path in libraries():
            shutil.copy2(path, target)


class BundleDistribution(Distribution):
    def has_ext_modules(self):  # a wheel that carries the libraries is for this platform only
        return bool(libraries())


VERSION = version()
# Build files go to a folder of their own, not into the package's folder: a bundle may be read-only.
SCRATCH = tempfile.mkdtemp(prefix="qelmtp-build-")
atexit.register(shutil.rmtree, SCRATCH, True)
setup(
    name="qelmtp",
    version=VERSION,
    description="QelMtpLib for Python: portable devices (MTP) through the platform's service, over ctypes",
    packages=["qelmtp"],
    python_requires=">=3.9",
    cmdclass={"build_py": BuildPy},
    distclass=BundleDistribution,
    zip_safe=False,
    options={"build": {"build_base": os.path.join(SCRATCH, "build")}, "egg_info": {"egg_base": SCRATCH}},
)
