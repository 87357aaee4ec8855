#!/usr/bin/env python3
"""Installs the build into a temporary prefix and runs the installed programs.

Checks that `cmake --install` lays out what users and the packages get
(both programs, their compressed man page under both names, the user's
part of the README with every file it links to and the list of installed
files, the licence as `copyright`, the changelog, a bash completion for
each program, and no address but the maintainer's), then converts a
generated movie with the installed brelko and back with the installed
unbrelko, and checks that the man page and the completion know every
option that --help lists. Everything happens in a temporary directory
that is removed afterwards; the build tree only gains CMake's
install_manifest.txt.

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

from swf_samples import fws, text_like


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
    # One page tells of both programs; unbrelko's name links to it.
    page = man_page(args, prefix, "brelko")
    check(page.startswith(b".TH BRELKO 1 "), "brelko.1.gz does not start with its .TH line")
    check(f'"Brelko {args.version}"'.encode() in page.splitlines()[0],
          f"brelko.1.gz does not name version {args.version} in its .TH line")
    check(b"\n.SH NAME\nbrelko, unbrelko \\- " in page,
          "brelko.1.gz does not name both programs in its NAME section")
    check(not re.search(rb"@[A-Z_]+@", page), "brelko.1.gz has a placeholder left in it")
    link = os.path.join(prefix, args.mandir, "man1", "unbrelko.1.gz")
    check(os.path.islink(link) and os.readlink(link) == "brelko.1.gz",
          "unbrelko.1.gz is not a link to brelko.1.gz")

    for name in ("brelko", "unbrelko"):
        program = os.path.join(prefix, args.bindir, name)
        check(os.path.isfile(program) and os.access(program, os.X_OK),
              f"{program} is not an installed program")
        completion = os.path.join(prefix, args.datadir, "bash-completion", "completions", name)
        check(os.path.isfile(completion), f"{completion} is not installed")
        check(read(completion) == read(os.path.join(SOURCE_ROOT, "packaging", "bash-completion")),
              f"{completion} differs from packaging/bash-completion")

    docdir = os.path.join(prefix, args.docdir)
    readme = os.path.join(docdir, "README.md")
    check(os.path.isfile(readme), f"{readme} is not installed")
    check_user_readme(read(readme).decode(),
                      read(os.path.join(SOURCE_ROOT, "README.md")).decode())
    check_listed_files(read(readme).decode(), prefix)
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

    check_addresses(args, {
        "brelko.1.gz": page.decode(),
        "README.md": read(readme).decode(),
        "copyright": copyright_text,
        "changelog.gz": changelog,
    })
    check_for_users({
        "brelko.1.gz": page.decode(),
        "README.md": read(readme).decode(),
        "changelog.gz": changelog,
    })


# The sections of the user's part of the README, which the installed
# README must have; none of the developers' part may follow them there.
USER_SECTIONS = ("## What they do", "## Usage", "## Messages", "## Behaviour notes",
                 "## Install and uninstall")
DEVELOPERS_HEADING = "# For developers"


def check_user_readme(installed, source):
    """The installed README is the user's part of the source tree's README:
    its lines are the source's, in order, its user sections are all there,
    and nothing of the developers' part is."""
    check(installed.splitlines()[0] == source.splitlines()[0],
          "the installed README.md does not start with the README's title")
    remaining = iter(source.splitlines())
    foreign = [line for line in installed.splitlines()
               if line.strip() and not any(line == candidate for candidate in remaining)]
    check(not foreign, f"the installed README.md has lines that the README lacks, or "
          f"in another order: {foreign[:3]}")
    lines = set(installed.splitlines())
    missing = [section for section in USER_SECTIONS if section not in lines]
    check(not missing, f"the installed README.md lacks the user's sections {missing}")
    developers = source.split("\n" + DEVELOPERS_HEADING + "\n", 1)
    check(len(developers) == 2, f"the README has no heading {DEVELOPERS_HEADING!r}")
    developer_headings = [line for line in developers[1].splitlines() if line.startswith("#")]
    leaked = [line for line in installed.splitlines()
              if line == DEVELOPERS_HEADING or line in developer_headings]
    check(not leaked, f"the installed README.md has developers' sections: {leaked}")
    check("scripts/test-all.sh" not in installed and "<!--" not in installed,
          "the installed README.md has the developers' commands or the README's markers")


# What the installed documents may not hold: they go with the native
# programs to their users, who neither build them nor run the Windows ones.
FOR_DEVELOPERS_OR_WINDOWS = (
    ("a build step", re.compile(r"\bcmake\b|apt-get install|\bmake install\b|install-deps|-dev\b", re.I)),
    ("a screenshot", re.compile(r"!\[|\.png\b", re.I)),
    ("a Windows program", re.compile(r"\.exe\b", re.I)),
    ("a file that is not installed", re.compile(r"`(LICENSE|NEWS)`|\bscripts/")),
)


def check_for_users(documents):
    """The installed README, changelog and man page tell users of the
    installed programs what they need: no build steps, no screenshots, no
    Windows programs, no files that are not installed."""
    for name, text in documents.items():
        for what, pattern in FOR_DEVELOPERS_OR_WINDOWS:
            found = pattern.search(text)
            check(not found, f"{name} holds {what}: {found.group(0)!r}" if found else "")


