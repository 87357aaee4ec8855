#include "native_program.h"

#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "folder_walk.h"
#include "linux_file.h"
#include "linux_memory.h"
#include "linux_platform.h"
#include "native_command_line.h"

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
    "  -c, --stdout   write the converted movie to standard output; keep the file\n"
    "  -r, --recursive  convert the .swf files in each FILE that is a folder, and\n"
    "                 in its folders\n"
    "  -t, --test     check each movie's content as a conversion would read it;\n"
    "                 write nothing (whether the file may be written is not\n"
    "                 checked); a movie converted already is checked as the other\n"
    "                 direction reads it\n"
    "  -v, --verbose  tell each file's size before and after\n"
    "  -q, --quiet    tell no notices and show no progress line on a terminal\n"
    "      --sync     have each converted file on the disk before going on\n";

// The help of the options that choose how movies are compressed.
constexpr const char* kCompressionHelp =
    "  -1, --fast     compress faster: zlib level 1 (LZMA preset 1)\n"
    "  -9, --best     compress better: zlib level 9 (LZMA preset 9); -2 to -8 lie\n"
    "                 between. Without one, level 6 (zlib's default); any other\n"
    "                 level makes another zlib stream of the same movie\n"
    "      --format=FORMAT  make FORMAT: zlib (CWS, the default) or lzma (ZWS, SWF\n"
    "                     version 13 and above)\n";

constexpr const char* kHelpEnd =
    "  -h, --help     show this help, then exit\n"
    "  -V, --version  show the version and the zlib and liblzma linked, then exit\n"
    "\n"
    "With FILE -, read standard input and write standard output.\n"
    "A movie in the form to be made already is left as it is, with a notice.\n"
    "\n"
    "Exit status: 0 if every file was converted, 1 if any failed, 2 on a usage error.\n";

std::string UsageLine(const ProgramDefinition& program) {
    return std::string("Usage: ") + program.commandName + " [OPTION]... FILE...";
}

std::string TryHelpLine(const ProgramDefinition& program) {
    return std::string("Try '") + program.commandName + " --help' for more information.";
}

// The line --help gives the option that switches direction.
std::string ReverseHelp(const ProgramDefinition& program) {
    std::string line =
        std::string("  -") + program.reverseOption + ", --" + program.reverseLongOption;
    constexpr std::size_t kColumn = 17;  // where the other options' help begins
    constexpr std::size_t kGap = 2;
    line += std::string(line.size() + kGap < kColumn ? kColumn - line.size() : kGap, ' ');
    return line + program.reverseHelp + "\n";
}

void ShowHelp(const ProgramDefinition& program) {
    const std::string help = UsageLine(program) + "\n" + program.summary + "\n\n" + kOptionsHelp +
                             ReverseHelp(program) + kCompressionHelp + kHelpEnd + "See " +
                             program.commandName + "(1) for more.\n";
    static_cast<void>(std::fputs(help.c_str(), stdout));
}

void ShowVersion(const ProgramDefinition& program) {
    std::printf("%s %s\nzlib %s\nliblzma %s\n", program.commandName, BRELKO_VERSION, zlibVersion(),
                lzma_version_string());
}

// Shows `text`, a line that is neither a failure nor a usage error.
void Tell(const ConversionDirection& direction, const std::string& text, Platform& platform) {
    platform.ShowMessage(direction.caption, text.c_str(), MessageIcon::Information);
}

// Help and version end here: a standard output that cannot take them is
// a failure like any other, and told.
int FlushStandardOutput(const ConversionDirection& direction, Platform& platform) {
    if (std::fflush(stdout) == 0) {
        return kExitConverted;
    }
    const std::string cause = std::strerror(errno);
    ShowWarning(direction.caption,
                std::string(kFileWriteErrorMessage) + kStandardOutputName + ": " + cause, platform);
    return kExitFailed;
}

std::string RefusalText(const NativeCommandLine& line) {
    const std::string option = "option '" + line.refusedOption + "'";
    if (line.valueMissing) {
        return option + " requires an argument";
    }
    if (!line.possibilities.empty()) {
        std::string text = option + " is ambiguous; possibilities:";
        for (const std::string& possibility : line.possibilities) {
            text += " '" + possibility + "'";
        }
        return text;
    }
    return line.valueRefused ? option + " doesn't allow an argument" : "unknown " + option;
}

