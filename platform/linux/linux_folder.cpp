#include "linux_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

struct CloseFolder {
    void operator()(DIR* folder) const { static_cast<void>(::closedir(folder)); }
};
using OpenFolder = std::unique_ptr<DIR, CloseFolder>;

}  // namespace

bool IsFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::vector<std::string>> ListFolder(const std::string& path, std::string& cause) {
    const OpenFolder folder(::opendir(path.c_str()));
    if (!folder) {
        cause = std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) {
                cause = std::strerror(errno);
                return std::nullopt;
            }
            return names;
        }
        const std::string_view name = static_cast<const char*>(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
}

EntryKind KindOfEntry(const std::string& path, std::string& cause) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        cause = std::strerror(errno);
        return EntryKind::Unknown;
    }
    if (S_ISDIR(status.st_mode)) {
        return EntryKind::Folder;
    }
    return S_ISREG(status.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}
