// The structure reader's properties on any body: what the fuzz targets that
// decode bodies check on what they decode, and the reader's own target on
// arbitrary bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_support.h"
#include "swf_structure.h"

namespace fuzz {

// The fields read from a prefix must be those of the whole body wherever
// the prefix holds them.
template <typename Field>
void CheckPrefixField(const Field& inPrefix, const Field& inBody, const char* what) {
    if (inPrefix && inPrefix != inBody) {
        Finding(what);
    }
}

// JudgeMovie and ReadMovieFields on `body` with `lengthField`: the verdict
// must agree with itself and with the fields, and every prefix of up to 64
// bytes (all that the fields can take) must give the body's own fields.
inline void CheckStructure(std::span<const std::uint8_t> body, std::uint32_t lengthField) {
    const MovieVerdict verdict = JudgeMovie(body, lengthField);
    const MovieFields fields = ReadMovieFields(body);
    if (verdict.Whole() != (verdict.damage == MovieDamage::None)) {
        Finding("Whole() disagrees with the damage");
    }
    if ((verdict.damage == MovieDamage::FrameHeaderCut) != !fields.frameCount) {
        Finding("the frame header is cut for one function and whole for the other");
    }
    if (verdict.tagCount > 0 && !fields.firstTagCode) {
        Finding("tags were walked but the first tag's code is unknown");
    }
    if (verdict.damageOffset > body.size()) {
        Finding("damage found past the end of the body");
    }
    const MovieAnomalies& anomalies = verdict.anomalies;
    if (anomalies.noEndTag && (!verdict.Whole() || anomalies.bytesAfterEndTag > 0)) {
        Finding("no End tag reported for a damaged movie or one with bytes after End");
    }
    if (anomalies.bytesAfterEndTag >= body.size() && !body.empty()) {
        Finding("more bytes after the End tag than the body holds");
    }
    if (anomalies.trailingAfterData != 0) {
        Finding("the reader counted bytes after compressed data");
    }
    if (std::string_view(MovieDamageWords(verdict.damage)).empty() != verdict.Whole()) {
        Finding("a damage without words, or words for a whole movie");
    }
    constexpr std::size_t kLongestFields = 64;
    for (std::size_t length = 0; length <= std::min(body.size(), kLongestFields); ++length) {
        const MovieFields prefix = ReadMovieFields(body.first(length));
        CheckPrefixField(prefix.rectangle, fields.rectangle, "another rectangle in a prefix");
        CheckPrefixField(prefix.frameRate, fields.frameRate, "another frame rate in a prefix");
        CheckPrefixField(prefix.frameCount, fields.frameCount, "another frame count in a prefix");
        CheckPrefixField(prefix.firstTagCode, fields.firstTagCode, "another first tag in a prefix");
        CheckPrefixField(prefix.fileAttributes, fields.fileAttributes,
                         "other FileAttributes in a prefix");
    }
}

}  // namespace fuzz
