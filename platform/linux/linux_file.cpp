#include "linux_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "linux_replace.h"

namespace {

// How often a lock held by another process is asked for again: soon at
// first, so that a short conversion is waited for briefly, then at most
// this often.
constexpr std::chrono::milliseconds kFirstLockRetry{5};
constexpr std::chrono::milliseconds kLongestLockRetry{100};

// The errors of a file system that takes no locks at all (NFS gives EBADF
// for an exclusive lock on a descriptor opened for reading).
bool LocksUnsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == EBADF;
}

// Sets the modification time and leaves the access time alone.
bool SetModificationTime(int descriptor, const FileTime& time) {
    const std::array<timespec, 2> times{
        timespec{0, UTIME_OMIT},
        timespec{static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)},
    };
    return ::futimens(descriptor, times.data()) == 0;
}

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

LinuxFile::~LinuxFile() {
    if (descriptor_ >= 0 && owned_) {
        ::close(descriptor_);
    }
}

std::unique_ptr<LinuxFile> LinuxFile::Open(const char* path, int flags, Use use) {
    int descriptor = -1;
    do {
        descriptor = ::open(path, flags | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return nullptr;
    }
    return std::make_unique<LinuxFile>(descriptor, use);
}

std::optional<std::uint64_t> LinuxFile::QuerySize() {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::optional<FileTime> LinuxFile::QueryModificationTime() {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) {
        return std::nullopt;
    }
    return FileTime{status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

LockOutcome LinuxFile::Lock(LockKind kind, std::chrono::milliseconds bound) {
    const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // set at the first wait
    std::chrono::milliseconds retry = kFirstLockRetry;
    for (;;) {
        if (::flock(descriptor_, operation) == 0) {
            return LockOutcome::Locked;
        }
        const int error = errno;
        if (LocksUnsupported(error)) {
            return LockOutcome::Unsupported;
        }
        if (error != EWOULDBLOCK && error != EINTR) {
            error_ = error;
            return LockOutcome::Failed;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!deadline && bound > std::chrono::milliseconds::zero() && beforeWaiting_) {
            beforeWaiting_();
        }
        deadline = deadline.value_or(now + bound);
        if (now >= *deadline) {
            error_ = EWOULDBLOCK;
            return LockOutcome::Failed;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(retry, *deadline - now));
        retry = std::min(retry * 2, kLongestLockRetry);
    }
}

bool LinuxFile::IsNamedBy(const char* path) {
    struct stat named {};
    struct stat open {};
    return ::stat(path, &named) == 0 && ::fstat(descriptor_, &open) == 0 && SameFile(named, open);
}

std::size_t LinuxFile::Read(std::uint8_t* buffer, std::size_t count) {
    std::size_t delivered = 0;
    while (delivered < count) {
        const ssize_t result = ::read(descriptor_, buffer + delivered, count - delivered);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            readFailed_ = result < 0;  // or the file ended early
            error_ = result < 0 ? errno : 0;
            break;
        }
        delivered += static_cast<std::size_t>(result);
    }
    return delivered;
}

ReplaceOutcome LinuxFile::Replace(const char* path, std::span<const std::uint8_t> header,
                                  std::span<const std::uint8_t> body) {
    // The file must be one that the user may write, as for a rewrite: a
    // read-only movie stays read-only and as it is.
    if (!OpenToRewrite(path)) {
        return ReplaceOutcome::Refused;
    }
    const ReplaceResult result = ReplaceFile({path, descriptor_, header, body, synchronous_});
    error_ = result.error;
    return result.outcome;
}

std::unique_ptr<PlatformFile> LinuxFile::OpenToRewrite(const char* path) {
    // Never O_CREAT or O_TRUNC: a path that no longer names this file must
    // not gain one, nor lose what it holds. O_NONBLOCK and O_NOCTTY keep a
    // FIFO or a terminal put in its place from blocking or adopting us.
    std::unique_ptr<LinuxFile> rewrite =
        Open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY, Use::Rewriting);
    if (!rewrite) {
        error_ = errno;
        return nullptr;
    }
    struct stat read {};
    struct stat written {};
    if (::fstat(descriptor_, &read) != 0 || ::fstat(rewrite->descriptor_, &written) != 0) {
        error_ = errno;
        return nullptr;
    }
    if (!S_ISREG(written.st_mode) || !SameFile(read, written)) {
        error_ = 0;  // another file took the name: no error of the system's
        return nullptr;
    }
    // Writes to a regular file never block; back to the usual mode anyway.
    // Of the flags that F_SETFL changes, O_NONBLOCK is the only one set.
    if (::fcntl(rewrite->descriptor_, F_SETFL, 0) != 0) {
        error_ = errno;
        return nullptr;
    }
    rewrite->synchronous_ = synchronous_;
    return rewrite;
}

std::size_t LinuxFile::Write(const std::uint8_t* data, std::size_t count) {
    std::size_t written = 0;
    while (written < count) {
        const ssize_t result = ::write(descriptor_, data + written, count - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            // e.g. ENOSPC, EFBIG past RLIMIT_FSIZE, EIO, EPIPE
            error_ = result < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<std::size_t>(result);
    }
    end_ += written;
    if (written < count) {
        writeFellShort_ = true;
    }
    return written;
}

bool LinuxFile::StartOver() {
    if (::lseek(descriptor_, 0, SEEK_SET) != 0) {
        error_ = errno;
        return false;
    }
    end_ = 0;
    writeFellShort_ = false;
    return true;
}

bool LinuxFile::Close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // A rewritten file ends where the writing ended. After a short write
    // the old bytes beyond it stay: the caller writes the original back
    // over what was replaced, and nothing of it is cut off meanwhile, so
    // that a restore stopped where the failed rewrite stopped (a file-size
    // limit below the file's size) still leaves the file whole.
    // The first step that fails gives the cause.
    const auto noted = [this](bool succeeded) {
        if (!succeeded && error_ == 0) {
            error_ = errno;
        }
        return succeeded;
    };
    error_ = 0;
    bool cut = true;
    if (use_ == Use::Rewriting && !writeFellShort_) {
        int result = 0;
        do {
            result = ::ftruncate(descriptor, static_cast<off_t>(end_));
        } while (result != 0 && errno == EINTR);
        cut = noted(result == 0);
    }
    // Last, since cutting the file counts as modifying it.
    const bool timeKept = !keptTime_ || noted(SetModificationTime(descriptor, *keptTime_));
    const bool flushed =
        !synchronous_ || use_ != Use::Rewriting || noted(::fdatasync(descriptor) == 0);
    if (!owned_) {
        return cut && timeKept && flushed;
    }
    // A failed close may mean that written data never reached the file
    // (NFS reports write-back errors here). Do not retry on EINTR: on
    // Linux the descriptor is released in any case.
    const bool closed = noted(::close(descriptor) == 0);
    return cut && timeKept && flushed && closed;
}

std::string LinuxFile::FailureCause() const {
    return error_ != 0 ? std::strerror(error_) : std::string();
}
