/*
 * Grows, moves and frees raw blocks through the source each one is bound to, with the C heap as
 * the default. Allocate binds an empty block to its source and leaves the request to Resize, so
 * new and grown blocks take the same path. A null pointer and a size of 0 go together, and both
 * mark a block that owns nothing.
 */
#include "memory_block.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {

class HeapSource final : public MemorySource {
public:
    void* Resize(void* block, std::size_t /*oldSize*/, std::size_t newSize) noexcept override {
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

}  // namespace

MemorySource& HeapMemory() {
    static HeapSource heap;
    return heap;
}

MemoryBlock MemorySource::Allocate(std::size_t size) {
    MemoryBlock block(*this);
    block.Resize(size);
    return block;
}

// The source is copied rather than cleared, so the emptied block can still grow from it.
MemoryBlock::MemoryBlock(MemoryBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      source_(other.source_) {}

MemoryBlock& MemoryBlock::operator=(MemoryBlock&& other) noexcept {
    if (this != &other) {
        // The old memory goes back to its own source before source_ is overwritten.
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        source_ = other.source_;
    }
    return *this;
}

void MemoryBlock::Free() noexcept {
    if (data_ != nullptr) {
        source_->Release(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
}

void MemoryBlock::Resize(std::size_t newSize) {
    if (newSize == size_) {
        return;
    }
    if (newSize == 0) {
        Free();
        return;
    }
    if (source_ == nullptr) {
        source_ = &HeapMemory();  // a default-made block grows from the heap
    }
    void* resized = source_->Resize(data_, size_, newSize);
    // Nothing has been assigned yet, so a failed request throws with the old pointer and size
    // still valid.
    if (resized == nullptr) {
        throw std::bad_alloc();
    }
    data_ = static_cast<std::uint8_t*>(resized);
    size_ = newSize;
}
