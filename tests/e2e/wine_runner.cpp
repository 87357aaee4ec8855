// The runner of the Windows programs, run under Wine in the prefix that the
// test fixture prepares. With no display a message box returns at once, so
// boxes are seen through Wine's relay trace: every call of a MessageBox
// entry point shows on stderr as
//
//   0024:Call user32.MessageBoxA(00000000,14002f0b8 "text",14002f0b3 "Caption",00000030) ret=...
//
// with the strings in C escapes. Each call of MessageBoxA becomes one
// message; a call of any other entry point, or one that cannot be read, is a
// problem, so that no box goes unseen.
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string_view>
#include <utility>

#include "child_process.h"
#include "program_runner.h"
#include "wine_runner.h"

namespace e2e {
namespace {

constexpr unsigned kWarningFlags = 0x30;      // MB_OK | MB_ICONWARNING
constexpr unsigned kInformationFlags = 0x40;  // MB_OK | MB_ICONINFORMATION

// Wine cuts a traced string at about 291 escaped characters. Messages that
// come near that cannot be compared whole, so the cases keep paths short.
constexpr std::size_t kLongestWholeTrace = 287;

// A run that shows no relay line never reached the program (Wine fails to
// start about once in a few thousand runs); it is run again.
constexpr int kStartAttempts = 3;

const char* ExecutableOf(Program program) {
    return program == Program::Compressor ? BRELKO_WINDOWS_PROGRAM : UNBRELKO_WINDOWS_PROGRAM;
}

// Reads one traced call's arguments: hex numbers, and strings given as a
// pointer followed by the quoted text.
class TraceReader {
public:
    explicit TraceReader(std::string_view text) : text_(text) {}

    bool Number(unsigned long long& value) {
        const std::size_t start = position_;
        value = 0;
        while (position_ < text_.size() && std::isxdigit(Current()) != 0) {
            value = value * 16 + HexValue(text_[position_]);
            ++position_;
        }
        return position_ > start;
    }

    // A pointer, a blank and a quoted string; `escapedLength` is the length
    // of the string as traced.
    bool String(std::string& value, std::size_t& escapedLength) {
        unsigned long long pointer = 0;
        if (!Number(pointer) || !Take(' ') || !Take('"')) {
            return false;
        }
        const std::size_t start = position_;
        value.clear();
        while (position_ < text_.size() && text_[position_] != '"') {
            if (text_[position_] != '\\') {
                value += text_[position_++];
                continue;
            }
            ++position_;
            if (!Escape(value)) {
                return false;
            }
        }
        escapedLength = position_ - start;
        return Take('"');
    }

    bool Take(char expected) {
        if (position_ < text_.size() && text_[position_] == expected) {
            ++position_;
            return true;
        }
        return false;
    }

private:
    [[nodiscard]] int Current() const { return static_cast<unsigned char>(text_[position_]); }

    static unsigned HexValue(char digit) {
        return static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(digit)) != 0
                                         ? digit - '0'
                                         : std::tolower(static_cast<unsigned char>(digit)) - 'a' +
                                               10);
    }

