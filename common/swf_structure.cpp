#include "swf_structure.h"

#include "swf_header.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr unsigned kFieldSizeBits = 5;
constexpr unsigned kRectangleFields = 4;
constexpr std::size_t kRateAndCountSize = 4;
constexpr std::size_t kShortTagHeaderSize = 2;
constexpr std::size_t kLongLengthSize = 4;
constexpr std::uint16_t kLongLengthMark = 0x3F;
constexpr unsigned kTagCodeShift = 6;

// `count` bits (at most 32) from bit `first` on, the most significant bit
// of each byte first. The caller has checked that the bytes are there.
std::uint32_t ReadBits(Bytes bytes, std::size_t first, unsigned count) {
    std::uint32_t value = 0;
    for (std::size_t bit = first; bit < first + count; ++bit) {
        const unsigned shift = 7U - static_cast<unsigned>(bit % 8);
        value = (value << 1U) | ((static_cast<unsigned>(bytes[bit / 8]) >> shift) & 1U);
    }
    return value;
}

// `raw` as a two's complement number of `bits` bits (0 to 31).
std::int32_t SignExtended(std::uint32_t raw, unsigned bits) {
    if (bits == 0 || (raw >> (bits - 1)) == 0) {
        return static_cast<std::int32_t>(raw);
    }
    return static_cast<std::int32_t>(static_cast<std::int64_t>(raw) - (std::int64_t{1} << bits));
}

unsigned FieldSize(Bytes body) {
    return ReadBits(body, 0, kFieldSizeBits);
}

// The bytes the rectangle takes, padding included; its first byte must be
// there.
std::size_t RectangleSize(Bytes body) {
    return (kFieldSizeBits + kRectangleFields * FieldSize(body) + 7) / 8;
}

// The rectangle, when the body holds all of it.
std::optional<FrameRectangle> ReadRectangle(Bytes body) {
    if (body.empty() || body.size() < RectangleSize(body)) {
        return std::nullopt;
    }
    const unsigned bits = FieldSize(body);
    const auto field = [&](unsigned index) {
        return SignExtended(ReadBits(body, kFieldSizeBits + index * bits, bits), bits);
    };
    return FrameRectangle{field(0), field(1), field(2), field(3)};
}

// The size of the rectangle, the rate and the count; nothing when the body
// is shorter.
std::optional<std::size_t> FrameHeaderSize(Bytes body) {
    if (body.empty()) {
        return std::nullopt;
    }
    const std::size_t size = RectangleSize(body) + kRateAndCountSize;
    return body.size() < size ? std::nullopt : std::optional<std::size_t>(size);
}

struct TagHeader {
    std::uint16_t code = 0;
    std::size_t headerSize = 0;
    std::uint32_t bodySize = 0;
};

// The header of the tag at the start of `rest`, when all of it is there.
std::optional<TagHeader> ReadTagHeader(Bytes rest) {
    if (rest.size() < kShortTagHeaderSize) {
        return std::nullopt;
    }
    const std::uint16_t codeAndLength = ReadLittleEndian16(rest.data());
    TagHeader header{static_cast<std::uint16_t>(codeAndLength >> kTagCodeShift),
                     kShortTagHeaderSize,
                     static_cast<std::uint32_t>(codeAndLength & kLongLengthMark)};
    if (header.bodySize == kLongLengthMark) {
        if (rest.size() < kShortTagHeaderSize + kLongLengthSize) {
            return std::nullopt;
        }
        header.headerSize += kLongLengthSize;
        header.bodySize = ReadLittleEndian32(rest.data() + kShortTagHeaderSize);
    }
    return header;
}

// Whether the length field announces a body longer than `size` bytes.
bool AnnouncesMoreThan(std::uint32_t lengthField, std::size_t size) {
    return std::uint64_t{lengthField} > std::uint64_t{size} + SwfHeader::kSize;
}

bool Differs(std::uint32_t lengthField, std::size_t movieSize) {
    return std::uint64_t{lengthField} != std::uint64_t{movieSize} + SwfHeader::kSize;
}

