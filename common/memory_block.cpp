#include "memory_block.h"

#include <new>

MemoryBlock MemoryBlock::Allocate(std::size_t size) {
    MemoryBlock block;
    block.Resize(size);
    return block;
}

void MemoryBlock::Resize(std::size_t newSize) {
    if (newSize == size_) {
        return;
    }
    if (newSize == 0) {
        data_.reset();
        size_ = 0;
        return;
    }
    // realloc(nullptr, n) allocates, so one call serves both cases. On
    // failure realloc leaves the old block alive and still owned by data_.
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    void* resized = std::realloc(data_.get(), newSize);
    if (resized == nullptr) {
        throw std::bad_alloc();
    }
    static_cast<void>(data_.release());
    data_.reset(static_cast<std::uint8_t*>(resized));
    size_ = newSize;
}
