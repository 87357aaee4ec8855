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

namespace {

// What one pass over the LZMA data decoded, and how many bytes of the data
// it took.
struct Decoded {
    MemoryBlock body;
    std::uint64_t dataUsed = 0;
};

// Starts `decoder` as an LZMA1EXT decoder with `options`, its input all the
// data, its output the start of `output`.
void StartDecoder(LzmaStream& decoder, lzma_options_lzma& options, const std::uint8_t* data,
                  std::uint64_t dataLength, MemoryBlock& output) {
    const std::array<lzma_filter, 2> filters{
        {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}}};
    lzma_stream& stream = decoder.Stream();
    CheckLzma(lzma_raw_decoder(&stream, filters.data()));
    stream.next_in = data;
    stream.avail_in = dataLength;
    stream.next_out = output.Data();
}

// The first pass: the size is the length field's, the output one block of
// exactly that size. The data go in whole (liblzma 5.4 refuses an end
// marker whose bytes arrive in two pieces after the output is complete);
// the output is given `step` bytes at a time, each step reported. Each call
// either makes progress or, the second time it cannot, returns
// LZMA_BUF_ERROR: data that end before their end.
Decoded DecodeToKnownSize(const std::uint8_t* data, std::uint64_t dataLength,
                          lzma_options_lzma options, std::uint32_t outputSize, MemorySource& memory,
                          std::uint64_t step, ProgressSink* progress) {
    options.dict_size = std::min(options.dict_size, std::max(kSmallestDictionary, outputSize));
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, outputSize);

    MemoryBlock output = memory.Allocate(outputSize);
    LzmaStream decoder;
    StartDecoder(decoder, options, data, dataLength, output);
    lzma_stream& stream = decoder.Stream();
    stream.avail_out = 0;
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
    return {std::move(output), stream.total_in};
}

// The second pass, for data whose length field does not fit them: the size
// unknown, so that only an end marker ends the data, and the output growing
// as a body without a hint does. The dictionary is the one the properties
// claim, capped at the largest body: a smaller cap refuses valid data, and
// liblzma only touches the part of it that the data reach.
Decoded DecodeToEndMarker(const std::uint8_t* data, std::uint64_t dataLength,
                          lzma_options_lzma options, MemorySource& memory, ProgressSink* progress) {
    options.dict_size =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(options.dict_size, kMaxSwfBodySize));
    options.ext_flags = 0;
    lzma_set_ext_size(options, LZMA_VLI_UNKNOWN);

    const std::uint64_t growthStep = std::max<std::uint64_t>((dataLength + 255) / 256 * 256, 256);
    MemoryBlock output = memory.Allocate(std::min(growthStep, kMaxSwfBodySize));
    LzmaStream decoder;
    StartDecoder(decoder, options, data, dataLength, output);
    lzma_stream& stream = decoder.Stream();
    stream.avail_out = output.Size();
    for (;;) {
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        ReportProgress(progress, stream.total_in, dataLength);
        if (result == LZMA_STREAM_END) {
            break;
        }
        if (result != LZMA_OK) {
            throw LzmaError(result);
        }
        if (stream.avail_out == 0) {
            if (output.Size() >= kMaxSwfBodySize) {
                throw LzmaError(LZMA_DATA_ERROR);  // a body of 2 GiB or more
            }
            const std::uint64_t written = stream.total_out;
            output.Resize(std::min(output.Size() + growthStep, kMaxSwfBodySize));
            stream.next_out = output.Data() + written;
            stream.avail_out = output.Size() - written;
        }
    }
    output.Resize(stream.total_out);
    return {std::move(output), stream.total_in};
}

}  // namespace

MemoryBlock DecompressLzmaBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                      std::int32_t sizeHint, MemorySource& memory,
                                      std::uint64_t step, ProgressSink* progress,
                                      std::uint64_t* inputUsed) {
    if (static_cast<std::size_t>(bodyLength) < kLzmaPrefixSize) {
        throw LzmaError(LZMA_DATA_ERROR);
    }
    const LzmaOptions options = DecodeProperties(body + kLzmaSizeFieldSize);
    const std::uint8_t* data = body + kLzmaPrefixSize;
    const std::uint64_t dataLength = static_cast<std::size_t>(bodyLength) - kLzmaPrefixSize;
    const bool sizeFits = sizeHint >= 0 && static_cast<std::uint64_t>(sizeHint) <= kMaxSwfBodySize;
    Decoded decoded;
    try {
        if (!sizeFits) {
            throw LzmaError(LZMA_DATA_ERROR);
        }
        decoded = DecodeToKnownSize(data, dataLength, *options,
                                    static_cast<std::uint32_t>(sizeHint), memory, step, progress);
    } catch (const LzmaError&) {
        decoded = DecodeToEndMarker(data, dataLength, *options, memory, progress);
    }
    if (inputUsed != nullptr) {
        *inputUsed = kLzmaPrefixSize + decoded.dataUsed;
    }
    return std::move(decoded.body);
}

MemoryBlock DecompressLzmaBody(const std::uint8_t* body, std::int32_t bodyLength,
                               std::int32_t sizeHint, MemorySource& memory) {
    return DecompressLzmaBodyInSteps(body, bodyLength, sizeHint, memory, kProgressStep);
}

MemoryBlock DecompressLzmaBodyTransform(const std::uint8_t* body, std::int32_t bodyLength,
                                        std::int32_t sizeHint, const TransformSettings& settings) {
    return DecompressLzmaBodyInSteps(body, bodyLength, sizeHint, settings.memory, kProgressStep,
                                     settings.progress, settings.inputUsed);
}

}  // namespace unbrelko
