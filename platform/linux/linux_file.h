// Open files of the native programs.
//
//  - reads and writes move every requested byte, resuming after partial
//    transfers and interrupted calls, and stop at the first error;
//  - the lock is flock(2): it works on a descriptor opened for reading
//    only, covers every link and path of the file, and is given back when
//    the file is closed; where the file system takes no locks the file is
//    used unlocked;
//  - the file's status is asked once, under the lock, and kept: the checks
//    of its name, the replacement and the rewrite all compare with it;
//  - a file read for conversion is replaced by a new one that takes its
//    name (linux_replace.h), provided that the user may write it, so that
//    a file the user may not write stays as it is;
//  - a rewrite, where the file is to be rewritten in place, opens the path
//    anew without creating anything and goes on only when it names the
//    file that was read; it overwrites that file in place and cuts it to
//    its new length when closed, so its old blocks stay its own until then;
//  - a synchronous file is flushed to the disk before a rewrite is closed,
//    and a replacement is flushed, its folder too;
//  - the cause of a failure is the system's error, worded by strerror.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform.h"

class LinuxFile final : public PlatformFile {
public:
    // How a file is used: read, rewritten from its start, or a stream
    // (standard input or output) read or written as it comes.
    enum class Use { Reading, Rewriting, Stream };

    // Takes over `descriptor`, which is closed with the file unless
    // `owned` is false (standard input and output stay open).
    LinuxFile(int descriptor, Use use, bool owned = true)
        : descriptor_(descriptor), use_(use), owned_(owned) {}

    // Whether what is written through this file, or through what it opens
    // to rewrite or replace it, is flushed to the disk.
    void SetSynchronous(bool synchronous) { synchronous_ = synchronous; }
    LinuxFile(const LinuxFile&) = delete;
    LinuxFile& operator=(const LinuxFile&) = delete;
    LinuxFile(LinuxFile&&) = delete;
    LinuxFile& operator=(LinuxFile&&) = delete;
    ~LinuxFile() override;

    LockResult Lock(LockKind kind, std::chrono::milliseconds bound,
                    ConversionEvents& events) override;
    std::optional<FileStatus> QueryStatus(std::string& cause) override;
    bool IsNamedBy(const char* path) override;
    ReadResult Read(std::uint8_t* buffer, std::size_t count) override;
    WriteResult Replace(const char* path, const MovieToWrite& movie) override;
    RewriteOpening OpenToRewrite(const char* path) override;
    FileResult Write(std::span<const std::uint8_t> data) override;
    FileResult StartOver() override;
    void SetTimesAtClose(const FileTimes& times) override { times_ = times; }
    CloseResult Close() override;

private:
    // The status kept, asked of the system on first need.
    const struct stat* Status();

    int descriptor_;
    Use use_;
    bool owned_;
    bool synchronous_ = false;
    std::optional<struct stat> status_;
    std::uint64_t end_ = 0;  // writes run on from offset 0
    bool writeFellShort_ = false;
    std::optional<FileTimes> times_;
};
