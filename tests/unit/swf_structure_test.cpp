/*
 * Builds movie bodies byte by byte and checks what JudgeMovie and ReadMovieFields make of them.
 * Rectangle and FrameHeader produce the start of a body, Tag and LongTagHeader the tags behind it,
 * and Concat and Join string the pieces together, often cut with Prefix. JudgeMovie gets a body
 * and a length field, which counts 8 bytes more than the body; ReadMovieFields gets a body or just
 * its first bytes. The namespace-scope constants are built from one another and initialised from
 * top to bottom, so each must stay below those it uses.
 */
#include "swf_structure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "swf_fixtures.h"

// The anomalies in the failures' words; in the namespace of the type, where
// the test framework looks for it.
static std::ostream& operator<<(std::ostream& out, const MovieAnomalies& a) {
    // A row that expects only a missing End tag prints as {noEnd 1, differs 0, after End 0}.
    return out << "{noEnd " << a.noEndTag << ", differs " << a.lengthFieldDiffers << ", after End "
               << a.bytesAfterEndTag << "}";
}

namespace {

using fixtures::Bytes;
using fixtures::Concat;

// A RECT of `bits`-bit fields, written bit by bit, the most significant
// first, padded with zero bits to a whole byte.
Bytes Rectangle(unsigned bits, const FrameRectangle& r) {
    // One element per bit, because the fields do not line up with bytes: 15-bit fields take 5 + 4
    // * 15 = 65 bits, hence 9 bytes with 7 bits of padding.
    std::vector<bool> stream;
    // Appends the low `count` bits of the value. The cast to unsigned keeps the two's complement
    // pattern, so -1 in 5 bits becomes 11111 and -20 in 16 bits becomes 0xFFEC. A count of 0
    // appends nothing, which leaves a 0-bit rectangle with its size field alone.
    const auto put = [&](std::int64_t value, unsigned count) {
        for (unsigned index = count; index-- > 0;) {
            stream.push_back(((static_cast<std::uint64_t>(value) >> index) & 1U) != 0);
        }
    };
    // The field size itself takes five bits, so `bits` must not exceed 31; a larger value would
    // lose its top bits here while the fields were still written at full width.
    put(bits, 5);
    for (const std::int32_t field : {r.xMin, r.xMax, r.yMin, r.yMax}) {
        put(field, bits);
    }
    Bytes bytes((stream.size() + 7) / 8, 0);
    for (std::size_t index = 0; index < stream.size(); ++index) {
        if (stream[index]) {
            // Bit 0 of the stream is the top bit of byte 0. Stream bit 10, for example, lands in
            // byte 1 under the mask 0x80 >> 2 = 0x20.
            bytes[index / 8] |= static_cast<std::uint8_t>(0x80U >> (index % 8));
        }
    }
    return bytes;
}

// The usual 550 x 400 pixel stage.
const FrameRectangle kStage{0, 11000, 0, 8000};

// Rate and count follow the padded rectangle as two 16-bit values, low byte first. The default
// rate 0x1800 is written as 00 18, which is 24 frames per second.
Bytes FrameHeader(const Bytes& rectangle, std::uint16_t rate = 0x1800, std::uint16_t count = 1) {
    return Concat(rectangle, fixtures::Bytes8({rate & 0xFF, rate >> 8, count & 0xFF, count >> 8}));
}

// 15 bits is the smallest signed field that holds 11000, as 14 bits end at 8191. The header comes
// to 9 + 4 = 13 bytes.
const Bytes kFrameHeader = FrameHeader(Rectangle(15, kStage));

// A tag of `code` whose body is `body`, with the short header where it fits
// unless `longForm`.
Bytes Tag(std::uint16_t code, const Bytes& body = {}, bool longForm = false) {
    // The short header has six bits for the length, and their highest value, 0x3F, announces the
    // long form. A 62-byte body is therefore the longest that fits the short header, and one of 63
    // bytes already needs the long one.
    const bool isLong = longForm || body.size() >= 0x3F;
    const unsigned shortLength = isLong ? 0x3FU : static_cast<unsigned>(body.size());
    // The code sits above the six length bits: code 9 with a 3-byte body gives 9 * 64 + 3 =
    // 0x0243, stored as 43 02. Only ten bits remain for the code, so it must stay below 1024.
    const unsigned codeAndLength = (static_cast<unsigned>(code) << 6U) | shortLength;
    Bytes tag{static_cast<std::uint8_t>(codeAndLength),
              static_cast<std::uint8_t>(codeAndLength >> 8U)};
    if (isLong) {
        // The real length follows in four bytes, low byte first, so 200 is written as C8 00 00 00.
        // These bytes make the long header 6 bytes instead of 2.
        for (unsigned shift = 0; shift < 32; shift += 8) {
            tag.push_back(static_cast<std::uint8_t>(body.size() >> shift));
        }
    }
    return Concat(tag, body);
}

// A tag header announcing `length` bytes, without the bytes.
Bytes LongTagHeader(std::uint16_t code, std::uint32_t length) {
    // The empty long-form tag supplies a 6-byte header with length 0; the loop then overwrites
    // bytes 2 to 5. This lets a test announce 0xFFFFFFFF bytes without allocating them.
    Bytes header = Tag(code, {}, true);
    for (unsigned index = 0; index < 4; ++index) {
        header[2 + index] = static_cast<std::uint8_t>(length >> (8U * index));
    }
    return header;
}

const Bytes kEnd = Tag(kEndTagCode);
const Bytes kShowFrame = Tag(kShowFrameTagCode);
// The 0x08 in the first body byte is the flag that ActionScript3() is expected to report. The tag
// takes 6 bytes, and the tests that cut it count on the flag byte being the third.
const Bytes kAs3Attributes = Tag(kFileAttributesTagCode, fixtures::Bytes8({0x08, 0, 0, 0}));
constexpr std::uint16_t kSetBackgroundColor = 9;
const Bytes kBackground = Tag(kSetBackgroundColor, fixtures::Bytes8({0xFF, 0xFF, 0xFF}));
// The rows give this tag bodies that hold no image data, since their verdicts turn on the tag's
// announced length and not on its content.
constexpr std::uint16_t kDefineBits = 6;

// Appends the parts in the order given; an empty list gives an empty body.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) {
        joined = Concat(std::move(joined), part);
    }
    return joined;
}

