#include "posix_platform.h"

#include "posix_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// How a file is used: read, or rewritten from its start.
enum class Use { Reading, Rewriting };

class PosixFile final : public PlatformFile {
public:
    PosixFile(int descriptor, Use use) : descriptor_(descriptor), use_(use) {}
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;
    PosixFile(PosixFile&&) = delete;
    PosixFile& operator=(PosixFile&&) = delete;

    ~PosixFile() override {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }

    std::optional<std::uint64_t> QuerySize() override {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(status.st_size);
    }

    std::optional<FileTime> QueryModificationTime() override {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0) {
            return std::nullopt;
        }
        return FileTime{status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    }

    void KeepModificationTime(const FileTime& time) override { keptTime_ = time; }

    [[nodiscard]] bool KeepsUnwrittenContent() const override { return use_ == Use::Rewriting; }

    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        std::size_t delivered = 0;
        while (delivered < count) {
            const ssize_t result = ::read(descriptor_, buffer + delivered, count - delivered);
            if (result < 0 && errno == EINTR) {
                continue;
            }
            if (result <= 0) {
                break;  // an error, or the file ended early
            }
            delivered += static_cast<std::size_t>(result);
        }
        return delivered;
    }

    std::size_t Write(const std::uint8_t* data, std::size_t count) override {
        std::size_t written = 0;
        while (written < count) {
            const ssize_t result = ::write(descriptor_, data + written, count - written);
            if (result < 0 && errno == EINTR) {
                continue;
            }
            if (result <= 0) {
                break;  // e.g. ENOSPC, EFBIG past RLIMIT_FSIZE, EIO
            }
            written += static_cast<std::size_t>(result);
        }
        end_ += written;
        if (written < count) {
            writeFellShort_ = true;
        }
        return written;
    }

    bool Close() override {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        // A rewritten file ends where the writing ended. After a short write
        // the old bytes beyond it stay: the caller writes the original back
        // over what was replaced, and nothing of it is cut off meanwhile.
        bool cut = true;
        if (use_ == Use::Rewriting && !writeFellShort_) {
            int result = 0;
            do {
                result = ::ftruncate(descriptor, static_cast<off_t>(end_));
            } while (result != 0 && errno == EINTR);
            cut = result == 0;
        }
        // Last, since cutting the file counts as modifying it.
        const bool timeKept = !keptTime_ || SetModificationTime(descriptor, *keptTime_);
        // A failed close may mean that written data never reached the file
        // (NFS reports write-back errors here). Do not retry on EINTR: on
        // Linux the descriptor is released in any case.
        const bool closed = ::close(descriptor) == 0;
        return cut && timeKept && closed;
    }

private:
    int descriptor_;
    Use use_;
    std::uint64_t end_ = 0;  // writes run on from offset 0
    bool writeFellShort_ = false;
    std::optional<FileTime> keptTime_;

    // Sets the modification time and leaves the access time alone.
    static bool SetModificationTime(int descriptor, const FileTime& time) {
        const std::array<timespec, 2> times{
            timespec{0, UTIME_OMIT},
            timespec{static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)},
        };
        return ::futimens(descriptor, times.data()) == 0;
    }
};

// The requests to end the process that the user or the system can send
// and a process may hold back for a moment.
sigset_t InterruptionSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaddset(&signals, signal);
    }
    return signals;
}

std::unique_ptr<PlatformFile> OpenDescriptor(const char* path, int flags, Use use) {
    int descriptor = -1;
    do {
        descriptor = ::open(path, flags | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return nullptr;
    }
    return std::make_unique<PosixFile>(descriptor, use);
}

}  // namespace

bool PosixPlatform::FileExists(const char* path) {
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

std::unique_ptr<PlatformFile> PosixPlatform::OpenForReading(const char* path) {
    return OpenDescriptor(path, O_RDONLY, Use::Reading);
}

std::unique_ptr<PlatformFile> PosixPlatform::CreateAnew(const char* path) {
    // Not cut to length 0 here but overwritten in place and cut to its new
    // length at Close(): until then the old content keeps its disk blocks,
    // so a failed rewrite can always be undone by writing the original back
    // over it, even on a full disk or under a file-size limit below the
    // original's size. It also spares the file system freeing every block
    // only to allocate them again.
    return OpenDescriptor(path, O_WRONLY | O_CREAT, Use::Rewriting);
}

void PosixPlatform::HoldInterruptions() {
    const sigset_t signals = InterruptionSignals();
    // Blocked, not ignored: a signal that comes meanwhile stays pending and
    // takes effect, as its disposition says, once it is let through.
    static_cast<void>(::sigprocmask(SIG_BLOCK, &signals, &maskBeforeHold_));
}

void PosixPlatform::ReleaseInterruptions() {
    static_cast<void>(::sigprocmask(SIG_SETMASK, &maskBeforeHold_, nullptr));
}

void PosixPlatform::ShowMessage(const char* caption, const char* text, MessageIcon /*icon*/) {
    // Message texts break lines with a lone carriage return, which a
    // terminal would use to overwrite the line: show each as a line feed.
    std::string line = std::string(caption) + ": " + text + "\n";
    std::replace(line.begin(), line.end(), '\r', '\n');
    // Nothing is left to report a failure of the report itself to.
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
    static_cast<void>(std::fflush(stderr));
}

int RunNativeProgram(int argc, char** argv, const ProgramDefinition& program) {
    // Past RLIMIT_FSIZE a write should fail (and the driver restore the
    // file), not kill the process half-way through the rewrite.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));

    UseNativeMemory();

    // An empty argument does not count, as on Windows, where a "" pair
    // standing where an argument would begin is skipped.
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        if (argv[index][0] != '\0') {
            arguments.emplace_back(argv[index]);
        }
    }

    PosixPlatform platform;
    switch (RunProgram(arguments, program, platform)) {
        case RunOutcome::Converted:
            return 0;
        case RunOutcome::FailureReported:
            return 1;
        case RunOutcome::UsageShown:
            return 2;
    }
    return 1;
}