// The verdict once the walk has stopped at `offset` without an End tag:
// `damage` where it found one, and the length field's check against the
// whole body.
MovieVerdict Stopped(Bytes body, std::uint32_t lengthField, MovieDamage damage, std::size_t offset,
                     std::uint64_t tagCount) {
    MovieVerdict verdict;
    verdict.damage = damage;
    verdict.damageOffset = offset;
    verdict.tagCount = tagCount;
    verdict.anomalies.lengthFieldDiffers = Differs(lengthField, body.size());
    return verdict;
}

// The verdict for tags that end with the body without an End tag.
MovieVerdict EndedWithoutEndTag(Bytes body, std::uint32_t lengthField, std::uint64_t tagCount) {
    if (AnnouncesMoreThan(lengthField, body.size())) {
        return Stopped(body, lengthField, MovieDamage::CutShort, body.size(), tagCount);
    }
    MovieVerdict verdict = Stopped(body, lengthField, MovieDamage::None, 0, tagCount);
    verdict.anomalies.noEndTag = true;
    return verdict;
}

}  // namespace

std::optional<bool> MovieFields::ActionScript3() const {
    if (!firstTagCode) {
        return std::nullopt;
    }
    if (*firstTagCode != kFileAttributesTagCode) {
        return false;
    }
    if (!fileAttributes) {
        return std::nullopt;
    }
    return (*fileAttributes & kActionScript3Flag) != 0;
}

MovieFields ReadMovieFields(std::span<const std::uint8_t> prefix) {
    MovieFields fields;
    fields.rectangle = ReadRectangle(prefix);
    if (!fields.rectangle) {
        return fields;
    }
    std::size_t offset = RectangleSize(prefix);
    if (prefix.size() >= offset + 2) {
        fields.frameRate = ReadLittleEndian16(prefix.data() + offset);
    }
    if (prefix.size() >= offset + kRateAndCountSize) {
        fields.frameCount = ReadLittleEndian16(prefix.data() + offset + 2);
    } else {
        return fields;
    }
    offset += kRateAndCountSize;
    const std::optional<TagHeader> first = ReadTagHeader(prefix.subspan(offset));
    if (!first) {
        return fields;
    }
    fields.firstTagCode = first->code;
    const std::size_t firstByte = offset + first->headerSize;
    if (first->code == kFileAttributesTagCode && first->bodySize > 0 && prefix.size() > firstByte) {
        fields.fileAttributes = prefix[firstByte];
    }
    return fields;
}

const char* MovieDamageWords(MovieDamage damage) {
    switch (damage) {
        case MovieDamage::None:
            return "";
        case MovieDamage::FrameHeaderCut:
            return kFrameHeaderCutWords;
        case MovieDamage::TagHeaderCut:
            return kTagHeaderCutWords;
        case MovieDamage::TagBodyCut:
            return kTagBodyCutWords;
        case MovieDamage::CutShort:
            return kCutShortWords;
    }
    return "";
}

bool MovieAnomalies::Any() const {
    return noEndTag || lengthFieldDiffers || bytesAfterEndTag > 0 || trailingAfterData > 0;
}

MovieVerdict JudgeMovie(std::span<const std::uint8_t> body, std::uint32_t lengthField) {
    const std::optional<std::size_t> frameHeaderSize = FrameHeaderSize(body);
    if (!frameHeaderSize) {
        return Stopped(body, lengthField, MovieDamage::FrameHeaderCut, 0, 0);
    }
    std::uint64_t tagCount = 0;
    for (std::size_t offset = *frameHeaderSize; offset < body.size();) {
        const std::optional<TagHeader> tag = ReadTagHeader(body.subspan(offset));
        if (!tag) {
            return Stopped(body, lengthField, MovieDamage::TagHeaderCut, offset, tagCount);
        }
        if (tag->bodySize > body.size() - offset - tag->headerSize) {
            return Stopped(body, lengthField, MovieDamage::TagBodyCut, offset, tagCount);
        }
        ++tagCount;
        offset += tag->headerSize + tag->bodySize;
        if (tag->code == kEndTagCode) {
            MovieVerdict verdict;
            verdict.tagCount = tagCount;
            verdict.anomalies.lengthFieldDiffers = Differs(lengthField, offset);
            verdict.anomalies.bytesAfterEndTag = body.size() - offset;
            return verdict;
        }
    }
    return EndedWithoutEndTag(body, lengthField, tagCount);
}