// The format --format names, or nullptr for a name the program does not
// know; the default without --format. `formats` are the compressing
// program's.
const OutputFormat* ChosenFormat(const NativeCommandLine& line,
                                 std::span<const OutputFormat> formats) {
    if (!line.format) {
        return &formats.front();
    }
    const auto found = std::ranges::find_if(
        formats, [&](const OutputFormat& format) { return *line.format == format.name; });
    return found != formats.end() ? &*found : nullptr;
}

// The direction of `definition` as this run takes it: messages under the
// program's own name, and a compressing direction at the format and level
// chosen.
ConversionDirection DirectionOf(const ProgramDefinition& definition, const char* name,
                                const OutputFormat& format, std::optional<int> level) {
    ConversionDirection direction = definition.direction;
    direction.caption = name;
    if (!definition.formats.empty()) {
        direction.forms =
            level && format.formsAtLevel != nullptr ? format.formsAtLevel(*level) : format.forms;
    }
    return direction;
}

// Reports a usage error: `text`, then where to read more.
int UsageError(const std::string& text, const ProgramDefinition& program, Platform& platform) {
    const std::string message = text + "\r" + TryHelpLine(program);
    ShowWarning(program.commandName, message, platform);
    return kExitUsage;
}

// How a run treats its files.
struct RunMode {
    bool toStandardOutput;  // the converted movies go to standard output
    bool testOnly;          // nothing is written anywhere
    bool verbose;
    bool quiet;                           // no notices
    AllocationFailure allocationFailure;  // with the path when several files are converted
    TerminalProgress& progress;
    const ConversionDirection& direction;
    const ConversionDirection& reverse;  // how -t checks a movie converted already
    const char* alreadyConvertedNotice;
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

ConversionResult ConvertOne(const std::string& file, const RunMode& mode, LinuxPlatform& platform,
                            const std::function<void()>& beforeWaiting) {
    LinuxFile standardOutput(STDOUT_FILENO, LinuxFile::Use::Stream, false);
    const MovieDestination destination =
        mode.testOnly ? MovieDestination(CheckOnly{mode.reverse})
                      : MovieDestination(SendTo{standardOutput, kStandardOutputName});
    if (file == kStandardInputOperand) {
        LinuxFile standardInput(STDIN_FILENO, LinuxFile::Use::Stream, false);
        standardInput.BeforeWaiting(beforeWaiting);
        return ConvertReadOnly(
            {OpenStream{standardInput, kStandardInputName}, destination, mode.allocationFailure},
            mode.direction, platform);
    }
    if (mode.testOnly || mode.toStandardOutput) {
        return ConvertReadOnly({NamedFile{file.c_str()}, destination, mode.allocationFailure},
                               mode.direction, platform);
    }
    return ConvertInPlace(file.c_str(), mode.direction, platform, mode.allocationFailure);
}

void ReportSizes(const std::string& name, const ConversionResult& result,
                 const ConversionDirection& direction, Platform& platform) {
    Tell(direction,
         name + ": " + std::to_string(result.sizeBefore) + " -> " +
             std::to_string(result.sizeAfter) + " bytes",
         platform);
}

// Makes the codecs report to `progress`, and every message erase it, for
// as long as it lives.
class ProgressShown {
public:
    ProgressShown(TerminalProgress& progress, LinuxPlatform& platform) : platform_(platform) {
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
    LinuxPlatform& platform_;
};

// Tells once per file that its conversion waits for another one, where
// someone watches stderr on a terminal; stays silent otherwise.
class WaitNotice {
public:
    WaitNotice(bool enabled, const ConversionDirection& direction, LinuxPlatform& platform)
        : enabled_(enabled && ::isatty(STDERR_FILENO) == 1),
          direction_(direction),
          platform_(platform) {
        if (enabled_) {
            platform_.BeforeWaiting([this](const char* path) { Tell(path); });
        }
    }
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;
    WaitNotice(WaitNotice&&) = delete;
    WaitNotice& operator=(WaitNotice&&) = delete;
    ~WaitNotice() { platform_.BeforeWaiting(nullptr); }

    // The next file starts: its first wait is told.
    void Start() { told_ = false; }

