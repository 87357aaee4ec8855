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
// The process converts one file and exits, so its heap is never trimmed:
// pages handed back would only be faulted in again, one by one.
#pragma once

#include <cstddef>

#include "memory_block.h"

class PosixBlockStorage final : public BlockStorage {
public:
    void* Resize(void* block, std::size_t oldSize, std::size_t newSize,
                 BlockUse use) noexcept override;
    void Release(void* block, std::size_t size) noexcept override;
    void PrepareForWriting(void* block, std::size_t size, std::size_t offset,
                           std::size_t length) noexcept override;
};

// Makes a PosixBlockStorage the process's block storage and keeps the heap
// from being trimmed. Called once, before the first block is made.
void UseNativeMemory();
