#include "native_command_line.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// A leading '-' returns the operands in order as if they were arguments of
// an option 1, so that options after a file name still count, even where
// POSIXLY_CORRECT would stop getopt at the first file name; ':' keeps
// getopt's own messages away.
constexpr const char* kShortOptions = "-:crtlkvqhV123456789T:";

constexpr int kOperand = 1;
// Long options without a short form return values beyond any character.
constexpr int kFormat = 0x100;
constexpr int kSynchronous = 0x101;
constexpr int kFast = 0x102;
constexpr int kBest = 0x103;
constexpr int kJson = 0x104;
constexpr int kFiles0From = 0x105;
constexpr int kMemoryLimit = 0x106;

// Every program's long options.
const std::array<option, 16> kCommonLongOptions{{
    {"list", no_argument, nullptr, 'l'},
    {"json", no_argument, nullptr, kJson},
    {"files0-from", required_argument, nullptr, kFiles0From},
    {"keep", no_argument, nullptr, 'k'},
    {"stdout", no_argument, nullptr, 'c'},
    {"recursive", no_argument, nullptr, 'r'},
    {"test", no_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"sync", no_argument, nullptr, kSynchronous},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"fast", no_argument, nullptr, kFast},
    {"best", no_argument, nullptr, kBest},
    {"threads", required_argument, nullptr, 'T'},
    {"memlimit", required_argument, nullptr, kMemoryLimit},
}};
// One a program may add.
const option kFormatOption{"format", required_argument, nullptr, kFormat};

// The long options of a program that takes `extra` as well, then the end.
std::vector<option> LongOptions(NativeOptionSet extra) {
    std::vector<option> options(kCommonLongOptions.begin(), kCommonLongOptions.end());
    if (extra.format) {
        options.push_back(kFormatOption);
    }
    if (extra.reverse != 0) {
        options.push_back({extra.reverseName, no_argument, nullptr, extra.reverse});
    }
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

// The full name of the long option that getopt_long reported by `value`.
std::string LongOptionNamed(int value, const std::vector<option>& options) {
    const auto found = std::ranges::find_if(
        options, [value](const option& each) { return each.name != nullptr && each.val == value; });
    return found != options.end() ? std::string("--") + found->name : std::string();
}

// The long options that `written` ("--ver", perhaps with "=value") could
// stand for, when it could stand for more than one and names none whole.
std::vector<std::string> Possibilities(const char* written, const std::vector<option>& options) {
    const char* name = written + 2;
    const std::size_t length = std::strcspn(name, "=");
    std::vector<std::string> matches;
    for (const option& each : options) {
        if (each.name == nullptr || std::strncmp(each.name, name, length) != 0) {
            continue;
        }
        if (std::strlen(each.name) == length) {
            return {};
        }
        matches.push_back(std::string("--") + each.name);
    }
    return matches.size() > 1 ? matches : std::vector<std::string>{};
}

bool IsLongOption(const char* argument) {
    return std::strncmp(argument, "--", 2) == 0;
}

// How an option that getopt refused was written: a long one as its
// argument gives it (without any "=value"), a short one as "-x".
std::string RefusedOption(const char* argument, int shortOption) {
    if (IsLongOption(argument)) {
        const char* end = std::strchr(argument, '=');
        return end != nullptr ? std::string(argument, end) : std::string(argument);
    }
    return std::string("-") + static_cast<char>(shortOption);
}

}  // namespace

NativeCommandLine ReadNativeCommandLine(int argc, char** argv, NativeOptionSet extra) {
    const std::vector<option> longOptions = LongOptions(extra);
    NativeCommandLine line;
    std::string shortOptions = kShortOptions;
    if (extra.reverse != 0) {
        shortOptions += extra.reverse;
    }
    opterr = 0;
    optind = 0;  // 0 makes glibc start afresh, its own state included
    for (;;) {
        // Operands come back in order, so this is the argument being read.
        const int current = optind == 0 ? 1 : optind;
        const int option =
            getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (option == -1) {
            break;
        }
        if (extra.reverse != 0 && option == extra.reverse) {
            line.reverse = true;
            continue;
        }
        if (option >= '1' && option <= '9') {
            line.level = option - '0';
            continue;
        }
        switch (option) {
            case kOperand:
                line.files.emplace_back(optarg);
                break;
            case 'c':
                line.toStandardOutput = true;
                break;
            case 'r':
                line.recursive = true;
                break;
            case 't':
                line.testOnly = true;
                break;
            case 'l':
                line.list = true;
                break;
            case kJson:
                line.list = true;
                line.json = true;
                break;
            case kFiles0From:
                line.files0From = optarg;
                break;
            case 'k':
                if (line.keepOption.empty()) {
                    line.keepOption = IsLongOption(argv[current]) ? "--keep" : "-k";
                }
                break;
            case 'v':
                line.verbose = true;
                break;
            case 'q':
                line.quiet = true;
                break;
            case kSynchronous:
                line.synchronous = true;
                break;
            case 'h':
                line.help = true;
                break;
            case 'V':
                line.version = true;
                break;
            case kFast:
                line.level = kFastestLevel;
                break;
            case kBest:
                line.level = kBestLevel;
                break;
            case kFormat:
                line.format = optarg;
                break;
            case 'T':
                line.threads = optarg;
                break;
            case kMemoryLimit:
                line.memoryLimit = optarg;
                break;
            case ':':  // a value missing at the end of the arguments
                if (line.refusedOption.empty()) {
                    line.refusedOption = LongOptionNamed(optopt, longOptions);
                    line.valueMissing = true;
                }
                break;
            default:  // '?': unknown, or a long one given a value (optopt names it)
                if (line.refusedOption.empty() && current < argc) {
                    line.refusedOption = RefusedOption(argv[current], optopt);
                    line.valueRefused = IsLongOption(argv[current]) && optopt != 0;
                    if (IsLongOption(argv[current]) && optopt == 0) {
                        line.possibilities = Possibilities(argv[current], longOptions);
                    }
                }
                break;
        }
    }
    // After "--", every argument is a file.
    for (int index = optind; index < argc; ++index) {
        line.files.emplace_back(argv[index]);
    }
    return line;
}
