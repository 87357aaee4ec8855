#!/usr/bin/env python3
"""Installs the build into a temporary prefix and runs the installed programs.

Checks that `cmake --install` lays out what users and the packages get
(both programs, a man page for each, README and licence), then converts a
generated movie with the installed brelko and back with the installed
unbrelko. Everything happens in a temporary directory that is removed
afterwards; the build tree only gains CMake's install_manifest.txt.

usage: install_test.py --cmake CMAKE --build-dir DIR [--config CONFIG]
                       --bindir BIN --mandir MAN --docdir DOC
(BIN, MAN and DOC relative to the prefix, as GNUInstallDirs gives them)
"""
import argparse
import os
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


def check_layout(args, prefix):
    for name in ("brelko", "unbrelko"):
        program = os.path.join(prefix, args.bindir, name)
        check(os.path.isfile(program) and os.access(program, os.X_OK),
              f"{program} is not an installed program")
        page = os.path.join(prefix, args.mandir, "man1", name + ".1")
        check(os.path.isfile(page), f"{page} is not installed")
        check(read(page).startswith(b".TH " + name.upper().encode() + b" 1 "),
              f"{page} does not start with its .TH line")
    for name in ("README.md", "LICENSE"):
        path = os.path.join(prefix, args.docdir, name)
        check(os.path.isfile(path), f"{path} is not installed")
        here = os.path.join(os.path.dirname(__file__), "..", "..", name)
        check(read(path) == read(here), f"{path} differs from the source tree's {name}")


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
    page = read(os.path.join(prefix, args.mandir, "man1", "brelko.1"))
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
    parser.add_argument("--docdir", required=True)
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
