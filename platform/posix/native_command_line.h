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
    std::vector<std::string> files;  // in order; "-" is standard input
    std::string unknownOption;       // the first one, as the user wrote it
};

NativeCommandLine ReadNativeCommandLine(int argc, char** argv);
