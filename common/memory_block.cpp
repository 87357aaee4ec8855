#include "memory_block.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// malloc, realloc and free: what every build has.
class MallocStorage final : public BlockStorage {
public:
    void* Resize(void* block, std::size_t /*oldSize*/, std::size_t newSize,
                 BlockUse /*use*/) noexcept override {
        // realloc(nullptr, n) allocates, so one call serves both cases; on
        // failure it leaves the old block alive.
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        return std::realloc(block, newSize);
    }

    void Release(void* block, std::size_t /*size*/) noexcept override {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        std::free(block);
    }
};

BlockStorage*& CurrentStorage() {
    static MallocStorage mallocStorage;
    static BlockStorage* current = &mallocStorage;
    return current;
}

}  // namespace

BlockStorage& BlockStorage::Current() {
    return *CurrentStorage();
}

void BlockStorage::Install(BlockStorage& storage) {
    CurrentStorage() = &storage;
}

MemoryBlock MemoryBlock::Allocate(std::size_t size, BlockUse use) {
    MemoryBlock block;
    block.data_.get_deleter().use = use;
    block.Resize(size);
    return block;
}

void MemoryBlock::Resize(std::size_t newSize) {
    BlockReleaser& owner = data_.get_deleter();
    const std::size_t oldSize = Size();
    if (newSize == oldSize) {
        return;
    }
    if (newSize == 0) {
        data_.reset();
        return;
    }
    if (!data_) {
        owner.storage = &BlockStorage::Current();
    }
    void* resized = owner.storage->Resize(data_.get(), oldSize, newSize, owner.use);
    if (resized == nullptr) {
        throw std::bad_alloc();
    }
    // The old block now belongs to the new one (or is the same).
    static_cast<void>(data_.release());
    owner.size = newSize;
    data_.reset(static_cast<std::uint8_t*>(resized));
}

void MemoryBlock::PrepareForWriting(std::size_t offset, std::size_t length) {
    const std::size_t size = Size();
    if (offset < size && length > 0) {
        data_.get_deleter().storage->PrepareForWriting(data_.get(), size, offset,
                                                       std::min(length, size - offset));
    }
}
