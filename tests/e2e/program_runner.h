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
    // True for the usage text, false for a warning. Unset in an observed
    // message when the runner cannot tell the two apart from the message.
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
            << (!message.usage   ? "usage or warning"
                : *message.usage ? "usage"
                                 : "warning")
            << "}";
}

struct RunOptions {
    std::filesystem::path workingDirectory;
    // RLIMIT_FSIZE for the program's process, in bytes.
    std::optional<std::uint64_t> fileSizeLimit = std::nullopt;
    // Run as a user without privileges (where the runner is privileged), so
    // that file modes apply. The working directory must be searchable.
    bool unprivileged = false;
    // A tool that runs the program, given by its full path and followed by
    // its options, such as a tracer that holds the program at one of its
    // system calls. Only the native runner can use one.
    std::vector<std::string> runPrefix = {};
};

struct RunResult {
    std::vector<Message> messages;
    int exitStatus = -1;
    // What went wrong beside the messages: output where none belongs, a
    // hang, a crash, stray text that is no message. Empty for a clean run.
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
