#include "linux_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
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

std::uintptr_t AddressOf(const MemoryBlock& block) {
    return reinterpret_cast<std::uintptr_t>(block.Data());
}

// What the kernel says of the mapping that holds `address`.
struct MappingFacts {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::size_t residentKiB = 0;
    bool hugePagesAdvised = false;  // "hg" among its flags
};

MappingFacts FactsOfMappingAt(std::uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    MappingFacts facts;
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> start >> dash >> end && dash == '-') {
            if (inside) {
                break;
            }
            inside = start <= address && address < end;
            facts.start = start;
            facts.end = end;
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            facts.residentKiB = std::stoul(line.substr(4));
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            facts.hugePagesAdvised = line.find(" hg") != std::string::npos;
        }
    }
    return inside ? facts : MappingFacts{};
}

class LinuxMemoryTest : public ::testing::Test {
protected:
    LinuxMemory memory_;
};

class LinuxMemoryResizeTest : public LinuxMemoryTest,
                              public ::testing::WithParamInterface<std::vector<std::size_t>> {};

// Every block is filled and read back whole, and each resize keeps the
// bytes that both sizes share: from the heap to a mapping and back, and a
// mapping grown and shrunk in place or moved.
TEST_P(LinuxMemoryResizeTest, KeepsTheContentsThroughEveryResize) {
    const std::vector<std::size_t>& sizes = GetParam();
    MemoryBlock block = memory_.Allocate(sizes.front());
    ASSERT_EQ(block.Size(), sizes.front());
    Fill(block);
    for (std::size_t index = 1; index < sizes.size(); ++index) {
        const std::size_t kept = std::min(block.Size(), sizes[index]);
        block.Resize(sizes[index]);
        ASSERT_EQ(block.Size(), sizes[index]);
        ASSERT_EQ(FirstDifference(block, kept), kept) << "after resizing to " << sizes[index];
        Fill(block);
    }
    EXPECT_EQ(FirstDifference(block, block.Size()), block.Size());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LinuxMemoryResizeTest,
    ::testing::Values(std::vector<std::size_t>{1},
                      std::vector<std::size_t>{100, 64 * kKiB - 1, 64 * kKiB, 3 * kMiB},
                      std::vector<std::size_t>{3 * kMiB + 5, 64 * kKiB, 64 * kKiB - 1, 10},
                      std::vector<std::size_t>{2 * kMiB, 2 * kMiB + 1, 2 * kMiB + 4097, 9 * kMiB},
                      std::vector<std::size_t>{17 * kMiB + 12, 5 * kMiB + 3},
                      std::vector<std::size_t>{300 * kKiB, 70 * kKiB, 1900 * kKiB}));

// A large block that follows none has a mapping of its own: it starts on a
// huge-page boundary, spans whole huge pages, and is advised for them, so
// that each 2 MiB of it takes one fault. Nothing of it is touched before its
// user writes it.
TEST_F(LinuxMemoryTest, LargeBlocksAreWholeHugePagesTouchedOnlyWhenWritten) {
    for (const std::size_t size : {64 * kKiB, 1 * kMiB + 1, 2 * kMiB, 7 * kMiB + 4095}) {
        SCOPED_TRACE(size);
        const MemoryBlock block = memory_.Allocate(size);
        const MappingFacts facts = FactsOfMappingAt(AddressOf(block));
        EXPECT_EQ(AddressOf(block) % (2 * kMiB), 0U);
        EXPECT_EQ(facts.start, AddressOf(block)) << "the block shares its mapping";
        EXPECT_EQ(facts.end - facts.start, (size + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB));
        EXPECT_TRUE(facts.hugePagesAdvised);
        EXPECT_EQ(facts.residentKiB, 0U) << "touched before it was written";
    }
}

// A shrink, such as the cut of deflate's room down to its stream, gives back
// the huge pages beyond the new size.
TEST_F(LinuxMemoryTest, AShrinkGivesBackTheHugePagesBeyond) {
    MemoryBlock block = memory_.Allocate(9 * kMiB);
    block.Resize(3 * kMiB + 1);
    const MappingFacts facts = FactsOfMappingAt(AddressOf(block));
    EXPECT_EQ(facts.end - facts.start, 4 * kMiB);
}

// A file and its body, say: a large block that fits in the room after the
// last block of the latest mapping is placed there, on a cache line, so
// that the two share a huge page. Each keeps its bytes while the other is
// resized or given back, and the mapping goes with the last of them.
TEST_F(LinuxMemoryTest, ABlockThatFitsAfterTheLastOneSharesItsMapping) {
    MemoryBlock file = memory_.Allocate(300 * kKiB + 1);
    MemoryBlock body = memory_.Allocate(1 * kMiB);
    const MemoryBlock apart = memory_.Allocate(1 * kMiB);
    EXPECT_EQ(AddressOf(body), AddressOf(file) + 300 * kKiB + LinuxMemory::kBlockAlignment);
    // (The kernel may merge neighbouring mappings: only addresses tell.)
    EXPECT_EQ(AddressOf(apart) % (2 * kMiB), 0U) << "placed where it did not fit";
    EXPECT_NE(AddressOf(apart), AddressOf(file));
    Fill(file);
    Fill(body);

    body.Resize(1 * kMiB + 512 * kKiB);  // the last block grows in place
    EXPECT_EQ(AddressOf(body), AddressOf(file) + 300 * kKiB + LinuxMemory::kBlockAlignment);
    file.Resize(400 * kKiB);  // one that is not last is copied
    EXPECT_EQ(FirstDifference(body, 1 * kMiB), 1 * kMiB);
    EXPECT_EQ(FirstDifference(file, 300 * kKiB + 1), 300 * kKiB + 1);

    Fill(body);
    body.Resize(5 * kMiB);  // beyond its mapping: copied as well
    file.Resize(0);
    EXPECT_EQ(FirstDifference(body, 1 * kMiB + 512 * kKiB), 1 * kMiB + 512 * kKiB);
    const std::uintptr_t bodyAddress = AddressOf(body);
    body.Resize(0);
    EXPECT_EQ(FactsOfMappingAt(bodyAddress).start, 0U) << "the mapping outlived its blocks";
}

TEST_F(LinuxMemoryTest, SmallBlocksComeFromTheHeap) {
    const MemoryBlock block = memory_.Allocate(64 * kKiB - 1);
    EXPECT_FALSE(FactsOfMappingAt(AddressOf(block)).hugePagesAdvised);
}

TEST_F(LinuxMemoryTest, AMovedBlockLeavesAnEmptyOne) {
    MemoryBlock block = memory_.Allocate(3 * kMiB);
    const MemoryBlock moved = std::move(block);
    EXPECT_EQ(moved.Size(), 3 * kMiB);
    EXPECT_EQ(block.Size(), 0U);  // NOLINT(bugprone-use-after-move,hicpp-invalid-access-moved)
    EXPECT_TRUE(block.Empty());   // NOLINT(bugprone-use-after-move,hicpp-invalid-access-moved)
}

}  // namespace
