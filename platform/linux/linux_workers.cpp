/*
 * Forks worker processes and gives the parent what it needs to drive them: tasks go out over a
 * socket, and errors and, where captured, output come back over pipes. Each side closes the ends
 * it does not use, since a reader sees the end of the data only once the last copy of the writing
 * end is closed. The parent can wait on several workers with WaitReadable and drain their
 * non-blocking ends with ReadAvailable. CloseTasks shows a worker the end of its tasks, and Wait
 * collects the process and remembers how it ended. Termination signals can be read from a
 * descriptor polled beside the workers' own.
 */
#include "linux_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

// 64 KiB, the most that ReadSome asks of one read.
constexpr std::size_t kReadChunk = std::size_t{64} << 10U;

sigset_t TerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&signals, signal);
    }
    return signals;
}

// Sets the descriptor to -1, so that closing again does nothing: the destructor may follow an
// earlier CloseTasks without closing a number that has since been given to another file.
void CloseIfOpen(int& descriptor) {
    if (descriptor >= 0) {
        static_cast<void>(::close(descriptor));
        descriptor = -1;
    }
}

// A pipe's two ends: [0] to read, [1] to write.
std::array<int, 2> MakePipe() {
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::_Exit(EXIT_FAILURE);
    }
    return ends;
}

// In the worker: `from` becomes `target` (standard output or error).
void Become(int from, int target) {
    if (::dup2(from, target) < 0) {
        std::_Exit(EXIT_FAILURE);
    }
}

}  // namespace

unsigned ProcessorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // This fails, for one, where the kernel's processor mask is larger than cpu_set_t; one
    // processor is then the cautious answer.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1U;
}

std::optional<std::uint64_t> MemoryAvailable() {
    const Descriptor meminfo(OpenAt(AT_FDCWD, "/proc/meminfo", O_RDONLY));
    std::string text;
    if (!meminfo.Open() || !ReadAll(meminfo.Get(), text)) {
        return std::nullopt;
    }
    // "MemAvailable:   123456 kB"
    constexpr std::string_view kKey = "\nMemAvailable:";
    // The leading newline makes the key match only at the start of a line, not inside a longer
    // name.
    const std::size_t at = text.find(kKey);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long kibibytes = std::strtoull(text.c_str() + at + kKey.size(), &end, 10);
    // strtoull skips the blanks before the number; an end that has not moved means there were no
    // digits. "MemAvailable:   2048 kB" gives 2048 * 1024 = 2097152 bytes.
    if (end == text.c_str() + at + kKey.size()) {
        return std::nullopt;
    }
    constexpr std::uint64_t kKibibyte = 1024;
    return static_cast<std::uint64_t>(kibibytes) * kKibibyte;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino,
                        static_cast<std::uint64_t>(status.st_size > 0 ? status.st_size : 0)};
}

std::optional<std::uint32_t> LengthFieldOf(const std::string& path) {
    // With O_NONBLOCK, opening a FIFO does not wait for a writer; the pread below then fails on
    // it, and the answer is nothing.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        return std::nullopt;
    }
    constexpr off_t kFieldAt = 4;
    std::array<unsigned char, 4> field{};
    const ssize_t got = ::pread(descriptor, field.data(), field.size(), kFieldAt);
    static_cast<void>(::close(descriptor));
    if (got != static_cast<ssize_t>(field.size())) {
        return std::nullopt;
    }
    constexpr unsigned kByte = 8;
    // Goes from the last byte to the first, so that the first ends up lowest: bytes 10 01 00 00
    // (hexadecimal) give 0, 0, 1 and then 1 * 256 + 16 = 272.
    std::uint32_t value = 0;
    for (std::size_t index = field.size(); index > 0; --index) {
        value = (value << kByte) | field[index - 1];
    }
    return value;
}

namespace {

// The pipes of one worker: [0] the end to read, [1] the end to write.
struct WorkerPipes {
    std::array<int, 2> tasks;
    std::array<int, 2> errors;
    std::array<int, 2> output;  // {-1, -1} when not captured
};

// The tasks go through a socket rather than a pipe, so that a task sent
// to a worker that has just died fails with EPIPE instead of ending the
// parent by SIGPIPE (send's MSG_NOSIGNAL).
std::array<int, 2> MakeTaskChannel() {
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        std::perror("socketpair");
        std::_Exit(EXIT_FAILURE);
    }
    // The worker reads at [0], the parent writes at [1].
    static_cast<void>(::shutdown(ends[0], SHUT_WR));
    // A socket pair carries data both ways; with these two directions shut it serves as a one-way
    // pipe from parent to worker.
    static_cast<void>(::shutdown(ends[1], SHUT_RD));
    return ends;
}

