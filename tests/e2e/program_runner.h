// Runs the built programs as a user would and reports what could be seen of
// the run: the messages shown, the exit status, and anything out of order.
//
// A runner hides how the programs are started and how their messages are
// observed. The native runner starts the command-line programs and reads
// their messages back from stderr; a runner for the Windows programs sees
// message boxes instead. The end-to-end cases are written once against this
// interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "program_facts.h"

namespace e2e {

using programs::Program;

// Which programs a runner runs: the native ones, or the Windows ones.
enum class Build { Native, Windows };

// How a run ended, as the programs define it.
enum class Outcome { Converted, FailureReported, UsageShown };

struct Message {
    std::string caption;
    // Line breaks are written as the programs compose them (a lone '\r').
    std::string text;
    // True for the usage text (or, natively, a usage error), false for a
    // warning. Unset for a report that is neither, such as a native
    // program's line on a file done, and in an observed message when the
    // runner cannot tell them apart from the message.
    std::optional<bool> usage;

    friend bool operator==(const Message&, const Message&) = default;
};

// Control characters written as escapes, for readable failure reports.
inline std::string Escaped(const std::string& text) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (character == '\r') {
            escaped += "\\r";
        } else if (character == '\n') {
            escaped += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            escaped += "\\x";
            escaped += kHexDigits[byte >> 4U];
            escaped += kHexDigits[byte & 0xFU];
        } else {
            escaped += character;
        }
    }
    return escaped;
}

inline void PrintTo(const Message& message, std::ostream* stream) {
    *stream << "{\"" << Escaped(message.caption) << "\", \"" << Escaped(message.text) << "\", "
            << (!message.usage   ? "usage, warning or report"
                : *message.usage ? "usage"
                                 : "warning")
            << "}";
}

// Where the program's standard input comes from.
enum class InputFrom {
    Nothing,   // /dev/null
    Bytes,     // a pipe that holds RunOptions::input, then ends
    Terminal,  // a pseudo-terminal that nobody types on
};

// Where the program's standard output goes.
enum class OutputTo {
    Capture,     // a file, read back as RunResult::output
    Terminal,    // a pseudo-terminal, whose screen is read back likewise
    FullDevice,  // /dev/full: every write fails
    ClosedPipe,  // a pipe whose reader has gone
};

struct RunOptions {
    std::filesystem::path workingDirectory;
    // RLIMIT_FSIZE for the program's process, in bytes.
    std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
    // RLIMIT_AS for the program's process, in bytes: native programs only.
    std::optional<std::uint64_t> addressSpaceLimit = std::nullopt;
    // Run as a user without privileges (where the runner is privileged), so
    // that file modes apply. The working directory must be searchable.
    bool unprivileged = false;
    // The standard streams the native programs are given; the Windows
    // programs have none, and their runner takes only the defaults.
    InputFrom inputFrom = InputFrom::Nothing;
    std::vector<std::uint8_t> input = {};  // for InputFrom::Bytes
    OutputTo outputTo = OutputTo::Capture;
    // SIGPIPE ignored when the program starts, as some callers leave it.
    bool brokenPipeIgnored = false;
    // Changes to the environment: "NAME=value" sets, a bare "NAME" removes.
    std::vector<std::string> environment = {};
    // A tool that runs the program, given by its full path and followed by
    // its options, such as a tracer that holds the program at one of its
    // system calls. Only the native runner can use one.
    std::vector<std::string> runPrefix = {};
};

struct RunResult {
    std::vector<Message> messages;
    int exitStatus = -1;  // -1 when a signal ended the program
    std::optional<int> endingSignal;
    // What the program wrote to standard output (or to the terminal given
    // as standard output).
    std::string output;
    // What went wrong beside the messages: a failure to start, a hang,
    // stray text that is no message, an option the runner cannot honour.
    // Empty for a clean run.
    std::vector<std::string> problems;
};

class ProgramRunner {
public:
    ProgramRunner() = default;
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;
    ProgramRunner(ProgramRunner&&) = delete;
    ProgramRunner& operator=(ProgramRunner&&) = delete;
    virtual ~ProgramRunner() = default;

    // Runs `program` with exactly `arguments` after the program's own path
    // (each one a separate argument, empty ones included), and waits for it.
    virtual RunResult Run(Program program, const std::vector<std::string>& arguments,
                          const RunOptions& options) = 0;

    // The exit status a run with `outcome` ends with.
    [[nodiscard]] virtual int ExitStatusFor(Outcome outcome) const = 0;

    // `expected` as this runner would report it if the program shows it.
    [[nodiscard]] virtual Message AsObserved(const Message& expected) const = 0;
};

// The build whose programs MakeRunner's runner runs.
Build BuildUnderTest();

// The runner of this build. `captions` are all captions the programs show
// messages under.
std::unique_ptr<ProgramRunner> MakeRunner(const std::vector<std::string>& captions);

}  // namespace e2e
