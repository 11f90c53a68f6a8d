"""The package's version: the CMake project's one version number.

`cmake --install` and the release bundles write it into qelmtp/_version.py; a checkout reads it
from the project's CMakeLists.txt two folders up."""
import os
import re
from typing import Optional

_PROJECT = re.compile(r"project\(\s*QelMtpLib\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)")


def version_from_checkout(package_dir: str) -> Optional[str]:
    """The VERSION of project(QelMtpLib ...) in the checkout that holds `package_dir`, or None."""
    path = os.path.join(package_dir, "..", "..", "..", "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8") as f:
            match = _PROJECT.search(f.read())
    except OSError:
        return None
    return match.group(1) if match else None
