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
import random
import subprocess
import sys
import tempfile
import zlib

BRELKO_CAPTION = "Tarnwick Brelko 1.0 (zlib 1.1.4)"
UNBRELKO_CAPTION = "Tarnwick Unbrelko 1.0 (zlib 1.1.4)"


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


def movie(body, version=10):
    return b"FWS" + bytes([version]) + (8 + len(body)).to_bytes(4, "little") + body


def sample_body():
    # Something deflate has work on: repeated text mixed with noise.
    rng = random.Random(2026)
    parts = []
    for index in range(400):
        parts.append(b"DefineShape frame %d; " % index * 3)
        parts.append(rng.randbytes(rng.randint(0, 40)))
    return b"".join(parts)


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
    body = sample_body()
    original = movie(body)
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

    # The message the program shows is the one its man page documents.
    result = run([brelko, path])
    expected = f"{BRELKO_CAPTION}: Uncompressed SWF sign not found: {path}\n"
    check(result.returncode == 1 and result.stderr == expected,
          f"installed brelko on a CWS file: status {result.returncode}, "
          f"stderr {result.stderr!r}")
    page = read(os.path.join(prefix, args.mandir, "man1", "brelko.1"))
    check(b"Uncompressed SWF sign not found: " in page,
          "brelko.1 does not document the message the program shows")
    check(read(path) == compressed, "a refused file was changed")

    result = run([unbrelko, path])
    check(result.returncode == 0 and result.stderr == "",
          f"installed unbrelko: status {result.returncode}, stderr {result.stderr!r}")
    check(read(path) == original, "unbrelko did not restore the movie byte for byte")

    result = run([unbrelko])
    check(result.returncode == 2 and result.stderr.startswith(UNBRELKO_CAPTION + ": "),
          f"installed unbrelko without arguments: status {result.returncode}, "
          f"stderr {result.stderr!r}")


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
