// The native programs' command line, read the GNU way with getopt_long:
// options anywhere before "--" (whatever POSIXLY_CORRECT says), short ones
// bundled ("-cv"), long ones shortened while they stay unambiguous.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct NativeCommandLine {
    bool help = false;
    bool version = false;
    bool toStandardOutput = false;  // -c
    bool recursive = false;         // -r: folders are walked
    bool testOnly = false;          // -t
    bool quiet = false;             // -q: no notices, no progress line
    bool reverse = false;           // the option that switches direction (-d or -z)
    std::optional<int> level;       // -1 ... -9, --fast, --best: the last one given
    bool verbose = false;           // -v
    bool synchronous = false;       // --sync
    bool list = false;              // -l: a line on each file instead of a conversion
    bool json = false;              // --json: the listing as JSON Lines (implies -l)
    std::string keepOption;         // -k or --keep as written: refused with a hint
    // --files0-from's value, the last one given: a file of names, each
    // ended by a NUL byte ("-" is standard input).
    std::optional<std::string> files0From;
    std::vector<std::string> files;     // in order; "-" is standard input
    std::optional<std::string> format;  // --format's value, the last one given
    std::string refusedOption;          // the first one refused, as the user wrote it
    bool valueRefused = false;          // it was given a value that it does not take
    bool valueMissing = false;          // it needs a value and was given none
    // The long options that an ambiguous abbreviation could stand for.
    std::vector<std::string> possibilities;

    // -T/--threads's value and --memlimit's, each the last one given.
    std::optional<std::string> threads;
    std::optional<std::string> memoryLimit;
};

// Which options a program takes beside those every native program takes.
struct NativeOptionSet {
    bool format = false;  // --format=FORMAT
    // The option that switches to the other direction: its letter and long
    // name ('d', "decompress"); none when the letter is 0.
    char reverse = 0;
    const char* reverseName = nullptr;
};

// The levels that -1 ... -9 choose; --fast and --best stand for the ends.
inline constexpr int kFastestLevel = 1;
inline constexpr int kBestLevel = 9;

NativeCommandLine ReadNativeCommandLine(int argc, char** argv, NativeOptionSet extra = {});
