// An owned block of raw memory that can be resized keeping its contents.
//
// The converters hold whole files and whole converted bodies in memory. A
// std::vector would zero every byte it adds, which costs a full pass over
// buffers of up to 2 GiB; these blocks come from malloc/realloc instead and
// are left uninitialised until zlib or a read fills them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class MemoryBlock {
public:
    MemoryBlock() = default;

    // A block of `size` bytes; size 0 gives an empty block and allocates
    // nothing. Throws std::bad_alloc when the memory cannot be had.
    static MemoryBlock Allocate(std::size_t size);

    // Changes the size, keeping the first min(old, new) bytes. Size 0
    // releases the memory. Throws std::bad_alloc and leaves the block as it
    // was when the memory cannot be had.
    void Resize(std::size_t newSize);

    [[nodiscard]] std::uint8_t* Data() { return data_.get(); }
    [[nodiscard]] const std::uint8_t* Data() const { return data_.get(); }
    [[nodiscard]] std::size_t Size() const { return size_; }
    [[nodiscard]] bool Empty() const { return size_ == 0; }

private:
    struct FreeDeleter {
        // The blocks come from realloc, so they go back with free.
        void operator()(std::uint8_t* block) const noexcept {
            // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
            std::free(block);
        }
    };

    std::unique_ptr<std::uint8_t, FreeDeleter> data_;
    std::size_t size_ = 0;
};
