#include "native_program.h"

#include <lzma.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include "folder_walk.h"
#include "native_command_line.h"
#include "posix_file.h"
#include "posix_platform.h"

namespace {

constexpr int kExitConverted = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// How messages name standard input and output, and the file name that
// stands for standard input.
constexpr const char* kStandardInputName = "stdin";
constexpr const char* kStandardOutputName = "stdout";
constexpr const char* kStandardInputOperand = "-";

constexpr const char* kOptionsHelp =
    "\n"
    "  -c, --stdout   write the converted movie to standard output; keep the file\n"
    "  -r, --recursive  convert the .swf files in each FILE that is a folder, and\n"
    "                 in its folders\n"
    "  -t, --test     check each file as a conversion would; write nothing\n"
    "  -v, --verbose  tell each file's size before and after\n"
    "  -q, --quiet    show no progress line on a terminal\n"
    "      --sync     have each converted file on the disk before going on\n"
    "  -h, --help     show this help, then exit\n"
    "  -V, --version  show the version and the zlib and liblzma linked, then exit\n";

// The help of --format, for a program that takes it.
constexpr const char* kFormatHelp =
    "      --format=FORMAT  make FORMAT: zlib (CWS, the default) or lzma (ZWS, SWF\n"
    "                     version 13 and above)\n";

constexpr const char* kHelpEnd =
    "\n"
    "With FILE -, read standard input and write standard output.\n"
    "\n"
    "Exit status: 0 if every file was converted, 1 if any failed, 2 on a usage error.\n";

std::string UsageLine(const ProgramDefinition& program) {
    return std::string("Usage: ") + program.commandName + " [OPTION]... FILE...";
}

std::string TryHelpLine(const ProgramDefinition& program) {
    return std::string("Try '") + program.commandName + " --help' for more information.";
}

void ShowHelp(const ProgramDefinition& program) {
    const std::string help = UsageLine(program) + "\n" + program.summary + "\n" + kOptionsHelp +
                             (program.formats.empty() ? "" : kFormatHelp) + kHelpEnd + "See " +
                             program.commandName + "(1) for more.\n";
    static_cast<void>(std::fputs(help.c_str(), stdout));
}

void ShowVersion(const ProgramDefinition& program) {
    std::printf("%s %s\nzlib %s\nliblzma %s\n", program.commandName, BRELKO_VERSION, zlibVersion(),
                lzma_version_string());
}

// Help and version end here: a standard output that cannot take them is
// a failure like any other, and told.
int FlushStandardOutput(const ConversionDirection& direction, Platform& platform) {
    if (std::fflush(stdout) == 0) {
        return kExitConverted;
    }
    ShowWarning(direction.caption, std::string(kFileWriteErrorMessage) + kStandardOutputName,
                platform);
    return kExitFailed;
}

std::string RefusalText(const NativeCommandLine& line) {
    const std::string option = "option '" + line.refusedOption + "'";
    if (line.valueMissing) {
        return option + " requires an argument";
    }
    return line.valueRefused ? option + " doesn't allow an argument" : "unknown " + option;
}

// The format --format names, or nullptr for a name the program does not
// know; the default without --format.
const OutputFormat* ChosenFormat(const NativeCommandLine& line, const ProgramDefinition& program) {
    if (program.formats.empty()) {
        return nullptr;
    }
    if (!line.format) {
        return &program.formats.front();
    }
    const auto found = std::ranges::find_if(
        program.formats, [&](const OutputFormat& format) { return *line.format == format.name; });
    return found != program.formats.end() ? &*found : nullptr;
}

// Reports a usage error: `text`, then where to read more.
int UsageError(const std::string& text, const ProgramDefinition& program, Platform& platform) {
    const std::string message = text + "\r" + TryHelpLine(program);
    ShowWarning(program.direction.caption, message, platform);
    return kExitUsage;
}

// How a run treats its files.
struct RunMode {
    bool toStandardOutput;  // the converted movies go to standard output
    bool testOnly;          // nothing is written anywhere
    bool verbose;
    AllocationFailure allocationFailure;  // with the path when several files are converted
    TerminalProgress& progress;
};

bool ReadsStandardInput(const NativeCommandLine& line) {
    return std::ranges::find(line.files, kStandardInputOperand) != line.files.end();
}

bool WritesStandardOutput(const NativeCommandLine& line) {
    return !line.testOnly && (line.toStandardOutput || ReadsStandardInput(line));
}

// A refusal that comes before any file: a movie is binary, and a terminal
// is no place for it.
const char* TerminalRefusal(const NativeCommandLine& line) {
    if (WritesStandardOutput(line) && ::isatty(STDOUT_FILENO) == 1) {
        return "will not write a movie to a terminal";
    }
    if (ReadsStandardInput(line) && ::isatty(STDIN_FILENO) == 1) {
        return "will not read a movie from a terminal";
    }
    return nullptr;
}

ConversionResult ConvertOne(const std::string& file, const RunMode& mode,
                            const ConversionDirection& direction, PosixPlatform& platform) {
    PosixFile standardOutput(STDOUT_FILENO, PosixFile::Use::Stream, false);
    PlatformFile* output = mode.testOnly ? nullptr : &standardOutput;
    if (file == kStandardInputOperand) {
        PosixFile standardInput(STDIN_FILENO, PosixFile::Use::Stream, false);
        return ConvertReadOnly({kStandardInputName, &standardInput, output, mode.allocationFailure},
                               direction, platform);
    }
    if (mode.testOnly || mode.toStandardOutput) {
        return ConvertReadOnly({file.c_str(), nullptr, output, mode.allocationFailure}, direction,
                               platform);
    }
    return ConvertInPlace(file.c_str(), direction, platform, mode.allocationFailure);
}

void ReportSizes(const std::string& file, const ConversionResult& result,
                 const ConversionDirection& direction, Platform& platform) {
    const std::string name = file == kStandardInputOperand ? kStandardInputName : file;
    const std::string text = name + ": " + std::to_string(result.sizeBefore) + " -> " +
                             std::to_string(result.sizeAfter) + " bytes";
    platform.ShowMessage(direction.caption, text.c_str(), MessageIcon::Information);
}

// Makes the codecs report to `progress`, and every message erase it, for
// as long as it lives.
class ProgressShown {
public:
    ProgressShown(TerminalProgress& progress, PosixPlatform& platform) : platform_(platform) {
        SetProgressSink(&progress);
        platform_.EraseBeforeMessages(&progress);
    }
    ProgressShown(const ProgressShown&) = delete;
    ProgressShown& operator=(const ProgressShown&) = delete;
    ProgressShown(ProgressShown&&) = delete;
    ProgressShown& operator=(ProgressShown&&) = delete;
    ~ProgressShown() {
        SetProgressSink(nullptr);
        platform_.EraseBeforeMessages(nullptr);
    }

private:
    PosixPlatform& platform_;
};

// Converts one file and reports it; false when nothing more can reach the
// output, which ends the run.
bool ConvertAndReport(const std::string& file, const RunMode& mode,
                      const ConversionDirection& direction, PosixPlatform& platform, int& status) {
    // Each conversion gives its memory back before the next one starts.
    mode.progress.Start(file == kStandardInputOperand ? kStandardInputName : file);
    const ConversionResult result = ConvertOne(file, mode, direction, platform);
    mode.progress.Erase();
    switch (result.outcome) {
        case ConversionOutcome::Converted:
            if (mode.verbose) {
                ReportSizes(file, result, direction, platform);
            }
            return true;
        case ConversionOutcome::Failed:
            status = kExitFailed;
            return true;
        case ConversionOutcome::OutputFailed:
            status = kExitFailed;
            return false;
    }
    return true;
}

int ConvertFiles(const NativeCommandLine& line, const ConversionDirection& direction,
                 PosixPlatform& platform) {
    // With -r even one operand may stand for many files.
    const bool severalFiles = line.files.size() > 1 || line.recursive;
    TerminalProgress progress(!line.quiet);
    const RunMode mode{line.toStandardOutput, line.testOnly, line.verbose,
                       severalFiles ? AllocationFailure::TextAndPath : AllocationFailure::TextAlone,
                       progress};
    const ProgressShown shown(progress, platform);
    int status = kExitConverted;
    const FolderVisitor visitor{
        .movie =
            [&](const std::string& path) {
                return ConvertAndReport(path, mode, direction, platform, status);
            },
        .unreadable =
            [&](const std::string& path) {
                ShowWarning(direction.caption, kFileReadErrorMessage + path, platform);
                status = kExitFailed;
            },
    };
    for (const std::string& file : line.files) {
        const bool walked = line.recursive && file != kStandardInputOperand && IsFolder(file);
        const bool goesOn = walked ? WalkFolder(file, visitor)
                                   : ConvertAndReport(file, mode, direction, platform, status);
        if (!goesOn) {
            return kExitFailed;
        }
    }
    // The movies reach standard output through its descriptor, never
    // through stdio: there is nothing left to flush.
    return status;
}

}  // namespace