// A table row: a body, its length field as the difference to the body's
// own size (header included) or as given, and the verdict it must get.
struct VerdictCase {
    std::string name;
    Bytes body;
    // Zero makes the length field agree with the end of the body; a positive delta claims more
    // bytes than there are, a negative one fewer.
    std::int64_t lengthDelta = 0;
    // When set, this replaces the computed length and lengthDelta has no effect.
    std::optional<std::uint32_t> lengthField = std::nullopt;
    MovieDamage damage = MovieDamage::None;
    MovieAnomalies anomalies = {};
    // Left empty, the offset goes unchecked; it does not mean that an offset of 0 is expected.
    std::optional<std::size_t> damageOffset = std::nullopt;

    // The 8 stands for the header bytes that the field counts but the body lacks: a 28-byte body
    // with delta -16 gives 20. The sum is signed and 64 bits wide so that a negative delta is
    // applied before the value is narrowed.
    [[nodiscard]] std::uint32_t Length() const {
        return lengthField.value_or(
            static_cast<std::uint32_t>(static_cast<std::int64_t>(body.size()) + 8 + lengthDelta));
    }
};

// Offset of the first tag, 13 with the usual stage.
const std::size_t kTagsStart = kFrameHeader.size();

// Three rules run through the rows. A tag that overruns the body is damage, reported at the offset
// where that tag starts. A body that ends cleanly without an End tag is cut short only if the
// length field promises more; otherwise that is an anomaly. Once an End tag is found, the length
// field is compared with the end of that tag, and what follows is only counted.
std::vector<VerdictCase> VerdictCases() {
    // Ends on a tag boundary but has no End tag, so rows can append a damaged tag or let the
    // length field decide. It is 13 + 6 + 5 + 2 = 26 bytes long.
    const Bytes healthy = Join({kFrameHeader, kAs3Attributes, kBackground, kShowFrame});
    const Bytes whole = Concat(healthy, kEnd);
    // The 16 here must match the delta of -16 and the bytesAfterEndTag of 16 in the rows that use
    // it. With the 28-byte whole movie the body has 44 bytes, and 44 + 8 - 16 = 36 points exactly
    // behind the End tag.
    const Bytes trailer = fixtures::RandomBytes(16, 7);
    return {
        {.name = "whole movie", .body = whole},
        {.name = "whole movie, no FileAttributes",
         .body = Join({kFrameHeader, kBackground, kShowFrame, kEnd})},
        {.name = "only End", .body = Concat(kFrameHeader, kEnd)},
        {.name = "long-form tags",
         .body = Join({kFrameHeader, Tag(kDefineBits, Bytes(3), true), Tag(kDefineBits, Bytes(200)),
                       kShowFrame, kEnd})},
        {.name = "End tag with a body of its own",
         .body = Concat(healthy, Tag(kEndTagCode, Bytes(2)))},
        {.name = "empty body",
         .body = {},
         .damage = MovieDamage::FrameHeaderCut,
         .damageOffset = 0},
        {.name = "empty body, length field 0",
         .body = {},
         .lengthField = 0,
         .damage = MovieDamage::FrameHeaderCut,
         .anomalies = {.lengthFieldDiffers = true}},
        {.name = "rectangle cut",
         .body = fixtures::Prefix(kFrameHeader, 5),
         .lengthDelta = 100,
         .damage = MovieDamage::FrameHeaderCut,
         .anomalies = {.lengthFieldDiffers = true}},
        {.name = "31-bit rectangle cut by its last byte",
         .body = fixtures::Prefix(Rectangle(31, kStage), 16),
         .damage = MovieDamage::FrameHeaderCut},
        {.name = "frame count cut",
         .body = fixtures::Prefix(kFrameHeader, kFrameHeader.size() - 1),
         .damage = MovieDamage::FrameHeaderCut},
        {.name = "frame header alone, no tags, at the length field",
         .body = kFrameHeader,
         .anomalies = {.noEndTag = true}},
        {.name = "short tag header cut",
         .body = Concat(healthy, fixtures::Bytes8({0x00})),
         .damage = MovieDamage::TagHeaderCut,
         .damageOffset = healthy.size()},
        {.name = "long-form tag header cut",
         .body = Concat(healthy, fixtures::Prefix(LongTagHeader(kDefineBits, 0), 5)),
         .damage = MovieDamage::TagHeaderCut,
         .damageOffset = healthy.size()},
        {.name = "long-form End header cut",
         .body = Concat(healthy, fixtures::Prefix(LongTagHeader(kEndTagCode, 0), 2)),
         .damage = MovieDamage::TagHeaderCut},
        {.name = "tag one byte past the end",
         .body = Concat(healthy, fixtures::Prefix(Tag(kDefineBits, Bytes(10)), 11)),
         .damage = MovieDamage::TagBodyCut,
         .damageOffset = healthy.size()},
        {.name = "long-form tag one byte past the end",
         .body = Concat(healthy, fixtures::Prefix(Tag(kDefineBits, Bytes(100)), 105)),
         .lengthDelta = 1,
         .damage = MovieDamage::TagBodyCut,
         .anomalies = {.lengthFieldDiffers = true}},
        {.name = "first tag past the end",
         .body = Concat(kFrameHeader, fixtures::Prefix(kAs3Attributes, 5)),
         .damage = MovieDamage::TagBodyCut,
         .damageOffset = kTagsStart},
        {.name = "tag of 4 GiB less one",
         .body = Join({healthy, LongTagHeader(kDefineBits, 0xFFFFFFFFU), Bytes(8)}),
         .damage = MovieDamage::TagBodyCut},
        {.name = "End tag past the end",
         .body = Concat(healthy, fixtures::Prefix(Tag(kEndTagCode, Bytes(2)), 3)),
         .damage = MovieDamage::TagBodyCut},
        {.name = "no End tag, exactly at the length field",
         .body = healthy,
         .anomalies = {.noEndTag = true}},
        {.name = "no End tag, one byte short of the length field",
         .body = healthy,
         .lengthDelta = 1,
         .damage = MovieDamage::CutShort,
         .anomalies = {.lengthFieldDiffers = true},
         .damageOffset = healthy.size()},
        {.name = "no End tag, 400 bytes short of the length field",
         .body = healthy,
         .lengthDelta = 400,
         .damage = MovieDamage::CutShort,
         .anomalies = {.lengthFieldDiffers = true}},
        {.name = "no End tag, length field 2^32 - 1",
         .body = healthy,
         .lengthField = 0xFFFFFFFFU,
         .damage = MovieDamage::CutShort,
         .anomalies = {.lengthFieldDiffers = true}},
        {.name = "no End tag, longer than the length field",
         .body = healthy,
         .lengthDelta = -2,
         .anomalies = {.noEndTag = true, .lengthFieldDiffers = true}},
        {.name = "no End tag, length field 0",
         .body = healthy,
         .lengthField = 0,
         .anomalies = {.noEndTag = true, .lengthFieldDiffers = true}},
        {.name = "no End tag, length field 7",
         .body = healthy,
         .lengthField = 7,
         .anomalies = {.noEndTag = true, .lengthFieldDiffers = true}},
        {.name = "length field 400 too long",
         .body = whole,
         .lengthDelta = 400,
         .anomalies = {.lengthFieldDiffers = true}},
        {.name = "length field 30 too short",
         .body = whole,
         .lengthDelta = -30,
         .anomalies = {.lengthFieldDiffers = true}},
        {.name = "length field 0",
         .body = whole,
         .lengthField = 0,
         .anomalies = {.lengthFieldDiffers = true}},
        {.name = "bytes after End, length field to the End tag",
         .body = Concat(whole, trailer),
         .lengthDelta = -16,
         .anomalies = {.bytesAfterEndTag = 16}},
        {.name = "bytes after End, length field to the end of the body",
         .body = Concat(whole, trailer),
         .anomalies = {.lengthFieldDiffers = true, .bytesAfterEndTag = 16}},
        {.name = "a cut tag after End is no tag",
         .body = Concat(whole, LongTagHeader(kDefineBits, 1000)),
         .lengthDelta = -6,
         .anomalies = {.bytesAfterEndTag = 6}},
    };
}

