// The walk of -r/--recursive: the movies below a folder, in a stable order.
#pragma once

#include <functional>
#include <string>

// What the walk reports, in order.
struct FolderVisitor {
    // A regular file whose name ends in ".swf" (any case); returns false
    // to end the walk.
    std::function<bool(const std::string& path)> movie;
    // A folder that cannot be listed (or an entry that cannot be looked
    // at), with the system's words for why; the walk goes on.
    std::function<void(const std::string& path, const std::string& cause)> unreadable;
};

// Walks the folder `path`: each folder is listed whole and sorted by the
// bytes of its names before any of its entries is visited, since the
// conversions may change the folder. Entries are spelled `path` + "/" +
// name, without a second "/" after a `path` that ends with one. Symbolic
// links met on the way are not followed, neither to folders
// nor to files. Returns false when the visitor ended the walk.
bool WalkFolder(const std::string& path, const FolderVisitor& visitor);
