// The native programs' command line, read the GNU way with getopt_long:
// options anywhere before "--" (whatever POSIXLY_CORRECT says), short ones
// bundled ("-cv"), long ones shortened while they stay unambiguous.
#pragma once

#include <string>
#include <vector>

struct NativeCommandLine {
    bool help = false;
    bool version = false;
    bool toStandardOutput = false;   // -c
    bool testOnly = false;           // -t
    bool verbose = false;            // -v
    bool synchronous = false;        // --sync
    std::vector<std::string> files;  // in order; "-" is standard input
    std::string refusedOption;       // the first one refused, as the user wrote it
    bool valueRefused = false;       // it was given a value that it does not take
};

NativeCommandLine ReadNativeCommandLine(int argc, char** argv);
