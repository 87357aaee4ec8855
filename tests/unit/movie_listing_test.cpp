// The listing's record: what the first bytes of a movie tell, in every
// form, read from no more than the listing's prefix unless the frame header
// lies beyond it; a movie not waited for; a file that is no movie; and,
// with a check, the body and the digest of the uncompressed form.
#include <gtest/gtest.h>
#include <nettle/sha2.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lzma_fixtures.h"
#include "movie_listing.h"
#include "native_program.h"
#include "swf_fixtures.h"
#include "unbrelko_native.h"

namespace {

using fixtures::Bytes;

// A file in memory that counts the bytes it delivers.
class CountingFile final : public PlatformFile {
public:
    // The bytes, the counter and the list of bounds are taken by reference and belong to the
    // platform that opened the file, so the platform must outlive it. The counts can thus still be
    // read once the listing has let go of the file.
    CountingFile(const Bytes& bytes, LockOutcome lock, std::uint64_t& delivered,
                 std::vector<std::chrono::milliseconds>& bounds)
        : bytes_(bytes), lock_(lock), delivered_(delivered), bounds_(bounds) {}

    // Never sleeps: it notes the bound it was given and answers at once with the outcome chosen
    // for the case, so a held lock costs the tests no time.
    LockResult Lock(LockKind /*kind*/, std::chrono::milliseconds bound,
                    ConversionEvents& /*events*/) override {
        bounds_.push_back(bound);
        return {lock_, {}};
    }
    std::optional<FileStatus> QueryStatus(std::string& /*cause*/) override {
        return FileStatus{bytes_.size(), std::nullopt};
    }
    // Gives what is left when more is asked for, then 0 bytes at the end: of the three bytes
    // "FWS", a read of 8 gives 3 and the next gives 0. position_ never passes the size, so the
    // subtraction cannot wrap.
    ReadResult Read(std::uint8_t* buffer, std::size_t count) override {
        const std::size_t given = std::min(count, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, given);
        position_ += given;
        delivered_ += given;
        return {given, false, {}};
    }
    // A listing only reads, so rewriting gives an empty opening, and writing or starting over
    // reports failure.
    RewriteOpening OpenToRewrite(const char* /*path*/) override { return {}; }
    FileResult Write(std::span<const std::uint8_t> /*data*/) override {
        return FileResult::Failure();
    }
    FileResult StartOver() override { return FileResult::Failure(); }
    void SetTimesAtClose(const FileTimes& /*times*/) override {}
    CloseResult Close() override { return {}; }

private:
    const Bytes& bytes_;
    LockOutcome lock_;
    std::uint64_t& delivered_;
    std::vector<std::chrono::milliseconds>& bounds_;
    std::size_t position_ = 0;
};

// One file at every path, whose lock gives `lock`.
class OneFilePlatform final : public Platform {
public:
    explicit OneFilePlatform(Bytes bytes, LockOutcome lock = LockOutcome::Locked)
        : bytes_(std::move(bytes)), lock_(lock) {}

    // Each opening starts again at the first byte, but delivered and lockBounds run on across
    // openings, so a case that limits the bytes read counts them all.
    FileOpening OpenForReading(const char* /*path*/) override {
        return {std::make_unique<CountingFile>(bytes_, lock_, delivered, lockBounds),
                Existence::File,
                {}};
    }
    void ShowMessage(const char* /*caption*/, const char* /*text*/, MessageIcon /*icon*/) override {
    }

