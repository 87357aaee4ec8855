#include <algorithm>
#include <array>

#include "brelko.h"
#include "brelko_native.h"
#include "codec_loop.h"
#include "lzma_codec.h"
#include "progress.h"

namespace brelko {
namespace {

constexpr std::uint64_t kLargestBody = kMaxSwfBodySize;

// The body plus 1/64 and 64 KiB: more than LZMA adds to data it cannot
// shrink. Memory the encoder leaves unused is never touched.
std::uint64_t InitialCapacity(std::uint64_t bodyLength) {
    constexpr std::uint64_t kSlack = std::uint64_t{64} << 10U;
    return std::min<std::uint64_t>(kLzmaPrefixSize + bodyLength + bodyLength / 64 + kSlack,
                                   kLargestBody);
}

lzma_options_lzma EncoderOptions(std::uint64_t bodyLength, std::uint32_t preset) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, preset) != 0) {
        throw LzmaError(LZMA_OPTIONS_ERROR);
    }
    // A dictionary beyond the body would only cost memory, here and in
    // every decoder that trusts the header.
    options.dict_size = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(bodyLength, kSmallestDictionary, options.dict_size));
    return options;
}

// LZMA1 always ends its data with the end marker: readers that decode to
// the marker and those that stop at the header's size both read it.
std::array<lzma_filter, 2> EncoderFilters(lzma_options_lzma& options) {
    return {{
        {LZMA_FILTER_LZMA1, &options},
        {LZMA_VLI_UNKNOWN, nullptr},
    }};
}

}  // namespace

std::uint64_t LzmaEncoderMemoryUse(std::uint64_t bodyLength) {
    lzma_options_lzma options = EncoderOptions(bodyLength, kDefaultLzmaPreset);
    return lzma_raw_encoder_memusage(EncoderFilters(options).data());
}

MemoryBlock CompressLzmaBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                    MemorySource& memory, std::uint64_t step, std::uint32_t preset,
                                    ProgressSink* progress) {
    const auto inputLength = static_cast<std::uint64_t>(bodyLength);
    lzma_options_lzma options = EncoderOptions(inputLength, preset);
    const std::array<lzma_filter, 2> filters = EncoderFilters(options);
    MemoryBlock output = memory.Allocate(InitialCapacity(inputLength));
    CheckLzma(lzma_properties_encode(filters.data(), output.Data() + kLzmaSizeFieldSize));

    LzmaStream encoder;
    CheckLzma(lzma_raw_encoder(&encoder.Stream(), filters.data()));
    // The encoder keeps what it has not yet encoded: its output does not
    // depend on how the input is divided. Growth is a fallback only, since
    // the first capacity covers what LZMA adds.
    const std::uint64_t dataSize =
        RunCodec(encoder, body, inputLength, step, output, kLzmaPrefixSize, progress,
                 [](std::uint64_t size) {
                     if (size >= kLargestBody) {
                         throw LzmaError(LZMA_BUF_ERROR);
                     }
                     return std::min(size + size / 8 + 1, kLargestBody);
                 })
            .produced;
    WriteLittleEndian32(static_cast<std::uint32_t>(dataSize), output.Data());
    output.Resize(kLzmaPrefixSize + dataSize);
    return output;
}

MemoryBlock CompressLzmaBody(const std::uint8_t* body, std::int32_t bodyLength,
                             std::int32_t /*sizeHint*/, MemorySource& memory) {
    return CompressLzmaBodyInSteps(body, bodyLength, memory, kProgressStep);
}

MemoryBlock CompressLzmaBodyTransform(const std::uint8_t* body, std::int32_t bodyLength,
                                      std::int32_t /*sizeHint*/,
                                      const TransformSettings& settings) {
    return CompressLzmaBodyInSteps(body, bodyLength, settings.memory, kProgressStep,
                                   static_cast<std::uint32_t>(settings.level), settings.progress);
}

}  // namespace brelko
