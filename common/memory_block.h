// An owned block of raw memory that can be resized keeping its contents.
//
// The converters hold whole files and whole converted bodies in memory. A
// std::vector would zero every byte it adds, which costs a full pass over
// buffers of up to 2 GiB; these blocks come from a BlockStorage instead and
// are left uninitialised until zlib or a read fills them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// How much of a block its user is going to write.
enum class BlockUse {
    Filled,   // all of it: a file read whole, a body of known size
    Partial,  // an unknown part from the start: room for output of unknown size
};

// Where blocks get their memory. The process has one current storage:
// malloc, realloc and free, unless a platform layer installs its own before
// the first block is made. Each block keeps the storage it came from.
class BlockStorage {
public:
    BlockStorage() = default;
    virtual ~BlockStorage() = default;
    BlockStorage(const BlockStorage&) = delete;
    BlockStorage& operator=(const BlockStorage&) = delete;
    BlockStorage(BlockStorage&&) = delete;
    BlockStorage& operator=(BlockStorage&&) = delete;

    // Like realloc: a block of `newSize` (> 0) bytes that keeps the first
    // min(oldSize, newSize) bytes of `block` (nullptr with oldSize 0 for a
    // new one). Returns nullptr when the memory cannot be had, and `block`
    // is then left as it was.
    virtual void* Resize(void* block, std::size_t oldSize, std::size_t newSize,
                         BlockUse use) noexcept = 0;

    // Gives back a block of `size` (> 0) bytes.
    virtual void Release(void* block, std::size_t size) noexcept = 0;

    // Bytes [offset, offset + length) of a block of `size` bytes are about
    // to be written: a storage may get their memory ready now, at less cost
    // than a fault per page. By default nothing is done.
    virtual void PrepareForWriting(void* /*block*/, std::size_t /*size*/, std::size_t /*offset*/,
                                   std::size_t /*length*/) noexcept {}

    // The next blocks, made one after the other, will hold about `total`
    // bytes in all: a storage may lay their memory out together now. Only a
    // hint; by default nothing is done.
    virtual void Expect(std::size_t /*total*/) noexcept {}

    // The storage that new blocks come from.
    static BlockStorage& Current();
    // Makes `storage` the current one; it must outlive every block made from it.
    static void Install(BlockStorage& storage);
};

// Gives a block back to the storage it came from, which needs its size.
struct BlockReleaser {
    BlockStorage* storage = nullptr;
    std::size_t size = 0;
    BlockUse use = BlockUse::Filled;

    void operator()(std::uint8_t* block) const noexcept { storage->Release(block, size); }
};

class MemoryBlock {
public:
    MemoryBlock() = default;

    // A block of `size` bytes from the current storage; size 0 gives an
    // empty block and allocates nothing. Throws std::bad_alloc when the
    // memory cannot be had.
    static MemoryBlock Allocate(std::size_t size, BlockUse use = BlockUse::Filled);

    // Changes the size, keeping the first min(old, new) bytes. Size 0
    // releases the memory. Throws std::bad_alloc and leaves the block as it
    // was when the memory cannot be had.
    void Resize(std::size_t newSize);

    // Bytes [offset, offset + length) are to be written next (a part beyond
    // the block is ignored). Only a hint to the storage: the contents stay.
    void PrepareForWriting(std::size_t offset, std::size_t length);

    [[nodiscard]] std::uint8_t* Data() { return data_.get(); }
    [[nodiscard]] const std::uint8_t* Data() const { return data_.get(); }
    // A moved-from block keeps its deleter but no longer its memory.
    [[nodiscard]] std::size_t Size() const { return data_ ? data_.get_deleter().size : 0; }
    [[nodiscard]] bool Empty() const { return Size() == 0; }

private:
    std::unique_ptr<std::uint8_t, BlockReleaser> data_;
};
