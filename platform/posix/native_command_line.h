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
    bool toStandardOutput = false;      // -c
    bool recursive = false;             // -r: folders are walked
    bool testOnly = false;              // -t
    bool quiet = false;                 // -q: no progress line
    bool verbose = false;               // -v
    bool synchronous = false;           // --sync
    std::vector<std::string> files;     // in order; "-" is standard input
    std::optional<std::string> format;  // --format's value, the last one given
    std::string refusedOption;          // the first one refused, as the user wrote it
    bool valueRefused = false;          // it was given a value that it does not take
    bool valueMissing = false;          // it needs a value and was given none
};

// Which options a program takes beside those every native program takes.
struct NativeOptionSet {
    bool format = false;  // --format=FORMAT
};

NativeCommandLine ReadNativeCommandLine(int argc, char** argv, NativeOptionSet extra = {});
