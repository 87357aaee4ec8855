// A block storage for tests: malloc, realloc and free, recording what its
// users tell it beyond that (the ranges about to be written, the totals
// expected), and installed as the current storage for as long as it lives.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "memory_block.h"

class RecordingStorage final : public BlockStorage {
public:
    struct Range {
        std::size_t offset;
        std::size_t length;
    };

    RecordingStorage() : previous_(BlockStorage::Current()) { BlockStorage::Install(*this); }
    ~RecordingStorage() override { BlockStorage::Install(previous_); }
    RecordingStorage(const RecordingStorage&) = delete;
    RecordingStorage& operator=(const RecordingStorage&) = delete;
    RecordingStorage(RecordingStorage&&) = delete;
    RecordingStorage& operator=(RecordingStorage&&) = delete;

    void* Resize(void* block, std::size_t /*oldSize*/, std::size_t newSize,
                 BlockUse /*use*/) noexcept override {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        return std::realloc(block, newSize);
    }
    void Release(void* block, std::size_t /*size*/) noexcept override {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        std::free(block);
    }
    void PrepareForWriting(void* /*block*/, std::size_t /*size*/, std::size_t offset,
                           std::size_t length) noexcept override {
        prepared.push_back({offset, length});
    }
    void Expect(std::size_t total) noexcept override { expected.push_back(total); }

    std::vector<Range> prepared;
    std::vector<std::size_t> expected;

private:
    BlockStorage& previous_;
};