TEST(JudgeMovie, GivesEachBodyItsVerdict) {
    for (const VerdictCase& c : VerdictCases()) {
        const MovieVerdict verdict = JudgeMovie(c.body, c.Length());
        EXPECT_EQ(verdict.damage, c.damage) << c.name;
        // Whole() depends on damage alone: a movie with anomalies still counts as whole.
        EXPECT_EQ(verdict.Whole(), c.damage == MovieDamage::None) << c.name;
        EXPECT_EQ(verdict.anomalies, c.anomalies) << c.name;
        if (c.damageOffset) {
            EXPECT_EQ(verdict.damageOffset, *c.damageOffset) << c.name;
        }
    }
}

TEST(JudgeMovie, CountsTheWholeTagsItWalked) {
    const Bytes body = Join({kFrameHeader, kAs3Attributes, kShowFrame, kEnd, kShowFrame});
    // The End tag is counted and the ShowFrame after it is not, which makes 3. The length field of
    // 0 must not influence the count.
    EXPECT_EQ(JudgeMovie(body, 0).tagCount, 3U);
    // Dropping 3 bytes removes the last ShowFrame and half of the End tag's header, so only the
    // two tags before it are whole.
    EXPECT_EQ(JudgeMovie(fixtures::Prefix(body, body.size() - 3), 0).tagCount, 2U);
}

