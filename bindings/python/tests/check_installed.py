"""The package as users get it: `cmake --install` into a fresh prefix, then
  1. pip install --no-index --no-build-isolation PREFIX/bindings/python into a venv made with
     --system-site-packages (for Debian's pytest): the libraries are copied into the package,
     which finds them beside itself; the whole test suite runs against that copy;
  2. the install tree as the bundles ship it, on PYTHONPATH without pip: the package finds the
     tree's lib/ folder;
  3. pip install --no-index of the checkout's bindings/python, into a fresh venv (no setuptools
     or wheel of the system's) of Debian's Python and of every other Python 3.9+ found (python3.N
     on PATH, pyenv's versions): the build's libraries are copied in, a host lists the demo
     device and the package's types come along (py.typed);
  4. a checkout without a build: pip install fails and names the build command.
All report the CMake project's version.

    check_installed.py BUILD_DIR WORK_DIR VERSION   (CMAKE in the environment names cmake)"""
import glob
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)  # the checkout's bindings/python
build, work, version = sys.argv[1:4]
build = os.path.abspath(build)
cmake = os.environ.get("CMAKE", "cmake")
shutil.rmtree(work, ignore_errors=True)
prefix = os.path.join(work, "prefix")
venv = os.path.join(work, "venv")


def run(*args, **kw):
    print("+", " ".join(args), flush=True)
    return subprocess.run(args, check=True, **kw)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "QELMTP_TEST_LIBRARY", "LD_LIBRARY_PATH", "QELMTP_BUILD_DIR")}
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

HOST = ("import os, qelmtp\n"
        "lib = qelmtp.Library()\n"
        "lib.sim.load_demo()\n"
        "with lib:\n"
        "    print(qelmtp.__version__, lib.path, lib.devices()[0].friendly_name,\n"
        "          os.path.exists(os.path.join(os.path.dirname(qelmtp.__file__), 'py.typed')))\n")


def interpreters():
    """Every Python 3.9+ of the machine, once per version: Debian's first."""
    found = ["/usr/bin/python3"] + [shutil.which("python3.%d" % n) or "" for n in range(9, 20)]
    pyenv = shutil.which("pyenv")
    if pyenv:
        root = subprocess.run([pyenv, "root"], capture_output=True, text=True).stdout.strip()
        found += sorted(glob.glob(os.path.join(root, "versions", "*", "bin", "python3")))
    seen = {}
    for path in filter(None, found):
        probe = subprocess.run([path, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                               capture_output=True, text=True, env=clean_env())
        minor = probe.stdout.strip()
        if probe.returncode == 0 and tuple(map(int, minor.split("."))) >= (3, 9) and minor not in seen:
            seen[minor] = path
    return seen


for minor, interpreter in interpreters().items():
    fresh = os.path.join(work, "venv-" + minor)
    run(interpreter, "-m", "venv", fresh)
    fresh_python = os.path.join(fresh, "bin", "python")
    run(fresh_python, "-m", "pip", "install", "--no-index", "--quiet", SOURCE, env=clean_env(QELMTP_BUILD_DIR=build))
    out = run(fresh_python, "-c", HOST, capture_output=True, text=True, cwd=work, env=clean_env()).stdout.split()
    assert out[0] == version and out[1].startswith(fresh) and out[-2:] == ["Phone", "True"], (minor, out)
    print("Python %s: a fresh venv installs the checkout's package with its libraries" % minor)

# A checkout that was never built: the install names the build command.
unbuilt = os.path.join(work, "unbuilt")
shutil.copytree(SOURCE, os.path.join(unbuilt, "bindings", "python"), ignore=shutil.ignore_patterns(
    "tests", "__pycache__", "*.so", "_version.py"))
with open(os.path.join(unbuilt, "CMakeLists.txt"), "w", encoding="utf-8") as f:
    f.write("project(QelMtpLib VERSION %s LANGUAGES CXX)\n" % version)
refused = subprocess.run([python, "-m", "pip", "install", "--no-index", os.path.join(unbuilt, "bindings", "python")],
                         capture_output=True, text=True, env=clean_env())
assert refused.returncode != 0 and "cmake --build %s" % os.path.join(unbuilt, "build") in refused.stdout + refused.stderr, \
    refused.stdout + refused.stderr
print("installed package and install tree: version %s, libraries found; an unbuilt checkout refused" % version)
