"""The qelmtp package's build backend (PEP 517), on the standard library alone: pip needs neither
setuptools nor wheel, so an offline `pip install bindings/python` works in a fresh venv and with
any Python 3.9+.

The wheel carries the package, its version (the CMake project's: qelmtp/_version.py where
`cmake --install` wrote it, else the checkout's CMakeLists.txt) and the libraries it finds:
  - an install tree or a release bundle (the package in P/bindings/python): P/lib/libQelMtpLib.so
    and libQelMtpSim.so, or on Windows P/bin/QelMtpLib.dll and P/testing/QelMtpSim.dll;
  - a checkout (bindings/python of the repository): its build's lib/ folder, QELMTP_BUILD_DIR or
    else build/; when it holds no library the build fails, naming the command that builds one;
  - anywhere else nothing: the package lets the system search.
A wheel with libraries is for this platform only; one without is for any.
"""
import base64
import hashlib
import importlib.util
import io
import os
import re
import sys
import sysconfig
import tarfile
import zipfile
from typing import Any, Dict, List, Optional, Tuple

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))  # bindings/python
PACKAGE = os.path.join(HERE, "qelmtp")
ROOT = os.path.dirname(os.path.dirname(HERE))
WINDOWS = sys.platform == "win32"
LIBRARY, SIM = ("QelMtpLib.dll", "QelMtpSim.dll") if WINDOWS else ("libQelMtpLib.so", "libQelMtpSim.so")
TREE_LIBRARIES = ([os.path.join("bin", LIBRARY), os.path.join("testing", SIM)] if WINDOWS
                  else [os.path.join("lib", LIBRARY), os.path.join("lib", SIM)])
BUILD_DIRS = ("bin",) if WINDOWS else ("lib",)  # where a CMake build puts the libraries
SOURCES = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\.py\Z|py\.typed\Z")


class BuildError(Exception):
    pass


# ---- pyproject.toml: tomllib where the interpreter has it, else the subset the file uses
def read_project() -> Dict[str, Any]:
    with open(os.path.join(HERE, "pyproject.toml"), "rb") as f:
        data = f.read()
    try:
        import tomllib  # Python 3.11+
    except ImportError:
        return parse_toml_subset(data.decode("utf-8"))["project"]
    project: Dict[str, Any] = tomllib.loads(data.decode("utf-8"))["project"]
    return project


def parse_toml_subset(text: str) -> Dict[str, Dict[str, Any]]:
    """Tables of `key = value`, the values strings or arrays of strings (which may span lines),
    comments on lines of their own: what pyproject.toml holds. A TOML basic string without
    escapes reads as the Python literal it looks like."""
    import ast
    tables: Dict[str, Dict[str, Any]] = {}
    table: Dict[str, Any] = {}
    pending = ""
    for line in text.splitlines():
        stripped = line.strip()
        if not pending and (not stripped or stripped.startswith("#")):
            continue
        if not pending and stripped.startswith("["):
            table = tables.setdefault(stripped.strip("[]").strip(), {})
            continue
        pending += " " + stripped
        if pending.count("[") > pending.count("]"):
            continue  # an array that goes on
        key, value = pending.split("=", 1)
        table[key.strip()] = ast.literal_eval(value.strip())
        pending = ""
    return tables


def version() -> str:
    configured = os.path.join(PACKAGE, "_version.py")
    if os.path.exists(configured):
        with open(configured, encoding="utf-8") as f:
            found = re.search(r'__version__ = "([^"]+)"', f.read())
        if found:
            return found.group(1)
    spec = importlib.util.spec_from_file_location("_qelmtp_meta", os.path.join(PACKAGE, "_meta.py"))
    assert spec is not None and spec.loader is not None
    meta = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(meta)
    checkout: Optional[str] = meta.version_from_checkout(PACKAGE)
    if not checkout:
        raise BuildError("no version: neither qelmtp/_version.py nor the project's CMakeLists.txt")
    return checkout


# ---- the libraries
def in_checkout() -> bool:
    try:
        with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
            return re.search(r"project\(\s*QelMtpLib\b", f.read()) is not None
    except OSError:
        return False


