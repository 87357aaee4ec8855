// A memory source for tests: the heap, recording every request made of it,
// so that a test can tell how a transform sized and grew its output.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "memory_block.h"

class RecordingMemory final : public MemorySource {
public:
    struct Request {
        std::size_t oldSize;  // 0 for a new block
        std::size_t newSize;

        bool operator==(const Request&) const = default;
    };

    void* Resize(void* block, std::size_t oldSize, std::size_t newSize) noexcept override {
        requests.push_back({oldSize, newSize});
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        return std::realloc(block, newSize);
    }
    void Release(void* block, std::size_t /*size*/) noexcept override {
        ++released;
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        std::free(block);
    }

    std::vector<Request> requests;
    int released = 0;
};
