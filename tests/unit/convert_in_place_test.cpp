#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "brelko.h"
#include "fake_platform.h"
#include "swf_fixtures.h"
#include "unbrelko.h"

namespace {

using fixtures::Bytes;

constexpr const char* kPath = "movies/intro clip.swf";
constexpr FileTime kOriginalTime{981'173'106, 123'456'789};

// What a user of each program sees, written out here rather than taken from
// the code under test.
struct DirectionUnderTest {
    const char* name;
    const ProgramDefinition* program;
    const char* caption;
    const char* allocationText;
    const char* signatureMessage;
    const char* versionMessage;
    const char* transformMessage;
    const char* signature;       // what the direction accepts
    const char* otherSignature;  // what it refuses
    Bytes body;                  // a body as found in a file this direction converts
    Bytes convertedBody;         // that body converted
};

void PrintTo(const DirectionUnderTest* direction, std::ostream* stream) {
    *stream << direction->name;
}

const Bytes kPlainBody = fixtures::TextLikeBytes(50'000, 21);

const DirectionUnderTest kCompress{
    "Compress",
    &brelko::Program(),
    "Tarnwick Brelko 1.0 (zlib 1.1.4)",
    "Cannot allocate memory",
    "Uncompressed SWF sign not found: ",
    "SWF version below 6 does not support compression: ",
    "Compression error: ",
    "FWS",
    "CWS",
    kPlainBody,
    fixtures::ZLibCompress(kPlainBody, 6),
};

const DirectionUnderTest kDecompress{
    "Decompress",
    &unbrelko::Program(),
    "Tarnwick Unbrelko 1.0 (zlib 1.1.4)",
    "Cannot allocate memory!",
    "Compressed SWF sign not found: ",
    "SWF version below 6 cannot be decompressed: ",
    "Decompression error: ",
    "CWS",
    "FWS",
    fixtures::ZLibCompress(kPlainBody, 6),
    kPlainBody,
};

Bytes ValidFile(const DirectionUnderTest& d, std::uint8_t version = 10) {
    return fixtures::MakeSwf(d.signature, version,
                             static_cast<std::uint32_t>(kPlainBody.size() + 8), d.body);
}

Bytes ConvertedFile(const DirectionUnderTest& d, std::uint8_t version = 10) {
    return fixtures::MakeSwf(d.otherSignature, version,
                             static_cast<std::uint32_t>(kPlainBody.size() + 8), d.convertedBody);
}

class ConvertInPlaceTest : public testing::TestWithParam<const DirectionUnderTest*> {
protected:
    const DirectionUnderTest& D() const { return *GetParam(); }

    bool Convert() { return ConvertInPlace(kPath, kPath, D().program->direction, platform); }

    void ExpectOneWarning(const std::string& text) const {
        const std::vector<ShownMessage> expected{{D().caption, text, MessageIcon::Warning}};
        EXPECT_EQ(platform.messages, expected);
        EXPECT_EQ(platform.openFiles, 0) << "a file was left open";
    }

    FakePlatform platform;
};

TEST_P(ConvertInPlaceTest, ConvertsValidFilesSilently) {
    struct Case {
        const char* name;
        Bytes before;
        Bytes after;
    };
    const std::uint32_t wrongLength = 12345;
    std::vector<Case> cases{
        {"version 10", ValidFile(D()), ConvertedFile(D())},
        {"version 6", ValidFile(D(), 6), ConvertedFile(D(), 6)},
        {"version 0x80", ValidFile(D(), 0x80), ConvertedFile(D(), 0x80)},
        {"version 0xFF", ValidFile(D(), 0xFF), ConvertedFile(D(), 0xFF)},
        {"length field kept when wrong", fixtures::MakeSwf(D().signature, 7, wrongLength, D().body),
         fixtures::MakeSwf(D().otherSignature, 7, wrongLength, D().convertedBody)},
    };
    if (D().program == &brelko::Program()) {
        cases.push_back({"header only", fixtures::MakeSwf("FWS", 9, 8, {}),
                         fixtures::MakeSwf(
                             "CWS", 9, 8, fixtures::Bytes8({0x78, 0x9C, 0x03, 0, 0, 0, 0, 0x01}))});
    } else {
        cases.push_back(
            {"empty stream",
             fixtures::MakeSwf("CWS", 9, 8, fixtures::Bytes8({0x78, 0x9C, 0x03, 0, 0, 0, 0, 0x01})),
             fixtures::MakeSwf("FWS", 9, 8, {})});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fresh;
        fresh.files[kPath] = c.before;
        EXPECT_TRUE(ConvertInPlace(kPath, kPath, D().program->direction, fresh));
        EXPECT_TRUE(fresh.messages.empty());
        EXPECT_EQ(fresh.files[kPath], c.after);
        EXPECT_EQ(fresh.openFiles, 0);
    }
}

TEST_P(ConvertInPlaceTest, EveryRefusalShowsOneWarningAndLeavesTheFileAlone) {
    const std::string path = kPath;
    struct Case {
        const char* name;
        Bytes file;
        std::function<void(FakePlatform::Faults&)> inject;
        std::string text;
    };
    const auto none = [](FakePlatform::Faults&) {};
    const Bytes valid = ValidFile(D());
    const std::vector<Case> cases{
        {"open fails", ValidFile(D()), [](auto& f) { f.openForReading = true; },
         "File read error: " + path},
        {"size unknown", ValidFile(D()), [](auto& f) { f.sizeQuery = true; },
         "File read error: " + path},
        {"2 GiB", ValidFile(D()), [](auto& f) { f.reportedSize = 0x80000000U; },
         "File read error: " + path},
        {"4 GiB + 100: no prefix is converted", ValidFile(D()),
         [](auto& f) { f.reportedSize = 0x100000064U; }, "File read error: " + path},
        {"read falls short", ValidFile(D()), [](auto& f) { f.readDelivers = 100; },
         "File read error: " + path},
        {"read delivers nothing", ValidFile(D()), [](auto& f) { f.readDelivers = 0; },
         "File read error: " + path},
        {"no memory for the file", ValidFile(D()), [](auto& f) { f.allocation = true; },
         D().allocationText},
        {"other form", fixtures::MakeSwf(D().otherSignature, 10, 100, D().convertedBody), none,
         D().signatureMessage + path},
        {"lower case", fixtures::MakeSwf("fws", 10, 100, D().body), none,
         D().signatureMessage + path},
        {"lower case compressed", fixtures::MakeSwf("cws", 10, 100, D().body), none,
         D().signatureMessage + path},
        {"not an SWF", fixtures::RandomBytes(500), none, D().signatureMessage + path},
        {"empty file", {}, none, D().signatureMessage + path},
        {"signature only", Bytes(D().signature, D().signature + 3), none,
         D().signatureMessage + path},
        {"seven bytes", Bytes(valid.begin(), valid.begin() + 7), none, D().signatureMessage + path},
        {"version 5", ValidFile(D(), 5), none, D().versionMessage + path},
        {"version 0", ValidFile(D(), 0), none, D().versionMessage + path},
        {"bad signature wins over bad version", fixtures::MakeSwf(D().otherSignature, 3, 8, {}),
         none, D().signatureMessage + path},
        {"cannot create", ValidFile(D()), [](auto& f) { f.createFailsFrom = 1; },
         "File write error: " + path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fresh;
        fresh.files[kPath] = c.file;
        c.inject(fresh.faults);
        EXPECT_FALSE(ConvertInPlace(kPath, kPath, D().program->direction, fresh));
        EXPECT_EQ(fresh.messages,
                  (std::vector<ShownMessage>{{D().caption, c.text, MessageIcon::Warning}}));
        EXPECT_EQ(fresh.files[kPath], c.file);
        EXPECT_EQ(fresh.openFiles, 0) << "a file was left open";
    }
}

TEST_P(ConvertInPlaceTest, MissingFileIsNotCreated) {
    EXPECT_FALSE(Convert());
    ExpectOneWarning(std::string("File does not exist: ") + kPath);
    EXPECT_EQ(platform.files.count(kPath), 0U);
    EXPECT_EQ(platform.createCalls, 0);
}

TEST_P(ConvertInPlaceTest, HugeFileIsRefusedBeforeAnyAllocation) {
    platform.files[kPath] = ValidFile(D());
    platform.faults.reportedSize = 0xFFFFFFFFU;
    EXPECT_FALSE(Convert());
    EXPECT_EQ(platform.allocatedBytes, 0U);
}

TEST_P(ConvertInPlaceTest, FailedRewriteRestoresTheOriginal) {
    struct Case {
        const char* name;
        std::function<void(FakePlatform::Faults&)> inject;
    };
    const std::vector<Case> cases{
        {"header write fails", [](auto& f) { f.failingWrite = 1; }},
        {"header write falls short",
         [](auto& f) {
             f.failingWrite = 1;
             f.failingWriteDelivers = 5;
         }},
        {"body write fails", [](auto& f) { f.failingWrite = 2; }},
        {"body write falls short",
         [](auto& f) {
             f.failingWrite = 2;
             f.failingWriteDelivers = 1000;
         }},
        {"close reports lost data", [](auto& f) { f.closeAfterWrite = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fresh;
        fresh.files[kPath] = ValidFile(D());
        fresh.modified[kPath] = kOriginalTime;
        c.inject(fresh.faults);
        EXPECT_FALSE(ConvertInPlace(kPath, kPath, D().program->direction, fresh));
        EXPECT_EQ(
            fresh.messages,
            (std::vector<ShownMessage>{
                {D().caption, std::string("File write error: ") + kPath, MessageIcon::Warning}}));
        EXPECT_EQ(fresh.files[kPath], ValidFile(D())) << "the original was not restored";
        EXPECT_EQ(fresh.modified[kPath], kOriginalTime) << "the restore changed the file's time";
        EXPECT_EQ(fresh.createCalls, 2);
        EXPECT_EQ(fresh.openFiles, 0);
        EXPECT_EQ(fresh.callsNotHeld, 0) << "interruptions were let through mid-rewrite";
        EXPECT_FALSE(fresh.interruptionsHeld);
    }
}

// The old time goes back only with the old bytes: on a file that is left
// changed it would hide the change from backup tools.
TEST_P(ConvertInPlaceTest, ModificationTimeIsKeptExactlyWhenTheBytesAre) {
    struct Case {
        const char* name;
        std::function<void(FakePlatform::Faults&)> inject;
        bool timeKept;
    };
    const std::vector<Case> cases{
        {"converted", [](auto&) {}, false},
        {"restored", [](auto& f) { f.failingWrite = 2; }, true},
        {"restore falls short",
         [](auto& f) {
             f.failingWrite = 2;
             f.failingWrites = 2;
             f.failingWriteDelivers = 3;
         },
         false},
        {"old time unknown",
         [](auto& f) {
             f.failingWrite = 2;
             f.timeQuery = true;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fresh;
        fresh.files[kPath] = ValidFile(D());
        fresh.modified[kPath] = kOriginalTime;
        c.inject(fresh.faults);
        ConvertInPlace(kPath, kPath, D().program->direction, fresh);
        EXPECT_EQ(fresh.modified[kPath] == kOriginalTime, c.timeKept);
        EXPECT_EQ(fresh.callsNotHeld, 0);
        EXPECT_FALSE(fresh.interruptionsHeld);
    }
}

TEST_P(ConvertInPlaceTest, RestoreThatCannotCreateStillShowsOneWarning) {
    platform.files[kPath] = ValidFile(D());
    platform.faults.failingWrite = 2;
    platform.faults.failingWriteDelivers = 10;
    platform.faults.createFailsFrom = 2;
    EXPECT_FALSE(Convert());
    ExpectOneWarning(std::string("File write error: ") + kPath);
}

TEST_P(ConvertInPlaceTest, AnyFailureOfTheTransformIsOneWarningAndNoWrite) {
    const std::vector<std::function<void()>> throws{
        [] { throw std::bad_alloc(); },
        [] { throw EZLibError(-3); },
        [] { throw std::runtime_error("x"); },
        [] { throw 42; },
    };
    for (std::size_t index = 0; index < throws.size(); ++index) {
        SCOPED_TRACE(index);
        static std::function<void()> current;
        current = throws[index];
        ConversionDirection direction = D().program->direction;
        direction.bodyTransform = [](const std::uint8_t*, std::int32_t,
                                     std::int32_t) -> MemoryBlock {
            current();
            return {};
        };
        FakePlatform fresh;
        fresh.files[kPath] = ValidFile(D());
        EXPECT_FALSE(ConvertInPlace(kPath, kPath, direction, fresh));
        EXPECT_EQ(
            fresh.messages,
            (std::vector<ShownMessage>{
                {D().caption, D().transformMessage + std::string(kPath), MessageIcon::Warning}}));
        EXPECT_EQ(fresh.files[kPath], ValidFile(D()));
        EXPECT_EQ(fresh.createCalls, 0);
    }
}

TEST_P(ConvertInPlaceTest, TransformGetsBodyLengthAndSizeHint) {
    static std::vector<std::int64_t> seen;
    seen.clear();
    ConversionDirection direction = D().program->direction;
    direction.bodyTransform = [](const std::uint8_t* body, std::int32_t length,
                                 std::int32_t hint) -> MemoryBlock {
        seen = {body[0], length, hint};
        return MemoryBlock::Allocate(3);
    };
    platform.files[kPath] = fixtures::MakeSwf(D().signature, 6, 0xFFFFFFFFU, {0xAB, 1, 2, 3, 4});
    EXPECT_TRUE(ConvertInPlace(kPath, kPath, direction, platform));
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0xAB, 5, -9}));
    EXPECT_EQ(platform.files[kPath].size(), 11U);
}

TEST_P(ConvertInPlaceTest, WritesTheDestinationAndNamesTheSourceInMessages) {
    platform.files["in.swf"] = ValidFile(D());
    EXPECT_TRUE(ConvertInPlace("in.swf", "out.swf", D().program->direction, platform));
    EXPECT_EQ(platform.files["out.swf"], ConvertedFile(D()));
    EXPECT_EQ(platform.files["in.swf"], ValidFile(D()));

    FakePlatform failing;
    failing.files["in.swf"] = ValidFile(D());
    failing.faults.createFailsFrom = 1;
    EXPECT_FALSE(ConvertInPlace("in.swf", "out.swf", D().program->direction, failing));
    ASSERT_EQ(failing.messages.size(), 1U);
    EXPECT_EQ(failing.messages[0].text, "File write error: in.swf");
}

TEST_P(ConvertInPlaceTest, EntryConvertsExactlyOneArgumentElseShowsUsage) {
    const std::vector<std::string> none;
    const std::vector<std::string> one{kPath};
    const std::vector<std::string> two{kPath, kPath};
    platform.files[kPath] = ValidFile(D());

    EXPECT_EQ(RunProgram(none, *D().program, platform), RunOutcome::UsageShown);
    EXPECT_EQ(RunProgram(two, *D().program, platform), RunOutcome::UsageShown);
    ASSERT_EQ(platform.messages.size(), 2U);
    for (const ShownMessage& message : platform.messages) {
        EXPECT_EQ(message.caption, D().caption);
        EXPECT_EQ(message.text, D().program->usageText);
        EXPECT_EQ(message.icon, MessageIcon::Information);
    }
    EXPECT_EQ(platform.files[kPath], ValidFile(D())) << "usage touched the file";
    EXPECT_EQ(platform.createCalls, 0);

    EXPECT_EQ(RunProgram(one, *D().program, platform), RunOutcome::Converted);
    EXPECT_EQ(platform.files[kPath], ConvertedFile(D()));
    EXPECT_EQ(RunProgram(one, *D().program, platform), RunOutcome::FailureReported);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, ConvertInPlaceTest,
                         testing::Values(&kCompress, &kDecompress),
                         [](const auto& testInfo) { return std::string(testInfo.param->name); });

TEST(ConvertInPlaceDecompress, DamagedBodyIsATransformFailure) {
    Bytes file = ValidFile(kDecompress);
    file[file.size() - 3] ^= 0x10;  // inside the Adler-32 trailer
    FakePlatform platform;
    platform.files[kPath] = file;
    EXPECT_FALSE(ConvertInPlace(kPath, kPath, unbrelko::Program().direction, platform));
    EXPECT_EQ(platform.messages,
              (std::vector<ShownMessage>{{"Tarnwick Unbrelko 1.0 (zlib 1.1.4)",
                                          std::string("Decompression error: ") + kPath,
                                          MessageIcon::Warning}}));
    EXPECT_EQ(platform.files[kPath], file);
}

TEST(UsageText, EightLinesJoinedByCarriageReturns) {
    struct Case {
        const char* text;
        const char* programFile;
    };
    for (const Case& c :
         {Case{brelko::UsageText, "Brelko.exe"}, Case{unbrelko::UsageText, "Unbrelko.exe"}}) {
        std::vector<std::string> lines{""};
        for (const char* p = c.text; *p != '\0'; ++p) {
            ASSERT_NE(*p, '\n');
            if (*p == '\r') {
                lines.emplace_back();
            } else {
                lines.back() += *p;
            }
        }
        ASSERT_EQ(lines.size(), 8U);
        const bool compresses = std::string(c.programFile) == "Brelko.exe";
        EXPECT_EQ(lines[0], compresses ? "Compresses SWF version 6 (and above) files."
                                       : "Decompresses SWF version 6 (and above) files.");
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[2], "Supply SWF file as a commandline parameter.");
        EXPECT_EQ(lines[3],
                  std::string("You can also drag and drop a SWF file over ") + c.programFile);
        EXPECT_EQ(lines[4], "");
        EXPECT_FALSE(lines[5].empty());
        EXPECT_EQ(lines[6], "");
        EXPECT_FALSE(lines[7].empty());
    }
}

}  // namespace
