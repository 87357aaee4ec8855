#include <zlib.h>

#include <algorithm>

#include "progress.h"
#include "unbrelko.h"
#include "zlib_stream.h"

namespace unbrelko {
namespace {

constexpr std::uint64_t kMaxOutputSize = kMaxSwfSize;

// How much the output grows when the hint was too small or missing: the
// body length rounded up to a multiple of 256 (0 stays 0).
std::uint64_t GrowthStep(std::uint64_t bodyLength) {
    return (bodyLength + 255) / 256 * 256;
}

using InflateStream = ZLibStream<ZLibWork::Inflate, EZDecompressionError>;

}  // namespace

MemoryBlock DecompressBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                  std::int32_t sizeHint, MemorySource& memory, std::uint64_t step) {
    const auto inputLength = static_cast<std::uint64_t>(bodyLength);
    const std::uint64_t growthStep = GrowthStep(inputLength);
    // A negative hint comes from a length field below 8 or above 2^31 + 7:
    // no usable size, so it is treated like no hint at all.
    std::uint64_t capacity =
        std::min(sizeHint > 0 ? static_cast<std::uint64_t>(sizeHint) : growthStep, kMaxOutputSize);
    MemoryBlock output = memory.Allocate(capacity);

    InflateStream inflater;
    z_stream& stream = inflater.Stream();
    // With no room at all zlib still needs a valid output pointer to report
    // that it can make no progress.
    std::uint8_t noRoom = 0;
    std::uint64_t fed = 0;
    stream.next_in = body;
    stream.avail_in = 0;
    stream.next_out = capacity > 0 ? output.Data() : &noRoom;
    stream.avail_out = static_cast<uInt>(capacity);

    for (;;) {
        if (stream.avail_in == 0 && fed < inputLength) {
            const std::uint64_t piece = std::min(step, inputLength - fed);
            stream.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result < 0) {
            throw EZDecompressionError(result);
        }
        if (result == Z_STREAM_END) {
            break;
        }
        if (result == Z_NEED_DICT) {
            throw EZDecompressionError(result);
        }
        ReportProgress(fed - stream.avail_in, inputLength);
        // The piece is used up: the next one comes before any growth, so a
        // block of the right size never grows, even when the stream's end
        // is in the next piece.
        if (stream.avail_in == 0 && fed < inputLength) {
            continue;
        }
        // Z_OK: the output is full, or the input ran out before the end of
        // the stream (the next call then reports Z_BUF_ERROR).
        if (growthStep == 0 || capacity >= kMaxOutputSize) {
            throw EZDecompressionError(Z_BUF_ERROR);
        }
        const std::uint64_t room = std::min(growthStep, kMaxOutputSize - capacity);
        capacity += room;
        output.Resize(capacity);
        stream.next_out = output.Data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(capacity - stream.total_out);
    }

    const std::uint64_t produced = stream.total_out;
    inflater.End();
    output.Resize(produced);
    return output;
}

MemoryBlock DecompressBody(const std::uint8_t* body, std::int32_t bodyLength, std::int32_t sizeHint,
                           MemorySource& memory) {
    return DecompressBodyInSteps(body, bodyLength, sizeHint, memory, kProgressStep);
}

}  // namespace unbrelko
