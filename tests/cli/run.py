#!/usr/bin/env python3
"""Checks the golden transcripts of what a user reads against the built programs.

usage: run.py --brelko PATH --unbrelko PATH [--project-version V]
              [--regenerate] [--jobs N] [CASE ...]

Each file in tests/cli/cases is one case: comment lines, an optional setup
script and one or more commands, each followed by the exact stdout, stderr
and exit status it gives:

    # Why the case is here.
    --- setup
    make-movie fws intro.swf
    $ brelko -v intro.swf
    --- stdout
    --- stderr
    brelko: intro.swf: 858 -> 174 bytes
    --- exit 0

A case runs in a temporary folder of its own, which is the commands' working
directory, so the paths they name are relative to it. The setup and every
command are run by bash, whose PATH starts with a folder that holds
`brelko` and `unbrelko` (the programs given), `make-movie` and `show-movie`
(movies.py). The commands run with no terminal (stdin is /dev/null, stdout
and stderr are pipes, no controlling terminal), LC_ALL=C, TZ=UTC and umask
022, so no progress line or wait notice can appear and messages are the C
locale's. In what the programs print, the lines of --version that name the
project's version and the zlib and liblzma linked read @VERSION@,
@ZLIB_VERSION@ and @LIBLZMA_VERSION@, so that the files stay the same when
the system's libraries change.

The check renders each case from its commands and what they print now, and
prints a unified diff wherever that differs from the file. --regenerate
writes the rendering into the file instead: write a new case's comments,
setup and commands alone, then regenerate it.
"""
import argparse
import concurrent.futures
import ctypes
import ctypes.util
import dataclasses
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
CASES = HERE / "cases"
SOURCE_ROOT = HERE.parent.parent
SCRIPTS = SOURCE_ROOT / "scripts"

SETUP_MARK = "--- setup"
COMMAND_PREFIX = "$ "
SECTION_PREFIX = "--- "
EXIT_PREFIX = "--- exit "
NO_NEWLINE_MARK = "--- no newline at end"
REGENERATED = ": regenerated\n"

# A command that runs longer than this is stuck (a case takes milliseconds).
COMMAND_TIMEOUT = 60

# Passed through from the caller, so that the sanitizer builds' settings
# reach their programs.
INHERITED_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


class CaseError(Exception):
    """A case file that cannot be read, or a run that cannot be shown."""


@dataclasses.dataclass
class Case:
    comments: list
    setup: list  # None without a setup section
    commands: list


def parse_case(text):
    """The comments, setup and commands of a case file; what the file says
    the commands print is not read: the check compares whole renderings."""
    lines = text.splitlines()
    index = 0
    comments = []
    while index < len(lines) and lines[index] != SETUP_MARK and \
            not lines[index].startswith(COMMAND_PREFIX):
        if lines[index] and not lines[index].startswith("#"):
            raise CaseError(f"line {index + 1}: neither a comment, '{SETUP_MARK}' nor a command")
        comments.append(lines[index])
        index += 1
    setup = None
    if index < len(lines) and lines[index] == SETUP_MARK:
        index += 1
        setup = []
        while index < len(lines) and not lines[index].startswith(COMMAND_PREFIX):
            setup.append(lines[index])
            index += 1
    commands = []
    while index < len(lines):
        line = lines[index]
        index += 1
        if not line:
            continue
        if not line.startswith(COMMAND_PREFIX):
            raise CaseError(f"line {index}: a command ('{COMMAND_PREFIX}...') expected")
        commands.append(line[len(COMMAND_PREFIX):])
        # The expected sections, if there are any yet, end with the exit
        # status.
        if index < len(lines) and lines[index].startswith(SECTION_PREFIX):
            while index < len(lines) and not lines[index].startswith(EXIT_PREFIX):
                index += 1
            if index == len(lines):
                raise CaseError(f"the sections of '{commands[-1]}' have no '{EXIT_PREFIX}N'")
            index += 1
    if not commands:
        raise CaseError("no command")
    return Case(strip_blank_end(comments), strip_blank_end(setup) if setup is not None else None,
                commands)


def strip_blank_end(lines):
    while lines and not lines[-1].strip():
        lines = lines[:-1]
    return lines


def library_version(name, function):
    """What `function` of the shared library `name` says: the library that
    the dynamic loader gives the programs too."""
    path = ctypes.util.find_library(name)
    if path is None:
        raise CaseError(f"lib{name} not found, so its version cannot be masked")
    version = getattr(ctypes.CDLL(path), function)
    version.restype = ctypes.c_char_p
    return version().decode()


