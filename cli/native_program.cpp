#include "native_program.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "folder_walk.h"
#include "linux_descriptor.h"
#include "linux_file.h"
#include "linux_folder.h"
#include "linux_memory.h"
#include "linux_platform.h"
#include "linux_terminal.h"
#include "listing_format.h"
#include "native_command_line.h"
#include "parallel_run.h"
#include "terminal_progress.h"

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
    "  -t, --test     check that each movie is whole, whatever its form and\n"
    "                 version (its frame header and every tag's header); write\n"
    "                 nothing (whether the file may be written is not checked)\n"
    "  -l, --list     tell each movie's form, version, sizes, ratio, frame size,\n"
    "                 rate and count from its first bytes; with -t, decode it\n"
    "                 whole and add its verdict and body; convert nothing\n"
    "      --json     the same as JSON Lines, one object a file\n"
    "      --files0-from=FILE  take the files from FILE too (- for standard\n"
    "                 input), each name ended by a NUL byte, after the operands\n"
    "  -v, --verbose  tell each file's size before and after with its ratio, what\n"
    "                 its structure tells (damage, no End tag, bytes after the\n"
    "                 data), and a summary after several files\n"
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
    "A movie in the form to be made already, or too old for it, is left as it is,\n"
    "with a notice. The times of each file are kept.\n"
    "\n"
    "Exit status: 0 if every file was converted, 1 if any failed, 2 on a usage error.\n";

std::string UsageLine(const CommandLineProgram& program) {
    return std::string("Usage: ") + program.commandName + " [OPTION]... FILE...";
}

std::string TryHelpLine(const CommandLineProgram& program) {
    return std::string("Try '") + program.commandName + " --help' for more information.";
}

// The line --help gives the option that switches direction.
std::string ReverseHelp(const CommandLineProgram& program) {
    std::string line =
        std::string("  -") + program.reverseOption + ", --" + program.reverseLongOption;
    constexpr std::size_t kColumn = 17;  // where the other options' help begins
    constexpr std::size_t kGap = 2;
    line += std::string(line.size() + kGap < kColumn ? kColumn - line.size() : kGap, ' ');
    return line + program.reverseHelp + "\n";
}

void ShowHelp(const CommandLineProgram& program) {
    const std::string help = UsageLine(program) + "\n" + program.summary + "\n\n" + kOptionsHelp +
                             kParallelHelp + ReverseHelp(program) + kCompressionHelp + kHelpEnd +
                             "See " + program.commandName + "(1) for more.\n";
    static_cast<void>(std::fputs(help.c_str(), stdout));
}

void ShowVersion(const CommandLineProgram& program) {
    std::printf("%s %s\nzlib %s\nliblzma %s\n", program.commandName, BRELKO_VERSION, zlibVersion(),
                lzma_version_string());
}

// The run's lines on stderr, each "PROGRAM: TEXT", with the progress line
// (if one is shown) erased first.
class MessageLines {
public:
    MessageLines(const char* commandName, Platform& platform, TerminalProgress* progress = nullptr)
        : commandName_(commandName), platform_(platform), progress_(progress) {}

    void Line(const std::string& text, MessageIcon icon = MessageIcon::Warning) {
        if (progress_ != nullptr) {
            progress_->Erase();
        }
        platform_.ShowMessage(commandName_, text.c_str(), icon);
    }

    // A line that is neither a failure nor a usage error.
    void Notice(const std::string& text) { Line(text, MessageIcon::Information); }

private:
    const char* commandName_;
    Platform& platform_;
    TerminalProgress* progress_;
};

