#include <algorithm>
#include <cstdlib>
#include <memory>

#include "lzma_codec.h"
#include "progress.h"
#include "unbrelko.h"
#include "unbrelko_native.h"

namespace unbrelko {
namespace {

struct FreeOptions {
    void operator()(lzma_options_lzma* options) const {
        // liblzma allocated them with malloc.
        std::free(options);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    }
};
using LzmaOptions = std::unique_ptr<lzma_options_lzma, FreeOptions>;

// The options that the five property bytes give; throws for lc + lp > 4
// and any other property byte that liblzma refuses.
LzmaOptions DecodeProperties(const std::uint8_t* properties) {
    lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
    CheckLzma(lzma_properties_decode(&filter, nullptr, properties, kLzmaPropertiesSize));
    return LzmaOptions(static_cast<lzma_options_lzma*>(filter.options));
}

}  // namespace

MemoryBlock DecompressLzmaBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                      std::int32_t sizeHint, MemorySource& memory,
                                      std::uint64_t step, ProgressSink* progress) {
    constexpr auto kLargestBody = static_cast<std::int64_t>(kMaxSwfBodySize);
    if (sizeHint < 0 || sizeHint > kLargestBody ||
        static_cast<std::size_t>(bodyLength) < kLzmaPrefixSize) {
        throw LzmaError(LZMA_DATA_ERROR);
    }
    const auto outputSize = static_cast<std::uint32_t>(sizeHint);
    const LzmaOptions options = DecodeProperties(body + kLzmaSizeFieldSize);
    options->dict_size = std::min(options->dict_size, std::max(kSmallestDictionary, outputSize));
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, outputSize);
    const std::array<lzma_filter, 2> filters{{
        {LZMA_FILTER_LZMA1EXT, options.get()},
        {LZMA_VLI_UNKNOWN, nullptr},
    }};

    MemoryBlock output = memory.Allocate(outputSize);
    LzmaStream decoder;
    lzma_stream& stream = decoder.Stream();
    CheckLzma(lzma_raw_decoder(&stream, filters.data()));
    const std::uint64_t dataLength = static_cast<std::size_t>(bodyLength) - kLzmaPrefixSize;
    stream.next_in = body + kLzmaPrefixSize;
    stream.avail_in = dataLength;
    stream.next_out = output.Data();
    stream.avail_out = 0;
    // The data go in whole (liblzma 5.4 refuses an end marker whose bytes
    // arrive in two pieces after the output is complete); the output is
    // given `step` bytes at a time, each step reported. Each call either
    // makes progress or, the second time it cannot, returns LZMA_BUF_ERROR:
    // data that end before their end.
    std::uint64_t given = 0;
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK) {
        if (stream.avail_out == 0 && given < outputSize) {
            const std::uint64_t piece = std::min(step, outputSize - given);
            stream.avail_out = static_cast<std::size_t>(piece);
            given += piece;
        }
        result = lzma_code(&stream, LZMA_RUN);
        ReportProgress(progress, stream.total_in, dataLength);
    }
    if (result != LZMA_STREAM_END) {
        throw LzmaError(result);
    }
    if (stream.total_out != outputSize) {
        throw LzmaError(LZMA_DATA_ERROR);
    }
    return output;
}

MemoryBlock DecompressLzmaBody(const std::uint8_t* body, std::int32_t bodyLength,
                               std::int32_t sizeHint, MemorySource& memory) {
    return DecompressLzmaBodyInSteps(body, bodyLength, sizeHint, memory, kProgressStep);
}

MemoryBlock DecompressLzmaBodyTransform(const std::uint8_t* body, std::int32_t bodyLength,
                                        std::int32_t sizeHint, const TransformSettings& settings) {
    return DecompressLzmaBodyInSteps(body, bodyLength, sizeHint, settings.memory, kProgressStep,
                                     settings.progress);
}

}  // namespace unbrelko
