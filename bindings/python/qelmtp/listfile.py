"""Reading the library's list files into records.

A list file is UTF-8 with a byte-order mark, one entry per line, every line ended by CR LF, its
fields separated by TAB, with no quoting: a TAB inside a name adds a field, an LF inside a name
(written as CR LF) splits the entry into two short lines, a lone CR stays inside its field. So a
line counts only with exactly the fields its kind has; the others are reported as
MalformedEntryWarning and skipped.
"""
import re
import warnings
from dataclasses import dataclass
from typing import Dict, Iterator, List, Tuple


class MalformedEntryWarning(UserWarning):
    """A list file line with the wrong field count or shape (a name holding TAB, CR or LF)."""


@dataclass(frozen=True)
class DeviceInfo:
    __slots__ = ("pnp_id", "friendly_name", "manufacturer", "description")
    pnp_id: str
    friendly_name: str
    manufacturer: str
    description: str


@dataclass(frozen=True)
class Entry:
    """One object as its parent's listing shows it. `name` is the file name, else the object
    name; `size` is 0 when the device gives none (folders)."""
    __slots__ = ("id", "is_folder", "name", "parent_id", "persistent_id", "content_type", "format", "size")
    id: str
    is_folder: bool
    name: str
    parent_id: str
    persistent_id: str
    content_type: str
    format: str
    size: int


_GUID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\Z")
_DECIMAL = re.compile(r"[0-9]+\Z")


def _lines(path: str) -> Iterator[Tuple[int, str]]:
    """The file's lines split at CR LF only, without the byte-order mark. A last line without
    its CR LF is incomplete and is reported."""
    with open(path, encoding="utf-8-sig", errors="replace", newline="\n") as f:
        pending = ""
        number = 0
        for piece in f:
            pending += piece
            if not pending.endswith("\r\n"):
                continue  # an LF without CR before it belongs to the line (never written so)
            number += 1
            yield number, pending[:-2]
            pending = ""
        if pending:
            _malformed(number + 1, pending, "no line end")


def _malformed(number: int, line: str, why: str) -> None:
    shown = line if len(line) <= 80 else line[:77] + "..."
    warnings.warn("list file line %d: %s: %r" % (number, why, shown), MalformedEntryWarning, stacklevel=5)


def read_devices(path: str) -> List[DeviceInfo]:
    devices = []
    for number, line in _lines(path):
        fields = line.split("\t")
        if len(fields) != 4:
            _malformed(number, line, "%d fields instead of 4" % len(fields))
            continue
        devices.append(DeviceInfo(*fields))
    return devices


def read_objects(path: str) -> List[Entry]:
    entries = []
    shared: Dict[str, str] = {}  # parent IDs, types and formats repeat on every line: keep one string of each
    for number, line in _lines(path):
        fields = line.split("\t")
        if len(fields) != 8:
            _malformed(number, line, "%d fields instead of 8" % len(fields))
            continue
        oid, kind, name, parent, persistent, content_type, fmt, size = fields
        if (kind not in ("FOLDER", "FILE") or not _DECIMAL.match(size)
                or (content_type and not _GUID.match(content_type)) or (fmt and not _GUID.match(fmt))):
            _malformed(number, line, "a field out of shape")
            continue
        entries.append(Entry(oid, kind == "FOLDER", name, shared.setdefault(parent, parent),
                             persistent, shared.setdefault(content_type, content_type),
                             shared.setdefault(fmt, fmt), int(size)))
    return entries
