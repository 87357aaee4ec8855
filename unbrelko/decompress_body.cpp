#include <zlib.h>

#include <algorithm>

#include "codec_loop.h"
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
                                  std::int32_t sizeHint, MemorySource& memory, std::uint64_t step,
                                  ProgressSink* progress, std::uint64_t* inputUsed) {
    const auto inputLength = static_cast<std::uint64_t>(bodyLength);
    const std::uint64_t growthStep = GrowthStep(inputLength);
    // A negative hint comes from a length field below 8 or above 2^31 + 7:
    // no usable size, so it is treated like no hint at all.
    const std::uint64_t capacity =
        std::min(sizeHint > 0 ? static_cast<std::uint64_t>(sizeHint) : growthStep, kMaxOutputSize);
    MemoryBlock output = memory.Allocate(capacity);
    InflateStream inflater;
    const CodecTotals totals =
        RunCodec(inflater, body, inputLength, step, output, 0, progress, [&](std::uint64_t size) {
            if (growthStep == 0 || size >= kMaxOutputSize) {
                throw EZDecompressionError(Z_BUF_ERROR);
            }
            return size + std::min(growthStep, kMaxOutputSize - size);
        });
    inflater.End();
    output.Resize(totals.produced);
    if (inputUsed != nullptr) {
        *inputUsed = totals.consumed;
    }
    return output;
}

MemoryBlock DecompressBody(const std::uint8_t* body, std::int32_t bodyLength, std::int32_t sizeHint,
                           MemorySource& memory) {
    return DecompressBodyInSteps(body, bodyLength, sizeHint, memory, kProgressStep);
}

MemoryBlock DecompressBodyTransform(const std::uint8_t* body, std::int32_t bodyLength,
                                    std::int32_t sizeHint, const TransformSettings& settings) {
    return DecompressBodyInSteps(body, bodyLength, sizeHint, settings.memory, kProgressStep,
                                 settings.progress, settings.inputUsed);
}

}  // namespace unbrelko
