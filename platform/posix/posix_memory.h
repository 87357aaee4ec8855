// Memory blocks of the native programs.
//
// On a fresh block every page costs a page fault on first touch. Large
// blocks therefore get their own mapping, aligned to the huge-page size.
// One that will be filled is advised for transparent huge pages, so that
// each whole 2 MiB of it takes one fault instead of 512, and the rest is
// faulted in with one call. One that may be used only in part keeps small
// pages, each stretch faulted in with one call when its user says it is
// about to write there. Small blocks come from malloc.
//
// When told what a conversion will hold (the file and its converted body),
// the storage maps that much at once and makes the next blocks from it one
// after the other, so that huge pages can span both: a 1 MiB body and its
// file then take one huge page instead of hundreds of small ones.
//
// The process converts one file and exits, so its heap is never trimmed:
// pages handed back would only be faulted in again, one by one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory_block.h"

class PosixBlockStorage final : public BlockStorage {
public:
    PosixBlockStorage() = default;
    ~PosixBlockStorage() override;
    PosixBlockStorage(const PosixBlockStorage&) = delete;
    PosixBlockStorage& operator=(const PosixBlockStorage&) = delete;
    PosixBlockStorage(PosixBlockStorage&&) = delete;
    PosixBlockStorage& operator=(PosixBlockStorage&&) = delete;

    void* Resize(void* block, std::size_t oldSize, std::size_t newSize,
                 BlockUse use) noexcept override;
    void Release(void* block, std::size_t size) noexcept override;
    void PrepareForWriting(void* block, std::size_t size, std::size_t offset,
                           std::size_t length) noexcept override;
    // Expects the file and its converted body, nothing else.
    void Expect(std::size_t total) noexcept override;

private:
    // The mapping laid out by Expect, and the blocks made from it.
    struct Layout {
        std::uint8_t* base = nullptr;
        std::size_t length = 0;
        std::size_t hugeEnd = 0;  // huge pages before this offset, small ones after
        std::size_t used = 0;     // the end of the last block made from it
        std::size_t blocks = 0;   // made from it and not yet released
    };

    [[nodiscard]] bool InLayout(const void* block) const;
    void* MakeFromLayout(std::size_t size, BlockUse use);
    void* ResizeInLayout(void* block, std::size_t oldSize, std::size_t newSize, BlockUse use);
    void ReleaseFromLayout();
    void DropLayout();

    Layout layout_;
};

// Makes a PosixBlockStorage the process's block storage and keeps the heap
// from being trimmed. Called once, before the first block is made.
void UseNativeMemory();
