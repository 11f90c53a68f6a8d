"""The detail list file read into Entry records: every escape undone, the dates, and the lines
that are out of shape skipped with a warning (never a wrong record)."""
import warnings
from datetime import datetime

import pytest

from qelmtp import MalformedEntryWarning
from qelmtp.listfile import read_details

TYPE = "{680ADF52-950A-4041-9B41-65E393648155}\t{30040000-AE6C-4804-98BA-C57B46965FE7}"


def line(oid="o1", name="n", parent="p", persistent="", size="5", modified="", created=""):
    return "\t".join([oid, "FILE", name, parent, persistent, TYPE, size, modified, created])


def read(tmp_path, *lines):
    path = tmp_path / "details.txt"
    path.write_bytes(b"\xef\xbb\xbf" + "".join(l + "\r\n" for l in lines).encode("utf-8"))
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        entries = read_details(str(path))
    return entries, [str(w.message) for w in seen if w.category is MalformedEntryWarning]


@pytest.mark.parametrize("written, read_as", [
    ("plain", "plain"), (r"tab\there", "tab\there"), (r"lf\ncr\r", "lf\ncr\r"), (r"back\\slash", "back\\slash"),
    (r"\\t is not a tab", "\\t is not a tab"), (r"lone \uD83D high", "lone \ud83d high"), (r"\uDC00", "\udc00"),
    ("Ünïcödé 名前 📷", "Ünïcödé 名前 📷"),
])
def test_text_fields_are_unescaped(tmp_path, written, read_as):
    entries, malformed = read(tmp_path, line(oid=written, name=written, parent=written, persistent=written))
    e = entries[0]
    assert (e.id, e.name, e.parent_id, e.persistent_id, malformed) == (read_as, read_as, read_as, read_as, [])


@pytest.mark.parametrize("modified, created, expected", [
    ("2024-03-31T02:30:00", "", (datetime(2024, 3, 31, 2, 30), None)),
    ("", "0100-01-01T00:00:00", (None, datetime(100, 1, 1))),
    ("9999-12-31T23:59:59", "2000-02-29T12:00:01", (datetime(9999, 12, 31, 23, 59, 59), datetime(2000, 2, 29, 12, 0, 1))),
    ("", "", (None, None)),
])
def test_dates(tmp_path, modified, created, expected):
    entries, malformed = read(tmp_path, line(modified=modified, created=created))
    assert ((entries[0].modified, entries[0].created), malformed) == (expected, [])


@pytest.mark.parametrize("bad, why", [
    (line(name=r"stray \x escape"), "an escape out of shape"),
    (line(name="trailing \\"), "an escape out of shape"),
    (line(name=r"\uD7FF is no surrogate"), "an escape out of shape"),
    (line(name=r"\ud83d lower-case"), "an escape out of shape"),
    (line(modified="2024-13-01T00:00:00"), "month must be in 1..12"),
    (line(created="2024-01-01 00:00:00"), "a date out of shape"),
    (line(size="-1"), "a field out of shape"),
    (line()[:-1], "9 fields instead of 10"),
    (line() + "\textra", "11 fields instead of 10"),
])
def test_lines_out_of_shape_are_skipped(tmp_path, bad, why):
    entries, malformed = read(tmp_path, line(oid="before"), bad, line(oid="after"))
    assert [e.id for e in entries] == ["before", "after"]
    assert len(malformed) == 1 and why in malformed[0]
