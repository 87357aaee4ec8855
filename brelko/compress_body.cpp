#include <zlib.h>

#include <algorithm>

#include "brelko.h"
#include "progress.h"
#include "zlib_stream.h"

namespace brelko {
namespace {

constexpr std::uint64_t kGrowthStep = 256;
constexpr std::uint64_t kMaxOutputSize = kMaxSwfSize;

using DeflateStream = ZLibStream<ZLibWork::Deflate, EZCompressionError>;

// Room for the whole stream: deflate's own bound for this input at these
// settings, so that the output never grows. Memory the stream leaves
// unused is never touched.
std::uint64_t InitialCapacity(z_stream& stream, std::uint64_t bodyLength) {
    return std::min<std::uint64_t>(deflateBound(&stream, static_cast<uLong>(bodyLength)),
                                   kMaxOutputSize);
}

}  // namespace

MemoryBlock CompressBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                MemorySource& memory, std::uint64_t step, int level) {
    const auto inputLength = static_cast<std::uint64_t>(bodyLength);
    DeflateStream deflater(level);
    z_stream& stream = deflater.Stream();
    std::uint64_t capacity = InitialCapacity(stream, inputLength);
    MemoryBlock output = memory.Allocate(capacity);

    std::uint64_t fed = 0;
    stream.next_in = body;
    stream.avail_in = 0;
    stream.next_out = output.Data();
    stream.avail_out = static_cast<uInt>(capacity);
    for (;;) {
        // Without a flush, deflate's output does not depend on how its
        // input is divided: the stream is zlib's one-shot stream.
        if (stream.avail_in == 0 && fed < inputLength) {
            const std::uint64_t piece = std::min(step, inputLength - fed);
            stream.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        const bool last = fed == inputLength;
        const int result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            break;
        }
        if (result < 0 && !(result == Z_BUF_ERROR && stream.avail_out == 0)) {
            throw EZCompressionError(result);
        }
        ReportProgress(fed - stream.avail_in, inputLength);
        if (stream.avail_out > 0) {
            continue;  // the piece is taken: the next one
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

MemoryBlock CompressBody(const std::uint8_t* body, std::int32_t bodyLength,
                         std::int32_t /*sizeHint*/, MemorySource& memory) {
    return CompressBodyInSteps(body, bodyLength, memory, kProgressStep);
}

}  // namespace brelko
