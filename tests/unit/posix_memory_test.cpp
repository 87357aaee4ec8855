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

// Told what a conversion will hold, the storage makes the next blocks one
// after the other from one mapping that starts on a huge-page boundary.
TEST_F(PosixMemoryTest, ExpectedBlocksLieTogether) {
    for (const std::size_t file : {100 * kKiB, 370 * kKiB, 1 * kMiB + 326, 5 * kMiB + 7}) {
        const std::size_t body = 1 * kMiB + 13;
        BlockStorage::Current().Expect(file + body);
        MemoryBlock first = MemoryBlock::Allocate(file);
        MemoryBlock second = MemoryBlock::Allocate(body);
        const auto firstAddress = reinterpret_cast<std::uintptr_t>(first.Data());
        EXPECT_EQ(firstAddress % (2 * kMiB), 0U) << file;
        const std::uintptr_t gap = reinterpret_cast<std::uintptr_t>(second.Data()) - firstAddress;
        EXPECT_GE(gap, file) << file;
        EXPECT_LT(gap, file + 64) << file;
        Fill(first);
        Fill(second);
        EXPECT_EQ(FirstDifference(first, file), file);
        EXPECT_EQ(FirstDifference(second, body), body);
    }
}

struct LayoutCase {
    const char* name;
    std::size_t expected;             // what the storage is told
    std::vector<std::size_t> blocks;  // made in this order, each filled
    std::size_t grownTo;              // then the last one grows to this
};

class PosixMemoryLayoutTest : public PosixMemoryTest,
                              public ::testing::WithParamInterface<LayoutCase> {};

// Whatever the expectation and what comes, every block keeps its own bytes:
// blocks beyond the layout, a last block that grows within it or out of it.
TEST_P(PosixMemoryLayoutTest, BlocksKeepTheirContents) {
    const LayoutCase& item = GetParam();
    BlockStorage::Current().Expect(item.expected);
    std::vector<MemoryBlock> blocks;
    for (const std::size_t size : item.blocks) {
        blocks.push_back(MemoryBlock::Allocate(size));
        Fill(blocks.back());
    }
    MemoryBlock& last = blocks.back();
    const std::size_t kept = last.Size();
    last.Resize(item.grownTo);
    EXPECT_EQ(FirstDifference(last, kept), kept);
    Fill(last);
    for (const MemoryBlock& block : blocks) {
        EXPECT_EQ(FirstDifference(block, block.Size()), block.Size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Expectations, PosixMemoryLayoutTest,
    ::testing::Values(
        LayoutCase{"AsExpected", 1 * kMiB + 400 * kKiB, {400 * kKiB, 1 * kMiB}, 1 * kMiB},
        LayoutCase{"LastGrowsWithinTheHugePage",
                   1 * kMiB + 400 * kKiB,
                   {400 * kKiB, 1 * kMiB},
                   1 * kMiB + 500 * kKiB},
        LayoutCase{"LastGrowsOutOfTheLayout", 3 * kMiB, {1 * kMiB, 2 * kMiB}, 9 * kMiB + 5},
        LayoutCase{"BodyLargerThanExpected", 1 * kMiB, {300 * kKiB, 4 * kMiB}, 4 * kMiB + 1},
        LayoutCase{"BodyJustLargerThanExpected", 3 * kMiB, {1 * kMiB, 2 * kMiB + 100}, 3 * kMiB},
        LayoutCase{"ShrinksInPlace", 6 * kMiB, {2 * kMiB, 4 * kMiB}, 100 * kKiB},
        LayoutCase{"MoreBlocksThanExpected",
                   2 * kMiB,
                   {1 * kMiB, 900 * kKiB, 200 * kKiB, 70 * kKiB},
                   3 * kMiB},
        LayoutCase{"SmallExpectationIgnored", 10 * kKiB, {4 * kKiB, 6 * kKiB}, 80 * kKiB}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) {
        return std::string(param.param.name);
    });

// Only the last block made from a layout can grow in place: an earlier one
// moves, and the one after it keeps its bytes.
TEST_F(PosixMemoryTest, AnEarlierBlockOfALayoutMovesToGrow) {
    BlockStorage::Current().Expect(1 * kMiB + 600 * kKiB);
    MemoryBlock file = MemoryBlock::Allocate(600 * kKiB);
    MemoryBlock body = MemoryBlock::Allocate(1 * kMiB);
    Fill(file);
    Fill(body);
    file.Resize(900 * kKiB);
    EXPECT_EQ(FirstDifference(file, 600 * kKiB), 600 * kKiB);
    EXPECT_EQ(FirstDifference(body, body.Size()), body.Size());
    Fill(file);
    EXPECT_EQ(FirstDifference(body, body.Size()), body.Size());
}

// A block made from a layout and then shrunk is still released there, and
// a later expectation lays out anew once the earlier layout is empty.
TEST_F(PosixMemoryTest, ALayoutIsGivenBackWithItsBlocks) {
    for (int conversion = 0; conversion < 3; ++conversion) {
        BlockStorage::Current().Expect(3 * kMiB);
        MemoryBlock file = MemoryBlock::Allocate(1 * kMiB);
        MemoryBlock body = MemoryBlock::Allocate(2 * kMiB);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(file.Data()) % (2 * kMiB), 0U) << conversion;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(body.Data()),
                  reinterpret_cast<std::uintptr_t>(file.Data()) + 1 * kMiB)
            << conversion;
        body.Resize(10);
        Fill(file);
        Fill(body);
        EXPECT_EQ(FirstDifference(file, file.Size()), file.Size());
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
