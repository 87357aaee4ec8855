#include "linux_platform.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "linux_descriptor.h"
#include "linux_file.h"
#include "linux_signals.h"
#include "linux_terminal.h"

namespace {

constexpr const char* kNotRegularCause = "Not a regular file";

}  // namespace

FileOpening LinuxPlatform::OpenForReading(const char* path) {
    // O_NONBLOCK and O_NOCTTY: a FIFO or a terminal at the path neither
    // blocks the open nor adopts us; such a thing then fails the status.
    const int descriptor = OpenAt(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        const int error = errno;
        // A dangling symbolic link gives ENOENT as well; a socket ENXIO.
        if (error == ENOENT || error == ENOTDIR) {
            return {nullptr, Existence::Missing, std::strerror(error)};
        }
        return {nullptr, Existence::Unreadable,
                error == ENXIO ? kNotRegularCause : std::strerror(error)};
    }
    auto file = std::make_unique<LinuxFile>(descriptor, LinuxFile::Use::Reading);
    file->SetSynchronous(synchronous_);
    return {std::move(file), Existence::File, {}};
}

std::string LinuxPlatform::TooLargeCause() const {
    return std::strerror(EFBIG);
}

std::unique_ptr<InterruptionHold> LinuxPlatform::HoldInterruptions() {
    return std::make_unique<TerminationSignalsBlocked>();
}

void LinuxPlatform::ShowMessage(const char* caption, const char* text, MessageIcon /*icon*/) {
    WriteToStandardError(std::string(caption) + ": " + text + "\n");
}
