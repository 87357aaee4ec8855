#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lzma_codec.h"
#include "lzma_fixtures.h"
#include "progress.h"
#include "recording_memory.h"
#include "unbrelko_native.h"

namespace {

using fixtures::Bytes;
using fixtures::LzmaSettings;

struct Outcome {
    std::optional<Bytes> decoded;  // nothing when the body was refused
    lzma_ret result = LZMA_OK;     // what the refusal carries
    std::uint64_t inputUsed = 0;   // of the body, up to the data's end
};

// The output made `step` bytes at a time.
Outcome Decode(const Bytes& body, std::int64_t size, std::uint64_t step = kProgressStep,
               ProgressSink* progress = nullptr) {
    try {
        std::uint64_t inputUsed = 0;
        const MemoryBlock block = unbrelko::DecompressLzmaBodyInSteps(
            body.data(), static_cast<std::int32_t>(body.size()), static_cast<std::int32_t>(size),
            HeapMemory(), step, progress, &inputUsed);
        return {Bytes(block.Data(), block.Data() + block.Size()), LZMA_OK, inputUsed};
    } catch (const LzmaError& error) {
        return {std::nullopt, error.Result()};
    }
}

std::int64_t SizeOf(const Bytes& bytes) {
    return static_cast<std::int64_t>(bytes.size());
}

Bytes Cut(const Bytes& bytes, std::size_t length) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)};
}

