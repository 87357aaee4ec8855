#include <zlib.h>

#include <algorithm>

#include "brelko.h"
#include "zlib_stream.h"

namespace brelko {
namespace {

constexpr std::uint64_t kGrowthStep = 256;

// How far ahead of deflate the output is made ready for writing. The room
// for the worst case is mostly left unused, so it is handed to deflate a
// stretch at a time; what a stretch leaves unused stays below this.
constexpr std::uint64_t kWriteAhead = std::uint64_t{512} << 10U;

constexpr std::uint64_t kMaxOutputSize = kMaxSwfSize;

// Room for the whole stream: above deflate's worst-case expansion of
// incompressible data, rounded up to a multiple of 256.
std::uint64_t InitialCapacity(std::uint64_t bodyLength) {
    const std::uint64_t bound = bodyLength + bodyLength / 10 + 12;
    const std::uint64_t rounded = (bound + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
    return std::min(rounded, kMaxOutputSize);
}

using DeflateStream = ZLibStream<ZLibWork::Deflate, EZCompressionError>;

}  // namespace

MemoryBlock CompressBody(const std::uint8_t* body, std::int32_t bodyLength,
                         std::int32_t /*sizeHint*/) {
    const auto inputLength = static_cast<std::uint64_t>(bodyLength);
    std::uint64_t capacity = InitialCapacity(inputLength);
    // Room above the worst case: how much of it the stream takes is not known.
    MemoryBlock output = MemoryBlock::Allocate(capacity, BlockUse::Partial);

    DeflateStream deflater(Z_DEFAULT_COMPRESSION);
    z_stream& stream = deflater.Stream();
    stream.next_in = body;
    stream.avail_in = static_cast<uInt>(inputLength);

    // Deflate's output does not depend on how its room is handed over, so
    // the stream is the same as from one call with all of it.
    std::uint64_t offered = 0;  // the end of the room handed to deflate so far
    for (;;) {
        if (stream.total_out == offered) {
            if (offered == capacity) {
                // A fallback only, since the first capacity is above
                // deflate's worst case.
                if (capacity >= kMaxOutputSize) {
                    throw EZCompressionError(Z_BUF_ERROR);
                }
                capacity += std::min(kGrowthStep, kMaxOutputSize - capacity);
                output.Resize(capacity);
            }
            const std::uint64_t stretch = std::min(kWriteAhead, capacity - offered);
            output.PrepareForWriting(offered, stretch);
            offered += stretch;
        }
        stream.next_out = output.Data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(offered - stream.total_out);
        const int result = deflate(&stream, Z_FINISH);
        if (result < 0) {
            throw EZCompressionError(result);
        }
        if (result == Z_STREAM_END) {
            break;
        }
    }

    const std::uint64_t produced = stream.total_out;
    deflater.End();
    output.Resize(produced);
    return output;
}

}  // namespace brelko
