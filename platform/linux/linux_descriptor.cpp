/*
 * Wraps Linux descriptor calls so that failure shows in the return value and its cause stays in
 * errno. Opening, reading and writing repeat an interrupted call; closing and setting times are
 * tried once.
 */
#include "linux_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform.h"

namespace {

timespec TimeSpecOf(const FileTime& time) {
    return {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)};
}

}  // namespace

bool SetTimes(int descriptor, const FileTimes& times) {
    // futimens takes the access time first, then the modification time.
    const std::array<timespec, 2> given{TimeSpecOf(times.accessed), TimeSpecOf(times.modified)};
    return ::futimens(descriptor, given.data()) == 0;
}

bool Descriptor::Close() {
    const int descriptor = descriptor_;
    // Cleared before the close, so a second Close(), or the destructor after it, finds -1 and
    // cannot close a number reused since.
    descriptor_ = -1;
    return descriptor < 0 || ::close(descriptor) == 0;
}

int OpenAt(int folder, const char* name, int flags, mode_t mode) {
    int descriptor = -1;
    do {
        descriptor = ::openat(folder, name, flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool ReadAll(int descriptor, std::string& into) {
    constexpr std::size_t kPiece = std::size_t{64} << 10U;
    for (;;) {
        const std::size_t filled = into.size();
        into.resize(filled + kPiece);
        const ssize_t got = ::read(descriptor, into.data() + filled, kPiece);
        if (got < 0 && errno == EINTR) {
            into.resize(filled);
            continue;
        }
        // Cuts off the unfilled part of the piece: 100 bytes held grow to 65636, and a read of 10
        // leaves 110. At the end or on failure, what came earlier stays.
        into.resize(filled + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got <= 0) {
            return got == 0;
        }
    }
}

bool WriteAll(int descriptor, std::span<const std::uint8_t> data, std::size_t* written) {
    std::size_t done = 0;
    bool succeeded = true;
    while (done < data.size()) {
        const ssize_t result = ::write(descriptor, data.data() + done, data.size() - done);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            // e.g. ENOSPC, EFBIG past RLIMIT_FSIZE, EIO, EPIPE
            if (result == 0) {
                errno = ENOSPC;
            }
            succeeded = false;
            break;
        }
        done += static_cast<std::size_t>(result);
    }
    // Set on failure too: LinuxFile::Write advances its end by this count.
    if (written != nullptr) {
        *written = done;
    }
    return succeeded;
}
