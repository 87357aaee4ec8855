#include "memory_platform.h"

#include <algorithm>
#include <new>

class MemoryFile final : public PlatformFile {
public:
    MemoryFile(MemoryPlatform& platform, const std::string& path)
        : platform_(platform), path_(path), contents_(platform.files[path]) {
        ++platform_.openFiles;
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    MemoryFile(MemoryFile&&) = delete;
    MemoryFile& operator=(MemoryFile&&) = delete;
    ~MemoryFile() override { --platform_.openFiles; }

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

    void KeepModificationTime(const FileTime& time) override { keptTime_ = time; }

    std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
        std::size_t delivered = std::min(count, contents_.size() - readPosition_);
        if (const Fault* fault = platform_.Call(PlatformCall::Read)) {
            delivered = std::min(delivered, MemoryPlatform::PartOf(count, *fault));
        }
        std::copy_n(contents_.begin() + static_cast<std::ptrdiff_t>(readPosition_), delivered,
                    buffer);
        readPosition_ += delivered;
        return delivered;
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

    bool Close() override {
        if (closed_) {
            ++platform_.closedTwice;
        }
        closed_ = true;
        if (written_) {
            platform_.RewriteCall();
        }
        if (keptTime_) {
            platform_.modified[path_] = *keptTime_;
        }
        return platform_.Call(PlatformCall::Close) == nullptr;
    }

private:
    MemoryPlatform& platform_;
    std::string path_;
    fixtures::Bytes& contents_;
    std::size_t readPosition_ = 0;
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

std::size_t MemoryPlatform::PartOf(std::size_t count, const Fault& fault) {
    return count * fault.through / 256;
}

void MemoryPlatform::RewriteCall() {
    if (!interruptionsHeld) {
        ++callsNotHeld;
    }
}

bool MemoryPlatform::FileExists(const char* path) {
    return Call(PlatformCall::FileExists) == nullptr && files.contains(path);
}

std::unique_ptr<PlatformFile> MemoryPlatform::OpenForReading(const char* path) {
    if (Call(PlatformCall::OpenForReading) != nullptr || !files.contains(path)) {
        return nullptr;
    }
    return std::make_unique<MemoryFile>(*this, path);
}

std::unique_ptr<PlatformFile> MemoryPlatform::CreateAnew(const char* path) {
    RewriteCall();
    if (Call(PlatformCall::CreateAnew) != nullptr) {
        return nullptr;
    }
    files[path].clear();
    modified[path] = NextTime();
    return std::make_unique<MemoryFile>(*this, path);
}

MemoryBlock MemoryPlatform::AllocateBlock(std::size_t size) {
    if (Call(PlatformCall::AllocateBlock) != nullptr) {
        throw std::bad_alloc();
    }
    allocatedBytes += size;
    return Platform::AllocateBlock(size);
}

void MemoryPlatform::ShowMessage(const char* caption, const char* text, MessageIcon icon) {
    messages.push_back({caption, text, icon});
}
