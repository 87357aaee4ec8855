/*
 * Checks what SwfHeader reads from the first bytes of a movie: its signature, whether its version
 * can be converted, and the size hint derived from its length field. It also checks that changing
 * the form mark leaves the other bytes alone. Each case builds a movie with an empty body through
 * MakeSwf and parses it through HeaderOf.
 */
#include <gtest/gtest.h>

#include "swf_fixtures.h"
#include "swf_header.h"

namespace {

// FromBytes gets a pointer without a length, so the bytes must hold a whole header. Callers pass
// temporaries and use the header afterwards, so they rely on it keeping its own bytes.
SwfHeader HeaderOf(const fixtures::Bytes& bytes) {
    return SwfHeader::FromBytes(bytes.data());
}

TEST(SwfHeader, SignatureIsComparedExactlyByteForByte) {
    struct Case {
        const char* signature;
        bool uncompressed;
        bool compressed;
    };
    for (const Case& c :
         {Case{"FWS", true, false}, Case{"CWS", false, true}, Case{"fws", false, false},
          Case{"cws", false, false}, Case{"FWs", false, false}, Case{"ZWS", false, false},
          Case{"CWF", false, false}}) {
        const SwfHeader header = HeaderOf(fixtures::MakeSwf(c.signature, 10, 8, {}));
        EXPECT_EQ(header.HasSignature(kUncompressedSignature), c.uncompressed) << c.signature;
        EXPECT_EQ(header.HasSignature(kCompressedSignature), c.compressed) << c.signature;
    }
}

TEST(SwfHeader, VersionsFromSixUpAreConvertible) {
    for (const int version : {0, 1, 5}) {
        EXPECT_FALSE(HeaderOf(fixtures::MakeSwf("FWS", static_cast<std::uint8_t>(version), 8, {}))
                         .HasConvertibleVersion())
            << version;
    }
    // 0x80 and 0xFF would be negative as signed bytes and fall below six, so they show that the
    // version is compared unsigned.
    for (const int version : {6, 7, 0x7F, 0x80, 0xFF}) {
        EXPECT_TRUE(HeaderOf(fixtures::MakeSwf("CWS", static_cast<std::uint8_t>(version), 8, {}))
                        .HasConvertibleVersion())
            << version;
    }
}

TEST(SwfHeader, SizeHintIsLengthFieldLessEightAsSigned32Bits) {
    struct Case {
        std::uint32_t lengthField;
        std::int32_t hint;
    };
    // The subtraction wraps at 32 bits: 7 less 8 is 0xFFFFFFFF, read as -1, and 0x80000008 less 8
    // is 0x80000000, read as INT32_MIN.
    for (const Case& c : {
             Case{8, 0}, Case{1000, 992}, Case{9, 1}, Case{7, -1}, Case{0, -8},
             Case{0x80000007U, 0x7FFFFFFF}, Case{0x80000008U, INT32_MIN}, Case{0xFFFFFFFFU, -9},
             Case{0x01020304U, 0x01020304 - 8},  // little-endian byte order
         }) {
        EXPECT_EQ(HeaderOf(fixtures::MakeSwf("CWS", 10, c.lengthField, {})).SizeHint(), c.hint)
            << c.lengthField;
    }
}

TEST(SwfHeader, FormChangeReplacesOnlyTheFirstByte) {
    // The version and the four length bytes all differ and none is zero, so a byte cleared or
    // moved by the change would show.
    const fixtures::Bytes original = fixtures::MakeSwf("FWS", 0x80, 0xDEADBEEF, {});
    const SwfHeader changed = HeaderOf(original).WithFormMark('C');
    fixtures::Bytes expected = original;
    expected[0] = 'C';
    EXPECT_EQ(fixtures::Bytes(changed.bytes.begin(), changed.bytes.end()), expected);
}

}  // namespace
