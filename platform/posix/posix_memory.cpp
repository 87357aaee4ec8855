#include "posix_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kHugePageSize = PosixMemory::kHugePageSize;

bool Mapped(std::size_t size) {
    return size >= PosixMemory::kMappedFrom;
}

// The length of a block's mapping.
std::size_t MappingLength(std::size_t size) {
    return (size + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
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

void* MapBlock(std::size_t size) {
    const std::size_t length = MappingLength(size);
    void* block = MapAligned(length);
    if (block != nullptr) {
        // Advice only: a kernel without transparent huge pages leaves the
        // pages to their faults.
        static_cast<void>(::madvise(block, length, MADV_HUGEPAGE));
    }
    return block;
}

// A mapped block resized to another mapped size. Within its mapping's
// length nothing moves; a shrink gives back the huge pages beyond.
void* RemapBlock(void* block, std::size_t oldSize, std::size_t newSize) {
    const std::size_t oldLength = MappingLength(oldSize);
    const std::size_t newLength = MappingLength(newSize);
    if (newLength == oldLength) {
        return block;
    }
    void* moved = ::mremap(block, oldLength, newLength, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
}

void* NewBlock(std::size_t size) {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    return Mapped(size) ? MapBlock(size) : std::malloc(size);
}

}  // namespace

void* PosixMemory::Resize(void* block, std::size_t oldSize, std::size_t newSize) noexcept {
    if (block == nullptr) {
        return NewBlock(newSize);
    }
    if (Mapped(oldSize) && Mapped(newSize)) {
        return RemapBlock(block, oldSize, newSize);
    }
    if (!Mapped(oldSize) && !Mapped(newSize)) {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        return std::realloc(block, newSize);
    }
    // From the heap to a mapping or back: a new block and one copy.
    void* moved = NewBlock(newSize);
    if (moved != nullptr) {
        std::memcpy(moved, block, std::min(oldSize, newSize));
        Release(block, oldSize);
    }
    return moved;
}

void PosixMemory::Release(void* block, std::size_t size) noexcept {
    if (Mapped(size)) {
        ::munmap(block, MappingLength(size));
    } else {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        std::free(block);
    }
}
