#!/usr/bin/env python3
"""Checks a built Windows program from its PE file alone.

  check_pe.py PROGRAM.exe --description TEXT [--version 1.0.0.0]
              [--licence LICENSE]

It must be a 64-bit GUI-subsystem program that imports from no DLL beyond
the system's own (so it runs on a clean Windows and loads nothing else),
with no delay-loaded imports, and carry a version record with the given
version and description (and, given the licence file, a LegalCopyright
that names its copyright line and its title), an icon and an application
manifest that asks to run asInvoker and declares the UTF-8 active code
page. Prints what
it found; the exit status is 1 when anything is wrong.
"""

import argparse
import re
import struct
import sys
from xml.etree import ElementTree

ALLOWED_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll"}
ALLOWED_DLL_PATTERN = re.compile(r"api-ms-win-crt-[a-z0-9-]+\.dll")

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS_MAGIC = 0x20B
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
DIRECTORY_IMPORT, DIRECTORY_RESOURCE, DIRECTORY_DELAY_IMPORT = 1, 2, 13
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
WINDOWS_SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe : pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic != PE32_PLUS_MAGIC:
            raise ValueError("not a PE32+ (64-bit) image")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directory_count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [
            struct.unpack_from("<II", data, optional + 112 + 8 * index) for index in range(directory_count)
        ]
        self.sections = []
        table = optional + optional_size
        for index in range(sections):
            name, virtual_size, address, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * index)
            self.sections.append((name.rstrip(b"\0"), address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for _, address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise ValueError(f"address {rva:#x} lies in no section")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start : self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        rva, size = self.directory(DIRECTORY_IMPORT)
        names = []
        if size == 0:
            return names
        entry = self.offset(rva)
        while True:
            lookup, _, _, name_rva, thunks = struct.unpack_from("<IIIII", self.data, entry)
            if (lookup, name_rva, thunks) == (0, 0, 0):
                return names
            names.append(self.c_string(name_rva))
            entry += 20

    def resources(self):
        """{type id: [(name id, bytes), ...]} for the resources with numeric
        types; named entries are listed under their name string."""
        rva, size = self.directory(DIRECTORY_RESOURCE)
        if size == 0:
            return {}
        base = self.offset(rva)

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, base + directory + 12)
            for index in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, base + directory + 16 + 8 * index)
                yield key, target

        found = {}
        for type_id, type_target in entries(0):
            for name_id, name_target in entries(type_target & 0x7FFFFFFF):
                for _, language_target in entries(name_target & 0x7FFFFFFF):
                    data_rva, data_size, _, _ = struct.unpack_from("<IIII", self.data, base + language_target)
                    start = self.offset(data_rva)
                    found.setdefault(type_id, []).append((name_id, self.data[start : start + data_size]))
        return found


