// The file descriptor calls that every file of the Linux layer makes, each
// written once: an open that is retried when a signal interrupts it, a
// write of every byte asked for, the test of two files for one.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A descriptor owned, closed when it goes unless Close() came first.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;

    [[nodiscard]] int Get() const { return descriptor_; }
    [[nodiscard]] bool Open() const { return descriptor_ >= 0; }
    void Reset(int descriptor) {
        Close();
        descriptor_ = descriptor;
    }
    // False when the system reports that written data may be lost (NFS
    // reports write-back errors here). Never retried on EINTR: on Linux the
    // descriptor is released anyway.
    bool Close();

private:
    int descriptor_;
};

// openat(2) with O_CLOEXEC added, again while a signal interrupts it; -1
// with errno set on failure. `folder` may be AT_FDCWD.
int OpenAt(int folder, const char* name, int flags, mode_t mode = 0);

// Writes all of `data` from the descriptor's position, resuming after
// partial writes and interruptions. False, with errno set, when a write
// failed (a write of nothing counts as ENOSPC).
bool WriteAll(int descriptor, std::span<const std::uint8_t> data, std::size_t* written = nullptr);

// Reads the descriptor to its end, appending to `into`; false, with errno
// set, when a read failed.
bool ReadAll(int descriptor, std::string& into);

struct FileTimes;

// Gives the file these access and modification times; false, with errno
// set, where the system refuses.
bool SetTimes(int descriptor, const FileTimes& times);

// The same for text.
inline bool WriteAll(int descriptor, std::string_view text) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): bytes as bytes
    return WriteAll(descriptor, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Whether the two are the same file.
inline bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}
