// The text helpers of the listing and the progress line: a name made valid
// UTF-8 for JSON (each byte that starts no character becomes U+FFFD), and
// a path clipped from the left at character boundaries.
#include <gtest/gtest.h>

#include <string>

#include "listing_format.h"

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

struct Utf8Case {
    const char* what;
    std::string bytes;
    std::string valid;
    bool wasValid;
};

TEST(ValidUtf8, ReplacesEachByteThatStartsNoCharacter) {
    const std::string r = kReplacement;
    const Utf8Case cases[] = {
        {"ascii", "a/b.swf", "a/b.swf", true},
        {"two, three and four bytes", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xAC",
         "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x8E\xAC", true},
        {"Latin-1", "caf\xE9.swf", "caf" + r + ".swf", false},
        {"a stray continuation byte", "a\x80z", "a" + r + "z", false},
        {"an overlong slash", "\xC0\xAF", r + r, false},
        {"a surrogate", "\xED\xA0\x80", r + r + r, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, false},
        {"cut at the end", "ab\xE2\x80", "ab" + r + r, false},
    };
    for (const Utf8Case& each : cases) {
        bool wasValid = !each.wasValid;
        EXPECT_EQ(ValidUtf8(each.bytes, wasValid), each.valid) << each.what;
        EXPECT_EQ(wasValid, each.wasValid) << each.what;
    }
}

TEST(ClipFromLeft, KeepsTheEndAtCharacterBoundaries) {
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_EQ(ClipFromLeft("short.swf", 20), "short.swf");
    EXPECT_EQ(ClipFromLeft("banners/leaderboard.swf", 10), ellipsis + "board.swf");
    // Five characters kept whole (six bytes), not five bytes.
    EXPECT_EQ(ClipFromLeft("x/\xC3\xA9t\xC3\xA9.swf", 6), ellipsis + "\xC3\xA9.swf");
    // A name that is no UTF-8 is cut by bytes.
    EXPECT_EQ(ClipFromLeft("x/caf\xE9.swf", 6), ellipsis + "\xE9.swf");
}

}  // namespace
