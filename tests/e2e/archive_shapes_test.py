#!/usr/bin/env python3
"""The native programs on the shapes of movies that archives hold.

usage: archive_shapes_test.py --brelko PATH --unbrelko PATH

tests/support/make_archive_shapes.py writes the files into a temporary
folder, with the verdict that our own tag walk (swf_tag_walk.py) gives each
of them. Against that manifest, and never against the programs' own code:

- `brelko -t` and `unbrelko -t` give each file its verdict: nothing for a
  whole movie, one line that names the damage, `Decompression error` for
  data that will not decode, the signature message for a file that is no
  movie;
- `-v` tells each anomaly the walk found, after the sizes line;
- every movie that decodes comes back from unbrelko, brelko, unbrelko (and
  from `brelko --format=lzma` and back, from version 13 on) as the same FWS
  byte for byte: the header, the decoded body and the bytes that followed
  the compressed data; brelko leaves versions below 6 (below 13 for LZMA)
  as they are, with its notice;
- the bulk runs over the whole tree end as the manifest implies.

Exits 1 with one line per difference found.
"""
import argparse
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SUPPORT = Path(__file__).resolve().parent.parent / "support"
sys.path.insert(0, str(SUPPORT))

import swf_tag_walk  # noqa: E402

DAMAGE_WORDS = {
    "CutShort": "Movie cut short",
    "TagBodyCut": "Tag runs past the end of the movie",
    "FrameHeaderCut": "Frame header cut short",
    "TagHeaderCut": "Tag header runs past the end of the movie",
}
SIGNATURE_MESSAGES = {
    "brelko": "Uncompressed SWF sign not found: ",
    "unbrelko": "Compressed SWF sign not found: ",
}
OLDEST_COMPRESSED, OLDEST_LZMA = 6, 13

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Programs:
    def __init__(self, brelko, unbrelko):
        self.paths = {"brelko": str(Path(brelko).resolve()), "unbrelko": str(Path(unbrelko).resolve())}

    def run(self, program, arguments, directory):
        """(exit status, stderr lines) of `program` run in `directory`; its
        stdout must stay empty."""
        done = subprocess.run([self.paths[program], *arguments], cwd=directory,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                              env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"})
        check(not done.stdout, f"{program} {arguments}: wrote to stdout: {done.stdout[:80]!r}")
        return done.returncode, done.stderr.decode("utf-8", "replace").splitlines()


def make_shapes(directory):
    subprocess.run([sys.executable, str(SUPPORT / "make_archive_shapes.py"), str(directory)],
                   check=True)
    entries = json.loads((directory / "manifest.json").read_text())
    for name in ("manifest.json", "manifest.tsv"):
        (directory / name).unlink()
    return entries


def is_movie(entry):
    return entry["verdict"] not in ("no movie", "not decoded")


def expected_fws(data):
    """The FWS that unbrelko is to make of a movie: the header with its
    version and length field, the body as the walk decodes it, and the
    bytes that followed the compressed data."""
    if data[:3] == b"FWS":
        return data
    body, trailing = swf_tag_walk.decode(data[:3], data[8:], int.from_bytes(data[4:8], "little"))
    return b"FWS" + data[3:8] + body + (data[len(data) - trailing:] if trailing else b"")


def test_line(program, entry):
    """The one line `program -t` is to print for the file, or None."""
    path = entry["file"]
    if entry["verdict"] == "no movie":
        return f"{program}: {SIGNATURE_MESSAGES[program]}{path}"
    if entry["verdict"] == "not decoded":
        return f"{program}: Decompression error: {path}"
    if entry["verdict"] == "damaged":
        return f"{program}: {DAMAGE_WORDS[entry['reason']]}: {path}"
    return None


def notes(walked):
    """The notes -v is to add for a movie the walk read as `walked`."""
    found = []
    if walked["verdict"] == "damaged":
        found.append(DAMAGE_WORDS[walked["reason"]])
    if walked["no_end_tag"]:
        found.append("no End tag")
    if walked["length_field_differs"]:
        found.append("the length field differs from the movie's size")
    if walked["bytes_after_end_tag"]:
        found.append(f"{walked['bytes_after_end_tag']} bytes after the End tag")
    if walked.get("trailing_after_data"):
        found.append(f"{walked['trailing_after_data']} bytes after the compressed data, kept")
    return found


def check_tests(programs, directory, entries):
    for entry in entries:
        for program in ("brelko", "unbrelko"):
            status, lines = programs.run(program, ["-t", entry["file"]], directory)
            line = test_line(program, entry)
            check((status, lines) == (1 if line else 0, [line] if line else []),
                  f"{program} -t {entry['file']} ({entry['shape']}): exit {status}, {lines}; "
                  f"wanted exit {1 if line else 0}, {[line] if line else []}")


def check_verbose_notes(programs, directory, entries):
    """-v on each movie that a program converts: the sizes line, then one
    note for each anomaly that the walk finds in the movie it reads."""
    for entry in entries:
        data = (directory / entry["file"]).read_bytes()
        if not is_movie(entry) or (data[:3] == b"FWS" and entry["version"] < OLDEST_COMPRESSED):
            continue
        program = "brelko" if data[:3] == b"FWS" else "unbrelko"
        copy = directory / "verbose" / entry["file"]
        copy.parent.mkdir(exist_ok=True)
        copy.write_bytes(data)
        status, lines = programs.run(program, ["-v", entry["file"]], copy.parent)
        size_after = copy.stat().st_size
        path = entry["file"]
        compressed, uncompressed = ((size_after, len(data)) if program == "brelko"
                                    else (len(data), size_after))
        ratio = 100.0 * (1.0 - compressed / uncompressed)
        wanted = [f"{program}: {path}: {len(data)} -> {size_after} bytes, ratio {ratio:.1f}%"]
        wanted += [f"{program}: {path}: {note}" for note in notes(entry)]
        check((status, lines) == (0, wanted),
              f"{program} -v {path} ({entry['shape']}): exit {status}, {lines}; wanted {wanted}")
    shutil.rmtree(directory / "verbose")


def convert_all(programs, program, options, directory, names):
    status, lines = programs.run(program, ["-q", *options, "--", *names], directory)
    check((status, lines) == (0, []), f"{program} -q {options} on every movie: exit {status}, "
          f"{lines[:5]}")


def check_round_trips(programs, directory, entries):
    """unbrelko, brelko, unbrelko, then brelko --format=lzma and unbrelko,
    each over every movie at once, each file checked after each step."""
    work = directory / "round-trip"
    work.mkdir()
    movies = {}
    for entry in entries:
        if is_movie(entry):
            movies[entry["file"]] = (directory / entry["file"]).read_bytes()
    # The FWS with a wrong length field again from version 13 on, for the
    # LZMA round trip (the walk does not read the version).
    for name, data in list(movies.items()):
        if name.startswith("length-") and data[:3] == b"FWS":
            movies[name.replace("-v10", "-v13")] = data[:3] + bytes([OLDEST_LZMA]) + data[4:]
    fws = {name: expected_fws(data) for name, data in movies.items()}
    for name, data in movies.items():
        (work / name).write_bytes(data)
    names = sorted(movies)

    def expect_fws(step):
        for name in names:
            got = (work / name).read_bytes()
            check(got == fws[name], f"{step}: {name}: {len(got)} bytes, not the FWS of "
                  f"{len(fws[name])} bytes (header + decoded body + trailer)")

    def expect_compressed(step, signature, oldest):
        for name in names:
            got, plain = (work / name).read_bytes(), fws[name]
            if plain[3] < oldest:
                check(got == plain, f"{step}: {name}: version {plain[3]} not left as it is")
                continue
            body = None
            if got[:8] == signature + plain[3:8]:
                decoded = swf_tag_walk.decode(signature, got[8:],
                                              int.from_bytes(got[4:8], "little"))
                body = decoded if decoded and decoded[1] == 0 else None
            check(body is not None and body[0] == plain[8:],
                  f"{step}: {name}: not a {signature.decode()} of everything after the header")

    convert_all(programs, "unbrelko", [], work, names)
    expect_fws("unbrelko")
    convert_all(programs, "brelko", [], work, names)
    expect_compressed("brelko", b"CWS", OLDEST_COMPRESSED)
    convert_all(programs, "unbrelko", [], work, names)
    expect_fws("unbrelko after brelko")
    convert_all(programs, "brelko", ["--format=lzma"], work, names)
    expect_compressed("brelko --format=lzma", b"ZWS", OLDEST_LZMA)
    for name in names:
        # The LZMA data end with an end marker: a wrong length field does
        # not keep them from decoding.
        if fws[name][3] >= OLDEST_LZMA and fws[name][4:8] != (len(fws[name]).to_bytes(4, "little")):
            status, lines = programs.run("unbrelko", ["-t", name], work)
            check((status, lines) == (0, []), f"unbrelko -t {name} after brelko --format=lzma: "
                  f"exit {status}, {lines}")
    convert_all(programs, "unbrelko", [], work, names)
    expect_fws("unbrelko after brelko --format=lzma")
    shutil.rmtree(work)


def check_old_version_notices(programs, directory, entries):
    """brelko leaves an FWS below version 6 (below 13 for LZMA) with one
    notice, exit 0; -q silences it."""
    work = directory / "old"
    work.mkdir()
    for entry in entries:
        if entry["signature"] == "FWS" and is_movie(entry):
            shutil.copy(directory / entry["file"], work / entry["file"])
    names = sorted(path.name for path in work.iterdir())
    for options, oldest, words in (([], OLDEST_COMPRESSED, "compression"),
                                   (["--format=lzma"], OLDEST_LZMA, "LZMA")):
        olds = [name for name in names if (work / name).read_bytes()[3] < oldest]
        check(olds, f"no FWS below version {oldest} among the shapes")
        before = {name: (work / name).read_bytes() for name in olds}
        status, lines = programs.run("brelko", [*options, *olds], work)
        # Below version 6 a movie is older than any compression.
        wanted = [f"brelko: Left as it is, version {before[name][3]} is older than "
                  f"{words if before[name][3] >= OLDEST_COMPRESSED else 'compression'}: {name}"
                  for name in olds]
        check((status, lines) == (0, wanted),
              f"brelko {options} on old versions: exit {status}, {lines}; wanted {wanted}")
        check(all((work / name).read_bytes() == before[name] for name in olds),
              f"brelko {options} changed a movie of an old version")
        status, lines = programs.run("brelko", ["-q", *options, *olds], work)
        check((status, lines) == (0, []), f"brelko -q {options} on old versions: exit {status}, "
              f"{lines}")
    shutil.rmtree(work)


def make_tree(directory, entries, root, with_no_movies):
    """The shapes spread over three folders of `root`; the paths as the
    walk names them, by file."""
    placed = {}
    for index, entry in enumerate(entries):
        if not with_no_movies and entry["verdict"] == "no movie":
            continue
        folder = root / ("a", "b/c", "b/d")[index % 3]
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(directory / entry["file"], folder / entry["file"])
        placed[entry["file"]] = str((folder / entry["file"]).relative_to(directory))
    return placed


def check_bulk_runs(programs, directory, entries):
    by_file = {entry["file"]: entry for entry in entries}
    movies = make_tree(directory, entries, directory / "movies", with_no_movies=False)
    for program in ("brelko", "unbrelko"):
        status, lines = programs.run(program, ["-r", "-q", "movies"], directory)
        check((status, lines) == (0, []), f"{program} -r -q over the movies: exit {status}, "
              f"{lines[:5]}")
    shutil.rmtree(directory / "movies")

    # Without -q: one notice for each movie left as it is, nothing else.
    movies = make_tree(directory, entries, directory / "movies", with_no_movies=False)
    status, lines = programs.run("brelko", ["-r", "movies"], directory)
    wanted = []
    for name, path in movies.items():
        entry = by_file[name]
        if entry["signature"] != "FWS":
            wanted.append(f"brelko: Already compressed, left as it is: {path}")
        elif entry["version"] < OLDEST_COMPRESSED:
            wanted.append(f"brelko: Left as it is, version {entry['version']} is older than "
                          f"compression: {path}")
    check((status, sorted(lines)) == (0, sorted(wanted)),
          f"brelko -r over the movies: exit {status}, {lines}; wanted {sorted(wanted)}")
    shutil.rmtree(directory / "movies")

    # The files that are no movie are the only refusals of a conversion;
    # -t tells the damaged movies as well.
    tree = make_tree(directory, entries, directory / "all", with_no_movies=True)
    for program in ("brelko", "unbrelko"):
        for options in (["-r", "-q"], ["-r", "-t"]):
            status, lines = programs.run(program, [*options, "all"], directory)
            wanted = []
            for name, path in tree.items():
                line = test_line(program, by_file[name])
                if line and ("-t" in options or by_file[name]["verdict"] == "no movie"):
                    wanted.append(line.replace(name, path))
            check((status, sorted(lines)) == (1, sorted(wanted)),
                  f"{program} {options} over every shape: exit {status}, {lines}; "
                  f"wanted exit 1, {sorted(wanted)}")
        if program == "brelko":
            shutil.rmtree(directory / "all")
            tree = make_tree(directory, entries, directory / "all", with_no_movies=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--brelko", required=True)
    parser.add_argument("--unbrelko", required=True)
    arguments = parser.parse_args()
    programs = Programs(arguments.brelko, arguments.unbrelko)
    with tempfile.TemporaryDirectory(prefix="archive-shapes-") as folder:
        directory = Path(folder)
        entries = make_shapes(directory)
        check_tests(programs, directory, entries)
        check_verbose_notes(programs, directory, entries)
        check_round_trips(programs, directory, entries)
        check_old_version_notices(programs, directory, entries)
        check_bulk_runs(programs, directory, entries)
    for failure in failures:
        print(failure)
    if failures:
        print(f"archive shapes: {len(failures)} differences")
        return 1
    print(f"archive shapes: {len(entries)} files as the tag walk says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
