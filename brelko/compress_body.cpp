#include <zlib.h>

#include <algorithm>

#include "brelko.h"
#include "zlib_stream.h"

namespace brelko {
namespace {

constexpr std::uint64_t kGrowthStep = 256;
constexpr std::uint64_t kMaxOutputSize = kMaxSwfSize;

using DeflateStream = ZLibStream<ZLibWork::Deflate, EZCompressionError>;

// Room for the whole stream: deflate's own bound for this input at these
// settings, so that one call writes it all. Memory the stream leaves
// unused is never touched.
std::uint64_t InitialCapacity(z_stream& stream, std::uint64_t bodyLength) {
    return std::min<std::uint64_t>(deflateBound(&stream, static_cast<uLong>(bodyLength)),
                                   kMaxOutputSize);
}

}  // namespace

MemoryBlock CompressBody(const std::uint8_t* body, std::int32_t bodyLength,
                         std::int32_t /*sizeHint*/, MemorySource& memory) {
    const auto inputLength = static_cast<std::uint64_t>(bodyLength);
    DeflateStream deflater(Z_DEFAULT_COMPRESSION);
    z_stream& stream = deflater.Stream();
    std::uint64_t capacity = InitialCapacity(stream, inputLength);
    MemoryBlock output = memory.Allocate(capacity);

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
        // A fallback only, since the first capacity is deflate's bound.
        if (capacity >= kMaxOutputSize) {
            throw EZCompressionError(Z_BUF_ERROR);
        }
        capacity += std::min(kGrowthStep, kMaxOutputSize - capacity);
        output.Resize(capacity);
        stream.next_out = output.Data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(capacity - stream.total_out);
    }

    const std::uint64_t produced = stream.total_out;
    deflater.End();
    output.Resize(produced);
    return output;
}

}  // namespace brelko
