// The runner of the native command-line programs: each run is a child
// process started with fork and execv, with stdout and stderr sent to files
// of a directory of its own. Messages are read back from stderr, where each
// one is its caption, ": ", the text with every '\r' turned into '\n', and a
// closing '\n'.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include "program_runner.h"
#include "swf_fixtures.h"

namespace e2e {
namespace {

// Far beyond any run of the cases; only there to end a hung program.
constexpr auto kHangGuard = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(2);

const char* ExecutableOf(Program program) {
    return program == Program::Compressor ? BRELKO_PROGRAM : UNBRELKO_PROGRAM;
}

std::string ReadText(const std::filesystem::path& path) {
    const fixtures::Bytes bytes = fixtures::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// What the child reports through the status pipe when it cannot start the
// program: the step that failed and its errno.
struct StartFailure {
    int step;
    int error;
};

constexpr const char* kStartSteps[] = {"open the capture files", "redirect the standard streams",
                                       "change the directory",   "set RLIMIT_FSIZE",
                                       "reset the signal state", "drop privileges",
                                       "execute the program"};

// The user and group "nobody" on Linux.
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

// Runs in the child between fork and exec, so it only makes
// async-signal-safe calls. Never returns.
[[noreturn]] void StartChild(const char* executable, char* const* argv, const char* directory,
                             const char* stdoutPath, const char* stderrPath,
                             const RunOptions& options, int statusPipe) {
    int step = 0;
    const auto fail = [&step, statusPipe]() {
        const StartFailure failure{step, errno};
        [[maybe_unused]] const ssize_t ignored = ::write(statusPipe, &failure, sizeof failure);
        ::_exit(127);
    };

    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errors = ::open(stderrPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || errors < 0) {
        fail();
    }
    ++step;
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
        ::dup2(errors, STDERR_FILENO) < 0) {
        fail();
    }
    ++step;
    if (::chdir(directory) != 0) {
        fail();
    }
    ++step;
    if (options.fileSizeLimit) {
        const rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit),
                           static_cast<rlim_t>(*options.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            fail();
        }
    }
    ++step;
    // Whether the program survives a write past RLIMIT_FSIZE must depend on
    // the program alone, not on a disposition inherited from this process.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    if (::sigaction(SIGXFSZ, &defaultAction, nullptr) != 0 ||
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr) != 0) {
        fail();
    }
    ++step;
    if (options.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 ||
         ::setuid(kUnprivilegedUser) != 0)) {
        fail();
    }
    ++step;
    ::execv(executable, argv);
    fail();
    ::_exit(127);  // not reached: fail() does not return
}

class NativeRunner final : public ProgramRunner {
public:
    explicit NativeRunner(std::vector<std::string> captions) : captions_(std::move(captions)) {}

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

    // stderr shows no icon, and line breaks as '\n'.
    [[nodiscard]] Message AsObserved(const Message& expected) const override {
        Message observed{expected.caption, expected.text, std::nullopt};
        std::replace(observed.text.begin(), observed.text.end(), '\r', '\n');
        return observed;
    }

private:
    std::vector<Message> ParseMessages(const std::string& errors,
                                       std::vector<std::string>& problems) const;

    std::vector<std::string> captions_;
};

RunResult NativeRunner::Run(Program program, const std::vector<std::string>& arguments,
                            const RunOptions& options) {
    RunResult result;
    const fixtures::TempDir captureDirectory;
    const std::string stdoutPath = (captureDirectory / "stdout").string();
    const std::string stderrPath = (captureDirectory / "stderr").string();
    const std::string directory = options.workingDirectory.string();

    // Everything the child needs is prepared before the fork.
    const char* executable = ExecutableOf(program);
    std::vector<std::string> argumentStorage{executable};
    argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv(argumentStorage.size() + 1, nullptr);
    std::transform(argumentStorage.begin(), argumentStorage.end(), argv.begin(),
                   [](std::string& argument) { return argument.data(); });

    int statusPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC) != 0) {
        result.problems.push_back(std::string("pipe2 failed: ") + std::strerror(errno));
        return result;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        result.problems.push_back(std::string("fork failed: ") + std::strerror(errno));
        ::close(statusPipe[0]);
        ::close(statusPipe[1]);
        return result;
    }
    if (child == 0) {
        ::close(statusPipe[0]);
        StartChild(executable, argv.data(), directory.c_str(), stdoutPath.c_str(),
                   stderrPath.c_str(), options, statusPipe[1]);
    }
    ::close(statusPipe[1]);

    // The pipe closes at the exec; a report before that means no start.
    StartFailure failure{};
    ssize_t reported = 0;
    do {
        reported = ::read(statusPipe[0], &failure, sizeof failure);
    } while (reported < 0 && errno == EINTR);
    ::close(statusPipe[0]);
    if (reported == static_cast<ssize_t>(sizeof failure)) {
        result.problems.push_back(std::string("could not ") + kStartSteps[failure.step] + ": " +
                                  std::strerror(failure.error));
    }

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    for (;;) {
        const pid_t waited = ::waitpid(child, &status, WNOHANG);
        if (waited == child) {
            break;
        }
        if (waited < 0 && errno != EINTR) {
            result.problems.push_back(std::string("waitpid failed: ") + std::strerror(errno));
            return result;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            result.problems.emplace_back("the program did not finish within 60 s and was killed");
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.problems.push_back("the program was ended by signal " +
                                  std::to_string(WTERMSIG(status)) + " (" +
                                  strsignal(WTERMSIG(status)) + ")");
    }
    if (!result.problems.empty()) {
        return result;
    }

    const std::string output = ReadText(stdoutPath);
    if (!output.empty()) {
        result.problems.push_back("the program wrote to stdout: \"" + Escaped(output) + "\"");
    }
    result.messages = ParseMessages(ReadText(stderrPath), result.problems);
    return result;
}

// A message starts where a known caption followed by ": " stands at the
// start of a line, and runs to the next such start or the end of stderr.
// A text with several lines is thereby read whole.
std::vector<Message> NativeRunner::ParseMessages(const std::string& errors,
                                                 std::vector<std::string>& problems) const {
    struct Start {
        std::size_t position;
        const std::string* caption;
    };
    std::vector<Start> starts;
    for (std::size_t line = 0; line < errors.size();) {
        const auto caption = std::find_if(
            captions_.begin(), captions_.end(), [&errors, line](const std::string& candidate) {
                return errors.compare(line, candidate.size() + 2, candidate + ": ") == 0;
            });
        if (caption != captions_.end()) {
            starts.push_back({line, &*caption});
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
        const std::size_t textStart = starts[index].position + starts[index].caption->size() + 2;
        const std::size_t end =
            index + 1 < starts.size() ? starts[index + 1].position : errors.size();
        std::string text = errors.substr(textStart, end - textStart);
        if (text.empty() || text.back() != '\n') {
            problems.push_back("a message does not end with a line feed: \"" + Escaped(text) +
                               "\"");
        } else {
            text.pop_back();
        }
        messages.push_back({*starts[index].caption, std::move(text), std::nullopt});
    }
    return messages;
}

}  // namespace

std::unique_ptr<ProgramRunner> MakeRunner(const std::vector<std::string>& captions) {
    return std::make_unique<NativeRunner>(captions);
}

}  // namespace e2e
