// What a run of several worker processes asks of Linux: how many
// processors and how much memory the process may use, which file a path
// names, the workers themselves (fork, their pipes, their end), waiting
// for any of several descriptors, and the termination signals as events
// of the parent rather than its end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "linux_descriptor.h"

// The processors this process may run on (sched_getaffinity, as nproc
// counts them), at least 1.
unsigned ProcessorsAvailable();

// MemAvailable of /proc/meminfo, in bytes, or nothing where it is not told.
std::optional<std::uint64_t> MemoryAvailable();

// A file as the system knows it, through any of its names.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    friend bool operator==(const FileIdentity& left, const FileIdentity& right) {
        return left.device == right.device && left.inode == right.inode;
    }
};

// The file `path` names, links followed, or nothing where it names none.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The 32-bit little-endian field at bytes 4 to 7 of the file (a movie's
// length field), or nothing where the file is shorter or cannot be read.
std::optional<std::uint32_t> LengthFieldOf(const std::string& path);

// How a process ended: by exit(code), or by a signal.
struct ProcessEnd {
    int exitCode = 0;
    int signal = 0;  // 0 when it exited
};

// A worker process and the parent's ends of its pipes: tasks go in, its
// standard error (which carries its reports as well) and, where captured,
// its standard output come out.
class WorkerProcess {
public:
    // The worker's body: it reads tasks from the descriptor, and its
    // return is its exit code.
    using Body = std::function<int(int tasks)>;

    // Forks a worker that runs `body` with its standard error (and, with
    // `capturesOutput`, its standard output) a pipe to the parent. In the
    // worker, every descriptor of `others` (other workers' ends) is closed
    // first, so that each worker sees the end of its own tasks.
    WorkerProcess(const Body& body, bool capturesOutput, std::span<const int> others);
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    WorkerProcess(WorkerProcess&&) = delete;
    WorkerProcess& operator=(WorkerProcess&&) = delete;

    [[nodiscard]] int Errors() const { return errors_; }
    [[nodiscard]] int Output() const { return output_; }  // -1 when not captured
    // The parent's descriptors of this worker, for the next worker to close.
    [[nodiscard]] std::vector<int> Descriptors() const;

    // Sends a task whole; false when the worker is gone.
    [[nodiscard]] bool SendTask(std::span<const char> task) const;
    // No more tasks: the worker ends once it has done its last one.
    void CloseTasks();
    void Signal(int signal) const;
    // Waits for its end (once; later calls give the same).
    ProcessEnd Wait();

private:
    pid_t pid_ = -1;
    int tasks_ = -1;
    int errors_ = -1;
    int output_ = -1;
    std::optional<ProcessEnd> end_;
};

// Reads exactly `into.size()` bytes; false at the end of the data or on
// an error before that.
bool ReadExactly(int descriptor, std::span<char> into);

// Appends what one read() gives; false at the end of the data (or on an
// error).
bool ReadSome(int descriptor, std::string& into);

// Appends all that can be read without waiting from a non-blocking
// descriptor (a worker's errors or output).
void ReadAvailable(int descriptor, std::string& into);

// Waits until at least one of `descriptors` can be read (or is at its
// end), or for `timeout` milliseconds (-1: no end); returns which can be,
// in the same order (none after the timeout).
std::vector<bool> WaitReadable(std::span<const int> descriptors, int timeout = -1);

// The termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) as a
// descriptor that can be read, while it lives: they no longer end the
// process. Take it after the workers are forked, which keep the signals'
// own dispositions.
class TerminationSignalsWatched {
public:
    TerminationSignalsWatched();
    ~TerminationSignalsWatched();
    TerminationSignalsWatched(const TerminationSignalsWatched&) = delete;
    TerminationSignalsWatched& operator=(const TerminationSignalsWatched&) = delete;
    TerminationSignalsWatched(TerminationSignalsWatched&&) = delete;
    TerminationSignalsWatched& operator=(TerminationSignalsWatched&&) = delete;

    [[nodiscard]] int Descriptor() const { return descriptor_; }
    // The signal that came (call when Descriptor() can be read).
    [[nodiscard]] int Take() const;

private:
    int descriptor_ = -1;
    sigset_t maskBefore_{};
};

// Whether `signal` is one of those the conversions hold back.
bool IsTerminationSignal(int signal);

// Ends the process by `signal`, with its default disposition, as if it
// had come from outside.
[[noreturn]] void EndBySignal(int signal);
