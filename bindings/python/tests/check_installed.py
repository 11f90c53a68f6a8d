"""The package as users get it: `cmake --install` into a fresh prefix, then
  1. pip install --no-index --no-build-isolation PREFIX/bindings/python into a venv made with
     --system-site-packages (Debian's setuptools and wheel): the libraries are copied into the
     package, which finds them beside itself; the whole test suite runs against that copy;
  2. the install tree as the bundles ship it, on PYTHONPATH without pip: the package finds the
     tree's lib/ folder.
Both report the CMake project's version.

    check_installed.py BUILD_DIR WORK_DIR VERSION   (CMAKE in the environment names cmake)"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
build, work, version = sys.argv[1:4]
cmake = os.environ.get("CMAKE", "cmake")
shutil.rmtree(work, ignore_errors=True)
prefix = os.path.join(work, "prefix")
venv = os.path.join(work, "venv")


def run(*args, **kw):
    print("+", " ".join(args), flush=True)
    return subprocess.run(args, check=True, **kw)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QELMTP_TEST_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


run(cmake, "--install", build, "--prefix", prefix)
package = os.path.join(prefix, "bindings", "python")
run(sys.executable, "-m", "venv", "--system-site-packages", venv)
python = os.path.join(venv, "bin", "python")
run(python, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--quiet", package, env=clean_env())

probe = "import qelmtp; print(qelmtp.__version__); print(qelmtp.__file__); print(qelmtp.Library().path)"
out = run(python, "-c", probe, capture_output=True, text=True, cwd=work, env=clean_env()).stdout.split("\n")
assert out[0] == version, out
site = os.path.dirname(out[1])
assert site.startswith(venv) and out[2] == os.path.realpath(os.path.join(site, "libQelMtpLib.so")), out
run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", HERE, cwd=work, env=clean_env())

out = run(sys.executable, "-c", probe, capture_output=True, text=True, cwd=work,
          env=clean_env(PYTHONPATH=package)).stdout.split("\n")
assert out[0] == version and out[1].startswith(package), out
assert out[2] == os.path.realpath(os.path.join(prefix, "lib", "libQelMtpLib.so")), out
print("installed package and install tree: version %s, libraries found" % version)
