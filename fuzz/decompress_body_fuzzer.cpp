// DecompressBody on arbitrary bytes with an arbitrary size hint: it must
// return exactly what zlib's one-shot inflation makes of a complete stream
// at the start of the bytes, or throw when there is no such stream. Bodies
// that inflate to more than fuzz::OutputBudget are skipped.
//
// What it inflates also goes through the structure reader's checks (see
// structure_check.h), with the length field that the hint stands for.
//
// Input: a 4-byte little-endian size hint (see fuzz::FoldedHint), then the
// body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "fuzz_support.h"
#include "structure_check.h"
#include "swf_fixtures.h"
#include "swf_header.h"
#include "unbrelko.h"

namespace {

constexpr std::size_t kHintSize = 4;

std::int32_t HintFrom(const std::uint8_t* data) {
    std::uint32_t raw = 0;
    std::memcpy(&raw, data, kHintSize);
    return fuzz::FoldedHint(static_cast<std::int32_t>(raw));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHintSize) {
        return -1;  // not worth keeping in the corpus
    }
    const std::int32_t hint = HintFrom(data);
    const fixtures::Bytes body(data + kHintSize, data + size);

    bool expectedOk = false;
    const std::optional<fixtures::Bytes> inflatedByZLib =
        fixtures::ZLibInflateUpTo(body, fuzz::OutputBudget(body.size(), hint), expectedOk);
    if (!inflatedByZLib) {
        return -1;
    }
    const fixtures::Bytes& expected = *inflatedByZLib;

    MemoryBlock inflated;
    try {
        inflated = unbrelko::DecompressBody(body.data(), static_cast<std::int32_t>(body.size()),
                                            hint, HeapMemory());
    } catch (const unbrelko::EZDecompressionError&) {
        if (expectedOk) {
            fuzz::Finding("DecompressBody refused a stream that zlib inflates");
        }
        return 0;
    }
    if (!expectedOk) {
        fuzz::Finding("DecompressBody accepted a stream that zlib refuses");
    }
    if (inflated.Size() != expected.size() ||
        (inflated.Size() > 0 &&
         std::memcmp(inflated.Data(), expected.data(), expected.size()) != 0)) {
        fuzz::Finding("DecompressBody inflated other bytes than zlib");
    }
    fuzz::CheckStructure(std::span<const std::uint8_t>(inflated.Data(), inflated.Size()),
                         static_cast<std::uint32_t>(hint) + SwfHeader::kSize);
    return 0;
}