    void Tell(const std::string& name) {
        if (!enabled_ || told_) {
            return;
        }
        told_ = true;
        ::Tell(direction_, "Waiting for another program that converts: " + name, platform_);
    }

private:
    bool enabled_;
    bool told_ = false;
    const ConversionDirection& direction_;
    LinuxPlatform& platform_;
};

// Converts one file and reports it; false when nothing more can reach the
// output, which ends the run.
bool ConvertAndReport(const std::string& file, const RunMode& mode, LinuxPlatform& platform,
                      WaitNotice& waitNotice, int& status) {
    // Each conversion gives its memory back before the next one starts.
    const std::string name = file == kStandardInputOperand ? kStandardInputName : file;
    mode.progress.Start(name);
    waitNotice.Start();
    const ConversionResult result =
        ConvertOne(file, mode, platform, [&waitNotice, &name] { waitNotice.Tell(name); });
    mode.progress.Erase();
    switch (result.outcome) {
        case ConversionOutcome::Converted:
            if (mode.verbose) {
                ReportSizes(name, result, mode.direction, platform);
            }
            return true;
        case ConversionOutcome::AlreadyConverted:
            // Under -t the movie was checked as the other direction reads it.
            if (!mode.quiet && !mode.testOnly) {
                Tell(mode.direction, mode.alreadyConvertedNotice + name, platform);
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

int ConvertFiles(const NativeCommandLine& line, const RunMode& mode, LinuxPlatform& platform) {
    const ProgressShown shown(mode.progress, platform);
    WaitNotice waitNotice(!line.quiet, mode.direction, platform);
    int status = kExitConverted;
    const FolderVisitor visitor{
        .movie =
            [&](const std::string& path) {
                return ConvertAndReport(path, mode, platform, waitNotice, status);
            },
        .unreadable =
            [&](const std::string& path, const std::string& cause) {
                ShowWarning(mode.direction.caption, kFileReadErrorMessage + path + ": " + cause,
                            platform);
                status = kExitFailed;
            },
    };
    for (const std::string& file : line.files) {
        const bool walked = line.recursive && file != kStandardInputOperand && IsFolder(file);
        const bool goesOn = walked ? WalkFolder(file, visitor)
                                   : ConvertAndReport(file, mode, platform, waitNotice, status);
        if (!goesOn) {
            return kExitFailed;
        }
    }
    // The movies reach standard output through its descriptor, never
    // through stdio: there is nothing left to flush.
    return status;
}

}  // namespace

int RunNativeProgram(int argc, char** argv, const ProgramDefinition& program,
                     const ProgramDefinition& other) {
    // Past RLIMIT_FSIZE a write should fail (and the driver restore the
    // file), not kill the process half-way through the rewrite.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    // A reader that went away ends the run at once and quietly, as it ends
    // any other filter, even when the caller ignored the signal.
    static_cast<void>(std::signal(SIGPIPE, SIG_DFL));
    KeepFreedHeapMemory();

    const NativeCommandLine line =
        ReadNativeCommandLine(argc, argv,
                              {.format = true,
                               .reverse = program.reverseOption,
                               .reverseName = program.reverseLongOption});
    LinuxPlatform platform(line.synchronous);
    if (!line.refusedOption.empty()) {
        return UsageError(RefusalText(line), program, platform);
    }
    // The format and level are those of whichever of the two compresses.
    const ProgramDefinition& compressing = program.formats.empty() ? other : program;
    const OutputFormat* format = ChosenFormat(line, compressing.formats);
    if (format == nullptr) {
        return UsageError("invalid argument '" + *line.format + "' for '--format'", program,
                          platform);
    }
    const ProgramDefinition& chosen = line.reverse ? other : program;
    const ProgramDefinition& unchosen = line.reverse ? program : other;
    const ConversionDirection direction =
        DirectionOf(chosen, program.commandName, *format, line.level);
    const ConversionDirection otherDirection =
        DirectionOf(unchosen, program.commandName, *format, line.level);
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
    // With -r even one operand may stand for many files.
    const bool severalFiles = line.files.size() > 1 || line.recursive;
    TerminalProgress progress(!line.quiet);
    const RunMode mode{
        .toStandardOutput = line.toStandardOutput,
        .testOnly = line.testOnly,
        .verbose = line.verbose,
        .quiet = line.quiet,
        .allocationFailure =
            severalFiles ? AllocationFailure::TextAndPath : AllocationFailure::TextAlone,
        .progress = progress,
        .direction = direction,
        .reverse = otherDirection,
        .alreadyConvertedNotice = chosen.alreadyConvertedNotice,
    };
    return ConvertFiles(line, mode, platform);
}
