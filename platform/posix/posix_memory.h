// Memory of the native programs.
//
// On a fresh block every small page costs a fault on first touch, and on
// the machines measured that is the bulk of a conversion's time beside the
// codec. A large block therefore gets a mapping of its own, aligned to the
// huge-page size, rounded up to whole huge pages and advised for
// transparent huge pages: each 2 MiB then takes one fault instead of 512.
// Pages are touched only as the block is written, so room that a block
// leaves unused (deflate's bound, say) costs nothing. Small blocks come
// from malloc.
#pragma once

#include <cstddef>

#include "memory_block.h"

class PosixMemory final : public MemorySource {
public:
    void* Resize(void* block, std::size_t oldSize, std::size_t newSize) noexcept override;
    void Release(void* block, std::size_t size) noexcept override;

    // From this size on a block has its own mapping.
    static constexpr std::size_t kMappedFrom = std::size_t{64} << 10U;
    // What a mapping's length is rounded up to, and its start aligned to.
    static constexpr std::size_t kHugePageSize = std::size_t{2} << 20U;
};
