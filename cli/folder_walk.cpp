/*
 * Walks a folder tree depth first and hands the movies in it to a visitor. Each level lists and
 * sorts one folder, then acts on each entry's kind: folders recurse, regular files must pass a
 * name test, and failures are reported without ending the walk.
 */
#include "folder_walk.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "linux_folder.h"

namespace {

bool HasMovieName(std::string_view name) {
    constexpr std::string_view kExtension = ".swf";
    if (name.size() < kExtension.size()) {
        return false;
    }
    const std::string_view end = name.substr(name.size() - kExtension.size());
    // Folds the letters A to Z by hand, so the locale has no say: "a.SWF" and "a.Swf" both match,
    // and so does a file named just ".swf".
    return std::ranges::equal(end, kExtension, [](char given, char wanted) {
        return given == wanted || (given >= 'A' && given <= 'Z' && given - 'A' + 'a' == wanted);
    });
}

}  // namespace

// Recursive: each level holds one folder's names, and paths (PATH_MAX)
// bound the depth.
bool WalkFolder(const std::string& path,  // NOLINT(misc-no-recursion)
                const FolderVisitor& visitor) {
    std::string cause;
    std::optional<std::vector<std::string>> names = ListFolder(path, cause);
    if (!names) {
        visitor.unreadable(path, cause);
        return true;
    }
    std::ranges::sort(*names);  // std::string compares as unsigned bytes
    // "site/" gives "site/a.swf", as "site" does, and "/" gives "/a".
    const std::string prefix = path.ends_with('/') ? path : path + "/";
    for (const std::string& name : *names) {
        const std::string entry = prefix + name;
        switch (KindOfEntry(entry, cause)) {
            case EntryKind::Unknown:
                visitor.unreadable(entry, cause);
                break;
            case EntryKind::Folder:
                // False comes up from below when the visitor ended the walk. An unreadable
                // subfolder returns true, so its siblings are still visited.
                if (!WalkFolder(entry, visitor)) {
                    return false;
                }
                break;
            case EntryKind::RegularFile:
                if (HasMovieName(name) && !visitor.movie(entry)) {
                    return false;
                }
                break;
            case EntryKind::Other:
                break;
        }
    }
    return true;
}
