#include "linux_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "linux_descriptor.h"
#include "linux_replace.h"

namespace {

// How often a lock held by another process is asked for again: soon at
// first, so that a short conversion is waited for briefly, then at most
// this often.
constexpr std::chrono::milliseconds kFirstLockRetry{5};
constexpr std::chrono::milliseconds kLongestLockRetry{100};

constexpr const char* kNotRegularCause = "Not a regular file";

// The errors of a file system that takes no locks at all (NFS gives EBADF
// for an exclusive lock on a descriptor opened for reading).
bool LocksUnsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == EBADF;
}

FileTime FileTimeOf(const timespec& time) {
    return {time.tv_sec, time.tv_nsec};
}

FileResult Failure(int error) {
    return FileResult::Failure(error != 0 ? std::strerror(error) : std::string());
}

}  // namespace

LinuxFile::~LinuxFile() {
    if (descriptor_ >= 0 && owned_) {
        ::close(descriptor_);
    }
}

const struct stat* LinuxFile::Status() {
    if (!status_) {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0) {
            return nullptr;
        }
        status_ = status;
    }
    return &*status_;
}

LockResult LinuxFile::Lock(LockKind kind, std::chrono::milliseconds bound,
                           ConversionEvents& events) {
    const int operation = (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // set at the first wait
    std::chrono::milliseconds retry = kFirstLockRetry;
    for (;;) {
        if (::flock(descriptor_, operation) == 0) {
            return {LockOutcome::Locked, {}};
        }
        const int error = errno;
        if (LocksUnsupported(error)) {
            return {LockOutcome::Unsupported, {}};
        }
        if (error != EWOULDBLOCK && error != EINTR) {
            return {LockOutcome::Failed, std::strerror(error)};
        }
        const auto now = std::chrono::steady_clock::now();
        if (!deadline && bound > std::chrono::milliseconds::zero()) {
            events.Waiting();
        }
        deadline = deadline.value_or(now + bound);
        if (now >= *deadline) {
            return {LockOutcome::Failed, std::strerror(EWOULDBLOCK)};
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(retry, *deadline - now));
        retry = std::min(retry * 2, kLongestLockRetry);
    }
}

std::optional<FileStatus> LinuxFile::QueryStatus(std::string& cause) {
    status_.reset();  // asked anew: what a conversion waited for left
    const struct stat* status = Status();
    if (status == nullptr) {
        cause = std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(status->st_mode) || status->st_size < 0) {
        cause = S_ISDIR(status->st_mode) ? std::strerror(EISDIR) : kNotRegularCause;
        return std::nullopt;
    }
    return FileStatus{static_cast<std::uint64_t>(status->st_size),
                      FileTimes{FileTimeOf(status->st_atim), FileTimeOf(status->st_mtim)}};
}

bool LinuxFile::IsNamedBy(const char* path) {
    struct stat named {};
    const struct stat* open = Status();
    return open != nullptr && ::stat(path, &named) == 0 && SameFile(named, *open);
}

ReadResult LinuxFile::Read(std::uint8_t* buffer, std::size_t count) {
    ReadResult result;
    while (result.delivered < count) {
        const ssize_t got =
            ::read(descriptor_, buffer + result.delivered, count - result.delivered);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result.failed = true;
            result.cause = std::strerror(errno);
            break;
        }
        if (got == 0) {
            break;  // the file ended early
        }
        result.delivered += static_cast<std::size_t>(got);
    }
    return result;
}

WriteResult LinuxFile::Replace(const char* path, const MovieToWrite& movie) {
    const struct stat* old = Status();
    if (old == nullptr) {
        return {WriteOutcome::Refused, std::strerror(errno)};
    }
    // The file must be one that the user may write, as for a rewrite: a
    // read-only movie stays read-only and as it is.
    if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
        return {WriteOutcome::Refused, std::strerror(errno)};
    }
    return ReplaceFile({path, descriptor_, *old, movie, synchronous_});
}

RewriteOpening LinuxFile::OpenToRewrite(const char* path) {
    const struct stat* read = Status();
    if (read == nullptr) {
        return {nullptr, std::strerror(errno)};
    }
    // Never O_CREAT or O_TRUNC: a path that no longer names this file must
    // not gain one, nor lose what it holds. O_NONBLOCK and O_NOCTTY keep a
    // FIFO or a terminal put in its place from blocking or adopting us.
    const int descriptor = OpenAt(AT_FDCWD, path, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        return {nullptr, std::strerror(errno)};
    }
    auto rewrite = std::make_unique<LinuxFile>(descriptor, Use::Rewriting);
    const struct stat* written = rewrite->Status();
    if (written == nullptr) {
        return {nullptr, std::strerror(errno)};
    }
    if (!S_ISREG(written->st_mode) || !SameFile(*read, *written)) {
        return {nullptr, {}};  // another file took the name: no error of the system's
    }
    // Writes to a regular file never block; back to the usual mode anyway.
    // Of the flags that F_SETFL changes, O_NONBLOCK is the only one set.
    if (::fcntl(descriptor, F_SETFL, 0) != 0) {
        return {nullptr, std::strerror(errno)};
    }
    rewrite->synchronous_ = synchronous_;
    return {std::move(rewrite), {}};
}

FileResult LinuxFile::Write(std::span<const std::uint8_t> data) {
    std::size_t written = 0;
    const bool whole = WriteAll(descriptor_, data, &written);
    const int error = errno;
    end_ += written;
    if (!whole) {
        writeFellShort_ = true;
        return Failure(error);
    }
    return FileResult::Success();
}

FileResult LinuxFile::StartOver() {
    if (::lseek(descriptor_, 0, SEEK_SET) != 0) {
        return Failure(errno);
    }
    end_ = 0;
    writeFellShort_ = false;
    return FileResult::Success();
}

CloseResult LinuxFile::Close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // A rewritten file ends where the writing ended. After a short write
    // the old bytes beyond it stay: the caller writes the original back
    // over what was replaced, and nothing of it is cut off meanwhile, so
    // that a restore stopped where the failed rewrite stopped (a file-size
    // limit below the file's size) still leaves the file whole.
    // The first step that fails gives the cause.
    int error = 0;
    const auto noted = [&error](bool succeeded) {
        if (!succeeded && error == 0) {
            error = errno;
        }
    };
    if (use_ == Use::Rewriting && !writeFellShort_) {
        int result = 0;
        do {
            result = ::ftruncate(descriptor, static_cast<off_t>(end_));
        } while (result != 0 && errno == EINTR);
        noted(result == 0);
    }
    // Last, since cutting the file counts as modifying it. A file that the
    // user may write but does not own takes no times of the user's choice
    // (EPERM): its data are written all the same.
    const bool timesSet = !times_ || SetTimes(descriptor, *times_);
    if (synchronous_ && use_ == Use::Rewriting) {
        noted(::fdatasync(descriptor) == 0);
    }
    // A failed close may mean that written data never reached the file
    // (NFS reports write-back errors here). Do not retry on EINTR: on
    // Linux the descriptor is released in any case.
    if (owned_) {
        noted(::close(descriptor) == 0);
    }
    return {error == 0 ? FileResult::Success() : Failure(error), timesSet};
}
