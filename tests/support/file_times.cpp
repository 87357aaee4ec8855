// Modification times of test files (POSIX).
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <stdexcept>

#include "swf_fixtures.h"

namespace fixtures {

ModificationTime ModificationTimeOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

void SetModificationTime(const std::filesystem::path& path, const ModificationTime& time) {
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    const std::array<timespec, 2> times{
        timespec{0, UTIME_OMIT},
        timespec{static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)},
    };
    // Flag 0 follows a symbolic link, as stat does, so both functions act on the file that the
    // link leads to.
    if (::utimensat(AT_FDCWD, path.c_str(), times.data(), 0) != 0) {
        throw std::runtime_error("cannot set the modification time of " + path.string());
    }
}

}  // namespace fixtures
