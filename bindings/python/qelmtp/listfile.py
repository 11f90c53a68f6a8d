"""Reading the library's list files into records.

A list file is UTF-8 with a byte-order mark, one entry per line, every line ended by CR LF, its
fields separated by TAB. The device list has no quoting: its text fields never hold TAB, CR or
LF (the library writes U+FFFD for them). The detail list of the children escapes every text
field (\\\\, \\t, \\r, \\n, a lone surrogate \\uDXXX), so every name and ID arrives whole. A line
counts only with exactly the fields its kind has, in their shapes; the others are reported as
MalformedEntryWarning and skipped.
"""
import re
import warnings
from dataclasses import dataclass
from datetime import datetime
from typing import Dict, Iterator, List, Optional, Tuple


class MalformedEntryWarning(UserWarning):
    """A list file line with the wrong field count or shape."""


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
    name; `size` is 0 when the device gives none (folders); `modified` and `created` are the
    device's dates, naive datetimes in the device's local time, None when it reports none."""
    __slots__ = ("id", "is_folder", "name", "parent_id", "persistent_id", "content_type", "format", "size",
                 "modified", "created")
    id: str
    is_folder: bool
    name: str
    parent_id: str
    persistent_id: str
    content_type: str
    format: str
    size: int
    modified: Optional[datetime]
    created: Optional[datetime]


_GUID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\Z")
_DECIMAL = re.compile(r"[0-9]+\Z")
_DATE = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\Z")
_ESCAPE = re.compile(r"\\(\\|t|r|n|uD[89A-F][0-9A-F]{2})")
_ESCAPED = re.compile(r"(?:[^\\]|\\[\\trn]|\\uD[89A-F][0-9A-F]{2})*")
_ESCAPES = {"\\": "\\", "t": "\t", "r": "\r", "n": "\n"}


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


def _unescaped(field: str) -> str:
    """A field of the detail list as the device gave it: \\\\, \\t, \\r, \\n and \\uDXXX undone;
    any other backslash is a malformed field (ValueError)."""
    if "\\" not in field:
        return field
    if not _ESCAPED.fullmatch(field):
        raise ValueError("an escape out of shape")
    return _ESCAPE.sub(lambda m: _ESCAPES.get(m.group(1)) or chr(int(m.group(1)[1:], 16)), field)


def _date(field: str) -> Optional[datetime]:
    """YYYY-MM-DDTHH:MM:SS as a naive datetime (the device's local time); empty: none."""
    if not field:
        return None
    if not _DATE.match(field):
        raise ValueError("a date out of shape")
    return datetime(int(field[0:4]), int(field[5:7]), int(field[8:10]),
                    int(field[11:13]), int(field[14:16]), int(field[17:19]))


def read_details(path: str) -> List[Entry]:
    """The detail list file of QelMtp_GetObjectDetails: ten fields, every text field escaped."""
    entries = []
    shared: Dict[str, str] = {}  # parent IDs, types and formats repeat on every line: keep one string of each
    for number, line in _lines(path):
        fields = line.split("\t")
        if len(fields) != 10:
            _malformed(number, line, "%d fields instead of 10" % len(fields))
            continue
        oid, kind, name, parent, persistent, content_type, fmt, size, modified, created = fields
        if (kind not in ("FOLDER", "FILE") or not _DECIMAL.match(size)
                or (content_type and not _GUID.match(content_type)) or (fmt and not _GUID.match(fmt))):
            _malformed(number, line, "a field out of shape")
            continue
        try:
            oid, name, parent, persistent = (_unescaped(f) for f in (oid, name, parent, persistent))
            dates = _date(modified), _date(created)
        except ValueError as e:
            _malformed(number, line, str(e))
            continue
        entries.append(Entry(oid, kind == "FOLDER", name, shared.setdefault(parent, parent), persistent,
                             shared.setdefault(content_type, content_type), shared.setdefault(fmt, fmt), int(size),
                             *dates))
    return entries
