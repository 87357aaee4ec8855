#include "posix_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kHugePageSize = std::size_t{2} << 20U;

// From this size on a block has its own mapping. Below it malloc serves
// the block from the heap, where zlib's own state lives as well.
constexpr std::size_t kMappedFrom = std::size_t{64} << 10U;

// Where a layout's last 2 MiB is only partly taken, it still gets a huge
// page when no more than this is left unused. A layout holds the file and
// its converted body, and beside them a conversion holds less than 128 KiB
// (inflate's state, the stack), so the process stays within 1 MiB of the
// two.
constexpr std::size_t kHugePageUnusedAtMost = std::size_t{768} << 10U;

// Blocks made from a layout start on a cache line.
constexpr std::size_t kLayoutAlignment = 64;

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

std::size_t RoundUp(std::size_t size, std::size_t unit) {
    return (size + unit - 1) / unit * unit;
}

}  // namespace

PosixBlockStorage::~PosixBlockStorage() {
    DropLayout();
}

void PosixBlockStorage::Expect(std::size_t total) noexcept {
    if (layout_.blocks > 0) {
        return;  // still in use: what it was laid out for comes first
    }
    DropLayout();
    if (!Mapped(total)) {
        return;
    }
    const std::size_t wanted = RoundUpToPages(total);
    const std::size_t whole = wanted / kHugePageSize * kHugePageSize;
    const std::size_t lastPart = wanted - whole;
    const bool lastHuge = lastPart > 0 && kHugePageSize - lastPart <= kHugePageUnusedAtMost;
    const std::size_t length = lastHuge ? whole + kHugePageSize : wanted;
    auto* base = static_cast<std::uint8_t*>(MapAligned(length));
    if (base == nullptr) {
        return;  // the blocks get mappings of their own
    }
    const std::size_t hugeEnd = lastHuge ? length : whole;
    if (hugeEnd > 0) {
        static_cast<void>(::madvise(base, hugeEnd, MADV_HUGEPAGE));
    }
    layout_ = Layout{base, length, hugeEnd, 0, 0};
}

bool PosixBlockStorage::InLayout(const void* block) const {
    if (layout_.base == nullptr) {
        return false;
    }
    // std::less orders any two pointers, even of unrelated blocks.
    const std::less<> before;
    const void* end = layout_.base + layout_.length;
    return !before(block, layout_.base) && before(block, end);
}

void* PosixBlockStorage::MakeFromLayout(std::size_t size, BlockUse use) {
    const std::size_t offset = RoundUp(layout_.used, kLayoutAlignment);
    if (layout_.base == nullptr || offset > layout_.length || size > layout_.length - offset) {
        return nullptr;
    }
    layout_.used = offset + size;
    ++layout_.blocks;
    // Huge pages take one fault each; what lies on small pages of a block
    // that will be filled is faulted in at once.
    const std::size_t smallFrom = std::max(offset, layout_.hugeEnd);
    if (use == BlockUse::Filled && layout_.used > smallFrom) {
        Populate(layout_.base, smallFrom, layout_.used - smallFrom);
    }
    return layout_.base + offset;
}

void* PosixBlockStorage::ResizeInLayout(void* block, std::size_t oldSize, std::size_t newSize,
                                        BlockUse use) {
    if (newSize <= oldSize) {
        return block;  // a shrink never moves
    }
    const auto offset = static_cast<std::size_t>(static_cast<std::uint8_t*>(block) - layout_.base);
    // The last block made may grow into what is left of the layout.
    if (offset + oldSize == layout_.used && newSize <= layout_.length - offset) {
        layout_.used = offset + newSize;
        return block;
    }
    void* moved = NewBlock(newSize, use);
    if (moved != nullptr) {
        std::memcpy(moved, block, oldSize);
        ReleaseFromLayout();
    }
    return moved;
}

void PosixBlockStorage::ReleaseFromLayout() {
    if (--layout_.blocks == 0) {
        DropLayout();
    }
}

void PosixBlockStorage::DropLayout() {
    if (layout_.base != nullptr) {
        ::munmap(layout_.base, layout_.length);
    }
    layout_ = Layout{};
}

void* PosixBlockStorage::Resize(void* block, std::size_t oldSize, std::size_t newSize,
                                BlockUse use) noexcept {
    if (block == nullptr) {
        void* made = MakeFromLayout(newSize, use);
        return made != nullptr ? made : NewBlock(newSize, use);
    }
    if (InLayout(block)) {
        return ResizeInLayout(block, oldSize, newSize, use);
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
    if (InLayout(block)) {
        ReleaseFromLayout();
    } else if (Mapped(size)) {
        ::munmap(block, RoundUpToPages(size));
    } else {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        std::free(block);
    }
}

void PosixBlockStorage::PrepareForWriting(void* block, std::size_t size, std::size_t offset,
                                          std::size_t length) noexcept {
    auto* start = static_cast<std::uint8_t*>(block);
    if (InLayout(block)) {
        // Blocks in a layout need not start on a page: count from its base.
        const auto from = static_cast<std::size_t>(start - layout_.base);
        Populate(layout_.base, from + offset, length);
    } else if (Mapped(size)) {
        Populate(start, offset, length);
    }
    // A heap block is too small for its faults to matter.
}

void UseNativeMemory() {
    static PosixBlockStorage storage;
    BlockStorage::Install(storage);
    // Above any heap this process grows: zlib's state is its largest part.
    constexpr int kNeverTrim = 1 << 30;
    static_cast<void>(::mallopt(M_TRIM_THRESHOLD, kNeverTrim));
}