int RunNativeProgram(int argc, char** argv, const ProgramDefinition& program) {
    // Past RLIMIT_FSIZE a write should fail (and the driver restore the
    // file), not kill the process half-way through the rewrite.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    // A reader that went away ends the run at once and quietly, as it ends
    // any other filter, even when the caller ignored the signal.
    static_cast<void>(std::signal(SIGPIPE, SIG_DFL));
    // The process converts a few files and exits: pages handed back to the
    // system would only be faulted in again, one by one.
    constexpr int kNeverTrim = 1 << 30;
    static_cast<void>(::mallopt(M_TRIM_THRESHOLD, kNeverTrim));

    const NativeCommandLine line =
        ReadNativeCommandLine(argc, argv, {.format = !program.formats.empty()});
    PosixPlatform platform(line.synchronous);
    ConversionDirection direction = program.direction;
    if (!line.refusedOption.empty()) {
        return UsageError(RefusalText(line), program, platform);
    }
    if (!program.formats.empty()) {
        const OutputFormat* format = ChosenFormat(line, program);
        if (format == nullptr) {
            return UsageError("invalid argument '" + *line.format + "' for '--format'", program,
                              platform);
        }
        direction.forms = format->forms;
    }
    if (line.help) {
        ShowHelp(program);
        return FlushStandardOutput(direction, platform);
    }
    if (line.version) {
        ShowVersion(program);
        return FlushStandardOutput(direction, platform);
    }
    if (line.files.empty()) {
        return UsageError(UsageLine(program), program, platform);
    }
    if (const char* refusal = TerminalRefusal(line)) {
        ShowWarning(direction.caption, refusal, platform);
        return kExitFailed;
    }
    return ConvertFiles(line, direction, platform);
}
