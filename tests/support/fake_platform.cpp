/*
 * Keeps files as bytes in a map and plays the operating system over them, failing where the faults
 * say so. An open file refers to the platform and to its own bytes in the map, so a write shows
 * there at once and the platform has to outlive the file. Creates, writes and closes after a write
 * pass through RewriteCall, which counts those made outside a HoldInterruptions and
 * ReleaseInterruptions pair.
 */
#include "fake_platform.h"

#include <algorithm>
#include <new>

class FakeFile final : public PlatformFile {
public:
    // The reference into the map stays valid while other files are added, since std::map does not
    // move its elements; erasing this path would leave it dangling.
    FakeFile(FakePlatform& platform, const std::string& path)
        : platform_(platform), path_(path), contents_(platform.files[path]) {
        ++platform_.openFiles;
    }
    FakeFile(const FakeFile&) = delete;
    FakeFile& operator=(const FakeFile&) = delete;
    FakeFile(FakeFile&&) = delete;
    FakeFile& operator=(FakeFile&&) = delete;
    ~FakeFile() override { --platform_.openFiles; }

    std::optional<std::uint64_t> QuerySize() override {
        if (platform_.faults.sizeQuery) {
            return std::nullopt;
        }
        return platform_.faults.reportedSize.value_or(contents_.size());
    }

    std::optional<FileTime> QueryModificationTime() override {
        if (platform_.faults.timeQuery) {
            return std::nullopt;
        }
        return platform_.modified[path_];
    }

    void KeepModificationTime(const FileTime& time) override { keptTime_ = time; }

    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        std::size_t delivered = std::min(count, contents_.size());
        if (platform_.faults.readDelivers) {
            delivered = std::min(delivered, *platform_.faults.readDelivers);
        }
        // No read position is kept, so each call delivers from the first byte.
        std::copy_n(contents_.begin(), delivered, buffer);
        return delivered;
    }

    std::size_t Write(const std::uint8_t* data, std::size_t count) override {
        written_ = true;
        platform_.RewriteCall();
        std::size_t accepted = count;
        const int call = ++platform_.writeCalls_;
        const FakePlatform::Faults& faults = platform_.faults;
        // Calls are counted over all files of the platform. With failingWrite 2 and failingWrites
        // 3, calls 2, 3 and 4 fall short and call 5 is whole again.
        if (faults.failingWrite > 0 && call >= faults.failingWrite &&
            call < faults.failingWrite + faults.failingWrites) {
            accepted = std::min(count, platform_.faults.failingWriteDelivers);
        }
        contents_.insert(contents_.end(), data, data + accepted);
        platform_.modified[path_] = platform_.NextTime();
        return accepted;
    }

    bool Close() override {
        if (written_) {
            platform_.RewriteCall();
        }
        // The kept time goes in last, over the times that the writes set, even when the close then
        // reports failure.
        if (keptTime_) {
            platform_.modified[path_] = *keptTime_;
        }
        return !(written_ && platform_.faults.closeAfterWrite);
    }

private:
    FakePlatform& platform_;
    std::string path_;
    fixtures::Bytes& contents_;
    bool written_ = false;
    std::optional<FileTime> keptTime_;
};

FileTime FakePlatform::NextTime() {
    return FileTime{++clock_, 0};
}

void FakePlatform::RewriteCall() {
    if (!interruptionsHeld) {
        ++callsNotHeld;
    }
}

void FakePlatform::HoldInterruptions() {
    interruptionsHeld = true;
}

void FakePlatform::ReleaseInterruptions() {
    interruptionsHeld = false;
}

bool FakePlatform::FileExists(const char* path) {
    return files.count(path) != 0;
}

std::unique_ptr<PlatformFile> FakePlatform::OpenForReading(const char* path) {
    const auto found = files.find(path);
    if (faults.openForReading || found == files.end()) {
        return nullptr;
    }
    return std::make_unique<FakeFile>(*this, found->first);
}

std::unique_ptr<PlatformFile> FakePlatform::CreateAnew(const char* path) {
    ++createCalls;
    RewriteCall();
    // The count already includes this call, so 2 lets the first create pass. A failed create
    // returns before the clear and leaves old bytes and time alone.
    if (faults.createFailsFrom > 0 && createCalls >= faults.createFailsFrom) {
        return nullptr;
    }
    files[path].clear();
    modified[path] = NextTime();
    return std::make_unique<FakeFile>(*this, path);
}

MemoryBlock FakePlatform::AllocateBlock(std::size_t size) {
    if (faults.allocation) {
        throw std::bad_alloc();
    }
    allocatedBytes += size;
    return Platform::AllocateBlock(size);
}

void FakePlatform::ShowMessage(const char* caption, const char* text, MessageIcon icon) {
    messages.push_back({caption, text, icon});
}
