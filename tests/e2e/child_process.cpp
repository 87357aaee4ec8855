// A child process is started with fork and execv; stdout and stderr go to
// files of a directory of its own rather than pipes, so that a background
// process the program leaves behind cannot hold the capture open.
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include "swf_fixtures.h"

namespace e2e {
namespace {

// Far beyond any run of the cases; only there to end a hung program.
constexpr auto kHangGuard = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(2);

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
                                       "set the signal state",   "turn off address randomisation",
                                       "drop privileges",        "execute the program"};

// The user and group "nobody" on Linux.
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

// Runs in the child between fork and exec, so it only makes
// async-signal-safe calls. Never returns.
[[noreturn]] void StartChild(const char* executable, char* const* argv, char* const* environment,
                             const char* directory, const char* stdoutPath, const char* stderrPath,
                             const ChildOptions& options, int statusPipe) {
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
    // the program (or on the option), not on a disposition inherited from
    // this process. An ignored signal stays ignored across exec.
    struct sigaction action {};
    action.sa_handler = options.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    if (::sigaction(SIGXFSZ, &action, nullptr) != 0 ||
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr) != 0) {
        fail();
    }
    ++step;
    if (options.fixedAddressLayout && ::personality(ADDR_NO_RANDOMIZE) < 0) {
        fail();
    }
    ++step;
    if (options.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedGroup) != 0 ||
         ::setuid(kUnprivilegedUser) != 0)) {
        fail();
    }
    ++step;
    ::execve(executable, argv, environment);
    fail();
    ::_exit(127);  // not reached: fail() does not return
}

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// This process's environment with `overrides` put over it: "NAME=value"
// sets a variable, a bare "NAME" removes it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> environment;
    std::copy_if(overrides.begin(), overrides.end(), std::back_inserter(environment),
                 [](const std::string& entry) { return entry.find('=') != std::string::npos; });
    for (char* const* entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited(*entry);
        const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                            [&inherited](const std::string& override) {
                                                return NameOf(override) == NameOf(inherited);
                                            });
        if (!overridden) {
            environment.push_back(inherited);
        }
    }
    return environment;
}

std::vector<char*> PointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), pointers.begin(),
                   [](std::string& text) { return text.data(); });
    return pointers;
}

// Waits for `child`, killing it once the hang guard has passed.
void AwaitChild(pid_t child, ChildResult& result) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    for (;;) {
        const pid_t waited = ::waitpid(child, &status, WNOHANG);
        if (waited == child) {
            break;
        }
        if (waited < 0 && errno != EINTR) {
            result.problems.push_back(std::string("waitpid failed: ") + std::strerror(errno));
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            result.problems.emplace_back("the program did not finish within 60 s and was killed");
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.endingSignal = WTERMSIG(status);
        result.problems.push_back("the program was ended by signal " +
                                  std::to_string(WTERMSIG(status)) + " (" +
                                  strsignal(WTERMSIG(status)) + ")");
    }
}

}  // namespace

ChildResult RunChild(const std::string& executable, const std::vector<std::string>& argv,
                     const ChildOptions& options) {
    ChildResult result;
    const fixtures::TempDir captureDirectory;
    const std::string stdoutPath = (captureDirectory / "stdout").string();
    const std::string stderrPath = (captureDirectory / "stderr").string();
    const std::string directory = options.workingDirectory.string();

    // Everything the child needs is prepared before the fork.
    std::vector<std::string> argumentStorage = argv;
    const std::vector<char*> argumentPointers = PointersTo(argumentStorage);
    std::vector<std::string> environmentStorage = ChildEnvironment(options.environment);
    const std::vector<char*> environmentPointers = PointersTo(environmentStorage);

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
        StartChild(executable.c_str(), argumentPointers.data(), environmentPointers.data(),
                   directory.c_str(), stdoutPath.c_str(), stderrPath.c_str(), options,
                   statusPipe[1]);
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

    AwaitChild(child, result);
    result.output = ReadText(stdoutPath);
    result.errors = ReadText(stderrPath);
    return result;
}

bool TakeExit(ChildResult& child, RunResult& result) {
    result.problems = std::move(child.problems);
    if (!result.problems.empty()) {
        return false;
    }
    result.exitStatus = child.exitStatus.value_or(-1);
    if (!child.output.empty()) {
        result.problems.push_back("the program wrote to stdout: \"" + Escaped(child.output) + "\"");
    }
    return true;
}

}  // namespace e2e