TEST(JudgeMovie, RectangleOfEveryFieldSizeIsSteppedOver) {
    // The tags follow the rectangle's padding: a wrong rectangle size puts
    // the walk inside the rectangle or the rate, where it meets no End tag.
    for (unsigned bits = 0; bits <= 31; ++bits) {
        const FrameRectangle zero{};
        const Bytes body = Concat(FrameHeader(Rectangle(bits, zero), 0, 0), kEnd);
        const MovieVerdict verdict = JudgeMovie(body, static_cast<std::uint32_t>(body.size() + 8));
        EXPECT_TRUE(verdict.Whole()) << bits << " bits";
        // The length field matches the body, so a verdict without anomalies means that the End tag
        // was met exactly at the body's end, with nothing left over.
        EXPECT_EQ(verdict.anomalies, MovieAnomalies{}) << bits << " bits";
        EXPECT_EQ(verdict.tagCount, 1U) << bits << " bits";
    }
}

TEST(ReadMovieFields, RectangleOfEveryFieldSizeWithNegativeFields) {
    for (unsigned bits = 0; bits <= 31; ++bits) {
        // The extremes of the field size: the lowest and highest values,
        // minus one and zero.
        const std::int64_t half = bits == 0 ? 0 : std::int64_t{1} << (bits - 1);
        // For 3 bits, half is 4 and the values are -4, 3, -1 and 3. The fourth value is 3 only
        // from 3 bits up, because a signed 2-bit field ends at 1. With 0 bits nothing is stored,
        // so all four must read as 0.
        const FrameRectangle expected{static_cast<std::int32_t>(-half),
                                      static_cast<std::int32_t>(half == 0 ? 0 : half - 1),
                                      static_cast<std::int32_t>(bits == 0 ? 0 : -1),
                                      static_cast<std::int32_t>(bits > 2 ? 3 : 0)};
        // The two bytes of 0x0C80 differ, so a swapped order would show, and the tag behind them
        // is found only if the rectangle's padding was stepped over correctly.
        const Bytes body =
            Concat(FrameHeader(Rectangle(bits, expected), 0x0C80, 77), kAs3Attributes);
        const MovieFields fields = ReadMovieFields(body);
        ASSERT_TRUE(fields.rectangle) << bits << " bits";
        EXPECT_EQ(*fields.rectangle, expected) << bits << " bits";
        // These fields are optionals, and an empty one equals no value, so the comparison also
        // fails when the field was not read.
        EXPECT_EQ(fields.frameRate, 0x0C80) << bits << " bits";
        EXPECT_EQ(fields.frameCount, 77) << bits << " bits";
        EXPECT_EQ(fields.firstTagCode, kFileAttributesTagCode) << bits << " bits";
    }
}

