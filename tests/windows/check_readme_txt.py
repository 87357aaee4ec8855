#!/usr/bin/env python3
"""Checks the README.txt of the Windows zip.

  check_readme_txt.py README.txt LICENSE [PROGRAM_HEADER...]

Every line must end in CR LF (Notepad of older Windows shows a bare LF as
nothing), with no bare CR or LF anywhere, and the licence must be there in
full, line for line. Each program header given (brelko/brelko.h) holds the
caption of that program's message boxes, which the README must quote as it
is, since it explains the caption's "(zlib ...)". The exit status is 1 when
anything is wrong.
"""

import re
import sys


def main():
    readme_path, licence_path = sys.argv[1:3]
    headers = sys.argv[3:]
    with open(readme_path, "rb") as readme:
        data = readme.read()
    with open(licence_path, "rb") as licence:
        licence_lines = licence.read().decode("utf-8").splitlines()

    problems = []
    lines = data.split(b"\r\n")
    if lines[-1] != b"":
        problems.append("the last line does not end in CR LF")
    for number, line in enumerate(lines, 1):
        if b"\n" in line or b"\r" in line:
            problems.append(f"line {number} has a bare LF or CR: {line[:60]!r}")
    text_lines = [line.decode("utf-8") for line in lines]
    missing = [line for line in licence_lines if line not in text_lines]
    if missing:
        problems.append(f"licence lines missing: {missing[:3]}")
    text = " ".join(line.strip() for line in text_lines)
    for header in headers:
        with open(header, encoding="utf-8") as source:
            found = re.search(r'ProgramCaption = "([^"]+)"', source.read())
        if not found:
            problems.append(f"{header}: no ProgramCaption")
        elif f'"{found.group(1)}"' not in text:
            problems.append(f"the caption {found.group(1)!r} is not quoted")

    for problem in problems:
        print(f"{readme_path}: {problem}", file=sys.stderr)
    if not problems:
        print(f"{readme_path}: {len(lines) - 1} lines, all ending in CR LF; the licence in full")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
