#include "linux_platform.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "linux_file.h"

namespace {

constexpr const char* kNotRegularCause = "Not a regular file";

}  // namespace

Existence LinuxPlatform::TestExistence(const char* path) {
    struct stat status {};
    if (::stat(path, &status) == 0) {
        if (S_ISREG(status.st_mode)) {
            return Existence::File;
        }
        cause_ = S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : kNotRegularCause;
        return Existence::Unreadable;
    }
    // A dangling symbolic link gives ENOENT as well.
    const int error = errno;
    cause_ = std::strerror(error);
    return error == ENOENT || error == ENOTDIR ? Existence::Missing : Existence::Unreadable;
}

std::unique_ptr<PlatformFile> LinuxPlatform::OpenForReading(const char* path) {
    // O_NONBLOCK and O_NOCTTY: a FIFO or a terminal put in the file's place
    // since the existence test neither blocks the open nor adopts us; such
    // a thing then fails the size query.
    std::unique_ptr<LinuxFile> file =
        LinuxFile::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, LinuxFile::Use::Reading);
    if (!file) {
        cause_ = std::strerror(errno);
        return nullptr;
    }
    if (!file->QuerySize()) {
        cause_ = kNotRegularCause;
        return nullptr;
    }
    file->SetSynchronous(synchronous_);
    if (beforeWaiting_) {
        file->BeforeWaiting(
            [action = beforeWaiting_, name = std::string(path)] { action(name.c_str()); });
    }
    return file;
}

std::string LinuxPlatform::TooLargeCause() const {
    return std::strerror(EFBIG);
}

void LinuxPlatform::HoldInterruptions() {
    held_.emplace();
}

void LinuxPlatform::ReleaseInterruptions() {
    held_.reset();
}

void LinuxPlatform::ShowMessage(const char* caption, const char* text, MessageIcon /*icon*/) {
    // Message texts break lines with a lone carriage return, which a
    // terminal would use to overwrite the line: show each as a line feed.
    if (progress_ != nullptr) {
        progress_->Erase();
    }
    std::string line = std::string(caption) + ": " + text + "\n";
    std::replace(line.begin(), line.end(), '\r', '\n');
    // Nothing is left to report a failure of the report itself to.
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
    static_cast<void>(std::fflush(stderr));
}
