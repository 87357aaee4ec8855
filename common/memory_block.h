// Owned blocks of raw memory, and the sources they come from.
//
// The converters hold whole files and whole converted bodies in memory. A
// std::vector would zero every byte it adds, which costs a full pass over
// buffers of up to 2 GiB; these blocks are left uninitialised until a read
// or zlib fills them. Where the memory comes from is the platform's
// business: the core only asks a source for so many bytes.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryBlock;

// Where blocks get their memory, and where it goes back to.
class MemorySource {
public:
    MemorySource() = default;
    virtual ~MemorySource() = default;
    MemorySource(const MemorySource&) = delete;
    MemorySource& operator=(const MemorySource&) = delete;
    MemorySource(MemorySource&&) = delete;
    MemorySource& operator=(MemorySource&&) = delete;

    // A block of `size` bytes; size 0 gives an empty block and allocates
    // nothing. Throws std::bad_alloc when the memory cannot be had.
    MemoryBlock Allocate(std::size_t size);

    // Like realloc: a block of `newSize` (> 0) bytes that keeps the first
    // min(oldSize, newSize) bytes of `block` (nullptr with oldSize 0 for a
    // new one). Returns nullptr when the memory cannot be had, and `block`
    // is then left as it was.
    virtual void* Resize(void* block, std::size_t oldSize, std::size_t newSize) noexcept = 0;

    // Gives back a block of `size` (> 0) bytes.
    virtual void Release(void* block, std::size_t size) noexcept = 0;
};

// malloc, realloc and free: what every build has.
MemorySource& HeapMemory();

// The bytes of a block, their count and the source they go back to.
class MemoryBlock {
public:
    MemoryBlock() = default;
    ~MemoryBlock() { Free(); }
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;
    MemoryBlock(MemoryBlock&& other) noexcept;
    MemoryBlock& operator=(MemoryBlock&& other) noexcept;

    // Changes the size, keeping the first min(old, new) bytes. Size 0
    // releases the memory. Throws std::bad_alloc and leaves the block as it
    // was when the memory cannot be had.
    void Resize(std::size_t newSize);

    [[nodiscard]] std::uint8_t* Data() { return data_; }
    [[nodiscard]] const std::uint8_t* Data() const { return data_; }
    [[nodiscard]] std::size_t Size() const { return size_; }
    [[nodiscard]] bool Empty() const { return size_ == 0; }

private:
    friend class MemorySource;
    explicit MemoryBlock(MemorySource& source) : source_(&source) {}

    void Free() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    MemorySource* source_ = nullptr;
};
