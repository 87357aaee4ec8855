// DecompressLzmaBody on arbitrary bytes as a ZWS body with an arbitrary
// size hint (the length field less 8): it must either refuse, or return
// exactly `hint` bytes, the same that liblzma's own ".lzma" decoder makes
// of the same properties, data and size; or, where that decoder refuses
// them at that size, what it makes of them with the size unknown (data
// that end with an end marker). While it runs, the heap it takes must stay
// within hint + min(dictionary, hint) + 1 MiB at the size, and within
// twice the output (the output grows) + the dictionary + 1 MiB without.
//
// The second pass takes the dictionary the properties claim, which costs
// address space but only the memory the data reach; the sanitizer's
// allocator would count, and refuse, a claim of gigabytes, so the claim is
// folded to at most kExpectationDictionary first (the unit tests show the
// resident bound with the claim as it is). The first pass caps the
// dictionary at the hint anyway, so the fold changes nothing there.
//
// What it decodes also goes through the structure reader's checks (see
// structure_check.h), with the length field that the hint stands for.
//
// Input: a 4-byte little-endian size hint (see fuzz::FoldedHint), then the
// body: the 4-byte size field, the 5 property bytes, the LZMA data.
//
// The code under test calls an instrumented liblzma under prefixed names
// (cmake/FuzzLzma.cmake); this file calls the system's, unprefixed, for the
// expectation. So it uses nothing of lzma_codec.h but LzmaError: the inline
// LzmaStream would mean another function here than in the code under test.
#include <lzma.h>
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "lzma_codec.h"
#include "memory_block.h"
#include "structure_check.h"
#include "unbrelko_native.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHintSize = 4;
constexpr std::size_t kMebibyte = std::size_t{1} << 20U;
// The expectation's dictionary is capped at the largest (folded) hint: a
// match can reach back no further than the output, so a dictionary at least
// as large as the output decodes the same as any larger one.
constexpr auto kExpectationDictionary = static_cast<std::uint32_t>(fuzz::kLargestHint);

std::int32_t HintFrom(const std::uint8_t* data) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, data, kHintSize);
    return fuzz::FoldedHint(static_cast<std::int32_t>(raw));
}

// The heap taken while `measuring` is set, and its peak, from the
// sanitizer's allocation hooks.
std::atomic<bool> measuring{false};
std::int64_t liveBytes = 0;
std::int64_t peakBytes = 0;

void CountAllocation(const volatile void* /*block*/, std::size_t size) {
    if (measuring.load(std::memory_order_relaxed)) {
        liveBytes += static_cast<std::int64_t>(size);
        peakBytes = std::max(peakBytes, liveBytes);
    }
}

void CountRelease(const volatile void* block) {
    if (measuring.load(std::memory_order_relaxed)) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the hook's own type
        liveBytes -= static_cast<std::int64_t>(
            __sanitizer_get_allocated_size(const_cast<const void*>(block)));
    }
}

// A stream of the system's liblzma, ended on every path.
class AloneDecoder {
public:
    AloneDecoder() = default;
    AloneDecoder(const AloneDecoder&) = delete;
    AloneDecoder& operator=(const AloneDecoder&) = delete;
    AloneDecoder(AloneDecoder&&) = delete;
    AloneDecoder& operator=(AloneDecoder&&) = delete;
    ~AloneDecoder() { lzma_end(&stream_); }

    lzma_stream& Stream() { return stream_; }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

// The output that an input's unknown size may decode to and still be tried.
constexpr std::size_t kLargestUnknownOutput = std::size_t{4} << 20U;
constexpr std::uint64_t kUnknownSize = UINT64_MAX;

// What liblzma's ".lzma" decoder makes of the body's properties and data
// with an uncompressed size of `size` (kUnknownSize: up to an end marker,
// and no more than kLargestUnknownOutput): the 13-byte header (properties,
// dictionary, 64-bit size) that the format puts before the data, then the
// data. Nothing when it refuses them.
std::optional<Bytes> DecodeAsAloneFile(const Bytes& body, std::uint64_t size) {
    if (body.size() < kLzmaPrefixSize) {
        return std::nullopt;
    }
    const std::uint8_t* properties = body.data() + kLzmaSizeFieldSize;
    Bytes file(properties, properties + kLzmaPropertiesSize);
    const std::uint32_t dictionary =
        std::min(ReadLittleEndian32(properties + 1), kExpectationDictionary);
    WriteLittleEndian32(dictionary, file.data() + 1);
    constexpr std::size_t kSizeFieldSize = 8;
    for (std::size_t index = 0; index < kSizeFieldSize; ++index) {
        file.push_back(static_cast<std::uint8_t>(size >> (8U * index)));
    }
    file.insert(file.end(), body.begin() + kLzmaPrefixSize, body.end());

    AloneDecoder decoder;
    lzma_stream& stream = decoder.Stream();
    if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) {
        return std::nullopt;
    }
    // One byte more than the size: a decoder that went past it would show.
    Bytes output(size == kUnknownSize ? kLargestUnknownOutput + 1
                                      : static_cast<std::size_t>(size) + 1);
    stream.next_in = file.data();
    stream.avail_in = file.size();
    stream.next_out = output.data();
    stream.avail_out = output.size();
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK) {
        result = lzma_code(&stream, LZMA_FINISH);
    }
    if (result != LZMA_STREAM_END) {
        return std::nullopt;
    }
    output.resize(stream.total_out);
    return output;
}

