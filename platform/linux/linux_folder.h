// Folders as the walk of -r reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

// True when `path` names a folder, following a symbolic link.
bool IsFolder(const std::string& path);

// The names in the folder at `path`, "." and ".." left out, in the order
// the system gives them; nothing, with the system's words in `cause`, when
// the folder cannot be read to its end.
std::optional<std::vector<std::string>> ListFolder(const std::string& path, std::string& cause);

// What a folder's entry is, its symbolic links not followed.
enum class EntryKind { Folder, RegularFile, Other, Unknown };

// The kind of the entry at `path`; Unknown, with the system's words in
// `cause`, when it cannot be looked at.
EntryKind KindOfEntry(const std::string& path, std::string& cause);
