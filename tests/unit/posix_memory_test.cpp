#include "posix_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// A byte pattern that differs at every offset within a page and between
// pages, so that a block copied or remapped at the wrong offset shows.
std::uint8_t PatternAt(std::size_t offset) {
    return static_cast<std::uint8_t>(offset * 131 + offset / 4096);
}

void Fill(MemoryBlock& block) {
    for (std::size_t offset = 0; offset < block.Size(); ++offset) {
        block.Data()[offset] = PatternAt(offset);
    }
}

// The first offset in [0, size) that does not hold the pattern, or size.
std::size_t FirstDifference(const MemoryBlock& block, std::size_t size) {
    for (std::size_t offset = 0; offset < size; ++offset) {
        if (block.Data()[offset] != PatternAt(offset)) {
            return offset;
        }
    }
    return size;
}

class PosixMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = &BlockStorage::Current();
        BlockStorage::Install(storage_);
    }
    void TearDown() override { BlockStorage::Install(*previous_); }

private:
    PosixBlockStorage storage_;
    BlockStorage* previous_ = nullptr;
};

struct ResizeCase {
    const char* name;
    std::vector<std::size_t> sizes;  // the first allocates, the others resize
    BlockUse use;
};

class PosixMemoryResizeTest : public PosixMemoryTest,
                              public ::testing::WithParamInterface<ResizeCase> {};

// Every block is filled and read back whole, and each resize keeps the
// bytes that both sizes share: from the heap to a mapping and back, and a
// mapping grown and shrunk in place or moved.
TEST_P(PosixMemoryResizeTest, KeepsTheContentsThroughEveryResize) {
    const ResizeCase& item = GetParam();
    MemoryBlock block = MemoryBlock::Allocate(item.sizes.front(), item.use);
    ASSERT_EQ(block.Size(), item.sizes.front());
    Fill(block);
    for (std::size_t index = 1; index < item.sizes.size(); ++index) {
        const std::size_t kept = std::min(block.Size(), item.sizes[index]);
        block.Resize(item.sizes[index]);
        ASSERT_EQ(block.Size(), item.sizes[index]);
        ASSERT_EQ(FirstDifference(block, kept), kept) << "after resizing to " << item.sizes[index];
        Fill(block);
    }
    EXPECT_EQ(FirstDifference(block, block.Size()), block.Size());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PosixMemoryResizeTest,
    ::testing::Values(
        ResizeCase{"OneByte", {1}, BlockUse::Filled},
        ResizeCase{
            "HeapGrowsIntoAMapping", {100, 64 * kKiB - 1, 64 * kKiB, 3 * kMiB}, BlockUse::Filled},
        ResizeCase{"MappingShrinksOntoTheHeap",
                   {3 * kMiB + 5, 64 * kKiB, 64 * kKiB - 1, 10},
                   BlockUse::Filled},
        ResizeCase{"MappingGrowsByPages",
                   {2 * kMiB, 2 * kMiB + 1, 2 * kMiB + 4097, 9 * kMiB},
                   BlockUse::Filled},
        ResizeCase{
            "PartlyUsedShrinksToItsOutput", {17 * kMiB + 12, 5 * kMiB + 3}, BlockUse::Partial},
        ResizeCase{"PartlyUsedBelowItsPrefault", {300 * kKiB, 70 * kKiB}, BlockUse::Partial}),
    [](const ::testing::TestParamInfo<ResizeCase>& param) {
        return std::string(param.param.name);
    });

// Huge pages can only back whole 2 MiB stretches that start on a 2 MiB
// boundary: a block that will be filled starts on one.
TEST_F(PosixMemoryTest, FilledBlocksOfHugePageSizeStartOnAHugePageBoundary) {
    for (const std::size_t size : {2 * kMiB, 2 * kMiB + 1, 7 * kMiB + 4095}) {
        const MemoryBlock block = MemoryBlock::Allocate(size, BlockUse::Filled);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.Data()) % (2 * kMiB), 0U) << size;
    }
}

TEST_F(PosixMemoryTest, AMovedBlockLeavesAnEmptyOne) {
    MemoryBlock block = MemoryBlock::Allocate(3 * kMiB);
    const MemoryBlock moved = std::move(block);
    EXPECT_EQ(moved.Size(), 3 * kMiB);
    EXPECT_EQ(block.Size(), 0U);  // NOLINT(bugprone-use-after-move,hicpp-invalid-access-moved)
    EXPECT_TRUE(block.Empty());   // NOLINT(bugprone-use-after-move,hicpp-invalid-access-moved)
}

}  // namespace
