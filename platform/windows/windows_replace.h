// How the Windows programs put a converted movie in the old one's place: it
// is written whole to a new file in the movie's own folder, which then
// takes the movie's name with ReplaceFileA. At every moment the name holds
// the old movie or the converted one, for a reader that takes no lock and
// for a program ended at any point (End task, a crash).
//
//  - the new file is created (CREATE_NEW) as .brelko-XXXXXXXX.tmp, with
//    random letters and digits, given the old file's archive and
//    not-content-indexed attributes and nothing else; every write and the
//    close are checked before the file may take the name;
//  - ReplaceFileA is given full paths, the open file's own
//    (GetFinalPathNameByHandleA, which leads through a symbolic link to its
//    target): Wine refuses relative ones; on Windows it gives the new file
//    the old one's attributes, ACL, creation time and short name;
//  - just before the replacement, the path must still name the file read
//    (volume serial number and file index); otherwise the new file is
//    deleted and nothing at the path changes;
//  - the old file stays open, and so locked, until the new one has taken
//    its name: the caller closes it. Not so under Wine 8, whose ReplaceFileA
//    moves the old file aside and deletes it before it moves the new one
//    in: a program ended between those steps would leave nothing at the
//    name. There the new file is renamed over the old one (MoveFileExA),
//    which Wine does in one step but refuses while any handle of the old
//    file is open: the old file is closed just before, and a refusal (a
//    program that opened it in that moment) takes the old file back, to be
//    rewritten in place where nobody converts it, or refused otherwise;
//  - where the replacement cannot keep everything, the answer is
//    RewriteInPlace, given before anything at the path has changed: a file
//    with several names (each is to show the converted movie), a hidden or
//    system file (the new file would take other attributes), a folder
//    where no file can be created, no room beside the movie for a second
//    copy (the free space told, or a write that finds the disk full), and a
//    replacement that the system refuses while a rewrite may still work
//    (another program's handle without delete sharing, a file that may be
//    written but not deleted, a file system without the call);
//  - a read-only file is refused, as a rewrite of it would be.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>

// Which file a handle or a path leads to.
struct WindowsFileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    friend bool operator==(const WindowsFileIdentity&, const WindowsFileIdentity&) = default;
};

// The identity of the open file; nothing when the system cannot tell.
std::optional<WindowsFileIdentity> IdentityOfHandle(HANDLE file);

// The identity of the file that `path` names now; nothing when it names
// none, or the system cannot tell.
std::optional<WindowsFileIdentity> IdentityAtPath(const char* path);

// Where the lock of a conversion lies: one byte far past the end of any
// file, so that it keeps no reader or writer from the file's bytes, and
// only the programs that ask for this very byte wait for each other.
OVERLAPPED ConversionLockPosition();

struct WindowsReplacement {
    const char* path;  // as the user gave it
    // The file read, under its exclusive lock. Under Wine it is closed just
    // before the new file takes the name; where the file is then to be
    // rewritten in place after all, it is opened and locked anew, and this
    // is that handle (INVALID_HANDLE_VALUE when there is none).
    HANDLE* oldFile;
    // Written to the new file in order: the converted movie.
    std::span<const std::span<const std::uint8_t>> parts;
};

enum class WindowsReplaceOutcome {
    Replaced,        // the path names the new file; the old one is gone
    Refused,         // nothing changed at the path, and no new file is left
    RewriteInPlace,  // the same, and the file is to be rewritten where it lies
};

struct WindowsReplaceResult {
    WindowsReplaceOutcome outcome;
    DWORD error;  // the system's error code of a refusal; 0 where none is known

    // Whether the caller is to rewrite the file in place instead.
    [[nodiscard]] bool FallsBack() const {
        return outcome == WindowsReplaceOutcome::RewriteInPlace;
    }
};

WindowsReplaceResult WindowsReplaceFile(const WindowsReplacement& replacement);