const Bytes kText = fixtures::TextLikeBytes(100'000, 3);
const Bytes kBinary = fixtures::RandomBytes(20'000, 4);
const LzmaSettings kMarked{.endMarker = true};
const LzmaSettings kUnmarked{.endMarker = false};
// Steps in which the output is made: one byte, a few, one page, and the
// programs' own.
constexpr std::array<std::uint64_t, 4> kSteps{1, 7, 4096, kProgressStep};

TEST(DecompressLzmaBody, DecodesDataWithAndWithoutEndMarker) {
    struct Case {
        const char* name;
        Bytes body;
        LzmaSettings settings;
    };
    // The empty bodies check that zero output bytes is a success, with the end marker and without
    // it, where nothing in the data itself says that it has ended.
    const std::vector<Case> cases{
        {"text, marker", kText, kMarked},
        {"text, no marker", kText, kUnmarked},
        {"random, marker", kBinary, kMarked},
        {"random, no marker", kBinary, kUnmarked},
        {"empty, marker", {}, kMarked},
        {"empty, no marker", {}, kUnmarked},
        {"one byte, no marker", {0x42}, kUnmarked},
        {"preset 6", kText, {.preset = 6}},
    };
    for (const Case& c : cases) {
        const Bytes zws = fixtures::MakeZwsBody(fixtures::LzmaCompress(c.body, c.settings));
        for (const std::uint64_t step : kSteps) {
            const Outcome outcome = Decode(zws, SizeOf(c.body), step);
            ASSERT_TRUE(outcome.decoded) << c.name << ", step " << step << ": " << outcome.result;
            EXPECT_EQ(*outcome.decoded, c.body) << c.name << ", step " << step;
        }
    }
}

// The size field is not needed to decode: any value is taken, and the data
// is read up to the end of the body whatever the field says.
TEST(DecompressLzmaBody, TakesAnySizeField) {
    for (const LzmaSettings& settings : {kMarked, kUnmarked}) {
        const fixtures::LzmaData lzma = fixtures::LzmaCompress(kText, settings);
        const auto real = static_cast<std::uint32_t>(lzma.data.size());
        // For an unmarked stream of, say, 5000 data bytes the fields tried are 5000, 0, 4999, 5001
        // and the largest 32-bit value. A decoder that trusted the field would stop early at 0 or
        // 4999.
        for (const std::uint32_t field : {real, 0U, real - 1, real + 1, 0xFFFFFFFFU}) {
            const Outcome outcome = Decode(fixtures::MakeZwsBody(lzma, field), SizeOf(kText));
            ASSERT_TRUE(outcome.decoded) << field << ": " << outcome.result;
            EXPECT_EQ(*outcome.decoded, kText) << field;
        }
    }
}

TEST(DecompressLzmaBody, IgnoresBytesAfterTheEnd) {
    for (const LzmaSettings& settings : {kMarked, kUnmarked}) {
        const Bytes body =
            fixtures::Concat(fixtures::MakeZwsBody(fixtures::LzmaCompress(kText, settings)),
                             fixtures::RandomBytes(500, 9));
        const Outcome outcome = Decode(body, SizeOf(kText));
        ASSERT_TRUE(outcome.decoded) << settings.endMarker << ": " << outcome.result;
        EXPECT_EQ(*outcome.decoded, kText);
    }
}

// The output is one block of exactly the size the header gives: never
// grown, never cut.
TEST(DecompressLzmaBody, WritesIntoOneBlockOfTheAnnouncedSize) {
    const Bytes body = fixtures::MakeZwsBody(fixtures::LzmaCompress(kText));
    // Declared outside the inner scope so that it outlives the block: the block's release must
    // already have happened when the count is checked below.
    RecordingMemory memory;
    {
        const MemoryBlock block =
            unbrelko::DecompressLzmaBody(body.data(), static_cast<std::int32_t>(body.size()),
                                         static_cast<std::int32_t>(kText.size()), memory);
        EXPECT_EQ(Bytes(block.Data(), block.Data() + block.Size()), kText);
    }
    EXPECT_EQ(memory.requests, (std::vector<RecordingMemory::Request>{{0, kText.size()}}));
    EXPECT_EQ(memory.released, 1);
}

// Sizes that the length field may give and the data do not have.
std::vector<std::pair<std::string, std::int64_t>> WrongSizes(std::int64_t size) {
    return {{"size one less", size - 1},
            {"size one more", size + 1},
            {"size halved", size / 2},
            {"length field below 8", -1},
            {"length field 0", -8},
            {"length field 1", -7},
            {"length field 0xFFFFFFFF", -9},
            {"length field beyond the largest movie", static_cast<std::int64_t>(kMaxSwfSize) - 7}};
}

TEST(DecompressLzmaBody, RefusesWhatItCannotDecodeExactly) {
    struct Case {
        std::string name;
        Bytes body;
        std::int64_t size;
    };
    std::vector<Case> cases;
    for (const LzmaSettings& settings : {kMarked, kUnmarked}) {
        const std::string kind = settings.endMarker ? "marker: " : "no marker: ";
        const Bytes good = fixtures::MakeZwsBody(fixtures::LzmaCompress(kText, settings));
        const std::int64_t size = SizeOf(kText);
        Bytes corrupt = good;
        corrupt[good.size() / 2] ^= std::uint8_t{0x55};
        corrupt[good.size() / 2 + 1] ^= std::uint8_t{0xAA};
        cases.push_back({kind + "truncated by one byte", Cut(good, good.size() - 1), size});
        cases.push_back({kind + "truncated to half", Cut(good, good.size() / 2), size});
        cases.push_back({kind + "no data at all", Cut(good, kLzmaPrefixSize), size});
        cases.push_back({kind + "corrupt data", corrupt, size});
    }
    // Without an end marker only the length field tells where the data end.
    const Bytes unmarked = fixtures::MakeZwsBody(fixtures::LzmaCompress(kText, kUnmarked));
    for (const auto& [name, wrong] : WrongSizes(SizeOf(kText))) {
        cases.push_back({"no marker: " + name, unmarked, wrong});
    }
    const Bytes marked = fixtures::MakeZwsBody(fixtures::LzmaCompress(kText));
    cases.push_back({"properties cut short", Cut(marked, kLzmaPrefixSize - 1), 0});
    cases.push_back({"no properties", {}, 0});
    // lc 4 + lp 1 (pb 2): more literal context bits than LZMA allows.
    cases.push_back(
        {"lc + lp above 4",
         fixtures::MakeZwsBody(fixtures::LzmaCompress(kText, {.lclppb = std::uint8_t{103}})),
         SizeOf(kText)});
    cases.push_back(
        {"property byte above 224",
         fixtures::MakeZwsBody(fixtures::LzmaCompress(kText, {.lclppb = std::uint8_t{225}})),
         SizeOf(kText)});
    for (const Case& c : cases) {
        for (const std::uint64_t step : kSteps) {
            const Outcome outcome = Decode(c.body, c.size, step);
            EXPECT_FALSE(outcome.decoded) << c.name << ", step " << step;
        }
    }
}

// Data that end with an end marker decode whole whatever the length field
// says, as players play them; the body is what the data hold.
TEST(DecompressLzmaBody, DataWithAnEndMarkerDecodeWhateverTheLengthField) {
    for (const Bytes& content : {kText, kBinary}) {
        const Bytes marked = fixtures::MakeZwsBody(fixtures::LzmaCompress(content, kMarked));
        for (const auto& [name, wrong] : WrongSizes(SizeOf(content))) {
            const Outcome outcome = Decode(marked, wrong);
            ASSERT_TRUE(outcome.decoded) << name;
            EXPECT_EQ(*outcome.decoded, content) << name;
            EXPECT_EQ(outcome.inputUsed, marked.size()) << name;
        }
    }
}

// The bytes after the data are no part of them: where the data end is
// told, whichever pass decodes them.
TEST(DecompressLzmaBody, TellsWhereTheDataEnd) {
    const Bytes after(16, std::uint8_t{0xA5});
    for (const LzmaSettings& settings : {kMarked, kUnmarked}) {
        const Bytes data = fixtures::MakeZwsBody(fixtures::LzmaCompress(kText, settings));
        Bytes body = data;
        body.insert(body.end(), after.begin(), after.end());
        const Outcome right = Decode(body, SizeOf(kText));
        ASSERT_TRUE(right.decoded);
        EXPECT_EQ(*right.decoded, kText);
        EXPECT_EQ(right.inputUsed, data.size()) << settings.endMarker;
        if (settings.endMarker) {
            const Outcome wrong = Decode(body, -7);
            ASSERT_TRUE(wrong.decoded);
            EXPECT_EQ(*wrong.decoded, kText);
            EXPECT_EQ(wrong.inputUsed, data.size());
        }
    }
}

// Every step is reported: how much of the data the decoder has taken, up
// to all of it.
TEST(DecompressLzmaBody, ReportsTheDataTakenAtEveryStep) {
    class Recorder final : public ProgressSink {
    public:
        void Fed(std::uint64_t fed, std::uint64_t total) override {
            reports.emplace_back(fed, total);
        }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    };
    const Bytes zws = fixtures::MakeZwsBody(fixtures::LzmaCompress(kBinary));
    const std::uint64_t dataLength = zws.size() - kLzmaPrefixSize;
    Recorder recorder;
    const Outcome outcome = Decode(zws, SizeOf(kBinary), 4096, &recorder);
    ASSERT_TRUE(outcome.decoded);
    ASSERT_GE(recorder.reports.size(), kBinary.size() / 4096);
    std::uint64_t before = 0;
    for (const auto& [fed, total] : recorder.reports) {
        EXPECT_EQ(total, dataLength);
        EXPECT_GE(fed, before);
        before = fed;
    }
    EXPECT_EQ(recorder.reports.back().first, dataLength);
}

// A field of this process's /proc/self/status ("VmSize:"), in bytes.
std::uint64_t StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(field.size())) * 1024;
        }
    }
    return 0;
}

