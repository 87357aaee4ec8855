// The runner of the native command-line programs. Messages are read back
// from stderr, where each one is the program's name (where the Windows
// programs show their caption), ": ", the text with every '\r' turned into
// '\n', and a closing '\n'.
//
// BRELKO_E2E_RUN_PREFIX, when set, is put before every program's path, split
// at blanks: a tool that runs the program, such as a memory checker, given
// by its full path and followed by its options. A run's own prefix comes
// before it.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <utility>

#include "child_process.h"
#include "program_runner.h"

namespace e2e {
namespace {

const char* ExecutableOf(Program program) {
    return program == Program::Compressor ? BRELKO_PROGRAM : UNBRELKO_PROGRAM;
}

std::vector<std::string> RunPrefix() {
    const char* setting = std::getenv("BRELKO_E2E_RUN_PREFIX");
    std::istringstream words(setting != nullptr ? setting : "");
    std::vector<std::string> prefix;
    for (std::string word; words >> word;) {
        prefix.push_back(word);
    }
    return prefix;
}

class NativeRunner final : public ProgramRunner {
public:
    // Each caption stands for the name of the program whose caption it is.
    explicit NativeRunner(const std::vector<std::string>& captions) {
        std::transform(captions.begin(), captions.end(), std::back_inserter(names_), NameFor);
    }

    RunResult Run(Program program, const std::vector<std::string>& arguments,
                  const RunOptions& options) override;

    [[nodiscard]] int ExitStatusFor(Outcome outcome) const override {
        switch (outcome) {
            case Outcome::Converted:
                return 0;
            case Outcome::FailureReported:
                return 1;
            case Outcome::UsageShown:
                return 2;
        }
        return -1;
    }

    // stderr shows the program's name for its caption, no icon, and line
    // breaks as '\n'.
    [[nodiscard]] Message AsObserved(const Message& expected) const override {
        Message observed{NameFor(expected.caption), expected.text, std::nullopt};
        std::replace(observed.text.begin(), observed.text.end(), '\r', '\n');
        return observed;
    }

private:
    std::vector<Message> ParseMessages(const std::string& errors,
                                       std::vector<std::string>& problems) const;

    static std::string NameFor(const std::string& caption) {
        const std::vector<const programs::ProgramFacts*>& both = programs::BothPrograms();
        const auto found = std::find_if(
            both.begin(), both.end(),
            [&caption](const programs::ProgramFacts* facts) { return facts->caption == caption; });
        return found != both.end() ? (*found)->commandName : caption;
    }

    std::vector<std::string> names_;
};

RunResult NativeRunner::Run(Program program, const std::vector<std::string>& arguments,
                            const RunOptions& options) {
    std::vector<std::string> argv = options.runPrefix;
    const std::vector<std::string> prefix = RunPrefix();
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.emplace_back(ExecutableOf(program));
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string executable = argv.front();
    std::vector<int> ignoredSignals;
    if (options.brokenPipeIgnored) {
        ignoredSignals.push_back(SIGPIPE);
    }
    ChildResult child = RunChild(executable, argv,
                                 {.workingDirectory = options.workingDirectory,
                                  .fileSizeLimit = options.fileSizeLimit,
                                  .addressSpaceLimit = options.addressSpaceLimit,
                                  .ignoredSignals = ignoredSignals,
                                  .unprivileged = options.unprivileged,
                                  .environment = options.environment,
                                  .inputFrom = options.inputFrom,
                                  .input = options.input,
                                  .outputTo = options.outputTo});

    RunResult result;
    if (TakeExit(child, result)) {
        result.messages = ParseMessages(child.errors, result.problems);
    }
    return result;
}

// A message starts where a program's name followed by ": " stands at the
// start of a line, and runs to the next such start or the end of stderr.
// A text with several lines is thereby read whole.
std::vector<Message> NativeRunner::ParseMessages(const std::string& errors,
                                                 std::vector<std::string>& problems) const {
    struct Start {
        std::size_t position;
        const std::string* name;
    };
    std::vector<Start> starts;
    for (std::size_t line = 0; line < errors.size();) {
        const auto name = std::find_if(
            names_.begin(), names_.end(), [&errors, line](const std::string& candidate) {
                return errors.compare(line, candidate.size() + 2, candidate + ": ") == 0;
            });
        if (name != names_.end()) {
            starts.push_back({line, &*name});
        }
        const std::size_t lineFeed = errors.find('\n', line);
        if (lineFeed == std::string::npos) {
            break;
        }
        line = lineFeed + 1;
    }

    const std::size_t firstStart = starts.empty() ? errors.size() : starts.front().position;
    if (firstStart > 0) {
        problems.push_back("stderr holds text that is no message: \"" +
                           Escaped(errors.substr(0, firstStart)) + "\"");
    }

    std::vector<Message> messages;
    for (std::size_t index = 0; index < starts.size(); ++index) {
        const std::size_t textStart = starts[index].position + starts[index].name->size() + 2;
        const std::size_t end =
            index + 1 < starts.size() ? starts[index + 1].position : errors.size();
        std::string text = errors.substr(textStart, end - textStart);
        if (text.empty() || text.back() != '\n') {
            problems.push_back("a message does not end with a line feed: \"" + Escaped(text) +
                               "\"");
        } else {
            text.pop_back();
        }
        messages.push_back({*starts[index].name, std::move(text), std::nullopt});
    }
    return messages;
}

}  // namespace

Build BuildUnderTest() {
    return Build::Native;
}

std::unique_ptr<ProgramRunner> MakeRunner(const std::vector<std::string>& captions) {
    return std::make_unique<NativeRunner>(captions);
}

}  // namespace e2e