// Help and version end here: a standard output that cannot take them is
// a failure like any other, and told.
int FlushStandardOutput(MessageLines& lines) {
    if (std::fflush(stdout) == 0) {
        return kExitConverted;
    }
    const std::string cause = std::strerror(errno);
    lines.Line(std::string(kFileWriteErrorMessage) + kStandardOutputName + ": " + cause);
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

// The direction of `definition` as this run takes it: a compressing
// direction makes the format chosen, at the level chosen.
class RunDirection {
public:
    RunDirection(const CommandLineProgram& definition, const OutputFormat& format,
                 std::optional<int> level)
        : direction_(definition.direction) {
        if (definition.formats.empty()) {
            return;
        }
        forms_.assign(format.forms.begin(), format.forms.end());
        if (level) {
            for (ConversionForm& form : forms_) {
                form.level = *level;
            }
        }
        direction_.forms = forms_;
    }
    RunDirection(const RunDirection&) = delete;
    RunDirection& operator=(const RunDirection&) = delete;
    RunDirection(RunDirection&&) = delete;
    RunDirection& operator=(RunDirection&&) = delete;
    ~RunDirection() = default;

    [[nodiscard]] const ConversionDirection& Get() const { return direction_; }

private:
    std::vector<ConversionForm> forms_;
    ConversionDirection direction_;
};

// Reports a usage error: `text`, then where to read more.
int UsageError(const std::string& text, const CommandLineProgram& program, MessageLines& lines) {
    lines.Line(text + "\n" + TryHelpLine(program));
    return kExitUsage;
}

// How a run treats its files.
struct RunMode {
    bool toStandardOutput;  // the converted movies go to standard output
    bool testOnly;          // nothing is written anywhere
    bool verbose;
    bool quiet;              // no notices
    bool namesWantOfMemory;  // the path follows "Cannot allocate memory" (several files)
    const ConversionDirection& direction;
    const ConversionDirection& decoding;  // how -t decodes a compressed movie
    const char* alreadyConvertedNotice;
    bool compresses;    // the movies converted are the compressed side of the ratio
    bool severalFiles;  // -v sums up at the end
};

// gzip's ratio of a compressed movie against its uncompressed form: the
// share saved, "79.7%"; negative where compressing made it larger.
std::string RatioText(std::uint64_t compressed, std::uint64_t uncompressed) {
    if (uncompressed == 0) {
        return "0.0%";
    }
    constexpr double kPercent = 100.0;
    const double ratio =
        kPercent * (1.0 - static_cast<double>(compressed) / static_cast<double>(uncompressed));
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.1f%%", ratio));
    return text.data();
}

// What -v tells of a movie's structure and of what it kept, each a line
// after the file's sizes: its damage (a conversion is byte for byte, and
// refuses no movie for it), then each anomaly.
std::vector<std::string> MovieNotes(const ConversionResult& result, bool keepsTrailer) {
    std::vector<std::string> notes;
    if (result.verdict) {
        const MovieVerdict& verdict = *result.verdict;
        if (!verdict.Whole()) {
            notes.emplace_back(MovieDamageWords(verdict.damage));
        }
        const MovieAnomalies& anomalies = verdict.anomalies;
        if (anomalies.noEndTag) {
            notes.emplace_back("no End tag");
        }
        if (anomalies.lengthFieldDiffers) {
            notes.emplace_back("the length field differs from the movie's size");
        }
        if (anomalies.bytesAfterEndTag > 0) {
            notes.push_back(std::to_string(anomalies.bytesAfterEndTag) +
                            " bytes after the End tag");
        }
        if (anomalies.trailingAfterData > 0) {
            notes.push_back(std::to_string(anomalies.trailingAfterData) +
                            " bytes after the compressed data" + (keepsTrailer ? ", kept" : ""));
        }
    }
    if (!result.timesKept) {
        notes.emplace_back("times not kept");
    }
    return notes;
}

bool ReadsStandardInput(const NativeCommandLine& line) {
    return std::ranges::find(line.files, kStandardInputOperand) != line.files.end();
}

bool WritesStandardOutput(const NativeCommandLine& line) {
    return !line.testOnly && !line.list && (line.toStandardOutput || ReadsStandardInput(line));
}

// A refusal that comes before any file: a movie is binary, and a terminal
// is no place for it.
const char* TerminalRefusal(const NativeCommandLine& line) {
    if (WritesStandardOutput(line) && IsTerminal(STDOUT_FILENO)) {
        return "will not write a movie to a terminal";
    }
    if (ReadsStandardInput(line) && IsTerminal(STDIN_FILENO)) {
        return "will not read a movie from a terminal";
    }
    return nullptr;
}

// What one file's conversion tells, shown as it comes: its failure as a
// line, its wait once (where someone watches stderr on a terminal), its
// progress on the progress line.
class FileEvents final : public ConversionEvents {
public:
    FileEvents(const std::string& name, const RunMode& mode, bool waitShown, MessageLines& lines,
               TerminalProgress& progress)
        : name_(name), mode_(mode), waitShown_(waitShown), lines_(lines), progress_(progress) {}

    void Failed(const FailureReport& failure) override {
        std::string text = FailureText(failure);
        if (failure.wantOfMemory && mode_.namesWantOfMemory) {
            text += ": " + failure.name;
        }
        lines_.Line(text);
    }

    void Waiting() override {
        // A conversion that finds a new file after its wait may wait again.
        if (waitShown_ && !waitTold_) {
            waitTold_ = true;
            lines_.Notice("Waiting for another program that converts: " + name_);
        }
    }

    void Fed(std::uint64_t fed, std::uint64_t total) override { progress_.Fed(fed, total); }

private:
    const std::string& name_;
    const RunMode& mode_;
    bool waitShown_;
    bool waitTold_ = false;
    MessageLines& lines_;
    TerminalProgress& progress_;
};

ConversionResult ConvertOne(const std::string& file, const RunMode& mode, LinuxPlatform& platform,
                            ConversionEvents& events) {
    LinuxFile standardOutput(STDOUT_FILENO, LinuxFile::Use::Stream, false);
    const MovieDestination destination =
        mode.testOnly ? MovieDestination(CheckOnly{mode.decoding})
                      : MovieDestination(SendTo{standardOutput, kStandardOutputName});
    if (file == kStandardInputOperand) {
        LinuxFile standardInput(STDIN_FILENO, LinuxFile::Use::Stream, false);
        return ConvertReadOnly({OpenStream{standardInput, kStandardInputName}, destination},
                               mode.direction, platform, events);
    }
    if (mode.testOnly || mode.toStandardOutput) {
        return ConvertReadOnly({NamedFile{file.c_str()}, destination}, mode.direction, platform,
                               events);
    }
    return ConvertInPlace(file.c_str(), mode.direction, platform, events);
}

// Converts the files of a run in turn and reports each.
class FileRun {
public:
    FileRun(const RunMode& mode, LinuxPlatform& platform, MessageLines& lines,
            TerminalProgress& progress)
        : mode_(mode),
          platform_(platform),
          lines_(lines),
          progress_(progress),
          waitShown_(!mode.quiet && IsTerminal(STDERR_FILENO)) {}

    // Converts one file and reports it; false when nothing more can reach
    // the output, which ends the run.
    bool Convert(const std::string& file) {
        // Each conversion gives its memory back before the next one starts.
        const std::string name = file == kStandardInputOperand ? kStandardInputName : file;
        progress_.Start(name);
        FileEvents events(name, mode_, waitShown_, lines_, progress_);
        const ConversionResult result = ConvertOne(file, mode_, platform_, events);
        progress_.Erase();
        Count(result);
        switch (result.outcome) {
            case ConversionOutcome::Converted:
                if (mode_.verbose) {
                    TellVerbosely(name, result);
                }
                return true;
            case ConversionOutcome::AlreadyConverted:
                if (!mode_.quiet) {
                    lines_.Notice(mode_.alreadyConvertedNotice + name);
                }
                return true;
            case ConversionOutcome::LeftAsOld:
                if (!mode_.quiet) {
                    lines_.Notice("Left as it is, version " + std::to_string(result.version) +
                                  " is older than " + result.olderThan + ": " + name);
                }
                return true;
            case ConversionOutcome::Failed:
            case ConversionOutcome::ConvertedNotDurable:
                status_ = kExitFailed;
                return true;
            case ConversionOutcome::OutputFailed:
                status_ = kExitFailed;
                return false;
        }
        return true;
    }

    // With -v after several files: one line on them all, from the tally of
    // this process or, with workers, of them all.
    void Summarize(const RunTally& tally) {
        if (!mode_.verbose || !mode_.severalFiles) {
            return;
        }
        const std::uint64_t converted = tally[kConverted];
        const std::uint64_t failed = tally[kFailed];
        const std::uint64_t files = converted + tally[kLeft] + failed;
        std::string text = std::to_string(files) + (files == 1 ? " file: " : " files: ");
        if (mode_.testOnly) {
            text += std::to_string(converted) + " whole, " + std::to_string(failed) + " failed";
        } else {
            text += std::to_string(converted) + " converted, " + std::to_string(tally[kLeft]) +
                    " left as they were, " + std::to_string(failed) + " failed; " +
                    std::to_string(tally[kBytesBefore]) + " -> " +
                    std::to_string(tally[kBytesAfter]) + " bytes";
        }
        lines_.Notice(text);
    }

    // What this process has counted of its files.
    [[nodiscard]] const RunTally& Tally() const { return tally_; }

    // The sizes before and after (not for a check, which changes nothing),
    // then what the movie's structure and its times tell.
    void TellVerbosely(const std::string& name, const ConversionResult& result) {
        if (!mode_.testOnly) {
            const std::uint64_t compressed =
                mode_.compresses ? result.sizeAfter : result.sizeBefore;
            const std::uint64_t uncompressed =
                mode_.compresses ? result.sizeBefore : result.sizeAfter;
            lines_.Notice(name + ": " + std::to_string(result.sizeBefore) + " -> " +
                          std::to_string(result.sizeAfter) + " bytes, ratio " +
                          RatioText(compressed, uncompressed));
        }
        for (const std::string& note : MovieNotes(result, mode_.direction.keepsTrailer)) {
            lines_.Notice(std::string(name).append(": ").append(note));
        }
    }

    // A folder of -r that cannot be read.
    void Unreadable(const std::string& path, const std::string& cause) {
        lines_.Line(kFileReadErrorMessage + path + ": " + cause);
        status_ = kExitFailed;
    }

    [[nodiscard]] int Status() const { return status_; }

private:
    // The files of the summary, and the bytes of those not failed.
    void Count(const ConversionResult& result) {
        switch (result.outcome) {
            case ConversionOutcome::Converted:
            case ConversionOutcome::ConvertedNotDurable:
                ++tally_[kConverted];
                break;
            case ConversionOutcome::AlreadyConverted:
            case ConversionOutcome::LeftAsOld:
                ++tally_[kLeft];
                break;
            case ConversionOutcome::Failed:
            case ConversionOutcome::OutputFailed:
                ++tally_[kFailed];
                return;
        }
        tally_[kBytesBefore] += result.sizeBefore;
        tally_[kBytesAfter] += result.sizeAfter;
    }

    const RunMode& mode_;
    LinuxPlatform& platform_;
    MessageLines& lines_;
    TerminalProgress& progress_;
    bool waitShown_;
    int status_ = kExitConverted;
    // The places of the tally: the files converted, left as they were and
    // failed; the bytes of those not failed, before and after.
    static constexpr std::size_t kConverted = 0;
    static constexpr std::size_t kLeft = 1;
    static constexpr std::size_t kFailed = 2;
    static constexpr std::size_t kBytesBefore = 3;
    static constexpr std::size_t kBytesAfter = 4;
    RunTally tally_{};
};

// Lists the files of a run in turn (-l, --json): one record each, told as
// a table row or a JSON line on standard output.
class ListRun {
public:
    ListRun(const RunMode& mode, bool json, LinuxPlatform& platform, MessageLines& lines,
            TerminalProgress& progress)
        : mode_(mode),
          json_(json),
          platform_(platform),
          lines_(lines),
          progress_(progress),
          waitShown_(!mode.quiet && IsTerminal(STDERR_FILENO)) {}

    bool Convert(const std::string& file) {
        const std::string name = file == kStandardInputOperand ? kStandardInputName : file;
        const ListingRequest request{mode_.direction, mode_.decoding, mode_.testOnly};
        FileEvents events(name, mode_, waitShown_, lines_, progress_);
        MovieListing listing;
        if (file == kStandardInputOperand) {
            LinuxFile standardInput(STDIN_FILENO, LinuxFile::Use::Stream, false);
            listing = ListStream(standardInput, kStandardInputName, request, platform_, events);
        } else {
            listing = ListMovie(file.c_str(), request, platform_, events);
        }
        const bool failed =
            listing.kind != ListedKind::Movie || (listing.whole && !listing.whole->Whole());
        if (failed) {
            status_ = kExitFailed;
        }
        Write(json_ ? ListingJson(listing, name, mode_.testOnly) : Row(listing, name));
        return !outputFailed_;
    }

    void Unreadable(const std::string& path, const std::string& cause) {
        lines_.Line(kFileReadErrorMessage + path + ": " + cause);
        status_ = kExitFailed;
    }

    // The exit status of the files listed so far.
    [[nodiscard]] int Status() const { return outputFailed_ ? kExitFailed : status_; }

    // With workers, which each list their files: the table's header, once,
    // before them (and on standard output before they start, so that none
    // inherits it unwritten).
    void WriteHeaderFirst() {
        if (!json_) {
            Write(ListingHeader(mode_.testOnly));
            headerWritten_ = true;
        }
        if (std::fflush(stdout) != 0 && !outputFailed_) {
            outputFailed_ = true;
            cause_ = std::strerror(errno);
        }
    }

    // What this process has listed: the totals' numbers, which travel from
    // the workers in these places.
    [[nodiscard]] RunTally Tally() const {
        return {totals_.files, totals_.movies, totals_.size, totals_.length, totals_.body};
    }

    // The totals after several rows of a table, this process's own or, with
    // workers, those of `tally`; then whether standard output took every
    // line.
    int Finish(const std::optional<RunTally>& tally = std::nullopt) {
        if (tally) {
            totals_ = {(*tally)[0], (*tally)[1], (*tally)[2], (*tally)[3], (*tally)[4]};
        }
        if (!json_ && totals_.files > 1) {
            Write(ListingTotalsLine(totals_, mode_.testOnly));
        }
        if (std::fflush(stdout) != 0 && !outputFailed_) {
            outputFailed_ = true;
            cause_ = std::strerror(errno);
        }
        if (outputFailed_) {
            lines_.Line(std::string(kFileWriteErrorMessage) + kStandardOutputName + ": " + cause_);
            return kExitFailed;
        }
        return status_;
    }

private:
    std::string Row(const MovieListing& listing, const std::string& name) {
        std::string text;
        if (!headerWritten_) {
            text = ListingHeader(mode_.testOnly);
            headerWritten_ = true;
        }
        totals_.Add(listing);
        return text + ListingRow(listing, name, mode_.testOnly);
    }

    void Write(const std::string& text) {
        if (!outputFailed_ && std::fputs(text.c_str(), stdout) < 0) {
            outputFailed_ = true;
            cause_ = std::strerror(errno);
        }
    }

    const RunMode& mode_;
    bool json_;
    LinuxPlatform& platform_;
    MessageLines& lines_;
    TerminalProgress& progress_;
    bool waitShown_;
    ListingTotals totals_;
    bool headerWritten_ = false;
    bool outputFailed_ = false;
    std::string cause_;
    int status_ = kExitConverted;
};

// Hands each file of the run to `run`, the folders of -r walked.
template <typename Run>
bool VisitFiles(const std::vector<std::string>& files, bool recursive, Run& run) {
    const FolderVisitor visitor{
        .movie = [&run](const std::string& path) { return run.Convert(path); },
        .unreadable = [&run](const std::string& path,
                             const std::string& cause) { run.Unreadable(path, cause); },
    };
    for (const std::string& file : files) {
        const bool walked = recursive && file != kStandardInputOperand && IsFolder(file);
        const bool goesOn = walked ? WalkFolder(file, visitor) : run.Convert(file);
        if (!goesOn) {
            return false;
        }
    }
    return true;
}

// The names of --files0-from's FILE, each ended by a NUL (the last one may
// lack it); empty names are skipped. False, with the cause, when the file
// cannot be read.
bool ReadNameList(const std::string& from, std::vector<std::string>& names, std::string& cause) {
    std::string contents;
    const Descriptor file(from == kStandardInputOperand ? -1
                                                        : OpenAt(AT_FDCWD, from.c_str(), O_RDONLY));
    if (from != kStandardInputOperand && !file.Open()) {
        cause = std::strerror(errno);
        return false;
    }
    if (!ReadAll(file.Open() ? file.Get() : STDIN_FILENO, contents)) {
        cause = std::strerror(errno);
        return false;
    }
    std::size_t start = 0;
    while (start < contents.size()) {
        std::size_t end = contents.find('\0', start);
        if (end == std::string::npos) {
            end = contents.size();
        }
        if (end > start) {
            names.push_back(contents.substr(start, end - start));
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

int RunNativeProgram(int argc, char** argv, const CommandLineProgram& program,
                     const CommandLineProgram& other) {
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
    MessageLines plainLines(program.commandName, platform);
    if (!line.refusedOption.empty()) {
        return UsageError(RefusalText(line), program, plainLines);
    }
    if (!line.keepOption.empty()) {
        return UsageError("option '" + line.keepOption +
                              "' is not taken: each movie is converted in place; '" +
                              program.commandName + " -c FILE > OUT' keeps the file",
                          program, plainLines);
    }
    // The format and level are those of whichever of the two compresses.
    const CommandLineProgram& compressing = program.formats.empty() ? other : program;
    const OutputFormat* format = ChosenFormat(line, compressing.formats);
    if (format == nullptr) {
        return UsageError("invalid argument '" + *line.format + "' for '--format'", program,
                          plainLines);
    }
    const auto parallel = ReadParallelOptions(line.threads, line.memoryLimit);
    if (const auto* refusal = std::get_if<std::string>(&parallel)) {
        return UsageError(*refusal, program, plainLines);
    }
    const CommandLineProgram& chosen = line.reverse ? other : program;
    const RunDirection direction(chosen, *format, line.level);
    // -t decodes compressed movies as the program that decompresses does.
    const CommandLineProgram& decompressing = program.formats.empty() ? program : other;
    const RunDirection decoding(decompressing, *format, line.level);
    if (line.help) {
        ShowHelp(program);
        return FlushStandardOutput(plainLines);
    }
    if (line.version) {
        ShowVersion(program);
        return FlushStandardOutput(plainLines);
    }
    std::vector<std::string> files = line.files;
    // Standard input cannot give both the names and a movie.
    if (line.files0From == kStandardInputOperand && ReadsStandardInput(line)) {
        return UsageError("standard input cannot give both the names of --files0-from and a movie",
                          program, plainLines);
    }
    if (line.files0From) {
        std::string cause;
        if (!ReadNameList(*line.files0From, files, cause)) {
            const std::string from =
                *line.files0From == kStandardInputOperand ? kStandardInputName : *line.files0From;
            plainLines.Line(kFileReadErrorMessage + from + ": " + cause);
            return kExitFailed;
        }
        if (files.empty()) {
            return kExitConverted;  // an empty list: nothing to do, as with du
        }
    }
    if (files.empty()) {
        return UsageError(UsageLine(program), program, plainLines);
    }
    if (const char* refusal = TerminalRefusal(line)) {
        plainLines.Line(refusal);
        return kExitFailed;
    }
    // With -r even one operand may stand for many files.
    const bool severalFiles = files.size() > 1 || line.recursive;
    const auto& workers = std::get<ParallelOptions>(parallel);
    TerminalProgress progress(!line.quiet && !line.list && workers.workers == 1,
                              program.commandName);
    MessageLines lines(program.commandName, platform, &progress);
    const RunMode mode{
        .toStandardOutput = line.toStandardOutput,
        .testOnly = line.testOnly,
        .verbose = line.verbose,
        .quiet = line.quiet,
        .namesWantOfMemory = severalFiles,
        .direction = direction.Get(),
        .decoding = decoding.Get(),
        .alreadyConvertedNotice = chosen.alreadyConvertedNotice,
        .compresses = !chosen.formats.empty(),
        .severalFiles = severalFiles,
    };
    if (line.list) {
        ListRun run(mode, line.json, platform, lines, progress);
        if (workers.workers > 1) {
            run.WriteHeaderFirst();
            std::optional<RunTally> all;
            bool refused = false;
            const int status = ConvertInWorkers(
                files, line.recursive, true, workers,
                {.convert = [&run](const std::string& file) { return run.Convert(file); },
                 .status = [&run] { return run.Status(); },
                 .tally = [&run] { return run.Tally(); },
                 .summarize = [&all](const RunTally& tally) { all = tally; },
                 .unreadable = [&run](const std::string& path,
                                      const std::string& cause) { run.Unreadable(path, cause); },
                 .outputRefused =
                     [&lines, &refused](const std::string& cause) {
                         refused = true;
                         lines.Line(std::string(kFileWriteErrorMessage) + kStandardOutputName +
                                    ": " + cause);
                     },
                 .showsProgress = false});
            // Standard output refused a row: it has been told, and takes no totals.
            return refused ? kExitFailed : std::max(status, run.Finish(all));
        }
        static_cast<void>(VisitFiles(files, line.recursive, run));
        return run.Finish();
    }
    FileRun run(mode, platform, lines, progress);
    if (workers.workers > 1) {
        return ConvertInWorkers(
            files, line.recursive, WritesStandardOutput(line), workers,
            {.convert = [&run](const std::string& file) { return run.Convert(file); },
             .status = [&run] { return run.Status(); },
             .tally = [&run] { return run.Tally(); },
             .summarize = [&run](const RunTally& tally) { run.Summarize(tally); },
             .unreadable = [&run](const std::string& path,
                                  const std::string& cause) { run.Unreadable(path, cause); },
             .outputRefused =
                 [&lines](const std::string& cause) {
                     lines.Line(std::string(kFileWriteErrorMessage) + kStandardOutputName + ": " +
                                cause);
                 },
             .showsProgress = !line.quiet});
    }
    const bool ended = !VisitFiles(files, line.recursive, run);
    run.Summarize(run.Tally());
    // The movies reach standard output through its descriptor, never
    // through stdio: there is nothing left to flush.
    return ended ? kExitFailed : run.Status();
}
