/*
 * Runs the in-place conversion on an in-memory platform and pins what becomes of the file's bytes,
 * its modification time, the messages and the open handles. The parameterized tests run once for
 * each of the two programs and take their input, expected output and texts from that program's
 * facts. A test usually adds a file to a MemoryPlatform, arms faults or hooks, converts, and then
 * reads the result off the same platform. The platform's counters show the order of the work: lock
 * before read, transform before rewrite, and the read handle kept until the rewrite is closed.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "program_facts.h"
#include "programs_under_test.h"
#include "swf_fixtures.h"

namespace {

using fixtures::Bytes;
using programs::kFileDoesNotExist;
using programs::kFileReadError;
using programs::kFileWriteError;
using programs::ProgramFacts;

// The directory and the space check that messages give the path exactly as it was passed, neither
// shortened nor quoted.
constexpr const char* kPath = "movies/intro clip.swf";
// The nanoseconds are no round number, so a time put back with less precision would not compare
// equal.
constexpr FileTime kOriginalTime{981'173'106, 123'456'789};
// The share of a call that a fault lets through, in 256ths: 128 is half of the bytes asked for,
// and the 160 used further down lets 8 * 160 / 256 = 5 bytes of an 8-byte header through.
constexpr std::uint8_t kHalf = 128;

// Shared by ValidFile and ConvertedFile, so the two always describe the same movie before and
// after.
const Bytes kPlainBody = fixtures::TextLikeBytes(50'000, 21);

// The parameter points to one program's facts, so each TEST_P body is written without knowing
// whether it compresses or decompresses. Whatever depends on the direction has to come from
// Facts() or Direction().
class ConvertInPlaceTest : public testing::TestWithParam<const ProgramFacts*> {
protected:
    const ProgramFacts& Facts() const { return *GetParam(); }
    const ConversionDirection& Direction() const { return DefinitionOf(Facts().program).direction; }
    // The decompressor's, with which a check decodes a compressed movie.
    static const ConversionDirection& DecodingDirection() {
        return DefinitionOf(programs::Program::Decompressor).direction;
    }

    // For the same version, ValidFile is the input and ConvertedFile the exact bytes expected from
    // it. The converted file also serves as a movie whose signature this program refuses.
    Bytes ValidFile(std::uint8_t version = 10) const { return Facts().source(kPlainBody, version); }
    Bytes ConvertedFile(std::uint8_t version = 10) const {
        return Facts().converted(kPlainBody, version);
    }

    // The program's direction with `transform` in place of its only form's.
    ConversionDirection DirectionWith(BodyTransform transform) {
        // The changed form lives in the fixture because the returned direction refers to it. The
        // direction is therefore usable only while the fixture exists, and a second call changes
        // the form under a direction returned earlier.
        forms_ = {Direction().forms.front()};
        forms_.front().transform = transform;
        // Everything but the form's transform stays the program's own, so signature, version and
        // message checks behave as in the real program.
        ConversionDirection direction = Direction();
        direction.forms = forms_;
        return direction;
    }

    // False does not prove that the file is unchanged: a replacement that is written but not
    // durable also counts as not converted. Tests compare the bytes separately.
    bool Convert(MemoryPlatform& platform) const {
        return ConvertInPlace(kPath, Direction(), platform).Converted();
    }

    // Exactly one warning with `text`, and no file left open.
    void ExpectOneWarning(const MemoryPlatform& platform, const std::string& text) const {
        // Comparing the whole list catches a second message, a wrong caption and a wrong icon as
        // well as a wrong text.
        const std::vector<ShownMessage> expected{{Facts().caption, text, MessageIcon::Warning}};
        EXPECT_EQ(platform.messages, expected);
        EXPECT_EQ(platform.openFiles, 0) << "a file was left open";
    }

private:
    std::array<ConversionForm, 1> forms_{};
};

TEST_P(ConvertInPlaceTest, ConvertsValidFilesSilently) {
    struct Case {
        const char* name;
        Bytes before;
        Bytes after;
    };
    // The right value would be 50,008, the body's 50,000 bytes and the 8 of the header. The
    // conversion must carry the wrong one over instead of correcting or refusing it.
    const std::uint32_t wrongLength = 12345;
    // Versions 0x80 and 0xFF guard against reading the byte as signed: they would become -128 and
    // -1, fall below 6 and be refused. The empty body checks that a file of nothing but a header
    // still converts.
    const std::vector<Case> cases{
        {"version 10", ValidFile(), ConvertedFile()},
        {"version 6", ValidFile(6), ConvertedFile(6)},
        {"version 0x80", ValidFile(0x80), ConvertedFile(0x80)},
        {"version 0xFF", ValidFile(0xFF), ConvertedFile(0xFF)},
        {"length field kept when wrong", fixtures::WithLengthField(ValidFile(7), wrongLength),
         fixtures::WithLengthField(ConvertedFile(7), wrongLength)},
        {"empty body", Facts().source({}, 9), Facts().converted({}, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform platform;
        platform.AddFile(kPath, c.before, kOriginalTime);
        EXPECT_TRUE(Convert(platform));
        EXPECT_TRUE(platform.messages.empty());
        EXPECT_EQ(platform.files[kPath], c.after);
        EXPECT_EQ(platform.openFiles, 0);
    }
}

TEST_P(ConvertInPlaceTest, EveryRefusalShowsOneWarningAndLeavesTheFileAlone) {
    const std::string path = kPath;
    // The defaults describe a normal file on a platform without faults, so a row names only what
    // departs from that. A reportedSize stands in for the real size, which lets a small file pose
    // as one of several GiB.
    struct Case {
        const char* name;
        Bytes file;
        std::string text;
        std::vector<Fault> faults = {};
        std::optional<std::uint64_t> reportedSize = std::nullopt;
        Existence existence = Existence::File;
    };
    const Bytes valid = ValidFile();
    const ProgramFacts& facts = Facts();
    // The sizes sit where 32-bit arithmetic breaks: 0x80000000 is one more than a signed 32-bit
    // length can hold, and 0x100000064 cut to 32 bits would be 100, a harmless-looking prefix.
    // Seven bytes hold a valid signature and version but not the whole header. A converted file of
    // version 3 has two faults and must be reported for its signature, so that check comes first.
    // The last row fails every opening for rewriting, so trying again cannot help.
    const std::vector<Case> cases{
        {"existence test fails",
         valid,
         kFileReadError + path,
         {},
         std::nullopt,
         Existence::Unreadable},
        {"open fails", valid, kFileReadError + path, {Failing(PlatformCall::OpenForReading)}},
        {"lock not had in time", valid, kFileReadError + path, {Failing(PlatformCall::Lock)}},
        {"size unknown", valid, kFileReadError + path, {Failing(PlatformCall::QuerySize)}},
        {"2 GiB", valid, kFileReadError + path, {}, 0x80000000U},
        {"4 GiB + 100: no prefix is converted", valid, kFileReadError + path, {}, 0x100000064U},
        {"read falls short",
         valid,
         kFileReadError + path,
         {Failing(PlatformCall::Read, 1, 1, kHalf)}},
        {"read delivers nothing", valid, kFileReadError + path, {Failing(PlatformCall::Read)}},
        {"no memory for the file",
         valid,
         facts.allocationText,
         {Failing(PlatformCall::AllocateBlock)}},
        {"other form", ConvertedFile(), facts.signatureMessage + path},
        {"lower case", fixtures::WithSignature(valid, "fws"), facts.signatureMessage + path},
        {"lower case compressed", fixtures::WithSignature(valid, "cws"),
         facts.signatureMessage + path},
        {"not an SWF", fixtures::RandomBytes(500), facts.signatureMessage + path},
        {"empty file", {}, facts.signatureMessage + path},
        {"signature only", fixtures::Prefix(valid, 3), facts.signatureMessage + path},
        {"seven bytes", fixtures::Prefix(valid, 7), facts.signatureMessage + path},
        {"version 5", ValidFile(5), facts.versionMessage + path},
        {"version 0", ValidFile(0), facts.versionMessage + path},
        {"bad signature wins over bad version", ConvertedFile(3), facts.signatureMessage + path},
        {"cannot open for rewriting",
         valid,
         kFileWriteError + path,
         {Failing(PlatformCall::OpenToRewrite, 1, kEveryCallOn)}},
    };
    // A platform that words causes has them follow the file's read and
    // write errors, and only those: the movie's own faults have none.
    const std::string cause = "Cause in words";
    for (const Case& c : cases) {
        // Each case runs twice, since the same refusal must read correctly with and without a
        // cause from the platform.
        for (const bool worded : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (worded ? ", with causes" : ""));
            MemoryPlatform platform(c.faults);
            platform.AddFile(kPath, c.file, kOriginalTime);
            platform.reportedSize = c.reportedSize;
            platform.existingPathIs = c.existence;
            platform.failureCause = worded ? cause : "";
            // Derived from the expected text, so a new row with a read or write error gets its
            // cause checked without further marking.
            const bool hasCause =
                c.text.starts_with(kFileReadError) || c.text.starts_with(kFileWriteError);
            EXPECT_FALSE(Convert(platform));
            ExpectOneWarning(platform, worded && hasCause ? c.text + ": " + cause : c.text);
            EXPECT_EQ(platform.files[kPath], c.file);
            // Equal bytes alone would also fit a rewrite with the same contents; the unchanged
            // time rules that out.
            EXPECT_EQ(platform.modified[kPath], kOriginalTime);
        }
    }
}

TEST_P(ConvertInPlaceTest, MissingFileIsNotCreated) {
    MemoryPlatform platform;
    EXPECT_FALSE(Convert(platform));
    ExpectOneWarning(platform, kFileDoesNotExist + kPath);
    // Uses count because indexing the map would itself create the entry whose absence is being
    // checked.
    EXPECT_EQ(platform.files.count(kPath), 0U);
    EXPECT_EQ(platform.Calls(PlatformCall::OpenToRewrite), 0);
}

// What a conversion reported, record by record.
class RecordedEvents final : public ConversionEvents {
public:
    void Failed(const FailureReport& failure) override { failures.push_back(failure); }
    std::vector<FailureReport> failures;
};

// The allocation failure's message box names no file; the report says
// which file it was, for a front end that converts several to tell.
TEST_P(ConvertInPlaceTest, AllocationFailureIsTheTextAloneAndReportsTheFile) {
    // The failing block is the one for the file's contents. Failures inside the transform get
    // another message, see AnyFailureOfTheTransformIsOneWarningAndNoWrite.
    MemoryPlatform inPlace({Failing(PlatformCall::AllocateBlock)});
    inPlace.AddFile(kPath, ValidFile(), kOriginalTime);
    EXPECT_FALSE(ConvertInPlace(kPath, Direction(), inPlace).Converted());
    ExpectOneWarning(inPlace, Facts().allocationText);

    MemoryPlatform readOnly({Failing(PlatformCall::AllocateBlock)});
    readOnly.AddFile(kPath, ValidFile(), kOriginalTime);
    RecordedEvents events;
    // Given an events object, the conversion reports to it and shows no message box, hence the
    // empty message list checked at the end. The check decodes with the decompressor's direction
    // whichever program is under test.
    EXPECT_FALSE(ConvertReadOnly({NamedFile{kPath}, CheckOnly{DecodingDirection()}}, Direction(),
                                 readOnly, events)
                     .Converted());
    ASSERT_EQ(events.failures.size(), 1U);
    EXPECT_TRUE(events.failures[0].wantOfMemory);
    // The text that would fill the message box arrives as the prefix, while the path comes
    // separately as the name, so the front end decides whether to join them.
    EXPECT_EQ(events.failures[0].prefix, Facts().allocationText);
    EXPECT_EQ(events.failures[0].name, kPath);
    EXPECT_TRUE(readOnly.messages.empty());
}

TEST_P(ConvertInPlaceTest, HugeFileIsRefusedBeforeAnyAllocation) {
    MemoryPlatform platform;
    platform.AddFile(kPath, ValidFile(), kOriginalTime);
    // One byte short of 4 GiB, which read as a signed 32-bit number would be -1. The zero
    // allocated bytes show that the size is judged before a buffer is asked for.
    platform.reportedSize = 0xFFFFFFFFU;
    EXPECT_FALSE(Convert(platform));
    EXPECT_EQ(platform.allocatedBytes, 0U);
}

TEST_P(ConvertInPlaceTest, FailedRewriteRestoresTheOriginal) {
    struct Case {
        const char* name;
        Fault fault;
        int opened;  // for rewriting: a failed write is undone through the same opening
    };
    // The first write is the 8-byte header and the second the body, so the number in a fault picks
    // the part that fails. The first close is that of the rewrite, because the file read stays
    // open until then. Once that close has failed its handle can't be used to undo anything, so
    // the restore has to open the file a second time.
    const std::vector<Case> cases{
        {"header write fails", Failing(PlatformCall::Write, 1), 1},
        {"header write falls short", Failing(PlatformCall::Write, 1, 1, 160), 1},  // 5 of 8
        {"body write fails", Failing(PlatformCall::Write, 2), 1},
        {"body write falls short", Failing(PlatformCall::Write, 2, 1, kHalf), 1},
        {"close reports lost data", Failing(PlatformCall::Close, 1), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform platform({c.fault});
        platform.AddFile(kPath, ValidFile(), kOriginalTime);
        EXPECT_FALSE(Convert(platform));
        ExpectOneWarning(platform, kFileWriteError + kPath);
        // Also covers the short writes, where part of the new data had already replaced the old
        // bytes.
        EXPECT_EQ(platform.files[kPath], ValidFile()) << "the original was not restored";
        EXPECT_EQ(platform.modified[kPath], kOriginalTime) << "the restore changed the file's time";
        EXPECT_EQ(platform.Calls(PlatformCall::OpenToRewrite), c.opened);
        // From the start of the rewrite to the end of the restore, interruptions have to be held
        // back, or a signal could leave a half-written movie. The next check makes sure that they
        // are let through again afterwards.
        EXPECT_EQ(platform.callsNotHeld, 0) << "interruptions were let through mid-rewrite";
        EXPECT_FALSE(platform.interruptionsHeld);
    }
}

// The old time goes back only with the old bytes: on a file that is left
// changed it would hide the change from backup tools.
TEST_P(ConvertInPlaceTest, ModificationTimeIsKeptExactlyWhenTheBytesAre) {
    struct Case {
        const char* name;
        std::vector<Fault> faults;
        bool timeKept;
    };
    // In the third row the fault covers writes 2 and 3, the body and then the restoring write, and
    // each lets only 1/256 of its bytes through. The file stays changed, so its new time must stay
    // too. In the last row the old time could not be read, so there is none to put back.
    const std::vector<Case> cases{
        {"converted", {}, false},
        {"restored", {Failing(PlatformCall::Write, 2)}, true},
        {"restore falls short", {Failing(PlatformCall::Write, 2, 2, 1)}, false},
        {"old time unknown",
         {Failing(PlatformCall::Write, 2), Failing(PlatformCall::QueryModificationTime)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform platform(c.faults);
        platform.AddFile(kPath, ValidFile(), kOriginalTime);
        // The result is ignored because the rows mix a success with failures; only the time and
        // the held interruptions matter here.
        Convert(platform);
        EXPECT_EQ(platform.modified[kPath] == kOriginalTime, c.timeKept);
        EXPECT_EQ(platform.callsNotHeld, 0);
        EXPECT_FALSE(platform.interruptionsHeld);
    }
}

TEST_P(ConvertInPlaceTest, RestoreThatCannotRewindStillShowsOneWarning) {
    // The second write leaves a little of the new body in the file, then going back to the start
    // fails, so the restore cannot put the old bytes in place. The user must still see the one
    // write error and no second message about the failed restore. The file's contents are not
    // checked.
    MemoryPlatform platform(
        {Failing(PlatformCall::Write, 2, 1, 1), Failing(PlatformCall::StartOver)});
    platform.AddFile(kPath, ValidFile(), kOriginalTime);
    EXPECT_FALSE(Convert(platform));
    ExpectOneWarning(platform, kFileWriteError + kPath);
}

TEST_P(ConvertInPlaceTest, AnyFailureOfTheTransformIsOneWarningAndNoWrite) {
    // An int is not a std::exception, so only a handler for everything stops it. The bad_alloc
    // must end in the transform's message, not in the allocation text that a failed buffer for the
    // file gives.
    const std::vector<std::function<void()>> throws{
        [] { throw std::bad_alloc(); },
        [] { throw EZLibError(-3); },
        [] { throw std::runtime_error("x"); },
        [] { throw 42; },
    };
    for (std::size_t index = 0; index < throws.size(); ++index) {
        SCOPED_TRACE(index);
        // The transform below captures nothing, so the function to call reaches it through this
        // static, set anew for each round.
        static std::function<void()> current;
        current = throws[index];
        const ConversionDirection direction =
            DirectionWith([](const std::uint8_t*, std::int32_t, std::int32_t,
                             const TransformSettings&) -> MemoryBlock {
                current();
                // Satisfies the return type only; each function in the list throws before this is
                // reached.
                return {};
            });
        MemoryPlatform platform;
        platform.AddFile(kPath, ValidFile(), kOriginalTime);
        EXPECT_FALSE(ConvertInPlace(kPath, direction, platform).Converted());
        ExpectOneWarning(platform, Facts().transformMessage + kPath);
        EXPECT_EQ(platform.files[kPath], ValidFile());
        // The transform has to finish before the file is opened for writing, so a failure in it
        // has nothing to undo.
        EXPECT_EQ(platform.Calls(PlatformCall::OpenToRewrite), 0);
    }
}

TEST_P(ConvertInPlaceTest, TransformGetsBodyLengthAndSizeHint) {
    // Static for the same reason as above: the transform captures nothing. It outlives the test,
    // which runs once per program, so it is cleared first lest values from the earlier run pass
    // for new ones.
    static std::vector<std::int64_t> seen;
    seen.clear();
    const ConversionDirection direction =
        DirectionWith([](const std::uint8_t* body, std::int32_t length, std::int32_t hint,
                         const TransformSettings& settings) -> MemoryBlock {
            seen = {body[0], length, hint};
            // Three bytes of output are enough to tell the written size from the input's. Their
            // values are not set, so only the size is checked below.
            return settings.memory.Allocate(3);
        });
    MemoryPlatform platform;
    // The length field of 0xFFFFFFFF is -1 as a signed number, and taking off the 8 header bytes
    // gives the hint -9. The length handed over is 5, from the bytes really in the file, so a
    // wrong field cannot make the transform read past the body.
    platform.AddFile(kPath,
                     fixtures::MakeSwf(Facts().signature, 6, 0xFFFFFFFFU, {0xAB, 1, 2, 3, 4}),
                     kOriginalTime);
    EXPECT_TRUE(ConvertInPlace(kPath, direction, platform).Converted());
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0xAB, 5, -9}));
    // The 8 bytes of the header and the transform's 3.
    EXPECT_EQ(platform.files[kPath].size(), 11U);
}

// The file is read under an exclusive lock, and held open, so locked, until
// its rewrite is closed: no other conversion of it can come in between.
TEST_P(ConvertInPlaceTest, HoldsTheExclusiveLockFromTheReadToTheEndOfTheRewrite) {
    // A file system without locks must not stop the conversion, so both answers lead to the same
    // result and the same single request for a lock.
    for (const LockOutcome given : {LockOutcome::Locked, LockOutcome::Unsupported}) {
        MemoryPlatform platform;
        platform.lockGiven = given;  // where locks are unsupported it goes on unlocked
        platform.AddFile(kPath, ValidFile(), kOriginalTime);
        const ConversionResult result = ConvertInPlace(kPath, Direction(), platform);
        EXPECT_TRUE(result.Converted());
        EXPECT_EQ(result.sizeBefore, ValidFile().size());
        EXPECT_EQ(result.sizeAfter, ConvertedFile().size());
        EXPECT_EQ(platform.files[kPath], ConvertedFile());
        // The whole list is compared: one request, exclusive from the start, with no shared lock
        // upgraded later and no second attempt.
        EXPECT_EQ(platform.locks, std::vector<LockKind>{LockKind::Exclusive});
        EXPECT_EQ(platform.unlockedReads, 0) << "read before the lock was taken";
        EXPECT_EQ(platform.rewritesWithoutReader, 0) << "the file read was closed too early";
        EXPECT_EQ(platform.openFiles, 0);
    }
}

// What the path names may change between the read and the rewrite; the
// rewrite goes to the file that was read, or nowhere.
TEST_P(ConvertInPlaceTest, RewritesOnlyTheFileThatWasRead) {
    const std::string path = kPath;
    const Bytes valid = ValidFile();
    const Bytes other = fixtures::RandomBytes(300, 8);
    struct Case {
        const char* name;
        std::function<void(MemoryPlatform&)> change;
        std::optional<Bytes> atPath;  // what the path names afterwards
        bool moved;                   // the file read is at "moved.swf"
    };
    // The last row puts identical bytes at the path, so comparing contents would not notice the
    // change; the rewrite has to recognize the file by its identity.
    const std::vector<Case> cases{
        {"moved", [](MemoryPlatform& p) { p.Rename(kPath, "moved.swf"); }, std::nullopt, true},
        {"deleted", [](MemoryPlatform& p) { p.Remove(kPath); }, std::nullopt, false},
        {"replaced", [&](MemoryPlatform& p) { p.AddFile(kPath, other); }, other, false},
        {"replaced by a copy",
         [&](MemoryPlatform& p) {
             p.Rename(kPath, "moved.swf");
             p.AddFile(kPath, valid);
         },
         valid, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform platform;
        platform.AddFile(kPath, valid, kOriginalTime);
        // Runs the change after the file was read and before the rewrite, the gap in which another
        // program could step in.
        platform.beforeRewrite = [&] { c.change(platform); };
        EXPECT_FALSE(Convert(platform));
        ExpectOneWarning(platform, kFileWriteError + path);
        // Where the path names nothing any more, the rewrite must not have created a file there.
        // It asks identities because indexing files would add an entry.
        EXPECT_EQ(platform.identities.contains(kPath), c.atPath.has_value());
        if (c.atPath) {
            EXPECT_EQ(platform.files[kPath], *c.atPath) << "what the path names now was changed";
        }
        if (c.moved) {
            // Although this is the file that was read, it is no longer at the path the user gave,
            // so it keeps its old bytes while the conversion fails.
            EXPECT_EQ(platform.files["moved.swf"], valid) << "the moved file was changed";
        }
    }
}

// A layer that can put a new file in the old one's place does so instead
// of the rewrite; one that cannot says so before anything has changed.
TEST_P(ConvertInPlaceTest, ReplacementStandsInForTheRewrite) {
    const std::string path = kPath;
    struct Case {
        WriteOutcome given;
        bool converted;       // the path names the converted movie afterwards
        std::string warning;  // none for a success
        int rewriteOpenings;
    };
    const std::vector<Case> cases{
        {WriteOutcome::Written, true, "", 0},
        // Converted, and told so: a movie that a power cut may take back
        // is no success, and no "File write error" either.
        {WriteOutcome::WrittenNotDurable, true, kNotDurableMessage + path, 0},
        {WriteOutcome::Refused, false, kFileWriteError + path, 0},
        {WriteOutcome::RewriteInPlace, true, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.given));
        MemoryPlatform platform;
        platform.replaceGives = c.given;
        platform.AddFile(kPath, ValidFile(), kOriginalTime);
        // Only a conversion without a warning counts as a success, so the written but not durable
        // one returns false although the converted movie is in place.
        EXPECT_EQ(Convert(platform), c.warning.empty());
        EXPECT_EQ(platform.files[kPath], c.converted ? ConvertedFile() : ValidFile());
        // The time follows the bytes: new wherever the path names the converted movie, with or
        // without a warning, and old where the replacement was refused.
        EXPECT_EQ(platform.modified[kPath] == kOriginalTime, !c.converted);
        if (!c.warning.empty()) {
            ExpectOneWarning(platform, c.warning);
        } else {
            EXPECT_TRUE(platform.messages.empty());
        }
        // A refused replacement must not fall back to the rewrite; only RewriteInPlace asks for
        // it.
        EXPECT_EQ(platform.Calls(PlatformCall::OpenToRewrite), c.rewriteOpenings);
        EXPECT_EQ(platform.openFiles, 0);
    }
}

// A conversion that waited for the lock while another one put a new file
// at the path works on that new file, or finds none; a check (-c, -t) too.
TEST_P(ConvertInPlaceTest, AfterTheLockThePathIsOpenedAgainWhenItNamesAnotherFile) {
    const std::string path = kPath;
    // A whole movie, which a check passes.
    const Bytes newerBody = fixtures::MovieBody(fixtures::TextLikeBytes(7'000, 4));
    const Bytes newer = Facts().source(newerBody, 10);
    const Bytes newerConverted = Facts().converted(newerBody, 10);
    // Both ways in have to look at the path again after the lock. They differ in what they leave:
    // the in-place run converts the newer file, the check leaves it as it is.
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "in place" : "read only");
        const auto run = [&](MemoryPlatform& platform) {
            return inPlace ? ConvertInPlace(kPath, Direction(), platform)
                           : ConvertReadOnly({NamedFile{kPath}, CheckOnly{DecodingDirection()}},
                                             Direction(), platform);
        };
        MemoryPlatform replaced;
        replaced.AddFile(kPath, ValidFile(), kOriginalTime);
        // Fires at the first lock only, so the second opening meets a stable path and the run ends
        // after two openings and two locks.
        replaced.onFirstLock = [&] { replaced.AddFile(kPath, newer); };
        const ConversionResult result = run(replaced);
        EXPECT_TRUE(result.Converted());
        // The two files differ in size, so the size reported tells which of them was read.
        EXPECT_EQ(result.sizeBefore, newer.size()) << "the old file was read";
        EXPECT_EQ(replaced.files[kPath], inPlace ? newerConverted : newer);
        EXPECT_EQ(replaced.Calls(PlatformCall::OpenForReading), 2);
        EXPECT_EQ(replaced.locks.size(), 2U);
        EXPECT_TRUE(replaced.messages.empty());
        EXPECT_EQ(replaced.openFiles, 0);

        MemoryPlatform removed;
        removed.AddFile(kPath, ValidFile(), kOriginalTime);
        // The handle already open still refers to the removed file, yet the path names none, so
        // the run must report a missing file and not convert what it holds.
        removed.onFirstLock = [&] { removed.Remove(kPath); };
        EXPECT_FALSE(run(removed).Converted());
        ExpectOneWarning(removed, kFileDoesNotExist + path);
        EXPECT_EQ(removed.Calls(PlatformCall::OpenToRewrite), 0);
    }
}

// The Windows programs' entry. The native one takes options and several
// files; the end-to-end cases run it.
TEST_P(ConvertInPlaceTest, WindowsEntryConvertsExactlyOneArgumentElseShowsUsage) {
    const std::vector<std::string> none;
    const std::vector<std::string> one{kPath};
    // The same valid path twice, so that nothing but the number of arguments can be the reason for
    // the usage text.
    const std::vector<std::string> two{kPath, kPath};
    const ProgramDefinition& program = DefinitionOf(Facts().program);
    MemoryPlatform platform;
    platform.AddFile(kPath, ValidFile(), kOriginalTime);

    // The usage runs come first, while the file is still unconverted, so the check that they left
    // it alone means something.
    EXPECT_EQ(RunProgram(none, program, platform), RunOutcome::UsageShown);
    EXPECT_EQ(RunProgram(two, program, platform), RunOutcome::UsageShown);
    const ShownMessage usage{Facts().caption, Facts().usageText, MessageIcon::Information};
    EXPECT_EQ(platform.messages, (std::vector<ShownMessage>{usage, usage}));
    EXPECT_EQ(platform.files[kPath], ValidFile()) << "usage touched the file";
    EXPECT_EQ(platform.Calls(PlatformCall::OpenToRewrite), 0);

    EXPECT_EQ(RunProgram(one, program, platform), RunOutcome::Converted);
    EXPECT_EQ(platform.files[kPath], ConvertedFile());
    // The file is in the other form by now, so the same call is refused for its signature. This
    // shows that a reported failure is told apart from a usage error.
    EXPECT_EQ(RunProgram(one, program, platform), RunOutcome::FailureReported);
}

// The program's tag becomes the end of each test's name, so it has to be unique and made of
// characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(BothDirections, ConvertInPlaceTest,
                         testing::ValuesIn(programs::BothPrograms()),
                         [](const auto& testInfo) { return testInfo.param->tag; });

TEST(ConvertInPlaceDecompress, DamagedBodyIsATransformFailure) {
    const ProgramFacts& facts = programs::Decompressor();
    // Index -3 is the second of the four checksum bytes at the end. The compressed data is
    // untouched and inflates in full, so the failure can only come from comparing the checksum.
    const Bytes file = fixtures::WithBitsFlipped(facts.source(kPlainBody, 10), -3, 0x10);
    MemoryPlatform platform;
    platform.AddFile(kPath, file);  // the flip is inside the Adler-32 trailer
    EXPECT_FALSE(ConvertInPlace(kPath, unbrelko::Program().direction, platform).Converted());
    EXPECT_EQ(platform.messages,
              (std::vector<ShownMessage>{
                  {facts.caption, facts.transformMessage + kPath, MessageIcon::Warning}}));
    // A failure found only at the very end of the stream must still leave the file as it was.
    EXPECT_EQ(platform.files[kPath], file);
}

// The programs' own texts are the ones every test layer pins; the usage
// text is eight lines joined by lone carriage returns.
TEST(ProgramTexts, AreThoseTheTestsPin) {
    for (const ProgramFacts* facts : programs::BothPrograms()) {
        SCOPED_TRACE(facts->tag);
        const ProgramDefinition& program = DefinitionOf(facts->program);
        EXPECT_EQ(program.usageText, facts->usageText);
        EXPECT_EQ(program.direction.caption, facts->caption);
        // Seven separators for eight lines also means that no carriage return follows the last
        // line.
        EXPECT_EQ(std::count(facts->usageText.begin(), facts->usageText.end(), '\r'), 7);
        EXPECT_EQ(facts->usageText.find('\n'), std::string::npos);
    }
}

}  // namespace