TEST(ReadMovieFields, RectangleOfMixedSignsAndTheUsualStage) {
    struct Case {
        unsigned bits;
        FrameRectangle rectangle;
    };
    // The 12-bit row holds both extremes, -2048 and 2047. Some rows have a third value greater
    // than the fourth: the fields must come back as stored, without being reordered or rejected.
    for (const Case& c : {Case{15, kStage}, Case{16, {-20, 11000, -8000, 1}},
                          Case{12, {-2048, 2047, 1000, -1000}}, Case{1, {-1, 0, 0, -1}}}) {
        const MovieFields fields = ReadMovieFields(FrameHeader(Rectangle(c.bits, c.rectangle)));
        ASSERT_TRUE(fields.rectangle) << c.bits;
        EXPECT_EQ(*fields.rectangle, c.rectangle) << c.bits;
    }
}

TEST(ReadMovieFields, FrameRateIsEightDotEightFractionFirst) {
    struct Case {
        std::uint8_t fraction;
        std::uint8_t whole;
        double framesPerSecond;
    };
    for (const Case& c : {Case{0x80, 0, 0.5}, Case{0x80, 12, 12.5}, Case{0x00, 24, 24.0},
                          Case{0x00, 120, 120.0}, Case{0, 0, 0.0}}) {
        // The 0-bit rectangle is a single byte, and the rate is spelled out as raw bytes so that
        // the expected order does not rest on FrameHeader.
        const Bytes body = Join({Rectangle(0, {}), fixtures::Bytes8({c.fraction, c.whole, 1, 0})});
        const MovieFields fields = ReadMovieFields(body);
        ASSERT_TRUE(fields.frameRate) << c.framesPerSecond;
        // 12.5 frames per second is stored as 80 0C and read as 0x0C80 = 3200, and 3200 / 256 =
        // 12.5.
        EXPECT_EQ(*fields.frameRate, (c.whole << 8U) | c.fraction) << c.framesPerSecond;
        EXPECT_DOUBLE_EQ(FramesPerSecond(*fields.frameRate), c.framesPerSecond);
    }
}