def libraries() -> List[str]:
    tree = [os.path.join(ROOT, p) for p in TREE_LIBRARIES]
    if os.path.exists(tree[0]):
        return [p for p in tree if os.path.exists(p)]
    if not in_checkout():
        return []
    build = os.environ.get("QELMTP_BUILD_DIR") or os.path.join(ROOT, "build")
    for folder in BUILD_DIRS:
        found = [os.path.join(build, folder, f) for f in (LIBRARY, SIM)]
        if os.path.exists(found[0]):
            return [p for p in found if os.path.exists(p)]
    raise BuildError(
        "no built %s in %s: build the library first (cmake -S %s -B %s -G Ninja && cmake --build %s), "
        "or name your build folder in QELMTP_BUILD_DIR" % (LIBRARY, os.path.join(build, BUILD_DIRS[0]), ROOT,
                                                          os.path.join(ROOT, "build"), os.path.join(ROOT, "build")))


# ---- the wheel
def _tag(platform_specific: bool) -> str:
    if not platform_specific:
        return "py3-none-any"
    return "py3-none-" + re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


def _metadata(project: Dict[str, Any], ver: str) -> str:
    lines = ["Metadata-Version: 2.1", "Name: %s" % project["name"], "Version: %s" % ver,
             "Summary: %s" % project["description"], "Requires-Python: %s" % project["requires-python"],
             "License: %s" % project["license"]]
    lines += ["Classifier: %s" % c for c in project.get("classifiers", [])]
    return "\n".join(lines) + "\n"


def _files(ver: str, libs: List[str]) -> List[Tuple[str, bytes]]:
    files = []
    for name in sorted(os.listdir(PACKAGE)):
        if SOURCES.match(name) and name != "_version.py":
            with open(os.path.join(PACKAGE, name), "rb") as f:
                files.append(("qelmtp/" + name, f.read()))
    files.append(("qelmtp/_version.py", ('__version__ = "%s"\n' % ver).encode()))
    for path in libs:
        with open(path, "rb") as f:
            files.append(("qelmtp/" + os.path.basename(path), f.read()))
    return files


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _dist_info(project: Dict[str, Any], ver: str, tag: str) -> List[Tuple[str, bytes]]:
    info = "%s-%s.dist-info" % (project["name"], ver)
    wheel = "Wheel-Version: 1.0\nGenerator: qelmtp_build\nRoot-Is-Purelib: %s\nTag: %s\n" % (
        "true" if tag.endswith("-any") else "false", tag)
    return [(info + "/METADATA", _metadata(project, ver).encode()), (info + "/WHEEL", wheel.encode()),
            (info + "/top_level.txt", b"qelmtp\n")]


def build_wheel(wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None,
                metadata_directory: Optional[str] = None) -> str:
    project, ver, libs = read_project(), version(), libraries()
    tag = _tag(bool(libs))
    name = "%s-%s-%s.whl" % (project["name"], ver, tag)
    entries = _files(ver, libs) + _dist_info(project, ver, tag)
    record = "%s-%s.dist-info/RECORD" % (project["name"], ver)
    lines = [_record_line(n, d) for n, d in entries] + [record + ",,"]
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in entries + [(record, ("\n".join(lines) + "\n").encode())]:
            info = zipfile.ZipInfo(entry, date_time=(2020, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if entry.endswith((".so", ".dll")) else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return name


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    """The package's sources, its metadata and this backend (no libraries)."""
    project, ver = read_project(), version()
    base = "%s-%s" % (project["name"], ver)
    members = [("PKG-INFO", _metadata(project, ver).encode())]
    members += _files(ver, [])
    for name in ("pyproject.toml", os.path.join("build_backend", "qelmtp_build.py")):
        with open(os.path.join(HERE, name), "rb") as f:
            members.append((name.replace(os.sep, "/"), f.read()))
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for entry, data in members:
            info = tarfile.TarInfo("%s/%s" % (base, entry))
            info.size, info.mode, info.mtime = len(data), 0o644, 1577836800
            tar.addfile(info, io.BytesIO(data))
    return name
