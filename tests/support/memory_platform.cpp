/*
 * Simulates a file system in memory and lets a test fail chosen calls by number. Most operations
 * first report to Call, which counts them and returns the fault that hits, if there is one; the
 * operation then fails or does part of its work. A path exists while `identities` holds it, and
 * the identity tells whether the path still names the file that was opened. Open files work
 * directly on the platform's maps and counters, so the platform has to outlive them.
 */
#include "memory_platform.h"

#include <algorithm>
#include <cstdlib>
#include <new>

class MemoryFile final : public PlatformFile {
public:
    enum class Use { Reading, Rewriting };

    // The identity is copied, so it stays that of the opened file when the path later names
    // another. The bytes are a reference into the map. Both lookups would add a missing path, so
    // the open functions check that it exists first.
    MemoryFile(MemoryPlatform& platform, const std::string& path, Use use)
        : platform_(platform),
          path_(path),
          use_(use),
          identity_(platform.identities[path]),
          contents_(platform.files[path]) {
        ++platform_.openFiles;
        if (use_ == Use::Reading) {
            ++platform_.readersOpen_;
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    MemoryFile(MemoryFile&&) = delete;
    MemoryFile& operator=(MemoryFile&&) = delete;
    ~MemoryFile() override {
        --platform_.openFiles;
        if (use_ == Use::Reading) {
            --platform_.readersOpen_;
        }
    }

    [[nodiscard]] std::string FailureCause() const override { return platform_.failureCause; }

    std::optional<std::uint64_t> QuerySize() override {
        if (platform_.Call(PlatformCall::QuerySize) != nullptr) {
            return std::nullopt;
        }
        return platform_.reportedSize.value_or(contents_.size());
    }

    std::optional<FileTime> QueryModificationTime() override {
        if (platform_.Call(PlatformCall::QueryModificationTime) != nullptr) {
            return std::nullopt;
        }
        return platform_.modified[path_];
    }

    LockOutcome Lock(LockKind kind, std::chrono::milliseconds /*bound*/) override {
        if (platform_.Call(PlatformCall::Lock) != nullptr) {
            return LockOutcome::Failed;
        }
        platform_.locks.push_back(kind);
        locked_ = true;
        // The hook runs once per platform, at the first lock that no fault hits. The flag is set
        // before the call, so a hook that locks a file itself does not start it again. The kind is
        // recorded even if `lockGiven` then denies the lock.
        if (platform_.onFirstLock && !platform_.onFirstLockRun_) {
            platform_.onFirstLockRun_ = true;
            platform_.onFirstLock();
        }
        return platform_.lockGiven;
    }

    // Compares identities and not paths, so it turns false once the path is removed or another
    // file is renamed onto it.
    bool IsNamedBy(const char* path) override {
        const auto found = platform_.identities.find(path);
        return found != platform_.identities.end() && found->second == identity_;
    }

    ReplaceOutcome Replace(const char* path, std::span<const std::uint8_t> header,
                           std::span<const std::uint8_t> body) override {
        // The outcome is set by the test and does not pass through Call. The two replaced outcomes
        // store header and body as one new file; with others the old file stays as it was.
        const ReplaceOutcome outcome = platform_.replaceGives;
        if (outcome == ReplaceOutcome::Replaced || outcome == ReplaceOutcome::ReplacedNotDurable) {
            fixtures::Bytes movie(header.begin(), header.end());
            movie.insert(movie.end(), body.begin(), body.end());
            platform_.AddFile(path, std::move(movie), platform_.NextTime());
        }
        return outcome;
    }

    void KeepModificationTime(const FileTime& time) override { keptTime_ = time; }

    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        if (!locked_) {
            ++platform_.unlockedReads;
        }
        std::size_t delivered = std::min(count, contents_.size() - readPosition_);
        if (const Fault* fault = platform_.Call(PlatformCall::Read)) {
            // The part is taken of the bytes asked for, not of those left: with `through` 128, a
            // read of 1000 with 600 left delivers 500, and with 300 left it delivers 300. The read
            // counts as failed either way, and the mark stays for later reads.
            delivered = std::min(delivered, MemoryPlatform::PartOf(count, *fault));
            readFailed_ = true;
        }
        std::copy_n(contents_.begin() + static_cast<std::ptrdiff_t>(readPosition_), delivered,
                    buffer);
        readPosition_ += delivered;
        return delivered;
    }

    [[nodiscard]] bool ReadFailed() const override { return readFailed_; }

    std::unique_ptr<PlatformFile> OpenToRewrite(const char* path) override {
        return platform_.OpenToRewrite(path, identity_);
    }

    std::size_t Write(const std::uint8_t* data, std::size_t count) override {
        written_ = true;
        platform_.RewriteCall();
        const Fault* fault = platform_.Call(PlatformCall::Write);
        const std::size_t accepted = fault ? MemoryPlatform::PartOf(count, *fault) : count;
        contents_.insert(contents_.end(), data, data + accepted);
        platform_.modified[path_] = platform_.NextTime();
        return accepted;
    }

    bool StartOver() override {
        platform_.RewriteCall();
        if (platform_.Call(PlatformCall::StartOver) != nullptr) {
            return false;
        }
        contents_.clear();
        return true;
    }

    bool Close() override {
        // A repeated close is counted and then does the same work again, including its report to
        // Call.
        if (closed_) {
            ++platform_.closedTwice;
        }
        closed_ = true;
        if (written_) {
            platform_.RewriteCall();
        }
        // Comes after all writes, whose new times it overrides, and before the fault check, so the
        // kept time holds even when the close fails.
        if (keptTime_) {
            platform_.modified[path_] = *keptTime_;
        }
        return platform_.Call(PlatformCall::Close) == nullptr;
    }

private:
    MemoryPlatform& platform_;
    std::string path_;
    Use use_;
    int identity_;
    fixtures::Bytes& contents_;
    std::size_t readPosition_ = 0;
    bool locked_ = false;
    bool readFailed_ = false;
    bool written_ = false;
    bool closed_ = false;
    std::optional<FileTime> keptTime_;
};

int MemoryPlatform::Calls(PlatformCall kind) const {
    const auto found = callsOfKind_.find(kind);
    return found == callsOfKind_.end() ? 0 : static_cast<int>(found->second);
}

bool MemoryPlatform::Failed(PlatformCall kind) const {
    const auto found = failed_.find(kind);
    return found != failed_.end() && found->second;
}

// `from` must name a file and differ from `to`. The old `to` is erased first because inserting a
// node does not overwrite an existing key; a file still open on `to` would lose its bytes.
void MemoryPlatform::Rename(const std::string& from, const std::string& to) {
    // Moved as a node, so that an open file's view of its bytes stays valid.
    files.erase(to);
    auto node = files.extract(from);
    node.key() = to;
    files.insert(std::move(node));
    modified[to] = modified[from];
    identities[to] = identities[from];
    modified.erase(from);
    identities.erase(from);
}

void MemoryPlatform::Remove(const std::string& path) {
    // Only the name goes: the bytes stay, as those of a file still open do.
    identities.erase(path);
}

// Both counts rise before the faults are looked at, so a call that fails is counted too. A fault
// with a kind goes by the number among calls of that kind, one without by the number among all.
// The first match wins, and the returned pointer is valid while the list of faults is unchanged.
const Fault* MemoryPlatform::Call(PlatformCall kind) {
    const unsigned overall = ++calls_;
    const unsigned ofKind = ++callsOfKind_[kind];
    for (const Fault& fault : faults_) {
        if (fault.kind && *fault.kind != kind) {
            continue;
        }
        const unsigned number = fault.kind ? ofKind : overall;
        // With `first` 3 and `count` 2, calls 3 and 4 fail. Subtracting, after the check that the
        // number has reached `first`, avoids a sum that could overflow for a huge count; a `first`
        // of 0 turns the fault off.
        if (fault.first > 0 && number >= fault.first && number - fault.first < fault.count) {
            failed_[kind] = true;
            return &fault;
        }
    }
    return nullptr;
}

std::size_t MemoryPlatform::PartOf(std::size_t count, const Fault& fault) {
    return count * fault.through / 256;
}

void MemoryPlatform::RewriteCall() {
    if (!interruptionsHeld) {
        ++callsNotHeld;
    }
}

Existence MemoryPlatform::TestExistence(const char* path) {
    // Call stands first so that the test is counted even for a path that does not exist.
    if (Call(PlatformCall::TestExistence) != nullptr || !identities.contains(path)) {
        return Existence::Missing;
    }
    return existingPathIs;
}

std::unique_ptr<PlatformFile> MemoryPlatform::OpenForReading(const char* path) {
    if (Call(PlatformCall::OpenForReading) != nullptr || !identities.contains(path)) {
        return nullptr;
    }
    return std::make_unique<MemoryFile>(*this, path, MemoryFile::Use::Reading);
}

std::unique_ptr<PlatformFile> MemoryPlatform::OpenToRewrite(const char* path, int identity) {
    // Runs once, ahead of the identity check below, so that a test can put another file in the
    // path's place at the last moment.
    if (beforeRewrite && !beforeRewriteRun_) {
        beforeRewriteRun_ = true;
        beforeRewrite();
    }
    RewriteCall();
    if (readersOpen_ == 0) {
        ++rewritesWithoutReader;
    }
    if (Call(PlatformCall::OpenToRewrite) != nullptr) {
        return nullptr;
    }
    const auto found = identities.find(path);
    if (found == identities.end() || found->second != identity) {
        return nullptr;  // the path names another file now, or none
    }
    // Reached only when the identity matches. This empties the very bytes that a reader of the
    // file still refers to, so whatever is needed from it must have been read by now.
    files[path].clear();
    modified[path] = NextTime();
    return std::make_unique<MemoryFile>(*this, path, MemoryFile::Use::Rewriting);
}

void* MemoryPlatform::FailingMemory::Resize(void* block, std::size_t oldSize,
                                            std::size_t newSize) noexcept {
    // As with a failed realloc, the old block stays valid and remains the caller's to release.
    if (platform_.Call(PlatformCall::AllocateBlock) != nullptr) {
        return nullptr;
    }
    // Adds up growth only: 100 to 250 bytes adds 150, while shrinking adds nothing and takes
    // nothing back.
    platform_.allocatedBytes += newSize > oldSize ? newSize - oldSize : 0;
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    return std::realloc(block, newSize);
}

void MemoryPlatform::FailingMemory::Release(void* block, std::size_t /*size*/) noexcept {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    std::free(block);
}

void MemoryPlatform::ShowMessage(const char* caption, const char* text, MessageIcon icon) {
    messages.push_back({caption, text, icon});
}