WorkerPipes MakeWorkerPipes(bool capturesOutput) {
    return {MakeTaskChannel(), MakePipe(),
            capturesOutput ? MakePipe() : std::array<int, 2>{-1, -1}};
}

// In the worker: its descriptors set, `body` run, the process ended.
[[noreturn]] void BeWorker(const WorkerProcess::Body& body, const WorkerPipes& pipes,
                           std::span<const int> others) {
    for (const int descriptor : others) {
        static_cast<void>(::close(descriptor));
    }
    // The parent's ends: a worker that kept the end its tasks come through
    // would never see their end.
    for (const int descriptor : {pipes.tasks[1], pipes.errors[0], pipes.output[0]}) {
        if (descriptor >= 0) {
            static_cast<void>(::close(descriptor));
        }
    }
    // From here on, what the worker writes to standard error, a failure message of the library
    // included, reaches the parent through the pipe.
    Become(pipes.errors[1], STDERR_FILENO);
    if (pipes.output[1] >= 0) {
        Become(pipes.output[1], STDOUT_FILENO);
    }
    // tasks[0], which the worker keeps, is close-on-exec: no worker execs.
    std::_Exit(body(pipes.tasks[0]));
}

// Forks the worker; the parent's pid of it.
pid_t ForkWorker(const WorkerProcess::Body& body, const WorkerPipes& pipes,
                 std::span<const int> others) {
    // Nothing buffered in stdio may be written twice.
    static_cast<void>(std::fflush(nullptr));
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        std::_Exit(EXIT_FAILURE);
    }
    if (pid == 0) {
        BeWorker(body, pipes, others);
    }
    // The worker's ends: if the parent kept the writing ends, it would never see the end of the
    // worker's errors or output, and with tasks[0] still open a send to a dead worker would not
    // fail.
    for (const int descriptor : {pipes.tasks[0], pipes.errors[1], pipes.output[1]}) {
        if (descriptor >= 0) {
            static_cast<void>(::close(descriptor));
        }
    }
    // The parent takes what a worker wrote without waiting for more.
    for (const int descriptor : {pipes.errors[0], pipes.output[0]}) {
        if (descriptor >= 0) {
            static_cast<void>(::fcntl(descriptor, F_SETFL, O_NONBLOCK));
        }
    }
    return pid;
}

}  // namespace

// A channel or fork that cannot be made ends the whole process, so a constructed object has a real
// pid and open ends; output_ alone is -1 when output is not captured.
WorkerProcess::WorkerProcess(const Body& body, bool capturesOutput, std::span<const int> others) {
    const WorkerPipes pipes = MakeWorkerPipes(capturesOutput);
    pid_ = ForkWorker(body, pipes, others);
    tasks_ = pipes.tasks[1];
    errors_ = pipes.errors[0];
    output_ = pipes.output[0];
}

// The order matters: closing the tasks lets a waiting worker finish, and closing the reading ends
// makes a write fail that would otherwise block on a full pipe. Only then can Wait be expected to
// return. Unread output is lost.
WorkerProcess::~WorkerProcess() {
    CloseTasks();
    CloseIfOpen(errors_);
    CloseIfOpen(output_);
    static_cast<void>(Wait());
}

// Ends already closed are -1 and left out, as is an output that is not captured.
std::vector<int> WorkerProcess::Descriptors() const {
    const std::array<int, 3> all{tasks_, errors_, output_};
    std::vector<int> descriptors;
    std::ranges::copy_if(all, std::back_inserter(descriptors),
                         [](int descriptor) { return descriptor >= 0; });
    return descriptors;
}

