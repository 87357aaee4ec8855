#include "posix_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kHugePageSize = std::size_t{2} << 20U;

// From this size on a block has its own mapping. Below it malloc serves
// the block from the heap, where zlib's own state lives as well.
constexpr std::size_t kMappedFrom = std::size_t{64} << 10U;

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it
#endif

bool Mapped(std::size_t size) {
    return size >= kMappedFrom;
}

std::size_t RoundUpToPages(std::size_t size) {
    return (size + kPageSize - 1) / kPageSize * kPageSize;
}

std::size_t RoundDownToPages(std::size_t size) {
    return size / kPageSize * kPageSize;
}

// Faults in [offset, offset + length) of a mapped block with one call: the
// pages a range touches. Advice only: a kernel without it (before 5.14)
// leaves the pages to their faults.
void Populate(std::uint8_t* block, std::size_t offset, std::size_t length) {
    const std::size_t first = RoundDownToPages(offset);
    static_cast<void>(
        ::madvise(block + first, RoundUpToPages(offset + length) - first, MADV_POPULATE_WRITE));
}

// A mapping of `length` bytes that starts on a huge-page boundary: a
// larger one is reserved and the ends beyond the aligned part given back.
void* MapAligned(std::size_t length) {
    const std::size_t reserved = length + kHugePageSize - kPageSize;
    void* mapping =
        ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    void* aligned = mapping;
    std::size_t space = reserved;
    // Always fits: pages come aligned, so the boundary is less than
    // kHugePageSize - kPageSize bytes in.
    static_cast<void>(std::align(kHugePageSize, length, aligned, space));
    const std::size_t head = reserved - space;
    if (head > 0) {
        ::munmap(mapping, head);
    }
    const std::size_t tail = space - length;
    if (tail > 0) {
        ::munmap(static_cast<std::uint8_t*>(aligned) + length, tail);
    }
    return aligned;
}

// A block that will be filled gets huge pages for every whole 2 MiB of
// it, and the rest (which huge pages cannot cover) is faulted in at once.
// Both are advice: a kernel without them leaves the pages to their faults.
void AdviseFilled(std::uint8_t* block, std::size_t length) {
    const std::size_t huge = length / kHugePageSize * kHugePageSize;
    if (huge > 0) {
        static_cast<void>(::madvise(block, length, MADV_HUGEPAGE));
    }
    if (length > huge) {
        Populate(block, huge, length - huge);
    }
}

void* MapBlock(std::size_t size, BlockUse use) {
    const std::size_t length = RoundUpToPages(size);
    auto* block = static_cast<std::uint8_t*>(MapAligned(length));
    // A block that may be used only in part keeps small pages, left to
    // PrepareForWriting: a huge page half used would count its whole 2 MiB
    // against the process.
    if (block != nullptr && use == BlockUse::Filled) {
        AdviseFilled(block, length);
    }
    return block;
}

void* RemapBlock(void* block, std::size_t oldSize, std::size_t newSize) {
    void* moved = ::mremap(block, RoundUpToPages(oldSize), RoundUpToPages(newSize), MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
}

void* NewBlock(std::size_t size, BlockUse use) {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    return Mapped(size) ? MapBlock(size, use) : std::malloc(size);
}

}  // namespace

void* PosixBlockStorage::Resize(void* block, std::size_t oldSize, std::size_t newSize,
                                BlockUse use) noexcept {
    if (block == nullptr) {
        return NewBlock(newSize, use);
    }
    if (Mapped(oldSize) && Mapped(newSize)) {
        // Growth keeps the mapping's advice; a shrink never moves.
        return RemapBlock(block, oldSize, newSize);
    }
    if (!Mapped(oldSize) && !Mapped(newSize)) {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        return std::realloc(block, newSize);
    }
    // From the heap to a mapping or back: a new block and one copy.
    void* moved = NewBlock(newSize, use);
    if (moved != nullptr) {
        std::memcpy(moved, block, std::min(oldSize, newSize));
        Release(block, oldSize);
    }
    return moved;
}

void PosixBlockStorage::Release(void* block, std::size_t size) noexcept {
    if (Mapped(size)) {
        ::munmap(block, RoundUpToPages(size));
    } else {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        std::free(block);
    }
}

void PosixBlockStorage::PrepareForWriting(void* block, std::size_t size, std::size_t offset,
                                          std::size_t length) noexcept {
    // A heap block is too small for its faults to matter.
    if (Mapped(size)) {
        Populate(static_cast<std::uint8_t*>(block), offset, length);
    }
}

void UseNativeMemory() {
    static PosixBlockStorage storage;
    BlockStorage::Install(storage);
    // Above any heap this process grows: zlib's state is its largest part.
    constexpr int kNeverTrim = 1 << 30;
    static_cast<void>(::mallopt(M_TRIM_THRESHOLD, kNeverTrim));
}
