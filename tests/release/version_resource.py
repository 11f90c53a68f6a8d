#!/usr/bin/env python3
"""Reads a module's version resource from `llvm-readobj --coff-resources` (standard input) and
checks it against the project's version: the fixed file and product versions, FileVersion,
ProductVersion, ProductName "QelMtpLib", a FileDescription and the LegalCopyright.
Usage: llvm-readobj --coff-resources MODULE | version_resource.py VERSION MODULE-NAME"""
import re
import struct
import sys


def resource_bytes(text):
    """The bytes of the VERSIONINFO entry's data dump."""
    in_version = in_data = False
    data = bytearray()
    for line in text.splitlines():
        if re.match(r"\s*Type: VERSIONINFO \(ID 16\)", line):
            in_version = True
        elif in_version and line.strip() == "Data (":
            in_data = True
        elif in_data:
            if line.strip() == ")":
                return bytes(data)
            m = re.match(r"\s*[0-9A-Fa-f]+: ((?:[0-9A-Fa-f]{2,8} ?)+)", line)
            if m:
                data += bytes.fromhex(m.group(1).replace(" ", ""))
    return None


def parse_block(data, offset):
    """One VS_VERSIONINFO-style block: (key, value bytes, text flag, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    pos = offset + 6
    key_end = pos
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[pos:pos + size]
    pos = (pos + size + 3) & ~3
    children = []
    while pos + 6 <= end:
        child = parse_block(data, pos)
        if child[4] <= pos:
            break
        children.append(child)
        pos = (child[4] + 3) & ~3
    return key, value, kind == 1, children, end


def main():
    version, module = sys.argv[1], sys.argv[2]
    data = resource_bytes(sys.stdin.read())
    if data is None:
        print(f"{module}: no version resource")
        return 1
    key, fixed, _, children, _ = parse_block(data, 0)
    failures = []
    if key != "VS_VERSION_INFO":
        failures.append(f"root key {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed, 0)
    numbers = [int(n) for n in version.split(".")] + [0]
    wanted_ms, wanted_ls = (numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3]
    if signature != 0xFEEF04BD:
        failures.append(f"fixed file info signature {signature:#x}")
    if (file_ms, file_ls) != (wanted_ms, wanted_ls) or (product_ms, product_ls) != (wanted_ms, wanted_ls):
        failures.append(f"fixed versions {file_ms:#x}.{file_ls:#x} / {product_ms:#x}.{product_ls:#x}")
    strings = {}
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                for entry in table[3]:
                    strings[entry[0]] = entry[1].decode("utf-16-le").split("\0")[0]
    wanted = {"FileVersion": version, "ProductVersion": version, "ProductName": "QelMtpLib"}
    for name, value in wanted.items():
        if strings.get(name) != value:
            failures.append(f"{name} {strings.get(name)!r}, wanted {value!r}")
    if not strings.get("FileDescription"):
        failures.append("no FileDescription")
    if "The QelMtpLib developers" not in strings.get("LegalCopyright", ""):
        failures.append(f"LegalCopyright {strings.get('LegalCopyright')!r}")
    for name in sorted(strings):
        print(f"{module}: {name} = {strings[name]}")
    for failure in failures:
        print(f"{module}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
