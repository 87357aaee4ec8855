// The 8-byte header that starts every SWF file, and the rules both
// converters apply to it.
//
//   offset 0..2  signature: "FWS" (uncompressed body), "CWS" (zlib body) or
//                "ZWS" (LZMA body, from version 13 on; native programs only)
//   offset 3     format version, unsigned
//   offset 4..7  length of the movie in its uncompressed form, header
//                included; unsigned 32-bit little-endian
//
// The length field is never checked or corrected: both directions carry
// it over unchanged so that a round trip restores the file byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using SwfSignature = std::array<std::uint8_t, 3>;

inline constexpr SwfSignature kUncompressedSignature{0x46, 0x57, 0x53};  // "FWS"
inline constexpr SwfSignature kCompressedSignature{0x43, 0x57, 0x53};    // "CWS"
inline constexpr SwfSignature kLzmaSignature{0x5A, 0x57, 0x53};          // "ZWS"

// The largest file, and the largest converted body, in bytes: all sizes of
// the format and of the bodies are signed 32-bit counts, so a file of 2^31
// bytes or more is refused, and so is a body that would convert to that.
inline constexpr std::uint64_t kMaxSwfSize = 0x7FFFFFFF;

// The little-endian counts of the format, at `bytes`.
inline std::uint16_t ReadLittleEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(static_cast<unsigned>(bytes[0]) |
                                      (static_cast<unsigned>(bytes[1]) << 8U));
}
inline std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8U) |
           (static_cast<std::uint32_t>(bytes[2]) << 16U) |
           (static_cast<std::uint32_t>(bytes[3]) << 24U);
}
inline void WriteLittleEndian32(std::uint32_t value, std::uint8_t* bytes) {
    for (unsigned index = 0; index < 4; ++index) {
        bytes[index] = static_cast<std::uint8_t>(value >> (8U * index));
    }
}

// Compressed SWF exists from version 6 on; both directions refuse older files.
inline constexpr std::uint8_t kLowestConvertibleVersion = 6;

struct SwfHeader {
    static constexpr std::size_t kSize = 8;

    std::array<std::uint8_t, kSize> bytes{};

    // Copies the header from the first kSize bytes at `first`.
    static SwfHeader FromBytes(const std::uint8_t* first);

    // Exact, case-sensitive comparison of bytes 0 to 2.
    [[nodiscard]] bool HasSignature(const SwfSignature& expected) const;

    // True for versions 6 to 255.
    [[nodiscard]] bool HasConvertibleVersion() const;

    [[nodiscard]] std::uint8_t Version() const { return bytes[3]; }

    // The length field: the size of the whole movie uncompressed, header
    // included.
    [[nodiscard]] std::uint32_t LengthField() const { return ReadLittleEndian32(&bytes[4]); }

    // The length field less the 8 header bytes, computed modulo 2^32 and
    // read as signed: the expected size of the uncompressed body. Fields of
    // 0 to 7 and of 2^31 + 8 and above give negative values.
    [[nodiscard]] std::int32_t SizeHint() const;

    // The same header with byte 0 replaced by `formMark` ('C', 'F' or 'Z').
    [[nodiscard]] SwfHeader WithFormMark(std::uint8_t formMark) const;
};

// The largest body a movie can have: the largest file less its header.
inline constexpr std::uint64_t kMaxSwfBodySize = kMaxSwfSize - SwfHeader::kSize;
