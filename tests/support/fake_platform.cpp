#include "fake_platform.h"

#include <algorithm>
#include <new>

class FakeFile final : public PlatformFile {
public:
    FakeFile(FakePlatform& platform, fixtures::Bytes& contents)
        : platform_(platform), contents_(contents) {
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

    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        std::size_t delivered = std::min(count, contents_.size());
        if (platform_.faults.readDelivers) {
            delivered = std::min(delivered, *platform_.faults.readDelivers);
        }
        std::copy_n(contents_.begin(), delivered, buffer);
        return delivered;
    }

    std::size_t Write(const std::uint8_t* data, std::size_t count) override {
        written_ = true;
        std::size_t accepted = count;
        if (++platform_.writeCalls_ == platform_.faults.failingWrite) {
            accepted = std::min(count, platform_.faults.failingWriteDelivers);
        }
        contents_.insert(contents_.end(), data, data + accepted);
        return accepted;
    }

    bool Close() override { return !(written_ && platform_.faults.closeAfterWrite); }

private:
    FakePlatform& platform_;
    fixtures::Bytes& contents_;
    bool written_ = false;
};

bool FakePlatform::FileExists(const char* path) {
    return files.count(path) != 0;
}

std::unique_ptr<PlatformFile> FakePlatform::OpenForReading(const char* path) {
    const auto found = files.find(path);
    if (faults.openForReading || found == files.end()) {
        return nullptr;
    }
    return std::make_unique<FakeFile>(*this, found->second);
}

std::unique_ptr<PlatformFile> FakePlatform::CreateAnew(const char* path) {
    ++createCalls;
    if (faults.createFailsFrom > 0 && createCalls >= faults.createFailsFrom) {
        return nullptr;
    }
    fixtures::Bytes& contents = files[path];
    contents.clear();
    return std::make_unique<FakeFile>(*this, contents);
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