// The body with the dictionary that its properties claim folded to at most
// kExpectationDictionary.
Bytes WithFoldedDictionary(Bytes body) {
    if (body.size() >= kLzmaPrefixSize) {
        std::uint8_t* dictionary = body.data() + kLzmaSizeFieldSize + 1;
        WriteLittleEndian32(std::min(ReadLittleEndian32(dictionary), kExpectationDictionary),
                            dictionary);
    }
    return body;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    __sanitizer_install_malloc_and_free_hooks(CountAllocation, CountRelease);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHintSize) {
        return -1;  // not worth keeping in the corpus
    }
    const std::int32_t hint = HintFrom(data);
    const Bytes body = WithFoldedDictionary(Bytes(data + kHintSize, data + size));
    const std::optional<Bytes> atTheSize =
        hint >= 0 ? DecodeAsAloneFile(body, static_cast<std::uint32_t>(hint)) : std::nullopt;
    const bool firstPass = atTheSize && atTheSize->size() == static_cast<std::size_t>(hint);
    const std::optional<Bytes> expected =
        firstPass ? atTheSize : DecodeAsAloneFile(body, kUnknownSize);
    if (!firstPass && expected && expected->size() > kLargestUnknownOutput) {
        return -1;  // more output than is worth a run
    }

    liveBytes = 0;
    peakBytes = 0;
    measuring = true;
    std::optional<MemoryBlock> decoded;
    try {
        decoded = unbrelko::DecompressLzmaBody(body.data(), static_cast<std::int32_t>(body.size()),
                                               hint, HeapMemory());
    } catch (const LzmaError&) {
        measuring = false;
        if (expected) {
            fuzz::Finding(firstPass
                              ? "DecompressLzmaBody refused data that liblzma decodes to the size"
                              : "DecompressLzmaBody refused data that liblzma decodes to "
                                "their end marker");
        }
        return 0;
    }
    measuring = false;

    // At the size, the dictionary the properties claim counts only up to
    // the output; to an end marker, it counts whole, beside an output that
    // grows.
    const std::uint32_t claimed = ReadLittleEndian32(body.data() + kLzmaSizeFieldSize + 1);
    const auto output = static_cast<std::int64_t>(decoded->Size());
    const auto mebibyte = static_cast<std::int64_t>(kMebibyte);
    const auto dictionary = static_cast<std::int64_t>(claimed);
    const std::int64_t bound = firstPass ? output + std::min(dictionary, output) + mebibyte
                                         : 2 * output + dictionary + mebibyte;
    if (peakBytes > bound) {
        fuzz::Finding("DecompressLzmaBody took more memory than output + dictionary + 1 MiB");
    }
    if (firstPass && decoded->Size() != static_cast<std::size_t>(hint)) {
        fuzz::Finding("DecompressLzmaBody returned another size than the length field's");
    }
    if (!expected) {
        fuzz::Finding("DecompressLzmaBody accepted data that liblzma refuses");
    }
    if (expected->size() != decoded->Size() ||
        (decoded->Size() > 0 &&
         std::memcmp(decoded->Data(), expected->data(), expected->size()) != 0)) {
        fuzz::Finding("DecompressLzmaBody decoded other bytes than liblzma");
    }
    fuzz::CheckStructure(std::span<const std::uint8_t>(decoded->Data(), decoded->Size()),
                         static_cast<std::uint32_t>(hint) + SwfHeader::kSize);
    return 0;
}
