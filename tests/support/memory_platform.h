// An in-memory platform that can make any of its calls fail the way the
// operating system can make it fail: the unit tests of the conversion
// driver choose each failure, the fuzzer lets its input choose one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "swf_fixtures.h"

// The calls that can fail; ShowMessage and the interruption hold cannot.
enum class PlatformCall {
    TestExistence,          // says the file is not there (the first half of OpenForReading)
    OpenForReading,         // gives no file
    Lock,                   // is not had within the bound
    QuerySize,              // cannot tell the size (QueryStatus gives nothing)
    QueryModificationTime,  // cannot tell the times (QueryStatus gives none)
    Read,                   // delivers only part of what was asked for, and fails
    Write,                  // writes only part of what it was given
    Close,                  // reports that written data may be lost
    OpenToRewrite,          // gives no file
    StartOver,              // cannot rewind
    AllocateBlock,          // the memory source has none
};

// Which calls fail. `first` counts from 1, over the calls of `kind` when it
// is set and over all calls otherwise; 0 makes no call fail.
struct Fault {
    unsigned first = 0;
    std::optional<PlatformCall> kind = std::nullopt;
    unsigned count = 1;        // so many calls in a row from `first` fail
    std::uint8_t through = 0;  // share of a failing read or write that is done, in 256ths
};

// Shorthands: `count` calls of `kind` from the `first` fail.
inline Fault Failing(PlatformCall kind, unsigned first = 1, unsigned count = 1,
                     std::uint8_t through = 0) {
    return {first, kind, count, through};
}
inline constexpr unsigned kEveryCallOn = 1'000'000;

struct ShownMessage {
    std::string caption;
    std::string text;
    MessageIcon icon;

    bool operator==(const ShownMessage&) const = default;
};

class MemoryPlatform final : public Platform {
public:
    MemoryPlatform() = default;
    explicit MemoryPlatform(std::vector<Fault> faults) : faults_(std::move(faults)) {}

    std::map<std::string, fixtures::Bytes> files;
    // Every write moves a file's modification time on to a later one.
    std::map<std::string, FileTime> modified;
    // Which file a path names: a file put anew at a path is another file.
    std::map<std::string, int> identities;
    // A size that QuerySize reports in place of the real one.
    std::optional<std::uint64_t> reportedSize;
    // What the existence test says of a path that is there.
    Existence existingPathIs = Existence::File;
    // What a lock that does not fail gives.
    LockOutcome lockGiven = LockOutcome::Locked;
    // Runs once the file has been read and converted, before it is opened
    // for rewriting: where a test changes what the path names.
    std::function<void()> beforeRewrite;
    // Runs once, when the first lock is taken: where a test plays the
    // conversion that was waited for, which put a new file at the path.
    std::function<void()> onFirstLock;
    // What a request to replace the file by a new one gives. Replaced and
    // ReplacedNotDurable put the new bytes at the path as another file.
    WriteOutcome replaceGives = WriteOutcome::RewriteInPlace;
    // The words the platform and its files give for the cause of any
    // failure, and for a file too large; empty gives none, as a layer that
    // words no causes.
    std::string failureCause;

    // What the driver did.
    std::vector<ShownMessage> messages;
    bool interruptionsHeld = false;
    int callsNotHeld = 0;  // creates, writes and closes of rewritten files while not held
    int openFiles = 0;     // files opened and not yet destroyed
    int closedTwice = 0;   // Close() calls on a file already closed
    std::size_t allocatedBytes = 0;
    std::vector<LockKind> locks;    // taken, in order
    int rewritesWithoutReader = 0;  // rewrites opened while no reader was open
    int unlockedReads = 0;          // reads while no lock was held

    // Puts a file at `path`, last modified at `time`.
    void AddFile(const std::string& path, fixtures::Bytes contents, FileTime time = {}) {
        files[path] = std::move(contents);
        modified[path] = time;
        identities[path] = ++lastIdentity_;
    }
    // Gives the file at `from` the name `to`, as a rename does.
    void Rename(const std::string& from, const std::string& to);
    void Remove(const std::string& path);

    [[nodiscard]] int Calls(PlatformCall kind) const;
    // True when a call of `kind` was made to fail.
    [[nodiscard]] bool Failed(PlatformCall kind) const;

    FileOpening OpenForReading(const char* path) override;
    std::unique_ptr<InterruptionHold> HoldInterruptions() override;
    MemorySource& Memory() override { return memory_; }
    void ShowMessage(const char* caption, const char* text, MessageIcon icon) override;
    [[nodiscard]] std::string TooLargeCause() const override { return failureCause; }

private:
    friend class MemoryFile;
    friend class FailingMemory;

    // The heap, through the platform's faults.
    class FailingMemory final : public MemorySource {
    public:
        explicit FailingMemory(MemoryPlatform& platform) : platform_(platform) {}
        void* Resize(void* block, std::size_t oldSize, std::size_t newSize) noexcept override;
        void Release(void* block, std::size_t size) noexcept override;

    private:
        MemoryPlatform& platform_;
    };

    RewriteOpening OpenToRewrite(const char* path, int identity);
    // Counts the call; returns the fault that makes it fail, if one does.
    const Fault* Call(PlatformCall kind);
    // `count` bytes cut down to the share that a failing transfer does.
    static std::size_t PartOf(std::size_t count, const Fault& fault);
    FileTime NextTime() { return FileTime{++clock_, 0}; }
    void RewriteCall();

    std::vector<Fault> faults_;
    unsigned calls_ = 0;
    std::map<PlatformCall, unsigned> callsOfKind_;
    std::map<PlatformCall, bool> failed_;
    std::int64_t clock_ = 1'000'000'000;
    int lastIdentity_ = 0;
    int readersOpen_ = 0;
    bool beforeRewriteRun_ = false;
    bool onFirstLockRun_ = false;
    FailingMemory memory_{*this};
};
