/*
 * Keeps a file system in maps, so that code written against the platform interface runs with no
 * real files and meets failures on demand. Paths lead to bytes, modification times and identities;
 * an open file refers straight to the platform's bytes, so a change made through one handle shows
 * in the others on that file. Operations that can be made to fail pass through one counter, which
 * picks the injected fault, if there is one. On the way the platform tallies misuse, such as
 * unlocked reads, second closes and rewriting steps made while interruptions are not held, for a
 * test to check afterwards.
 */
#include "memory_platform.h"

#include <algorithm>
#include <cstdlib>
#include <new>

class MemoryFile final : public PlatformFile {
public:
    enum class Use { Reading, Rewriting };

    // The path must already be known to the platform: the lookups with [] would otherwise add an
    // empty file and a default identity. The identity is copied, so it stays that of the file
    // opened even when the path later names another.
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
    // A file counts as open until it is destroyed; Close alone does not lower these counts.
    ~MemoryFile() override {
        --platform_.openFiles;
        if (use_ == Use::Reading) {
            --platform_.readersOpen_;
        }
    }

    std::optional<FileStatus> QueryStatus(std::string& cause) override {
        if (platform_.Call(PlatformCall::QuerySize) != nullptr) {
            cause = platform_.failureCause;
            return std::nullopt;
        }
        // A failed size query gives no status at all, while a failed time query below still gives
        // the size and only leaves the times empty.
        FileStatus status{platform_.reportedSize.value_or(contents_.size()), std::nullopt};
        if (platform_.Call(PlatformCall::QueryModificationTime) == nullptr) {
            status.times = FileTimes{platform_.modified[path_], platform_.modified[path_]};
        }
        return status;
    }

    LockResult Lock(LockKind kind, std::chrono::milliseconds /*bound*/,
                    ConversionEvents& /*events*/) override {
        if (platform_.Call(PlatformCall::Lock) != nullptr) {
            return {LockOutcome::Failed, platform_.failureCause};
        }
        platform_.locks.push_back(kind);
        locked_ = true;
        // The flag is set before the hook runs, so a hook that itself leads to a lock does not
        // start again.
        if (platform_.onFirstLock && !platform_.onFirstLockRun_) {
            platform_.onFirstLockRun_ = true;
            platform_.onFirstLock();
        }
        return {platform_.lockGiven, {}};
    }

    bool IsNamedBy(const char* path) override {
        const auto found = platform_.identities.find(path);
        return found != platform_.identities.end() && found->second == identity_;
    }

    WriteResult Replace(const char* path, const MovieToWrite& toWrite) override {
        const WriteOutcome outcome = platform_.replaceGives;
        // The outcome is chosen beforehand by replaceGives, not by a counted fault.
        // WrittenNotDurable stores the movie like Written but still carries a cause.
        if (outcome == WriteOutcome::Written || outcome == WriteOutcome::WrittenNotDurable) {
            fixtures::Bytes movie;
            for (const std::span<const std::uint8_t> part : toWrite.parts) {
                movie.insert(movie.end(), part.begin(), part.end());
            }
            platform_.AddFile(path, std::move(movie),
                              toWrite.times ? toWrite.times->modified : platform_.NextTime());
        }
        return {outcome, outcome == WriteOutcome::Written ? std::string() : platform_.failureCause};
    }

    void SetTimesAtClose(const FileTimes& times) override { keptTime_ = times.modified; }

    ReadResult Read(std::uint8_t* buffer, std::size_t count) override {
        if (!locked_) {
            ++platform_.unlockedReads;
        }
        ReadResult result{std::min(count, contents_.size() - readPosition_), false, {}};
        // The faulty part is taken of the bytes asked for, then capped by what is left: with 100
        // bytes left, a read of 400 and a `through` of 64, PartOf gives 100, so all 100 arrive and
        // the read still reports failure. Without a fault, a short count only means the end of the
        // file.
        if (const Fault* fault = platform_.Call(PlatformCall::Read)) {
            result.delivered = std::min(result.delivered, MemoryPlatform::PartOf(count, *fault));
            result.failed = true;
            result.cause = platform_.failureCause;
        }
        std::copy_n(contents_.begin() + static_cast<std::ptrdiff_t>(readPosition_),
                    result.delivered, buffer);
        readPosition_ += result.delivered;
        return result;
    }

    RewriteOpening OpenToRewrite(const char* path) override {
        return platform_.OpenToRewrite(path, identity_);
    }

    FileResult Write(std::span<const std::uint8_t> data) override {
        written_ = true;
        platform_.RewriteCall();
        const Fault* fault = platform_.Call(PlatformCall::Write);
        const std::size_t accepted =
            fault ? MemoryPlatform::PartOf(data.size(), *fault) : data.size();
        // A failing write still leaves its accepted part in the file and moves the modification
        // time on, as a disk that fills up midway would.
        contents_.insert(contents_.end(), data.begin(),
                         data.begin() + static_cast<std::ptrdiff_t>(accepted));
        platform_.modified[path_] = platform_.NextTime();
        return fault ? FileResult::Failure(platform_.failureCause) : FileResult::Success();
    }