    std::uint64_t delivered = 0;
    std::vector<std::chrono::milliseconds> lockBounds;  // how long each lock may be waited for

private:
    Bytes bytes_;
    LockOutcome lock_;
};

class HeardEvents final : public ConversionEvents {
public:
    // Kept as finished text, so that a case can compare the whole message, path included.
    void Failed(const FailureReport& failure) override { failures.push_back(FailureText(failure)); }
    std::vector<std::string> failures;
};

const ConversionDirection& Decoding() {
    return unbrelko::NativeProgram().direction;
}

// The path is the one that the expected messages end with; the platform gives the same file
// whatever the name.
MovieListing List(OneFilePlatform& platform, HeardEvents& events, bool check = false) {
    return ListMovie("a.swf", {Decoding(), Decoding(), check}, platform, events);
}

// A body of `size` bytes or so whose frame header is MovieBody's: an empty
// rectangle, 24 fps, one frame, then DefineBinaryData.
Bytes LargeBody(std::size_t size) {
    // The frame header and the tag come on top of `size`, so the cases compare with body.size()
    // and not with the number they asked for.
    return fixtures::MovieBody(fixtures::TextLikeBytes(size, 7));
}

// A zlib stream of `data` that opens with `emptyBlocks` empty stored
// blocks (5 bytes each): a stream whose first decoded byte lies that far in.
Bytes StreamWithEmptyBlocks(const Bytes& data, std::size_t emptyBlocks) {
    const Bytes compressed = fixtures::ZLibCompress(data);
    Bytes stream(compressed.begin(), compressed.begin() + 2);  // the zlib header
    for (std::size_t block = 0; block < emptyBlocks; ++block) {
        // A stored block that is not the last, with length 0 and its complement FFFF. It fills
        // whole bytes, so the blocks after it keep their bit alignment, and it adds no data, so
        // the checksum still holds.
        stream.insert(stream.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
    }
    // The compressed blocks and the Adler-32 of the data follow unchanged.
    stream.insert(stream.end(), compressed.begin() + 2, compressed.end());
    return stream;
}

// One container form: how a body is packed into it, and the signature that the listing should
// report for it.
struct FormCase {
    const char* name;
    std::function<Bytes(const Bytes& body)> make;
    const char* signature;
};

class FirstBytesTest : public testing::TestWithParam<FormCase> {};

TEST_P(FirstBytesTest, ReadsNoMoreThanThePrefixAndTellsTheFrameHeader) {
    const Bytes body = LargeBody(1U << 20U);
    OneFilePlatform platform(GetParam().make(body));
    HeardEvents events;
    const MovieListing listing = List(platform, events);
    EXPECT_TRUE(events.failures.empty());
    EXPECT_LE(platform.delivered, kListingPrefixSize);
    ASSERT_EQ(listing.kind, ListedKind::Movie);
    EXPECT_EQ(std::string(listing.signature.begin(), listing.signature.end()),
              GetParam().signature);
    // The length field counts the uncompressed movie with its 8-byte header, so it is the same in
    // all three forms.
    EXPECT_EQ(listing.lengthField, body.size() + 8);
    // The same fields read from the entire body serve as the reference for those found in the
    // prefix.
    const MovieFields whole = ReadMovieFields(body);
    EXPECT_EQ(listing.fields.rectangle, whole.rectangle);
    // The rate is 8.8 fixed point: 24 fps is 24 * 256 = 6144, which is 0x1800.
    EXPECT_EQ(listing.fields.frameRate, 0x1800);
    EXPECT_EQ(listing.fields.frameCount, 1);
    // 87 is the code of DefineBinaryData, the tag that follows the frame header in this body.
    EXPECT_EQ(listing.fields.firstTagCode, 87);
    EXPECT_EQ(listing.fields.ActionScript3(), false);
    EXPECT_FALSE(listing.busy);
    EXPECT_FALSE(listing.whole);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, FirstBytesTest,
    testing::Values(
        FormCase{"Fws", [](const Bytes& body) { return fixtures::MakeFws(body); }, "FWS"},
        FormCase{"Cws", [](const Bytes& body) { return fixtures::MakeCws(body); }, "CWS"},
        FormCase{"Zws", [](const Bytes& body) { return fixtures::MakeZws(body); }, "ZWS"}),
    [](const testing::TestParamInfo<FormCase>& each) { return std::string(each.param.name); });

TEST(ListMovie, ReadsOnWhereThePrefixHoldsNoFrameHeader) {
    // 2,000 empty blocks take 10,000 bytes before the body's first byte.
    const Bytes body = LargeBody(100000);
    const Bytes stream = StreamWithEmptyBlocks(body, 2000);
    bool inflated = false;
    // Shows first that the padded stream is valid and still gives the body, so that a failure
    // below lies with the listing and not with the fixture.
    ASSERT_EQ(fixtures::ZLibInflate(stream, inflated), body);
    ASSERT_TRUE(inflated);
    OneFilePlatform platform(
        fixtures::MakeSwf("CWS", 10, static_cast<std::uint32_t>(body.size() + 8), stream));
    HeardEvents events;
    const MovieListing listing = List(platform, events);
    EXPECT_GT(platform.delivered, kListingPrefixSize);
    EXPECT_EQ(listing.fields.frameCount, 1);
    EXPECT_EQ(listing.fields.firstTagCode, 87);
}

TEST(ListMovie, AMovieWhoseLockIsHeldIsToldAsItStandsAndMarkedBusy) {
    // The failed lock does not end the listing: the fields are still read, and only `busy` tells
    // that another holder may be changing the file.
    OneFilePlatform platform(fixtures::MakeCws(LargeBody(5000)), LockOutcome::Failed);
    HeardEvents events;
    const MovieListing listing = List(platform, events);
    EXPECT_TRUE(events.failures.empty());
    EXPECT_TRUE(listing.busy);
    EXPECT_EQ(listing.kind, ListedKind::Movie);
    EXPECT_EQ(listing.fields.frameCount, 1);
}

TEST(ListMovie, WaitsForTheLockOnlyWithACheck) {
    for (const bool check : {false, true}) {
        OneFilePlatform platform(fixtures::MakeCws(LargeBody(5000)));
        HeardEvents events;
        static_cast<void>(List(platform, events, check));
        // Exactly one lock per listing; the assertion also guards the front() calls below against
        // an empty list.
        ASSERT_EQ(platform.lockBounds.size(), 1U);
        // A check waits as -t does, for what is left of its bound.
        if (check) {
            // Some of the bound may be spent before the lock is asked for, hence a second of slack
            // instead of equality.
            EXPECT_GT(platform.lockBounds.front(), kLockWaitBound - std::chrono::seconds(1));
        } else {
            // A bound of zero asks for the lock without waiting for it.
            EXPECT_EQ(platform.lockBounds.front(), std::chrono::milliseconds::zero());
        }
    }
}

TEST(ListMovie, AFileThatIsNoMovieGetsTheSignatureMessage) {
    // The second file has a valid signature but ends after 3 bytes, short of the 8-byte header,
    // and counts as no movie too.
    for (const Bytes& bytes : {fixtures::Text("not a movie at all"), fixtures::Text("FWS")}) {
        OneFilePlatform platform(bytes);
        HeardEvents events;
        const MovieListing listing = List(platform, events);
        EXPECT_EQ(listing.kind, ListedKind::NoMovie);
        EXPECT_EQ(listing.size, bytes.size());
        EXPECT_EQ(events.failures,
                  std::vector<std::string>{std::string(Decoding().signatureMessage) + "a.swf"});
        // The record holds the message without the ": " that joins it to the path in the reported
        // failure.
        EXPECT_EQ(listing.error + ": ", Decoding().signatureMessage);
    }
}

// Computed directly with nettle, so that the expected digest does not come from the code under
// test.
std::array<std::uint8_t, SHA256_DIGEST_SIZE> Sha256Of(const Bytes& bytes) {
    sha256_ctx context{};
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

TEST(ListMovie, ACheckTellsTheBodyAndTheDigestOfTheUncompressedMovie) {
    const Bytes body = LargeBody(20000);
    const Bytes trailer = fixtures::Text("appended");
    const Bytes fws = fixtures::MakeFws(body);
    // All three are expected to hash as the FWS form, header included, however they were packed;
    // only the trailer changes the digest.
    for (const Bytes& movie :
         {fws, fixtures::MakeCws(body), fixtures::Concat(fixtures::MakeCws(body), trailer)}) {
        OneFilePlatform platform(movie);
        HeardEvents events;
        const MovieListing listing = List(platform, events, true);
        EXPECT_TRUE(events.failures.empty());
        ASSERT_TRUE(listing.whole);
        EXPECT_TRUE(listing.whole->Whole());
        EXPECT_EQ(listing.whole->body, body.size());
        // The trailer is kept after the body, as unbrelko writes it.
        const bool trailed = listing.whole->trailing > 0;
        EXPECT_EQ(listing.whole->sha256, Sha256Of(trailed ? fixtures::Concat(fws, trailer) : fws));
        EXPECT_EQ(listing.whole->trailing, trailed ? trailer.size() : 0U);
    }
}

TEST(ListMovie, ACheckOfDataThatWillNotDecodeTellsTheFailureAndNoBody) {
    // 200 bytes leave 192 of the zlib stream after the header: enough to decode the frame header,
    // too few to reach the end of the body.
    const Bytes cut = fixtures::Prefix(fixtures::MakeCws(LargeBody(20000)), 200);
    OneFilePlatform platform(cut);
    HeardEvents events;
    const MovieListing listing = List(platform, events, true);
    // The check's result is present even when decoding fails; it then carries the problem and no
    // verdict.
    ASSERT_TRUE(listing.whole);
    EXPECT_FALSE(listing.whole->Whole());
    EXPECT_FALSE(listing.whole->verdict);
    EXPECT_EQ(listing.whole->Problem() + ": ", Decoding().transformFailureMessage);
    EXPECT_EQ(listing.fields.frameCount, 1);  // what the first bytes told
}

TEST(DecodePrefix, GivesTheFirstBytesOfDataCutShortAndNothingOfOtherForms) {
    const Bytes body = LargeBody(50000);
    const Bytes cws = fixtures::MakeCws(body);
    // DecodePrefix takes the data after the 8-byte header, here 992 bytes of a stream that breaks
    // off.
    const Bytes data(cws.begin() + 8, cws.begin() + 1000);
    const std::vector<std::uint8_t> decoded = DecodePrefix(kCompressedSignature, data, 4000);
    ASSERT_FALSE(decoded.empty());
    // The number of bytes that the cut stream yields is not fixed, so only their agreement with
    // the start of the body is checked.
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), body.begin()));
    EXPECT_TRUE(DecodePrefix(kUncompressedSignature, data, 4000).empty());
    const Bytes zws = fixtures::MakeZws(body);
    const std::vector<std::uint8_t> lzma =
        DecodePrefix(kLzmaSignature, Bytes(zws.begin() + 8, zws.begin() + 600), 64);
    // For LZMA the limit of 64 is reached, so the result must be exactly the first 64 bytes of the
    // body.
    EXPECT_EQ(Bytes(lzma.begin(), lzma.end()), fixtures::Prefix(body, 64));
}

}  // namespace