def version_blocks(data, start=0, end=None):
    """Yields (key, value bytes, children start, block end) for the blocks
    of a version resource between `start` and `end`."""
    end = len(data) if end is None else end
    position = start
    while position + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, position)
        if length == 0:
            return
        key_start = position + 6
        key_end = key_start
        while data[key_end : key_end + 2] != b"\0\0":
            key_end += 2
        key = data[key_start:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if value_type == 1 else value_length
        children = (value_start + value_size + 3) & ~3
        yield key, data[value_start : value_start + value_size], children, position + length
        position = (position + length + 3) & ~3


def read_version(data):
    """The fixed file version (as "a.b.c.d") and the string table."""
    (key, value, children, end), = list(version_blocks(data))[:1]
    if key != "VS_VERSION_INFO":
        raise ValueError("the version resource does not start with VS_VERSION_INFO")
    signature, _, file_ms, file_ls = struct.unpack_from("<IIII", value)
    if signature != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO")
    version = f"{file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}.{file_ls & 0xFFFF}"
    strings = {}
    for block_key, _, block_children, block_end in version_blocks(data, children, end):
        if block_key != "StringFileInfo":
            continue
        for _, _, table_children, table_end in version_blocks(data, block_children, block_end):
            for name, text, _, _ in version_blocks(data, table_children, table_end):
                strings[name] = text.decode("utf-16-le").rstrip("\0")
    return version, strings


def manifest_problems(manifest):
    """What the application manifest lacks: to run asInvoker, and the UTF-8
    active code page, so that names outside the system's ANSI code page
    reach the programs' ANSI calls as the user wrote them."""
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        return [f"the manifest is no well-formed XML: {error}"]
    problems = []
    levels = [element.get("level") for element in root.iter(f"{{{ASM_V3}}}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append(f"the manifest asks for execution levels {levels}, not asInvoker alone")
    settings = list(root.iter(f"{{{ASM_V3}}}windowsSettings"))
    code_pages = [
        (element.text or "").strip()
        for block in settings
        for element in block.findall(f"{{{WINDOWS_SETTINGS_2019}}}activeCodePage")
    ]
    print(f"active code page: {code_pages}")
    if code_pages != ["UTF-8"]:
        problems.append(
            f"the manifest's windowsSettings declare the active code pages {code_pages}, not UTF-8 alone"
        )
    return problems


def check(path, description, expected_version, licence=None):
    problems = []
    with open(path, "rb") as program:
        pe = PeFile(program.read())

    if pe.machine != IMAGE_FILE_MACHINE_AMD64:
        problems.append(f"machine {pe.machine:#x}, not x86-64")
    if pe.subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI:
        problems.append(f"subsystem {pe.subsystem}, not the Windows GUI (2)")

    dlls = pe.imported_dlls()
    print(f"imports: {', '.join(dlls)}")
    for dll in dlls:
        if dll.lower() not in ALLOWED_DLLS and not ALLOWED_DLL_PATTERN.fullmatch(dll.lower()):
            problems.append(f"imports {dll}, which a clean Windows may not have")
    if pe.directory(DIRECTORY_DELAY_IMPORT)[1] != 0:
        problems.append("has delay-loaded imports")

    resources = pe.resources()
    versions = resources.get(RT_VERSION, [])
    if len(versions) != 1:
        problems.append(f"{len(versions)} version resources, not one")
    else:
        version, strings = read_version(versions[0][1])
        print(f"version: {version}; strings: {strings}")
        if version != expected_version:
            problems.append(f"file version {version}, not {expected_version}")
        for name, expected in (("FileDescription", description), ("FileVersion", expected_version)):
            if strings.get(name) != expected:
                problems.append(f"{name} is {strings.get(name)!r}, not {expected!r}")
        if licence:
            with open(licence, encoding="utf-8") as text:
                lines = [line.strip() for line in text]
            title = lines[0]
            holder = next(line for line in lines if line.startswith("Copyright "))
            legal = strings.get("LegalCopyright", "")
            if holder not in legal or title not in legal:
                problems.append(f"LegalCopyright is {legal!r}; LICENSE says {holder!r}, {title!r}")

    groups = resources.get(RT_GROUP_ICON, [])
    icons = resources.get(RT_ICON, [])
    print(f"icon groups: {len(groups)}, icon images: {len(icons)}")
    if not groups or not icons:
        problems.append("no icon")
    elif struct.unpack_from("<HHH", groups[0][1])[2] != len(icons):
        problems.append("the icon group does not list every icon image")

    manifests = resources.get(RT_MANIFEST, [])
    if [name for name, _ in manifests] != [1]:
        problems.append("no application manifest with resource id 1")
    else:
        problems += manifest_problems(manifests[0][1])

    for problem in problems:
        print(f"{path}: {problem}", file=sys.stderr)
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--description", required=True)
    parser.add_argument("--version", default="1.0.0.0")
    parser.add_argument("--licence")
    arguments = parser.parse_args()
    sys.exit(0 if check(arguments.program, arguments.description, arguments.version,
                        arguments.licence) else 1)


if __name__ == "__main__":
    main()
