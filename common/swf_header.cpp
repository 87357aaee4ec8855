/*
 * Copies the 8-byte header out of raw file bytes, then answers questions about that copy without
 * modifying it.
 */
#include "swf_header.h"

#include <algorithm>

SwfHeader SwfHeader::FromBytes(const std::uint8_t* first) {
    SwfHeader header;
    // Nothing here checks a length, so the caller must have 8 readable bytes.
    std::copy_n(first, kSize, header.bytes.begin());
    return header;
}

bool SwfHeader::HasSignature(const SwfSignature& expected) const {
    return std::equal(expected.begin(), expected.end(), bytes.begin());
}

bool SwfHeader::HasConvertibleVersion() const {
    return bytes[3] >= kLowestConvertibleVersion;
}

std::int32_t SwfHeader::SizeHint() const {
    // Unsigned arithmetic wraps as intended; the conversion to int32_t is
    // two's complement (guaranteed since C++20).
    return static_cast<std::int32_t>(LengthField() - static_cast<std::uint32_t>(kSize));
}

SwfHeader SwfHeader::WithFormMark(std::uint8_t formMark) const {
    SwfHeader changed = *this;
    // The three signatures differ only in this byte: 'C' turns FWS into CWS.
    changed.bytes[0] = formMark;
    return changed;
}
