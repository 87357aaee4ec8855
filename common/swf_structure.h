// The movie's own structure, read from its uncompressed body (the bytes
// after the 8-byte header) alone: whether the movie is whole, and the
// fields of its frame header.
//
//   frame rectangle  a RECT: 5 bits give the field size N (0 to 31), then
//                    four signed N-bit fields Xmin, Xmax, Ymin, Ymax in
//                    twips, the most significant bit of each byte first,
//                    padded to a whole byte
//   frame rate       8.8 fixed point, little-endian: the fraction byte
//                    first, so 24 fps is 00 18
//   frame count      16-bit little-endian
//   tags             each a 16-bit little-endian header, the code in its
//                    top 10 bits and the length of the tag's body in its
//                    low 6; a length of 63 there means that a 32-bit
//                    little-endian length follows. Code 0 is the End tag.
//
// The tags are walked by their headers alone: no tag's body is read, but
// for the first byte of a FileAttributes tag that comes first.
//
// The verdict, for a body of S bytes and a length field L:
//   - damaged, FrameHeaderCut: S is too short for the rectangle, the rate
//     and the count (an empty body included);
//   - damaged, TagHeaderCut: a tag's header, its long length included,
//     runs past the end of the body;
//   - damaged, TagBodyCut: a tag's body runs past the end of the body;
//   - the tags end with the body, at a tag boundary, with no End tag:
//     damaged, CutShort, when S < L - 8; otherwise whole, with the anomaly
//     noEndTag (many playable movies end with a ShowFrame tag exactly
//     where their length field says);
//   - otherwise (an End tag is met) whole.
// The first of these that the walk meets decides. The anomalies, no damage
// on their own, are reported with every verdict:
//   - noEndTag, as above;
//   - lengthFieldDiffers: L - 8 is not the movie's size, which runs to
//     the end of the End tag where there is one and to the end of the body
//     where there is none (a length field below 8 always differs);
//   - bytesAfterEndTag: how many bytes follow the End tag;
//   - trailingAfterData: the bytes after a compressed body's data, which
//     only the caller that ran the codec knows; the reader leaves it 0.
//
// Both functions make one pass, allocate nothing and copy nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

inline constexpr std::uint16_t kEndTagCode = 0;
inline constexpr std::uint16_t kShowFrameTagCode = 1;
inline constexpr std::uint16_t kFileAttributesTagCode = 69;
// The bit of FileAttributes' first byte that marks an ActionScript 3 movie.
inline constexpr std::uint8_t kActionScript3Flag = 0x08;

// The frame rectangle, in twips (1/20 of a pixel).
struct FrameRectangle {
    std::int32_t xMin = 0;
    std::int32_t xMax = 0;
    std::int32_t yMin = 0;
    std::int32_t yMax = 0;

    friend bool operator==(const FrameRectangle&, const FrameRectangle&) = default;
};

// The frame rate field (8.8 fixed point) in frames a second.
constexpr double FramesPerSecond(std::uint16_t frameRate) {
    return static_cast<double>(frameRate) / 256.0;
}

// What a prefix of the body tells of the movie's header. Each field is
// empty where the prefix ends before it (or inside it); the first tag's are
// also empty for a body that holds no tag at all, which only a caller that
// knows the prefix to be the whole body can tell apart.
struct MovieFields {
    std::optional<FrameRectangle> rectangle;
    std::optional<std::uint16_t> frameRate;  // as stored: 24 fps is 0x1800
    std::optional<std::uint16_t> frameCount;
    std::optional<std::uint16_t> firstTagCode;
    // The first byte of the FileAttributes tag, when that tag comes first
    // and the byte is there (a FileAttributes tag of no bytes has none).
    std::optional<std::uint8_t> fileAttributes;

    // True or false once the first tag's code and, for FileAttributes, its
    // first byte are known; false for a movie whose first tag is another.
    [[nodiscard]] std::optional<bool> ActionScript3() const;
};

// The fields of the movie's header that `prefix`, the first bytes of its
// body, holds.
MovieFields ReadMovieFields(std::span<const std::uint8_t> prefix);

enum class MovieDamage {
    None,
    FrameHeaderCut,  // too short for the rectangle, the rate and the count
    TagHeaderCut,    // a tag's header runs past the end of the body
    TagBodyCut,      // a tag's body runs past the end of the body
    CutShort,        // the tags stop without an End tag short of the length field
};

// What the programs say of each damage, as "WORDS: PATH".
inline constexpr const char* kFrameHeaderCutWords = "Frame header cut short";
inline constexpr const char* kTagHeaderCutWords = "Tag header runs past the end of the movie";
inline constexpr const char* kTagBodyCutWords = "Tag runs past the end of the movie";
inline constexpr const char* kCutShortWords = "Movie cut short";

// The words of `damage`; empty for None.
const char* MovieDamageWords(MovieDamage damage);

// What is unusual about a movie, whole or damaged, without damaging it.
struct MovieAnomalies {
    bool noEndTag = false;
    bool lengthFieldDiffers = false;
    std::uint64_t bytesAfterEndTag = 0;
    std::uint64_t trailingAfterData = 0;  // set by the codec's caller, never by the reader

    [[nodiscard]] bool Any() const;

    friend bool operator==(const MovieAnomalies&, const MovieAnomalies&) = default;
};

struct MovieVerdict {
    MovieDamage damage = MovieDamage::None;
    // Where in the body the damaged part starts: 0 for the frame header,
    // the offset of the tag's header for a tag, the body's end for CutShort.
    std::size_t damageOffset = 0;
    MovieAnomalies anomalies;
    // The tags whose header and body are whole, the End tag included.
    std::uint64_t tagCount = 0;

    [[nodiscard]] bool Whole() const { return damage == MovieDamage::None; }
};

// The verdict on `body`, the whole uncompressed body, for the header's
// `lengthField` (the movie's size, header included).
MovieVerdict JudgeMovie(std::span<const std::uint8_t> body, std::uint32_t lengthField);