def check_listed_files(readme, prefix):
    """The README's table of the files that the .tar.gz puts under the
    prefix, which users remove by it, names every installed file and only
    installed ones. A cell reads "`dir/a`, `b`": b is in the folder of a."""
    table = re.search(r"(?m)^\| File \| What it is \|\n\|---\|---\|\n((?:\|.*\n)+)", readme)
    check(table, "the README has no table of installed files (| File | What it is |)")
    listed = []
    for row in re.findall(r"(?m)^\| ([^|]+) \|", table.group(1)):
        folder = ""
        for item in re.findall(r"`([^`]+)`", row):
            path = item if "/" in item else os.path.join(folder, item)
            folder = os.path.dirname(path.rstrip("/"))
            listed.append(path)
    check(listed, "the README lists no installed files")
    missing = [path for path in listed if not os.path.lexists(os.path.join(prefix, path))]
    check(not missing, f"the README lists files that are not installed: {missing}")
    unlisted = []
    for folder, _, files in os.walk(prefix):
        for name in files:
            path = os.path.relpath(os.path.join(folder, name), prefix)
            if not any(path == item or (item.endswith("/") and path.startswith(item))
                       for item in listed):
                unlisted.append(path)
    check(not unlisted, f"the README does not list the installed files {unlisted}")


def check_addresses(args, documents):
    """No installed document names a mail address or a web address but the
    maintainer's address (from the build's BRELKO_MAINTAINER) and the
    format of Debian's copyright file."""
    maintainer = cache_value(args.build_dir, "BRELKO_MAINTAINER")
    allowed = {re.search(r"<([^>]+)>", maintainer).group(1),
               "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"}
    for name, text in documents.items():
        found = set(re.findall(r"[\w.+-]+@[\w-]+(?:\.[\w-]+)+|\bhttps?://[^\s)>\]]+", text))
        check(found <= allowed,
              f"{name} names addresses that are not the maintainer's: {sorted(found - allowed)}")
    check(f" -- {maintainer}  " in documents["changelog.gz"],
          f"changelog.gz is not signed by the maintainer {maintainer!r}")


def cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            match = re.match(rf"{name}:[A-Z]+=(.*)$", line.rstrip("\n"))
            if match:
                return match.group(1)
    raise Failure(f"the build has no {name} in its CMakeCache.txt")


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
    check(result.returncode == 0 and result.stderr == built.stderr and
          result.stderr.startswith("brelko: ") and result.stderr.endswith(f": {path}\n"),
          f"installed brelko on a CWS file: status {result.returncode}, "
          f"stderr {result.stderr!r}, where the built one showed {built.stderr!r}")
    message = result.stderr[:-len(path) - 1].split(": ", 1)[1]
    page = man_page(args, prefix, "brelko")
    check(message.encode() in page,
          f"brelko.1 does not document the message the program shows: {message!r}")
    check(read(path) == compressed, "a movie compressed already was changed")

    result = run([unbrelko, path])
    check(result.returncode == 0 and result.stderr == "",
          f"installed unbrelko: status {result.returncode}, stderr {result.stderr!r}")
    check(read(path) == original, "unbrelko did not restore the movie byte for byte")

    built = run([built_program(args, "unbrelko")])
    result = run([unbrelko])
    check(result.returncode == 2 and result.stderr == built.stderr and result.stderr != "",
          f"installed unbrelko without arguments: status {result.returncode}, "
          f"stderr {result.stderr!r}, where the built one showed {built.stderr!r}")


def check_options_documented(args, prefix):
    """Every option that the installed program's --help lists is in the man
    page's OPTIONS and offered by the bash completion, which offers nothing
    else but "--"."""
    result = run([os.path.join(prefix, args.bindir, "brelko"), "--help"])
    check(result.returncode == 0, f"installed brelko --help: status {result.returncode}")
    # A short option and its long name, the long one perhaps with its value.
    options = re.findall(r"(?m)^ +(-\w), (--[\w-]+)(?:=[A-Z]+)? ", result.stdout)
    check(options, f"installed brelko --help lists no option: {result.stdout!r}")
    page = man_page(args, prefix, "brelko").decode().replace("\\-", "-")
    options_section = page.split("\n.SH OPTIONS\n", 1)[-1].split("\n.SH ", 1)[0]
    undocumented = [f"{short}, {long}" for short, long in options
                    if not re.search(rf'^\.BR {short} ", " {long}(=\\fI[A-Z]+\\fR)?$',
                                     options_section, re.M)]
    # Long options without a short form, alone or listed with their value.
    long_alone = re.findall(r"(?m)^ {6}(--[\w-]+) ", result.stdout)
    undocumented += [long for long in long_alone
                     if not re.search(rf"^\.B {long}$", options_section, re.M)]
    long_valued = re.findall(r"(?m)^ +(--[\w-]+)=[A-Z]+ ", result.stdout)
    undocumented += [long for long in long_valued
                     if not re.search(rf"^\.BI {long}= ", options_section, re.M)]
    long_only = long_alone + long_valued
    check(not undocumented, f"brelko.1 does not document the options {undocumented}")
    completion = read(os.path.join(SOURCE_ROOT, "packaging", "bash-completion")).decode()
    # The words offered after a dash; brelko's own options come in through
    # a variable that names them.
    words = " ".join(re.findall(r"compgen -W ['\"]([^'\"]*)['\"]", completion))
    for name, value in re.findall(r"(?m)== brelko \]\] && (\w+)='([^']*)'$", completion):
        words = words.replace(f"${name}", value)
    offered = {word for word in words.split() if word.startswith("-")}
    listed = {option for pair in options for option in pair} | set(long_only) | {"--"}
    check(offered == listed, f"the bash completion offers {sorted(offered)}, "
          f"where --help lists {sorted(listed)}")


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
            check_options_documented(args, prefix)
        except Failure as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            return 1
    print("installed into a temporary prefix; the installed programs converted a movie "
          "and back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
