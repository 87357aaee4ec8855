// An in-memory platform for driving the conversion driver through every
// failure the operating system can produce, on demand.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "swf_fixtures.h"

struct ShownMessage {
    std::string caption;
    std::string text;
    MessageIcon icon;

    bool operator==(const ShownMessage&) const = default;
};

class FakePlatform final : public Platform {
public:
    // Faults to inject; each one is off by default.
    struct Faults {
        bool openForReading = false;                // the open fails
        bool sizeQuery = false;                     // the size cannot be determined
        std::optional<std::uint64_t> reportedSize;  // a size other than the real one
        std::optional<std::size_t> readDelivers;    // bytes delivered by the read
        bool allocation = false;                    // AllocateBlock throws std::bad_alloc
        int createFailsFrom = 0;                    // CreateAnew call n (1-based) and later fail
        int failingWrite = 0;                       // the n-th Write call (1-based) falls short...
        int failingWrites = 1;                      // ...and so many in a row from it...
        std::size_t failingWriteDelivers = 0;       // ...each after writing this many bytes
        bool closeAfterWrite = false;               // closing a file that was written to fails
        bool timeQuery = false;                     // the modification time cannot be told
    };

    Faults faults;

    std::map<std::string, fixtures::Bytes> files;
    // Every write moves a file's modification time on to a new, later time.
    std::map<std::string, FileTime> modified;
    std::vector<ShownMessage> messages;
    int createCalls = 0;
    bool interruptionsHeld = false;
    int callsNotHeld = 0;  // creates, writes and closes of rewritten files while not held
    int openFiles = 0;     // files opened and not yet destroyed
    std::size_t allocatedBytes = 0;

    bool FileExists(const char* path) override;
    std::unique_ptr<PlatformFile> OpenForReading(const char* path) override;
    std::unique_ptr<PlatformFile> CreateAnew(const char* path) override;
    void HoldInterruptions() override;
    void ReleaseInterruptions() override;
    MemoryBlock AllocateBlock(std::size_t size) override;
    void ShowMessage(const char* caption, const char* text, MessageIcon icon) override;

private:
    friend class FakeFile;
    FileTime NextTime();
    void RewriteCall();

    int writeCalls_ = 0;
    std::int64_t clock_ = 1'000'000'000;
};