class Runner:
    def __init__(self, project_version, tools):
        zlib_version = library_version("z", "zlibVersion")
        lzma_version = library_version("lzma", "lzma_version_string")
        # Whole lines only: anything else that names a version stays as
        # printed.
        self.masks = {
            f"brelko {project_version}": "brelko @VERSION@",
            f"unbrelko {project_version}": "unbrelko @VERSION@",
            f"zlib {zlib_version}": "zlib @ZLIB_VERSION@",
            f"liblzma {lzma_version}": "liblzma @LIBLZMA_VERSION@",
        }
        self.environment = {
            "PATH": f"{tools}:/usr/bin:/bin",
            "LC_ALL": "C",
            "TZ": "UTC",
            "PYTHONPATH": str(SCRIPTS),
            "PYTHONDONTWRITEBYTECODE": "1",
        }
        self.environment.update(
            {name: os.environ[name] for name in INHERITED_VARIABLES if name in os.environ})

    def run(self, script, folder, check):
        result = subprocess.run(
            ["bash", "--noprofile", "--norc", "-c", script], cwd=folder,
            env={**self.environment, "HOME": str(folder)}, stdin=subprocess.DEVNULL,
            capture_output=True, start_new_session=True, timeout=COMMAND_TIMEOUT, check=False)
        if check and result.returncode != 0:
            raise CaseError(f"the setup failed ({result.returncode}):\n"
                            + result.stderr.decode(errors="backslashreplace"))
        return result

    def shown(self, name, output, folder):
        try:
            text = output.decode("utf-8")
        except UnicodeDecodeError as error:
            raise CaseError(f"its {name} is no text ({error}): send a movie to a file") from None
        text = text.replace(str(folder), "@CASE_FOLDER@")
        lines = [self.masks.get(line, line) for line in text.split("\n")]
        for line in lines:
            if line.startswith(SECTION_PREFIX):
                raise CaseError(f"its {name} has a line that reads as a section: {line!r}")
        shown = "\n".join(lines)
        if shown and not shown.endswith("\n"):
            shown += "\n" + NO_NEWLINE_MARK + "\n"
        return shown

    def render(self, case):
        """The case file as the programs make it now."""
        folder = Path(tempfile.mkdtemp(prefix="brelko-cli-"))
        try:
            # Blocks apart by one blank line.
            blocks = []
            if case.comments:
                blocks.append("\n".join(case.comments) + "\n")
            if case.setup is not None:
                blocks.append(SETUP_MARK + "\n" + "".join(line + "\n" for line in case.setup))
                self.run("set -euo pipefail\n" + "\n".join(case.setup), folder, check=True)
            for command in case.commands:
                result = self.run(command, folder, check=False)
                blocks.append(COMMAND_PREFIX + command + "\n"
                              + "--- stdout\n" + self.shown("stdout", result.stdout, folder)
                              + "--- stderr\n" + self.shown("stderr", result.stderr, folder)
                              + f"{EXIT_PREFIX}{result.returncode}\n")
            return "\n".join(blocks)
        finally:
            remove_folder(folder)


def remove_folder(folder):
    # A case may leave folders that cannot be written or searched.
    for root, folders, _ in os.walk(folder):
        for name in folders:
            path = os.path.join(root, name)
            if not os.path.islink(path):
                os.chmod(path, 0o700)
    shutil.rmtree(folder)


def make_tools(folder, brelko, unbrelko):
    """The folder put first on the cases' PATH."""
    for name, program in (("brelko", brelko), ("unbrelko", unbrelko)):
        if not os.access(program, os.X_OK):
            raise CaseError(f"{program}: no program there")
        os.symlink(os.path.abspath(program), folder / name)
    for name, command in (("make-movie", "make"), ("show-movie", "show")):
        wrapper = folder / name
        wrapper.write_text(f'#!/bin/sh\nexec "{sys.executable}" "{HERE / "movies.py"}" '
                           f'{command} "$@"\n')
        wrapper.chmod(0o755)


def project_version_from_cmake():
    text = (SOURCE_ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text)
    if found is None:
        raise CaseError("no project version in CMakeLists.txt")
    return found.group(1)


def check_case(runner, path, regenerate):
    """None when the case holds, else what to print about it."""
    try:
        expected = path.read_text()
        actual = runner.render(parse_case(expected))
    except (CaseError, OSError, subprocess.TimeoutExpired) as error:
        return f"{path.name}: {error}\n"
    if actual == expected:
        return None
    if regenerate:
        path.write_text(actual)
        return f"{path.name}{REGENERATED}"
    return "".join(difflib.unified_diff(
        expected.splitlines(keepends=True), actual.splitlines(keepends=True),
        fromfile=f"tests/cli/cases/{path.name}", tofile=f"{path.name}, as the programs run now"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--brelko", required=True)
    parser.add_argument("--unbrelko", required=True)
    parser.add_argument("--project-version", help="the default is CMakeLists.txt's")
    parser.add_argument("--regenerate", action="store_true",
                        help="write what the programs print into the case files")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("cases", nargs="*", help="case names or files; all without one")
    args = parser.parse_args()

    os.umask(0o022)
    paths = sorted(CASES.glob("*.case")) if not args.cases else \
        [Path(case) if case.endswith(".case") else CASES / f"{case}.case" for case in args.cases]
    with tempfile.TemporaryDirectory(prefix="brelko-cli-tools-") as tools:
        tools = Path(tools)
        try:
            make_tools(tools, args.brelko, args.unbrelko)
            runner = Runner(args.project_version or project_version_from_cmake(), tools)
        except CaseError as error:
            print(f"run.py: {error}", file=sys.stderr)
            return 2
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            reports = list(pool.map(lambda path: check_case(runner, path, args.regenerate), paths))
    failed = [report for report in reports if report is not None]
    for report in failed:
        sys.stdout.write(report)
    if args.regenerate:
        rewritten = sum(report.endswith(REGENERATED) for report in failed)
        print(f"{rewritten} of {len(paths)} case files rewritten")
        return 0 if rewritten == len(failed) else 1
    if failed:
        print(f"{len(failed)} of {len(paths)} cases do not hold, see above; to take what the"
              " programs print now: cmake --build --preset native --target cli-golden-update")
        return 1
    print(f"all {len(paths)} cases as their files say")
    return 0


if __name__ == "__main__":
    sys.exit(main())