    bool Escape(std::string& value) {
        if (position_ >= text_.size()) {
            return false;
        }
        const char kind = text_[position_++];
        switch (kind) {
            case 'r':
                value += '\r';
                return true;
            case 'n':
                value += '\n';
                return true;
            case 't':
                value += '\t';
                return true;
            case '"':
            case '\\':
                value += kind;
                return true;
            case 'x': {
                if (position_ + 2 > text_.size() || std::isxdigit(Current()) == 0 ||
                    std::isxdigit(static_cast<unsigned char>(text_[position_ + 1])) == 0) {
                    return false;
                }
                value += static_cast<char>(HexValue(text_[position_]) * 16 +
                                           HexValue(text_[position_ + 1]));
                position_ += 2;
                return true;
            }
            default:
                return false;
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

// `text` (UTF-8) in the ANSI code page that the programs under test run in
// (WINE_PROGRAMS_CODE_PAGE, an iconv name): UTF-8 for the shipped programs,
// whose manifest asks for it, and Windows-1252, the code page of a prefix
// under a UTF-8 locale, for programs without that request. A text with no
// such form is none that the programs can show: it comes back marked, so
// that it matches no message.
std::string ToAnsiCodePage(const std::string& text) {
    const std::string unshowable = "(no form in " WINE_PROGRAMS_CODE_PAGE ") " + text;
    const iconv_t converter = ::iconv_open(WINE_PROGRAMS_CODE_PAGE, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return unshowable;
    }
    std::string input = text;
    std::string output(text.size(), '\0');
    char* in = input.data();
    char* out = output.data();
    std::size_t inLeft = input.size();
    std::size_t outLeft = output.size();
    const std::size_t converted = ::iconv(converter, &in, &inLeft, &out, &outLeft);
    ::iconv_close(converter);
    if (converted == static_cast<std::size_t>(-1)) {
        return unshowable;
    }
    output.resize(output.size() - outLeft);
    return output;
}

class WineRunner final : public ProgramRunner {
public:
    RunResult Run(Program program, const std::vector<std::string>& arguments,
                  const RunOptions& options) override;

    // The programs end with exit code 0 whatever happened.
    [[nodiscard]] int ExitStatusFor(Outcome /*outcome*/) const override { return 0; }

    // Paths reach the program in the ANSI code page.
    [[nodiscard]] Message AsObserved(const Message& expected) const override {
        return {ToAnsiCodePage(expected.caption), ToAnsiCodePage(expected.text), expected.usage};
    }
};

std::vector<std::string> WineEnvironment() {
    const std::string home = WINE_TEST_HOME;
    return {
        "WINEPREFIX=" + home + "/prefix",
        // Debian's Wine keeps the server's socket under TMPDIR.
        "TMPDIR=" + home + "/tmp",
        "WINEDLLOVERRIDES=mscoree,mshtml=",
        "WINEDEBUG=-all,+relay",
        // Wine then builds the program's (Unicode) command line from the
        // arguments' UTF-8 bytes, as Windows does from the names of dropped
        // files; under another locale they arrive garbled.
        "LANG=C.UTF-8",
        "LC_ALL",
        // No window: a message box returns at once.
        "DISPLAY",
        "WAYLAND_DISPLAY",
    };
}

// Wine puts the program's path in front of the arguments itself.
std::vector<std::string> WineCommand(const std::string& program,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{WINE_PROGRAM, program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

ChildOptions WineChildOptions(const RunOptions& options) {
    return {.workingDirectory = options.workingDirectory,
            .fileSizeLimit = options.fileSizeLimit,
            // A Windows program cannot ignore SIGXFSZ itself.
            .ignoredSignals = {SIGXFSZ},
            .unprivileged = options.unprivileged,
            .fixedAddressLayout = true,
            .environment = WineEnvironment()};
}

void ParseBox(std::string_view line, std::vector<Message>& messages,
              std::vector<std::string>& problems) {
    const std::string_view call = "Call user32.MessageBoxA(";
    const std::size_t at = line.find(call);
    const auto unreadable = [&problems, line](const std::string& why) {
        problems.push_back("a message box call that cannot be read (" + why +
                           "): " + Escaped(std::string(line)));
    };
    if (at == std::string_view::npos) {
        unreadable("not MessageBoxA");
        return;
    }
    TraceReader reader(line.substr(at + call.size()));
    unsigned long long owner = 0;
    unsigned long long flags = 0;
    Message message;
    std::size_t textLength = 0;
    std::size_t captionLength = 0;
    if (!reader.Number(owner) || !reader.Take(',') || !reader.String(message.text, textLength) ||
        !reader.Take(',') || !reader.String(message.caption, captionLength) || !reader.Take(',') ||
        !reader.Number(flags) || !reader.Take(')')) {
        unreadable("arguments");
        return;
    }
    if (owner != 0) {
        problems.push_back("a message box has an owner window: " + Escaped(std::string(line)));
    }
    if (textLength > kLongestWholeTrace || captionLength > kLongestWholeTrace) {
        problems.push_back("a message box text may be cut in the trace; use a shorter path: " +
                           Escaped(std::string(line)));
    }
    if (flags == kWarningFlags) {
        message.usage = false;
    } else if (flags == kInformationFlags) {
        message.usage = true;
    } else {
        problems.push_back("a message box has flags " + std::to_string(flags) +
                           ", neither MB_OK | MB_ICONWARNING nor MB_OK | MB_ICONINFORMATION");
    }
    messages.push_back(std::move(message));
}

// Every line of stderr is expected to be Wine's relay trace ("0024:...").
void ParseTrace(const std::string& errors, RunResult& result) {
    std::size_t start = 0;
    while (start < errors.size()) {
        std::size_t end = errors.find('\n', start);
        if (end == std::string::npos) {
            end = errors.size();
        }
        const std::string_view line(errors.data() + start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        const bool traced =
            colon != std::string_view::npos && colon > 0 &&
            line.substr(0, colon).find_first_not_of("0123456789abcdef") == std::string_view::npos;
        if (!traced) {
            result.problems.push_back("stderr holds a line that Wine's trace does not explain: " +
                                      Escaped(std::string(line)));
        } else if (line.find("Call user32.MessageBox") != std::string_view::npos) {
            ParseBox(line, result.messages, result.problems);
        }
    }
}

// What of `options` this runner cannot give the Windows programs, which
// have no standard streams of their own to give.
std::vector<std::string> UnsupportedOptions(const RunOptions& options) {
    std::vector<std::string> unsupported;
    if (options.inputFrom != InputFrom::Nothing || options.outputTo != OutputTo::Capture ||
        options.brokenPipeIgnored) {
        unsupported.emplace_back("the Windows runner gives no standard streams");
    }
    if (!options.environment.empty()) {
        unsupported.emplace_back("the Windows runner keeps its own environment");
    }
    if (options.addressSpaceLimit) {
        unsupported.emplace_back("Wine needs more address space than a movie's conversion");
    }
    if (!options.runPrefix.empty()) {
        unsupported.emplace_back("the Windows programs cannot be run under another tool");
    }
    return unsupported;
}

RunResult WineRunner::Run(Program program, const std::vector<std::string>& arguments,
                          const RunOptions& options) {
    RunResult result;
    result.problems = UnsupportedOptions(options);
    if (!result.problems.empty()) {
        return result;
    }
    const std::vector<std::string> argv = WineCommand(ExecutableOf(program), arguments);
    const ChildOptions childOptions = WineChildOptions(options);
    ChildResult child;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        child = RunChild(WINE_PROGRAM, argv, childOptions);
        const bool started = child.errors.find(":trace:relay:") != std::string::npos ||
                             child.errors.find(":Call ") != std::string::npos;
        if (started || !child.problems.empty() || child.endingSignal) {
            break;
        }
    }

    if (TakeExit(child, result)) {
        ParseTrace(child.errors, result);
    }
    return result;
}

}  // namespace

Build BuildUnderTest() {
    return Build::Windows;
}

ChildResult RunUnderWine(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory) {
    return RunChild(WINE_PROGRAM, WineCommand(program, arguments),
                    WineChildOptions({.workingDirectory = workingDirectory}));
}

ChildResult RunKilledUnderWine(Program program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& workingDirectory,
                               std::function<bool(std::chrono::microseconds)> killWhen) {
    ChildOptions options = WineChildOptions({.workingDirectory = workingDirectory});
    options.killWhen = std::move(killWhen);
    return RunChild(WINE_PROGRAM, WineCommand(ExecutableOf(program), arguments), options);
}

std::unique_ptr<ProgramRunner> MakeRunner(const std::vector<std::string>& /*captions*/) {
    return std::make_unique<WineRunner>();
}

}  // namespace e2e
