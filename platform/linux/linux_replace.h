// How a converted movie takes the place of the old one: written whole to a
// new file in the same folder, given the old file's owner, mode and
// extended attributes, then renamed over the old name. The name holds the
// old movie or the new one at every moment, for a reader that takes no
// lock and for a process killed at any point.
//
//  - the new file is made with O_TMPFILE and given a name only once it is
//    whole; where that cannot be, it is created as .NAME.XXXXXX (mode 0600,
//    never following a link); the name is given, and the rename made, with
//    the termination signals blocked, so that only a SIGKILL can leave such
//    a file behind, and then beside the untouched old movie;
//  - every step is taken relative to one open descriptor of the folder
//    that holds the file itself (for a path through a symbolic link, the
//    folder of its target: the link stays a link);
//  - just before the rename, the path as given and the name in the folder
//    must both still lead to the file read; otherwise nothing changes;
//  - where the file is better rewritten where it lies, or must be, the
//    answer is RewriteInPlace, given before the old name has changed: the
//    cases are the table kRewriteInPlaceCases in linux_replace.cpp (and
//    README.md, "When a movie is rewritten in place").
#pragma once

#include <sys/stat.h>

#include "platform.h"

struct Replacement {
    const char* path;        // as the user gave it
    int oldDescriptor;       // the file read, under its exclusive lock
    const struct stat& old;  // what it is, as asked when it was locked
    const MovieToWrite& movie;
    // Flush the new file to the disk before the rename, and the folder
    // after it, so that the name survives a power cut too.
    bool synchronous;
};

WriteResult ReplaceFile(const Replacement& replacement);