TEST(ReadMovieFields, FileAttributesCountOnlyAsTheFirstTag) {
    struct Case {
        const char* name;
        Bytes tags;
        std::optional<std::uint16_t> firstTagCode;
        std::optional<std::uint8_t> fileAttributes;
        std::optional<bool> actionScript3;
    };
    // ActionScript3() has three answers: the flag's value when the attribute byte was read, false
    // when the first tag is another one, and nothing when the first tag is unknown or its
    // attribute byte is absent. In the row with an empty FileAttributes tag before a second one,
    // the bytes of the second must not be taken for the missing attribute byte.
    const std::vector<Case> cases{
        {"AS3", kAs3Attributes, kFileAttributesTagCode, 0x08, true},
        {"AS3 with other flags", Tag(kFileAttributesTagCode, fixtures::Bytes8({0x19, 0, 0, 0})),
         kFileAttributesTagCode, 0x19, true},
        {"not AS3", Tag(kFileAttributesTagCode, fixtures::Bytes8({0x01, 0, 0, 0})),
         kFileAttributesTagCode, 0x01, false},
        {"all other flags", Tag(kFileAttributesTagCode, fixtures::Bytes8({0xF7, 0, 0, 0})),
         kFileAttributesTagCode, 0xF7, false},
        {"long form", Tag(kFileAttributesTagCode, fixtures::Bytes8({0x08, 0, 0, 0}), true),
         kFileAttributesTagCode, 0x08, true},
        {"not first", Concat(kBackground, kAs3Attributes), kSetBackgroundColor, std::nullopt,
         false},
        {"no bytes", Tag(kFileAttributesTagCode), kFileAttributesTagCode, std::nullopt,
         std::nullopt},
        {"no bytes, then a tag", Concat(Tag(kFileAttributesTagCode), kAs3Attributes),
         kFileAttributesTagCode, std::nullopt, std::nullopt},
        {"first byte cut", fixtures::Prefix(kAs3Attributes, 2), kFileAttributesTagCode,
         std::nullopt, std::nullopt},
        {"first byte alone", fixtures::Prefix(kAs3Attributes, 3), kFileAttributesTagCode, 0x08,
         true},
        {"End first", kEnd, kEndTagCode, std::nullopt, false},
        {"no tag", {}, std::nullopt, std::nullopt, std::nullopt},
        {"tag header cut", fixtures::Prefix(kAs3Attributes, 1), std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const MovieFields fields = ReadMovieFields(Concat(kFrameHeader, c.tags));
        // Both sides are optionals here, so an expected std::nullopt matches only a field that was
        // left empty.
        EXPECT_EQ(fields.firstTagCode, c.firstTagCode) << c.name;
        EXPECT_EQ(fields.fileAttributes, c.fileAttributes) << c.name;
        EXPECT_EQ(fields.ActionScript3(), c.actionScript3) << c.name;
    }
}

TEST(ReadMovieFields, EachFieldAppearsOnceItsBytesAreInThePrefix) {
    const Bytes body = Join({kFrameHeader, kAs3Attributes, kShowFrame});
    // The last 4 bytes of the frame header are rate and count, so the rectangle ends at 9. The
    // rate is then due at 11 bytes, the count at 13, the first tag's code at 15 and the attribute
    // byte at 16.
    const std::size_t rectangleEnd = kFrameHeader.size() - 4;
    // Starts with an empty prefix and includes the full body, so each threshold is tested from
    // both sides.
    for (std::size_t length = 0; length <= body.size(); ++length) {
        const MovieFields fields = ReadMovieFields(fixtures::Prefix(body, length));
        EXPECT_EQ(fields.rectangle.has_value(), length >= rectangleEnd) << length;
        EXPECT_EQ(fields.frameRate.has_value(), length >= rectangleEnd + 2) << length;
        EXPECT_EQ(fields.frameCount.has_value(), length >= rectangleEnd + 4) << length;
        EXPECT_EQ(fields.firstTagCode.has_value(), length >= kTagsStart + 2) << length;
        EXPECT_EQ(fields.fileAttributes.has_value(), length >= kTagsStart + 3) << length;
        if (fields.rectangle) {
            EXPECT_EQ(*fields.rectangle, kStage) << length;
        }
    }
}

TEST(MovieDamageWords, EachDamageHasWordsOfItsOwn) {
    std::set<std::string> words;
    for (const MovieDamage damage : {MovieDamage::FrameHeaderCut, MovieDamage::TagHeaderCut,
                                     MovieDamage::TagBodyCut, MovieDamage::CutShort}) {
        const std::string said = MovieDamageWords(damage);
        EXPECT_FALSE(said.empty());
        words.insert(said);
    }
    // The set drops duplicates, so a size of 4 proves that no two kinds of damage share their
    // words.
    EXPECT_EQ(words.size(), 4U);
    EXPECT_STREQ(MovieDamageWords(MovieDamage::None), "");
    EXPECT_STREQ(MovieDamageWords(MovieDamage::CutShort), "Movie cut short");
}

}  // namespace
