/*
 * Turns liblzma result codes into exceptions and stores 32-bit counts byte by byte, whatever the
 * host's own byte order.
 */
#include "lzma_codec.h"

#include <string>

LzmaError::LzmaError(lzma_ret result)
    : std::runtime_error("liblzma result " + std::to_string(static_cast<int>(result))),
      result_(result) {}

bool LzmaStream::Step(bool last) {
    const lzma_ret result = lzma_code(&stream_, last ? LZMA_FINISH : LZMA_RUN);
    // Tested before CheckLzma, which would throw for the stream's end as for every result but
    // LZMA_OK.
    if (result == LZMA_STREAM_END) {
        return true;
    }
    CheckLzma(result);
    return false;
}

void CheckLzma(lzma_ret result) {
    if (result != LZMA_OK) {
        throw LzmaError(result);
    }
}

std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) {
    // Lowest byte first: 01 02 00 00 gives 1 + 2 * 256 = 513.
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8U) |
           (static_cast<std::uint32_t>(bytes[2]) << 16U) |
           (static_cast<std::uint32_t>(bytes[3]) << 24U);
}

void WriteLittleEndian32(std::uint32_t value, std::uint8_t* bytes) {
    for (unsigned index = 0; index < 4; ++index) {
        bytes[index] = static_cast<std::uint8_t>(value >> (8U * index));
    }
}
