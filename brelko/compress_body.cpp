#include <zlib.h>

#include <algorithm>

#include "brelko.h"
#include "codec_loop.h"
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
                                MemorySource& memory, std::uint64_t step, int level,
                                ProgressSink* progress) {
    const auto inputLength = static_cast<std::uint64_t>(bodyLength);
    DeflateStream deflater(level);
    MemoryBlock output = memory.Allocate(InitialCapacity(deflater.Stream(), inputLength));
    // Without a flush, deflate's output does not depend on how its input is
    // divided: the stream is zlib's one-shot stream. Growth is a fallback
    // only, since the first capacity is deflate's bound.
    const std::uint64_t produced =
        RunCodec(deflater, body, inputLength, step, output, 0, progress,
                 [](std::uint64_t capacity) {
                     if (capacity >= kMaxOutputSize) {
                         throw EZCompressionError(Z_BUF_ERROR);
                     }
                     return capacity + std::min(kGrowthStep, kMaxOutputSize - capacity);
                 })
            .produced;
    deflater.End();
    output.Resize(produced);
    return output;
}

MemoryBlock CompressBody(const std::uint8_t* body, std::int32_t bodyLength,
                         std::int32_t /*sizeHint*/, MemorySource& memory) {
    return CompressBodyInSteps(body, bodyLength, memory, kProgressStep);
}

MemoryBlock CompressBodyTransform(const std::uint8_t* body, std::int32_t bodyLength,
                                  std::int32_t /*sizeHint*/, const TransformSettings& settings) {
    return CompressBodyInSteps(body, bodyLength, settings.memory, kProgressStep, settings.level,
                               settings.progress);
}

}  // namespace brelko
