/*
 * Turns liblzma's result codes into exceptions, so a stepping caller sees only progress or the
 * end.
 */
#include "lzma_codec.h"

#include <string>

LzmaError::LzmaError(lzma_ret result)
    : std::runtime_error("liblzma result " + std::to_string(static_cast<int>(result))),
      result_(result) {}

bool LzmaStream::Step(bool last) {
    const lzma_ret result = lzma_code(&stream_, last ? LZMA_FINISH : LZMA_RUN);
    // Tested before CheckLzma, which would throw for this successful end too.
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
