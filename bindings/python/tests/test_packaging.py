"""The build backend reads pyproject.toml the same way with and without tomllib (Python 3.9 and
3.10 have none), and its metadata says what [project] says."""
import importlib.util
import os
import sys

import pytest

BACKEND = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build_backend", "qelmtp_build.py")


def backend():
    spec = importlib.util.spec_from_file_location("qelmtp_build", BACKEND)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.skipif(sys.version_info < (3, 11), reason="compares with tomllib")
def test_the_toml_subset_reads_pyproject_as_tomllib_does():
    import tomllib
    build = backend()
    with open(os.path.join(build.HERE, "pyproject.toml"), "rb") as f:
        data = f.read()
    assert build.parse_toml_subset(data.decode()) == tomllib.loads(data.decode())


def test_metadata_from_project():
    build = backend()
    metadata = build._metadata(build.read_project(), "9.8.7").splitlines()
    assert metadata[:3] == ["Metadata-Version: 2.1", "Name: qelmtp", "Version: 9.8.7"]
    assert "Requires-Python: >=3.9" in metadata and "Classifier: Typing :: Typed" in metadata