std::uint64_t AddressSpaceSize() {
    return StatusBytes("VmSize:");
}

// A header may claim a 4 GiB dictionary for a small movie. Decoded in a
// child whose address space may grow only by the body, the dictionary the
// body bounds and 1 MiB, the movie still comes out whole: the dictionary
// liblzma allocates is the capped one.
TEST(DecompressLzmaBody, ForgedHugeDictionaryDecodesWithinTheBound) {
    const Bytes body = fixtures::TextLikeBytes(256 << 10, 8);
    for (const std::uint32_t claimed : {0xFFFFFFFFU, 0x40000000U}) {
        const Bytes zws =
            fixtures::MakeZwsBody(fixtures::LzmaCompress(body, {.dictionary = claimed}));
        // 262,144 + 262,144 + 1,048,576 = 1,572,864 bytes, far below either claimed dictionary, so
        // allocating the claimed size would break the limit.
        const std::uint64_t bound = body.size() + body.size() + (1U << 20U);
        // The limit applies to a whole process, so a child takes it and the tests that follow run
        // without it.
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // Measured in the child, so the limit is what is already mapped plus the bound. If
            // setting it fails, the child exits with 1 and the test cannot pass unlimited.
            const rlimit limit{AddressSpaceSize() + bound, RLIM_INFINITY};
            const bool limited = ::setrlimit(RLIMIT_AS, &limit) == 0;
            // The child reports through its exit status alone: a gtest assertion here would be
            // recorded in the child's memory and lost to the parent.
            const Outcome outcome = Decode(zws, SizeOf(body));
            ::_exit(limited && outcome.decoded && *outcome.decoded == body ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit code means something only after a normal exit, so a child killed by a signal
        // counts as a failure too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "dictionary " << claimed << " not decoded within " << bound << " bytes";
    }
}

// The second pass, for a length field that does not fit the data, takes
// the dictionary the header claims (2 GiB and more), but liblzma touches
// only what the data reach: decoded in a child, the resident memory grows
// by no more than the body, the dictionary the body bounds and 1 MiB, and
// here the test's own copy of the body. The sanitizers' allocators touch
// what they hand out, so only a plain build can tell.
TEST(DecompressLzmaBody, SecondPassWithAForgedDictionaryStaysWithinTheResidentBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer build touches the memory it allocates";
#else
    const Bytes body = fixtures::TextLikeBytes(1 << 20, 9);
    for (const std::uint32_t claimed : {0xFFFFFFFFU, 0x80000000U}) {
        const Bytes zws =
            fixtures::MakeZwsBody(fixtures::LzmaCompress(body, {.dictionary = claimed}));
        const std::uint64_t bound = 3 * body.size() + (1U << 20U);
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            // Peak resident size from now on (Linux 4.0 and later).
            std::ofstream clear("/proc/self/clear_refs");
            const bool reset = static_cast<bool>(clear << "5" << std::flush);
            const std::uint64_t before = StatusBytes("VmRSS:");
            const Outcome outcome = Decode(zws, -7);  // a length field of 1
            const std::uint64_t peak = StatusBytes("VmHWM:");
            const bool decoded = outcome.decoded && *outcome.decoded == body;
            ::_exit(reset && decoded && peak - before <= bound ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "dictionary " << claimed << " not decoded within " << bound << " resident bytes";
    }
#endif
}

// A dictionary claimed smaller than liblzma's smallest still decodes.
TEST(DecompressLzmaBody, TinyClaimedDictionaryStillDecodes) {
    const Bytes body = fixtures::TextLikeBytes(3000, 2);
    const Outcome outcome = Decode(
        fixtures::MakeZwsBody(fixtures::LzmaCompress(body, {.dictionary = 0})), SizeOf(body));
    ASSERT_TRUE(outcome.decoded) << outcome.result;
    EXPECT_EQ(*outcome.decoded, body);
}

}  // namespace