    FileResult StartOver() override {
        platform_.RewriteCall();
        if (platform_.Call(PlatformCall::StartOver) != nullptr) {
            return FileResult::Failure(platform_.failureCause);
        }
        contents_.clear();
        return FileResult::Success();
    }

    CloseResult Close() override {
        if (closed_) {
            ++platform_.closedTwice;
        }
        closed_ = true;
        if (written_) {
            platform_.RewriteCall();
        }
        // Applied only here because each Write sets a new time; set any earlier, the kept time
        // would be overwritten. It is applied even when the close is then made to fail.
        if (keptTime_) {
            platform_.modified[path_] = *keptTime_;
        }
        return {platform_.Call(PlatformCall::Close) == nullptr
                    ? FileResult::Success()
                    : FileResult::Failure(platform_.failureCause),
                true};
    }

private:
    MemoryPlatform& platform_;
    std::string path_;
    Use use_;
    int identity_;
    fixtures::Bytes& contents_;
    std::size_t readPosition_ = 0;
    bool locked_ = false;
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

// Both counters advance on every call, whether or not a fault matches. A fault with a kind is
// numbered among calls of that kind, one without among all calls; `first` 3 and `count` 2 hit the
// third and fourth. A `first` of 0 never hits, and the earliest matching fault in the list wins.
const Fault* MemoryPlatform::Call(PlatformCall kind) {
    const unsigned overall = ++calls_;
    const unsigned ofKind = ++callsOfKind_[kind];
    for (const Fault& fault : faults_) {
        if (fault.kind && *fault.kind != kind) {
            continue;
        }
        const unsigned number = fault.kind ? ofKind : overall;
        if (fault.first > 0 && number >= fault.first && number - fault.first < fault.count) {
            failed_[kind] = true;
            return &fault;
        }
    }
    return nullptr;
}

// `through` is in 256ths, rounded down: 128 of 1000 bytes gives 500, and 100 of 10 bytes gives 3.
std::size_t MemoryPlatform::PartOf(std::size_t count, const Fault& fault) {
    return count * fault.through / 256;
}

void MemoryPlatform::RewriteCall() {
    if (!interruptionsHeld) {
        ++callsNotHeld;
    }
}

FileOpening MemoryPlatform::OpenForReading(const char* path) {
    // Existence is judged by identities, not by files, since a removed path keeps its bytes but
    // loses its identity.
    if (Call(PlatformCall::TestExistence) != nullptr || !identities.contains(path)) {
        return {nullptr, Existence::Missing, {}};
    }
    if (existingPathIs != Existence::File) {
        return {nullptr, existingPathIs, failureCause};
    }
    if (Call(PlatformCall::OpenForReading) != nullptr) {
        return {nullptr, Existence::File, failureCause};
    }
    return {
        std::make_unique<MemoryFile>(*this, path, MemoryFile::Use::Reading), Existence::File, {}};
}

// Marks the interruptions held for as long as it lives.
class MemoryHold final : public InterruptionHold {
public:
    // The hold is one flag, not a count, so holds must not overlap: the first to end would clear
    // it for both. It must not outlive the platform that owns the flag.
    explicit MemoryHold(bool& held) : held_(held) { held_ = true; }
    MemoryHold(const MemoryHold&) = delete;
    MemoryHold& operator=(const MemoryHold&) = delete;
    MemoryHold(MemoryHold&&) = delete;
    MemoryHold& operator=(MemoryHold&&) = delete;
    ~MemoryHold() override { held_ = false; }

private:
    bool& held_;
};

std::unique_ptr<InterruptionHold> MemoryPlatform::HoldInterruptions() {
    return std::make_unique<MemoryHold>(interruptionsHeld);
}

RewriteOpening MemoryPlatform::OpenToRewrite(const char* path, int identity) {
    // The hook runs once, ahead of the identity check, so that a test can rename or remove the
    // file at the last moment and see the change noticed.
    if (beforeRewrite && !beforeRewriteRun_) {
        beforeRewriteRun_ = true;
        beforeRewrite();
    }
    RewriteCall();
    if (readersOpen_ == 0) {
        ++rewritesWithoutReader;
    }
    if (Call(PlatformCall::OpenToRewrite) != nullptr) {
        return {nullptr, failureCause};
    }
    const auto found = identities.find(path);
    if (found == identities.end() || found->second != identity) {
        return {nullptr, {}};  // the path names another file now, or none
    }
    // A reader still open on this file refers to the same bytes and loses them here, so what is
    // needed from it must have been read before.
    files[path].clear();
    modified[path] = NextTime();
    return {std::make_unique<MemoryFile>(*this, path, MemoryFile::Use::Rewriting), {}};
}

void* MemoryPlatform::FailingMemory::Resize(void* block, std::size_t oldSize,
                                            std::size_t newSize) noexcept {
    // As with realloc, a null result leaves the old block untouched and still the caller's to
    // release.
    if (platform_.Call(PlatformCall::AllocateBlock) != nullptr) {
        return nullptr;
    }
    // Only growth is added and nothing is taken off again: sizes going 0, 100, 300, 50 make 300.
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