// One send may take only part of the task, so the span shrinks by what was taken until nothing is
// left. The socket is blocking: a worker that is slow to read holds the parent here. An empty task
// sends nothing and gives true.
bool WorkerProcess::SendTask(std::span<const char> task) const {
    while (!task.empty()) {
        const ssize_t sent = ::send(tasks_, task.data(), task.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        task = task.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

void WorkerProcess::CloseTasks() {
    CloseIfOpen(tasks_);
}

// Once Wait has collected the worker, its pid may belong to another process, so nothing is sent
// any more.
void WorkerProcess::Signal(int signal) const {
    if (!end_) {
        static_cast<void>(::kill(pid_, signal));
    }
}

// A process can be collected only once, so the first result is kept in end_ and given again to
// later callers, the destructor among them.
ProcessEnd WorkerProcess::Wait() {
    if (end_ || pid_ <= 0) {
        return end_.value_or(ProcessEnd{});
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ProcessEnd end;
    if (waited == pid_ && WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    } else if (waited == pid_ && WIFEXITED(status)) {
        end.exitCode = WEXITSTATUS(status);
    } else {
        // The end could not be learned; it counts as a failure, so that it is not taken for an
        // exit with code 0.
        end.exitCode = EXIT_FAILURE;
    }
    end_ = end;
    return end;
}

// On false, part of `into` may already be filled, and those bytes are gone from the descriptor. An
// empty span gives true without a read.
bool ReadExactly(int descriptor, std::span<char> into) {
    while (!into.empty()) {
        const ssize_t got = ::read(descriptor, into.data(), into.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        into = into.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

// Grows the string by a whole chunk, reads into the new part, then cuts it back to what came; what
// was there before is kept even on failure.
bool ReadSome(int descriptor, std::string& into) {
    const std::size_t had = into.size();
    into.resize(had + kReadChunk);
    ssize_t got = 0;
    do {
        got = ::read(descriptor, into.data() + had, kReadChunk);
    } while (got < 0 && errno == EINTR);
    into.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
    // EAGAIN means that a non-blocking descriptor has nothing yet, not that its data has ended:
    // the answer is true with nothing appended.
    return got > 0 || (got < 0 && errno == EAGAIN);
}

// Stops when a read appends nothing. With 100 bytes waiting, the first pass appends them and the
// second finds the size unchanged, or the end. The caller is not told which; on a blocking
// descriptor the second pass would wait.
void ReadAvailable(int descriptor, std::string& into) {
    for (;;) {
        const std::size_t had = into.size();
        if (!ReadSome(descriptor, into) || into.size() == had) {
            return;
        }
    }
}

// A negative descriptor is passed over by poll and comes back as not readable, so positions still
// match the caller's list. An interrupted wait starts again with the full timeout.
std::vector<bool> WaitReadable(std::span<const int> descriptors, int timeout) {
    std::vector<pollfd> watched(descriptors.size());
    std::ranges::transform(descriptors, watched.begin(), [](int descriptor) {
        return pollfd{descriptor, POLLIN, 0};
    });
    int ready = 0;
    do {
        ready = ::poll(watched.data(), watched.size(), timeout);
    } while (ready < 0 && errno == EINTR);
    std::vector<bool> readable;
    readable.reserve(watched.size());
    std::ranges::transform(watched, std::back_inserter(readable), [](const pollfd& each) {
        // A hangup or an error counts as readable, so that the caller reads and meets the end of
        // the data instead of waiting for it forever.
        return each.fd >= 0 && (each.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    });
    return readable;
}

TerminationSignalsWatched::TerminationSignalsWatched() {
    const sigset_t signals = TerminationSignals();
    // Blocked before the descriptor is made: a signal that is not blocked would take its usual
    // effect rather than wait to be read. One that comes between the two calls stays pending and
    // can still be read.
    static_cast<void>(::sigprocmask(SIG_BLOCK, &signals, &maskBefore_));
    descriptor_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
}

// A signal that came but was not taken is still pending, and takes effect by its disposition when
// the old mask lets it through.
TerminationSignalsWatched::~TerminationSignalsWatched() {
    CloseIfOpen(descriptor_);
    static_cast<void>(::sigprocmask(SIG_SETMASK, &maskBefore_, nullptr));
}

// The read takes one signal off the pending ones and would wait if there were none. 0, which is no
// signal, stands for a failed read.
int TerminationSignalsWatched::Take() const {
    signalfd_siginfo information{};
    const ssize_t got = ::read(descriptor_, &information, sizeof information);
    return got == static_cast<ssize_t>(sizeof information) ? static_cast<int>(information.ssi_signo)
                                                           : 0;
}

// sigismember gives -1 for a number that is no signal, so the comparison with 1 makes that, too,
// false.
bool IsTerminationSignal(int signal) {
    const sigset_t signals = TerminationSignals();
    return sigismember(&signals, signal) == 1;
}

// Flushes stdio first, since a death by signal would drop what is still buffered.
void EndBySignal(int signal) {
    static_cast<void>(std::fflush(nullptr));
    static_cast<void>(std::signal(signal, SIG_DFL));
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // The signal may be blocked here, as it is under TerminationSignalsWatched; raise would then
    // only leave it pending. The default disposition is set before this, so that one already
    // pending ends the process at once.
    static_cast<void>(::sigprocmask(SIG_UNBLOCK, &only, nullptr));
    static_cast<void>(::raise(signal));
    // A signal whose default is not to end the process: end it anyway.
    std::_Exit(EXIT_FAILURE);
}
