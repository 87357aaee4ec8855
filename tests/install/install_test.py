#!/usr/bin/env python3
"""Installs the build into a temporary prefix and runs the installed programs.

Checks that `cmake --install` lays out what users and the packages get
(both programs, a compressed man page for each, the README with every file
it links to, the licence as `copyright`, the changelog, a bash completion
for each program), then converts a generated movie with the installed
brelko and back with the installed unbrelko. Everything happens in a temporary directory that is removed
afterwards; the build tree only gains CMake's install_manifest.txt.

usage: install_test.py --cmake CMAKE --build-dir DIR [--config CONFIG]
                       --bindir BIN --mandir MAN --datadir DATA --docdir DOC
                       --version VERSION
(BIN, MAN, DATA and DOC relative to the prefix, as GNUInstallDirs gives them)
"""
import argparse
import gzip
import os
import random
import re
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from swf_samples import fws, text_like  # noqa: E402


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def run(command):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=120)


def built_program(args, name):
    return os.path.join(args.build_dir, name, name)


def install(args, prefix):
    command = [args.cmake, "--install", args.build_dir, "--prefix", prefix]
    if args.config:
        command += ["--config", args.config]
    result = run(command)
    check(result.returncode == 0,
          f"cmake --install failed ({result.returncode}):\n{result.stdout}{result.stderr}")


SOURCE_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def gunzip(path):
    data = read(path)
    # gzip -n: no file name and no time in the header, so that the packages
    # rebuild bit for bit.
    check(data[:2] == b"\x1f\x8b", f"{path} is not gzip-compressed")
    check(data[3] & 0x08 == 0, f"{path} names its source file in the gzip header")
    check(data[4:8] == b"\0\0\0\0", f"{path} has a time in its gzip header")
    return gzip.decompress(data)


def man_page(args, prefix, name):
    return gunzip(os.path.join(prefix, args.mandir, "man1", name + ".1.gz"))


def check_layout(args, prefix):
    for name in ("brelko", "unbrelko"):
        program = os.path.join(prefix, args.bindir, name)
        check(os.path.isfile(program) and os.access(program, os.X_OK),
              f"{program} is not an installed program")
        page = man_page(args, prefix, name)
        heading = f'.TH {name.upper()} 1 '.encode()
        check(page.startswith(heading), f"{name}.1.gz does not start with its .TH line")
        check(f'"Brelko {args.version}"'.encode() in page.splitlines()[0],
              f"{name}.1.gz does not name version {args.version} in its .TH line")
        check(not re.search(rb"@[A-Z_]+@", page), f"{name}.1.gz has a placeholder left in it")
        completion = os.path.join(prefix, args.datadir, "bash-completion", "completions", name)
        check(os.path.isfile(completion), f"{completion} is not installed")
        check(read(completion) == read(os.path.join(SOURCE_ROOT, "packaging", "bash-completion")),
              f"{completion} differs from packaging/bash-completion")

    docdir = os.path.join(prefix, args.docdir)
    readme = os.path.join(docdir, "README.md")
    check(os.path.isfile(readme), f"{readme} is not installed")
    check(read(readme) == read(os.path.join(SOURCE_ROOT, "README.md")),
          f"{readme} differs from the source tree's README.md")
    check_links(readme)

    # The licence travels as Debian's copyright file: the copyright line and
    # every line of the licence's text.
    copyright_path = os.path.join(docdir, "copyright")
    check(os.path.isfile(copyright_path), f"{copyright_path} is not installed")
    copyright_text = read(copyright_path).decode()
    licence = read(os.path.join(SOURCE_ROOT, "LICENSE")).decode().splitlines()
    holder = next(line for line in licence if line.startswith("Copyright "))
    check("Copyright: " + holder.split(") ", 1)[1] in copyright_text,
          f"copyright does not carry the line {holder!r}")
    text_lines = licence[licence.index(holder) + 1:]
    check(all(" " + line.strip() in copyright_text for line in text_lines if line.strip()),
          "copyright does not carry the whole licence text")

    changelog = gunzip(os.path.join(docdir, "changelog.gz")).decode()
    check(changelog.startswith(f"brelko ({args.version}) "),
          f"changelog.gz does not start with the entry of {args.version}")


def check_links(readme):
    """Every relative link and picture of the installed README must be
    installed next to it."""
    text = read(readme).decode()
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)", text):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
            continue
        path = os.path.join(os.path.dirname(readme), target.split("#")[0])
        if not os.path.exists(path):
            broken.append(target)
    check(not broken, f"README.md links to files that are not installed: {broken}")


def check_programs(args, prefix, work):
    brelko = os.path.join(prefix, args.bindir, "brelko")
    unbrelko = os.path.join(prefix, args.bindir, "unbrelko")
    body = text_like(30000, 2026)
    original = fws(body)
    path = os.path.join(work, "movie.swf")
    with open(path, "wb") as output:
        output.write(original)

    result = run([brelko, path])
    check(result.returncode == 0 and result.stderr == "" and result.stdout == "",
          f"installed brelko: status {result.returncode}, stderr {result.stderr!r}")
    compressed = read(path)
    check(compressed[:8] == b"C" + original[1:8], "brelko did not write a CWS header")
    check(zlib.decompress(compressed[8:]) == body, "brelko's stream does not inflate to the body")
    check(len(compressed) < len(original), "brelko did not make the movie smaller")

    # The installed program shows the message that the built one shows (the
    # end-to-end tests pin its text), and its man page documents it.
    built = run([built_program(args, "brelko"), path])
    result = run([brelko, path])
    check(result.returncode == 1 and result.stderr == built.stderr and
          result.stderr.endswith(f": {path}\n"),
          f"installed brelko on a CWS file: status {result.returncode}, "
          f"stderr {result.stderr!r}, where the built one showed {built.stderr!r}")
    message = result.stderr[:-len(path) - 1].split(": ", 1)[1]
    page = man_page(args, prefix, "brelko")
    check(message.encode() in page,
          f"brelko.1 does not document the message the program shows: {message!r}")
    check(read(path) == compressed, "a refused file was changed")

    result = run([unbrelko, path])
    check(result.returncode == 0 and result.stderr == "",
          f"installed unbrelko: status {result.returncode}, stderr {result.stderr!r}")
    check(read(path) == original, "unbrelko did not restore the movie byte for byte")

    built = run([built_program(args, "unbrelko")])
    result = run([unbrelko])
    check(result.returncode == 2 and result.stderr == built.stderr and result.stderr != "",
          f"installed unbrelko without arguments: status {result.returncode}, "
          f"stderr {result.stderr!r}, where the built one showed {built.stderr!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--config", default="")
    parser.add_argument("--bindir", required=True)
    parser.add_argument("--mandir", required=True)
    parser.add_argument("--datadir", required=True)
    parser.add_argument("--docdir", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="brelko-install-") as temp:
        prefix = os.path.join(temp, "prefix")
        work = os.path.join(temp, "work")
        os.mkdir(work)
        try:
            install(args, prefix)
            check_layout(args, prefix)
            check_programs(args, prefix, work)
        except Failure as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
    print("installed into a temporary prefix; the installed programs converted a movie "
          "and back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
