#include "linux_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::size_t kHugePageSize = LinuxMemory::kHugePageSize;

bool Mapped(std::size_t size) {
    return size >= LinuxMemory::kMappedFrom;
}

std::size_t RoundUp(std::size_t size, std::size_t unit) {
    return (size + unit - 1) / unit * unit;
}

// A mapping of `length` bytes that starts on a huge-page boundary and is
// advised for huge pages: a larger one is reserved and the ends beyond the
// aligned part given back.
std::uint8_t* MapHugePages(std::size_t length) {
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
    // Advice only: a kernel without transparent huge pages leaves the
    // pages to their faults.
    static_cast<void>(::madvise(aligned, length, MADV_HUGEPAGE));
    return static_cast<std::uint8_t*>(aligned);
}

}  // namespace

LinuxMemory::~LinuxMemory() {
    // Every block goes back before its source; this is for one that did not.
    for (const Mapping& mapping : mappings_) {
        if (mapping.start != nullptr) {
            ::munmap(mapping.start, mapping.length);
        }
    }
}

void* LinuxMemory::Resize(void* block, std::size_t oldSize, std::size_t newSize) noexcept {
    if (block == nullptr) {
        return NewBlock(newSize);
    }
    if (Mapped(oldSize) && Mapped(newSize)) {
        return ResizeMappedBlock(static_cast<std::uint8_t*>(block), oldSize, newSize);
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

void LinuxMemory::Release(void* block, std::size_t size) noexcept {
    if (Mapped(size)) {
        ReleaseMappedBlock(static_cast<std::uint8_t*>(block), size);
    } else {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        std::free(block);
    }
}

void* LinuxMemory::NewBlock(std::size_t size) noexcept {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    return Mapped(size) ? NewMappedBlock(size) : std::malloc(size);
}

void* LinuxMemory::NewMappedBlock(std::size_t size) noexcept {
    if (latest_ != nullptr) {
        const std::size_t offset = RoundUp(latest_->used, kBlockAlignment);
        if (offset <= latest_->length && size <= latest_->length - offset) {
            latest_->used = offset + size;
            ++latest_->blocks;
            return latest_->start + offset;
        }
    }
    Mapping* entry = FreeEntry();
    const std::size_t length = RoundUp(size, kHugePageSize);
    std::uint8_t* start = entry != nullptr ? MapHugePages(length) : nullptr;
    if (start == nullptr) {
        return nullptr;
    }
    *entry = Mapping{start, length, size, 1};
    latest_ = entry;
    return start;
}

// The last block of a mapping grows or shrinks in place while the mapping
// holds it, and a shrink gives back the huge pages beyond. A block alone
// at the start of its mapping moves with it, without a copy. Any other
// keeps its place to shrink and is copied to grow.
void* LinuxMemory::ResizeMappedBlock(std::uint8_t* block, std::size_t oldSize,
                                     std::size_t newSize) noexcept {
    Mapping& mapping = MappingOf(block);
    const auto offset = static_cast<std::size_t>(block - mapping.start);
    if (mapping.blocks == 1) {
        mapping.used = offset + oldSize;
    }
    const bool last = offset + oldSize == mapping.used;
    if (last && newSize <= mapping.length - offset) {
        mapping.used = offset + newSize;
        const std::size_t kept = RoundUp(mapping.used, kHugePageSize);
        if (kept < mapping.length) {
            ::munmap(mapping.start + kept, mapping.length - kept);
            mapping.length = kept;
        }
        return block;
    }
    if (mapping.blocks == 1 && offset == 0) {
        const std::size_t length = RoundUp(newSize, kHugePageSize);
        void* moved = ::mremap(mapping.start, mapping.length, length, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) {
            return nullptr;
        }
        mapping = Mapping{static_cast<std::uint8_t*>(moved), length, newSize, 1};
        return moved;
    }
    if (newSize <= oldSize) {
        return block;
    }
    void* moved = NewMappedBlock(newSize);
    if (moved != nullptr) {
        std::memcpy(moved, block, oldSize);
        ReleaseMappedBlock(block, oldSize);
    }
    return moved;
}

void LinuxMemory::ReleaseMappedBlock(std::uint8_t* block, std::size_t size) noexcept {
    Mapping& mapping = MappingOf(block);
    const auto offset = static_cast<std::size_t>(block - mapping.start);
    if (offset + size == mapping.used) {
        mapping.used = offset;
    }
    if (--mapping.blocks == 0) {
        ::munmap(mapping.start, mapping.length);
        if (latest_ == &mapping) {
            latest_ = nullptr;
        }
        mapping = Mapping{};
    }
}

// Every mapped block lies in one of the mappings held.
LinuxMemory::Mapping& LinuxMemory::MappingOf(const std::uint8_t* block) noexcept {
    const auto holds = [block](const Mapping& mapping) {
        return mapping.start <= block && block < mapping.start + mapping.length;
    };
    return *std::ranges::find_if(mappings_, holds);
}

LinuxMemory::Mapping* LinuxMemory::FreeEntry() noexcept {
    Mapping* const entry = std::ranges::find_if(
        mappings_, [](const Mapping& mapping) { return mapping.start == nullptr; });
    return entry != mappings_.end() ? entry : nullptr;
}

void KeepFreedHeapMemory() {
    constexpr int kNeverTrim = 1 << 30;
    static_cast<void>(::mallopt(M_TRIM_THRESHOLD, kNeverTrim));
}
