// JudgeMovie and ReadMovieFields on arbitrary bytes as a movie's body with
// an arbitrary length field: the properties of fuzz::CheckStructure, and
// the verdict of a plain walk written here, byte by byte, from the format's
// description rather than from the reader.
//
// Input: the 4-byte little-endian length field, then the body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "fuzz_support.h"
#include "structure_check.h"
#include "swf_structure.h"

namespace {

constexpr std::size_t kLengthFieldSize = 4;

std::uint64_t Byte(std::span<const std::uint8_t> body, std::uint64_t at) {
    return body[static_cast<std::size_t>(at)];
}

// The verdict and anomalies that the format's rules give `body`.
MovieVerdict Walk(std::span<const std::uint8_t> body, std::uint32_t lengthField) {
    MovieVerdict verdict;
    const std::uint64_t size = body.size();
    const std::uint64_t announced = lengthField;
    const auto stop = [&](MovieDamage damage, std::uint64_t at) {
        verdict.damage = damage;
        verdict.damageOffset = static_cast<std::size_t>(at);
        verdict.anomalies.lengthFieldDiffers = announced != size + 8;
        return verdict;
    };
    if (size == 0) {
        return stop(MovieDamage::FrameHeaderCut, 0);
    }
    const std::uint64_t rectangleBits = 5 + 4 * (Byte(body, 0) >> 3U);
    std::uint64_t at = (rectangleBits + 7) / 8 + 4;
    if (at > size) {
        return stop(MovieDamage::FrameHeaderCut, 0);
    }
    while (at < size) {
        if (at + 2 > size) {
            return stop(MovieDamage::TagHeaderCut, at);
        }
        const std::uint64_t codeAndLength = Byte(body, at) + 256 * Byte(body, at + 1);
        std::uint64_t length = codeAndLength % 64;
        std::uint64_t header = 2;
        if (length == 63) {
            if (at + 6 > size) {
                return stop(MovieDamage::TagHeaderCut, at);
            }
            length = Byte(body, at + 2) + (Byte(body, at + 3) << 8U) + (Byte(body, at + 4) << 16U) +
                     (Byte(body, at + 5) << 24U);
            header = 6;
        }
        if (at + header + length > size) {
            return stop(MovieDamage::TagBodyCut, at);
        }
        ++verdict.tagCount;
        at += header + length;
        if (codeAndLength / 64 == 0) {
            verdict.anomalies.lengthFieldDiffers = announced != at + 8;
            verdict.anomalies.bytesAfterEndTag = size - at;
            return verdict;
        }
    }
    if (size + 8 < announced) {
        return stop(MovieDamage::CutShort, size);
    }
    verdict.anomalies.noEndTag = true;
    verdict.anomalies.lengthFieldDiffers = announced != size + 8;
    return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kLengthFieldSize) {
        return -1;  // not worth keeping in the corpus
    }
    std::uint32_t lengthField = 0;
    std::memcpy(&lengthField, data, kLengthFieldSize);
    const std::span<const std::uint8_t> body(data + kLengthFieldSize, size - kLengthFieldSize);
    fuzz::CheckStructure(body, lengthField);

    const MovieVerdict verdict = JudgeMovie(body, lengthField);
    const MovieVerdict expected = Walk(body, lengthField);
    if (verdict.damage != expected.damage) {
        fuzz::Finding("JudgeMovie found another damage than the plain walk");
    }
    if (verdict.anomalies != expected.anomalies) {
        fuzz::Finding("JudgeMovie found other anomalies than the plain walk");
    }
    if (verdict.damageOffset != expected.damageOffset || verdict.tagCount != expected.tagCount) {
        fuzz::Finding("JudgeMovie stopped elsewhere than the plain walk");
    }
    return 0;
}
