#include "folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace {

struct CloseFolder {
    void operator()(DIR* folder) const { static_cast<void>(::closedir(folder)); }
};
using OpenFolder = std::unique_ptr<DIR, CloseFolder>;

// The names in the folder, "." and ".." left out, sorted by their bytes;
// nothing when the folder cannot be read to its end.
std::optional<std::vector<std::string>> ListFolder(const std::string& path) {
    const OpenFolder folder(::opendir(path.c_str()));
    if (!folder) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return std::nullopt;
            }
            break;
        }
        const std::string_view name = static_cast<const char*>(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    std::ranges::sort(names);  // std::string compares as unsigned bytes
    return names;
}

bool HasMovieName(std::string_view name) {
    constexpr std::string_view kExtension = ".swf";
    if (name.size() < kExtension.size()) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - kExtension.size());
    return std::ranges::equal(end, kExtension, [](char given, char wanted) {
        return given == wanted || (given >= 'A' && given <= 'Z' && given - 'A' + 'a' == wanted);
    });
}

}  // namespace

bool IsFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Recursive: each level holds one folder's names, and paths (PATH_MAX)
// bound the depth.
bool WalkFolder(const std::string& path,  // NOLINT(misc-no-recursion)
                const FolderVisitor& visitor) {
    const std::optional<std::vector<std::string>> names = ListFolder(path);
    if (!names) {
        visitor.unreadable(path, std::strerror(errno));
        return true;
    }
    // "site/" gives "site/a.swf", as "site" does, and "/" gives "/a".
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (const std::string& name : *names) {
        const std::string entry = prefix + name;
        struct stat status {};
        if (::lstat(entry.c_str(), &status) != 0) {
            visitor.unreadable(entry, std::strerror(errno));
        } else if (S_ISDIR(status.st_mode)) {
            if (!WalkFolder(entry, visitor)) {
                return false;
            }
        } else if (S_ISREG(status.st_mode) && HasMovieName(name) && !visitor.movie(entry)) {
            return false;
        }
    }
    return true;
}
