// What both LZMA body transforms share: the layout of a ZWS body, the
// failure they throw and a liblzma stream that is ended on every path.
// Only the native programs link this (liblzma is not part of the Windows
// build).
//
// A ZWS movie has the usual 8-byte header (signature "ZWS"), then:
//
//   offset 8..11   size of the LZMA data after the properties, unsigned
//                  32-bit little-endian (written right, never needed to read)
//   offset 12..16  LZMA properties: one byte of lc/lp/pb, then the
//                  dictionary size, 32-bit little-endian
//   offset 17 on   LZMA data, with or without an end-of-payload marker
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "swf_header.h"

inline constexpr std::size_t kLzmaSizeFieldSize = 4;
inline constexpr std::size_t kLzmaPropertiesSize = 5;
// What a ZWS body holds before its LZMA data.
inline constexpr std::size_t kLzmaPrefixSize = kLzmaSizeFieldSize + kLzmaPropertiesSize;

// The smallest dictionary liblzma works with.
inline constexpr std::uint32_t kSmallestDictionary = 4096;

// A failure of liblzma inside a body transform, with liblzma's result code
// for diagnostics: the programs show their own fixed message instead.
class LzmaError : public std::runtime_error {
public:
    explicit LzmaError(lzma_ret result);

    [[nodiscard]] lzma_ret Result() const noexcept { return result_; }

private:
    lzma_ret result_;
};

// A liblzma stream, ended whatever way its scope is left; a codec for
// RunCodec (codec_loop.h).
class LzmaStream {
public:
    LzmaStream() = default;
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    LzmaStream(LzmaStream&&) = delete;
    LzmaStream& operator=(LzmaStream&&) = delete;
    ~LzmaStream() { lzma_end(&stream_); }

    lzma_stream& Stream() { return stream_; }

    [[nodiscard]] std::uint64_t AvailableIn() const { return stream_.avail_in; }
    [[nodiscard]] std::uint64_t AvailableOut() const { return stream_.avail_out; }
    [[nodiscard]] std::uint64_t TotalOut() const { return stream_.total_out; }
    void GiveInput(const std::uint8_t* data, std::uint64_t size) {
        stream_.next_in = data;
        stream_.avail_in = static_cast<std::size_t>(size);
    }
    void GiveOutput(std::uint8_t* data, std::uint64_t size) {
        stream_.next_out = data;
        stream_.avail_out = static_cast<std::size_t>(size);
    }
    // Works on what it was given, finishing once the last input is in;
    // true at the stream's end. Throws LzmaError for anything but progress.
    bool Step(bool last);

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

// Throws LzmaError for every result but LZMA_OK.
void CheckLzma(lzma_ret result);
