#include <algorithm>
#include <array>

#include "brelko.h"
#include "brelko_native.h"
#include "lzma_codec.h"
#include "progress.h"

namespace brelko {
namespace {

constexpr std::uint32_t kSmallestDictionary = 4096;  // liblzma's lowest

// The body plus 1/64 and 64 KiB: more than LZMA adds to data it cannot
// shrink. Memory the encoder leaves unused is never touched.
std::uint64_t InitialCapacity(std::uint64_t bodyLength) {
    constexpr std::uint64_t kSlack = std::uint64_t{64} << 10U;
    return std::min<std::uint64_t>(kLzmaPrefixSize + bodyLength + bodyLength / 64 + kSlack,
                                   kMaxSwfSize - SwfHeader::kSize);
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
                                    MemorySource& memory, std::uint64_t step,
                                    std::uint32_t preset) {
    const auto inputLength = static_cast<std::uint64_t>(bodyLength);
    lzma_options_lzma options = EncoderOptions(inputLength, preset);
    const std::array<lzma_filter, 2> filters = EncoderFilters(options);
    std::uint64_t capacity = InitialCapacity(inputLength);
    MemoryBlock output = memory.Allocate(capacity);
    CheckLzma(lzma_properties_encode(filters.data(), output.Data() + kLzmaSizeFieldSize));

    LzmaStream encoder;
    lzma_stream& stream = encoder.Stream();
    CheckLzma(lzma_raw_encoder(&stream, filters.data()));
    std::uint64_t fed = 0;
    stream.next_in = body;
    stream.avail_in = 0;
    stream.next_out = output.Data() + kLzmaPrefixSize;
    stream.avail_out = capacity - kLzmaPrefixSize;
    constexpr std::uint64_t kLargest = kMaxSwfSize - SwfHeader::kSize;
    for (;;) {
        // The encoder keeps what it has not yet encoded: its output does
        // not depend on how the input is divided.
        if (stream.avail_in == 0 && fed < inputLength) {
            const std::uint64_t piece = std::min(step, inputLength - fed);
            stream.avail_in = piece;
            fed += piece;
        }
        const lzma_ret result = lzma_code(&stream, fed == inputLength ? LZMA_FINISH : LZMA_RUN);
        if (result == LZMA_STREAM_END) {
            break;
        }
        if (result != LZMA_OK) {
            throw LzmaError(result);
        }
        ReportProgress(fed - stream.avail_in, inputLength);
        if (stream.avail_out > 0) {
            continue;  // the piece is taken, or liblzma returned with room left
        }
        // A fallback only, since the first capacity covers what LZMA adds.
        if (capacity >= kLargest) {
            throw LzmaError(LZMA_BUF_ERROR);
        }
        const std::uint64_t written = capacity - kLzmaPrefixSize;
        capacity = std::min(capacity + capacity / 8 + 1, kLargest);
        output.Resize(capacity);
        stream.next_out = output.Data() + kLzmaPrefixSize + written;
        stream.avail_out = capacity - kLzmaPrefixSize - written;
    }
    const std::uint64_t dataSize = stream.total_out;
    WriteLittleEndian32(static_cast<std::uint32_t>(dataSize), output.Data());
    output.Resize(kLzmaPrefixSize + dataSize);
    return output;
}

MemoryBlock CompressLzmaBody(const std::uint8_t* body, std::int32_t bodyLength,
                             std::int32_t /*sizeHint*/, MemorySource& memory) {
    return CompressLzmaBodyInSteps(body, bodyLength, memory, kProgressStep);
}

}  // namespace brelko
