// A child process is started with fork and execv; stdout and stderr go to
// files of a directory of its own rather than pipes, so that a background
// process the program leaves behind cannot hold the capture open. A
// pseudo-terminal or a pipe given as a standard stream is served while the
// child runs: its screen read, its input written.
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>

#include "swf_fixtures.h"

namespace e2e {
namespace {

// Far beyond any run of the cases; only there to end a hung program.
constexpr auto kHangGuard = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(2);
// Finer while a kill is to come at a chosen moment.
constexpr auto kKillPollInterval = std::chrono::microseconds(200);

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

constexpr const char* kStartSteps[] = {
    "open the standard streams", "redirect the standard streams",
    "change the directory",      "set RLIMIT_FSIZE or RLIMIT_AS",
    "set the signal state",      "turn off address randomisation",
    "drop privileges",           "execute the program"};

// The user and group "nobody" on Linux.
constexpr uid_t kUnprivilegedUser = 65534;
constexpr gid_t kUnprivilegedGroup = 65534;

// The descriptors made before the fork that become the child's stdin and
// stdout; -1 where the child opens a file itself.
struct StreamEnds {
    int input = -1;
    int output = -1;
    int errors = -1;
};

// Runs in the child between fork and exec, so it only makes
// async-signal-safe calls. Never returns.
[[noreturn]] void StartChild(const char* executable, char* const* argv, char* const* environment,
                             const char* directory, const char* stdoutPath, const char* stderrPath,
                             const ChildOptions& options, StreamEnds ends, int statusPipe) {
    int step = 0;
    const auto fail = [&step, statusPipe]() {
        const StartFailure failure{step, errno};
        [[maybe_unused]] const ssize_t ignored = ::write(statusPipe, &failure, sizeof failure);
        ::_exit(127);
    };

    const int input = ends.input >= 0 ? ends.input : ::open("/dev/null", O_RDONLY);
    const int output = ends.output >= 0 ? ends.output
                       : options.outputTo == OutputTo::FullDevice
                           ? ::open("/dev/full", O_WRONLY)
                           : ::open(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errors =
        ends.errors >= 0 ? ends.errors : ::open(stderrPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
    if (options.addressSpaceLimit) {
        const rlimit limit{static_cast<rlim_t>(*options.addressSpaceLimit),
                           static_cast<rlim_t>(*options.addressSpaceLimit)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            fail();
        }
    }
    ++step;
    // Whether the program survives a write past RLIMIT_FSIZE, or to a pipe
    // without a reader, must depend on the program (or on the option), not
    // on a disposition inherited from this process. An ignored signal stays
    // ignored across exec.
    for (const int signal : {SIGXFSZ, SIGPIPE}) {
        struct sigaction action {};
        action.sa_handler = std::find(options.ignoredSignals.begin(), options.ignoredSignals.end(),
                                      signal) != options.ignoredSignals.end()
                                ? SIG_IGN
                                : SIG_DFL;
        if (::sigaction(signal, &action, nullptr) != 0) {
            fail();
        }
    }
    sigset_t noSignals;
    sigemptyset(&noSignals);
    if (::sigprocmask(SIG_SETMASK, &noSignals, nullptr) != 0) {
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

// Blocks SIGPIPE in this thread while it lives, so that feeding a pipe
// whose reader has gone fails with EPIPE instead of ending the tests; a
// SIGPIPE left pending meanwhile is taken before the mask is restored.
class BrokenPipeHeld {
public:
    BrokenPipeHeld() {
        sigemptyset(&brokenPipe_);
        sigaddset(&brokenPipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &brokenPipe_, &previous_);
    }
    BrokenPipeHeld(const BrokenPipeHeld&) = delete;
    BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;
    BrokenPipeHeld(BrokenPipeHeld&&) = delete;
    BrokenPipeHeld& operator=(BrokenPipeHeld&&) = delete;
    ~BrokenPipeHeld() {
        const timespec noWait{0, 0};
        while (::sigtimedwait(&brokenPipe_, nullptr, &noWait) == SIGPIPE) {
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

private:
    sigset_t brokenPipe_{};
    sigset_t previous_{};
};

// The parent's side of the streams it serves while the child runs: a pipe
// to write the child's input into, and a terminal's master side to read
// its screen from. Every descriptor here is non-blocking.
class ServedStreams {
public:
    ServedStreams() = default;
    ServedStreams(const ServedStreams&) = delete;
    ServedStreams& operator=(const ServedStreams&) = delete;
    ServedStreams(ServedStreams&&) = delete;
    ServedStreams& operator=(ServedStreams&&) = delete;
    ~ServedStreams() {
        for (const int descriptor : {input_, terminal_, terminalSlave_}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }

    void FeedInput(int descriptor, std::vector<std::uint8_t> bytes) {
        input_ = descriptor;
        pending_ = std::move(bytes);
        if (pending_.empty()) {
            CloseInput();
        }
    }

    // The slave side stays open here until the screen has been read: once
    // it closes, what the child wrote last may be lost.
    void ReadTerminal(int master, int slave) {
        terminal_ = master;
        terminalSlave_ = slave;
    }

    // Moves what it can without waiting.
    void Serve() {
        if (input_ >= 0) {
            const ssize_t written = ::write(input_, pending_.data() + fed_, pending_.size() - fed_);
            if (written > 0) {
                fed_ += static_cast<std::size_t>(written);
            }
            if (fed_ == pending_.size() || (written < 0 && errno != EAGAIN && errno != EINTR)) {
                CloseInput();  // all given, or the child closed its end
            }
        }
        if (terminal_ >= 0) {
            char buffer[4096];
            for (ssize_t count = 0; (count = ::read(terminal_, buffer, sizeof buffer)) > 0;) {
                screen_.append(buffer, static_cast<std::size_t>(count));
            }
        }
    }

    [[nodiscard]] const std::string& Screen() const { return screen_; }

private:
    void CloseInput() {
        ::close(input_);
        input_ = -1;
    }

    int input_ = -1;
    std::vector<std::uint8_t> pending_;
    std::size_t fed_ = 0;
    int terminal_ = -1;
    int terminalSlave_ = -1;
    std::string screen_;
};

// Waits for `child`, serving its streams meanwhile, and killing it once the
// hang guard has passed, or once `killWhen` asks for it.
void AwaitChild(pid_t child, ServedStreams& streams, ChildResult& result,
                std::chrono::steady_clock::time_point started,
                std::function<bool(std::chrono::microseconds)> killWhen) {
    const BrokenPipeHeld held;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    for (;;) {
        if (killWhen && killWhen(std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - started))) {
            ::kill(child, SIGKILL);
            killWhen = nullptr;
        }
        streams.Serve();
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
        std::this_thread::sleep_for(killWhen ? kKillPollInterval : kPollInterval);
    }
    streams.Serve();
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.endingSignal = WTERMSIG(status);
    }
}

// A pipe whose ends are closed at any exec; -1s when none can be made.
std::pair<int, int> MakePipe(ChildResult& result) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        result.problems.push_back(std::string("pipe2 failed: ") + std::strerror(errno));
    }
    return {ends[0], ends[1]};
}

// Makes the descriptors that become the child's stdin and stdout, and
// hands the parent's side of them to `streams`. False (with the problem
// told) when one cannot be made.
bool PrepareStreams(const ChildOptions& options, StreamEnds& ends, ServedStreams& streams,
                    std::vector<int>& closeAfterFork, ChildResult& result) {
    if (options.inputFrom == InputFrom::Terminal || options.outputTo == OutputTo::Terminal ||
        options.errorsToTerminal) {
        int master = -1;
        int slave = -1;
        // A terminal of the width asked for; openpty's own otherwise.
        winsize size{};
        size.ws_col = options.terminalColumns;
        size.ws_row = 24;
        winsize* sized = options.terminalColumns > 0 ? &size : nullptr;
        if (::openpty(&master, &slave, nullptr, nullptr, sized) != 0) {
            result.problems.push_back(std::string("openpty failed: ") + std::strerror(errno));
            return false;
        }
        // Bytes pass to the screen unchanged and nothing is echoed; an
        // end-of-file typed ahead ends any read, so that a program that
        // reads the terminal by mistake does not wait for a typist.
        termios settings{};
        ::tcgetattr(slave, &settings);
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
        settings.c_lflag |= ICANON;
        ::tcsetattr(slave, TCSANOW, &settings);
        const char endOfFile = static_cast<char>(settings.c_cc[VEOF]);
        [[maybe_unused]] const ssize_t typed = ::write(master, &endOfFile, 1);
        for (const int descriptor : {master, slave}) {
            ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        }
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        streams.ReadTerminal(master, slave);
        ends.input = options.inputFrom == InputFrom::Terminal ? slave : -1;
        ends.output = options.outputTo == OutputTo::Terminal ? slave : -1;
        ends.errors = options.errorsToTerminal ? slave : -1;
    }
    if (options.inputFrom == InputFrom::Bytes) {
        const auto [readEnd, writeEnd] = MakePipe(result);
        if (readEnd < 0) {
            return false;
        }
        ::fcntl(writeEnd, F_SETFL, O_NONBLOCK);
        streams.FeedInput(writeEnd, options.input);
        ends.input = readEnd;
        closeAfterFork.push_back(readEnd);
    }
    if (options.outputTo == OutputTo::ClosedPipe) {
        const auto [readEnd, writeEnd] = MakePipe(result);
        if (readEnd < 0) {
            return false;
        }
        ::close(readEnd);  // nobody reads what the child writes
        ends.output = writeEnd;
        closeAfterFork.push_back(writeEnd);
    }
    return true;
}

}  // namespace

std::string WithoutLeakCheckEntry() {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
}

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

    ServedStreams streams;
    StreamEnds ends;
    std::vector<int> closeAfterFork;
    const bool prepared = PrepareStreams(options, ends, streams, closeAfterFork, result);
    const auto closeChildEnds = [&closeAfterFork]() {
        for (const int descriptor : closeAfterFork) {
            ::close(descriptor);
        }
    };
    int statusPipe[2];
    if (!prepared || ::pipe2(statusPipe, O_CLOEXEC) != 0) {
        if (prepared) {
            result.problems.push_back(std::string("pipe2 failed: ") + std::strerror(errno));
        }
        closeChildEnds();
        return result;
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0) {
        result.problems.push_back(std::string("fork failed: ") + std::strerror(errno));
        ::close(statusPipe[0]);
        ::close(statusPipe[1]);
        closeChildEnds();
        return result;
    }
    if (child == 0) {
        ::close(statusPipe[0]);
        StartChild(executable.c_str(), argumentPointers.data(), environmentPointers.data(),
                   directory.c_str(), stdoutPath.c_str(), stderrPath.c_str(), options, ends,
                   statusPipe[1]);
    }
    ::close(statusPipe[1]);
    closeChildEnds();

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

    AwaitChild(child, streams, result, started, options.killWhen);
    result.output = options.outputTo == OutputTo::Terminal  ? streams.Screen()
                    : options.outputTo == OutputTo::Capture ? ReadText(stdoutPath)
                                                            : std::string();
    result.errors = options.errorsToTerminal ? streams.Screen() : ReadText(stderrPath);
    return result;
}

bool TakeExit(ChildResult& child, RunResult& result) {
    result.problems = std::move(child.problems);
    if (!result.problems.empty()) {
        return false;
    }
    result.exitStatus = child.exitStatus.value_or(-1);
    result.endingSignal = child.endingSignal;
    result.output = std::move(child.output);
    return true;
}

}  // namespace e2e
