// Memory of the native programs.
//
// On a fresh block every small page costs a fault on first touch, and on
// the machines measured that is the bulk of a conversion's time beside the
// codec. A large block therefore lives in a mapping aligned to the
// huge-page size, rounded up to whole huge pages and advised for
// transparent huge pages: each 2 MiB then takes one fault instead of 512.
// Pages are touched only as the block is written, so room that a block
// leaves unused (deflate's bound, say) costs nothing. A large block that
// fits in the room after the last block of the latest mapping is placed
// there, where the huge page has often been faulted in already: a small
// movie's file and body then share one huge page. Small blocks come from
// malloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "memory_block.h"

// Sets the heap of the process never to be trimmed: it converts a few files
// and exits, and pages handed back to the system would only be faulted in
// again, one by one (zlib's state, freed and taken again for each file).
void KeepFreedHeapMemory();

class LinuxMemory final : public MemorySource {
public:
    LinuxMemory() = default;
    ~LinuxMemory() override;
    LinuxMemory(const LinuxMemory&) = delete;
    LinuxMemory& operator=(const LinuxMemory&) = delete;
    LinuxMemory(LinuxMemory&&) = delete;
    LinuxMemory& operator=(LinuxMemory&&) = delete;

    void* Resize(void* block, std::size_t oldSize, std::size_t newSize) noexcept override;
    void Release(void* block, std::size_t size) noexcept override;

    // From this size on a block lives in a mapping.
    static constexpr std::size_t kMappedFrom = std::size_t{64} << 10U;
    // What a mapping's length is rounded up to, and its start aligned to.
    static constexpr std::size_t kHugePageSize = std::size_t{2} << 20U;
    // Where a block placed after another starts.
    static constexpr std::size_t kBlockAlignment = 64;
    // How many mappings may be held at once: a conversion holds two or
    // three large blocks.
    static constexpr std::size_t kMostMappings = 8;

private:
    // A mapping and the blocks in it, which lie one after the other from
    // its start; `used` ends at the last one.
    struct Mapping {
        std::uint8_t* start = nullptr;
        std::size_t length = 0;
        std::size_t used = 0;
        std::size_t blocks = 0;
    };

    void* NewBlock(std::size_t size) noexcept;
    void* NewMappedBlock(std::size_t size) noexcept;
    void* ResizeMappedBlock(std::uint8_t* block, std::size_t oldSize, std::size_t newSize) noexcept;
    void ReleaseMappedBlock(std::uint8_t* block, std::size_t size) noexcept;
    Mapping& MappingOf(const std::uint8_t* block) noexcept;
    Mapping* FreeEntry() noexcept;

    std::array<Mapping, kMostMappings> mappings_{};
    Mapping* latest_ = nullptr;  // the mapping made most recently, while it holds blocks
};
