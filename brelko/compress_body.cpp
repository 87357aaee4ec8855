#include <zlib.h>

#include <algorithm>

#include "brelko.h"
#include "zlib_stream.h"

namespace brelko {
namespace {

constexpr std::uint64_t kGrowthStep = 256;

constexpr std::uint64_t kMaxOutputSize = kMaxSwfSize;

// Room for the whole stream in one deflate call: above deflate's worst-case
// expansion of incompressible data, rounded up to a multiple of 256.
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
    stream.next_out = output.Data();
    stream.avail_out = static_cast<uInt>(capacity);

    for (;;) {
        const int result = deflate(&stream, Z_FINISH);
        if (result < 0) {
            throw EZCompressionError(result);
        }
        if (result == Z_STREAM_END) {
            break;
        }
        // The room ran out before the stream was finished: a fallback only,
        // since the first capacity is above deflate's worst case.
        if (capacity >= kMaxOutputSize) {
            throw EZCompressionError(Z_BUF_ERROR);
        }
        const std::uint64_t room = std::min(kGrowthStep, kMaxOutputSize - capacity);
        capacity += room;
        output.Resize(capacity);
        stream.next_out = output.Data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(room);
    }

    const std::uint64_t produced = stream.total_out;
    deflater.End();
    output.Resize(produced);
    return output;
}

}  // namespace brelko
