// What only the native brelko has: LZMA movies (ZWS) made on request.
#pragma once

#include <cstdint>

#include "program_entry.h"

namespace brelko {

// The lowest version whose movies may be compressed with LZMA.
inline constexpr std::uint8_t kLowestLzmaVersion = 13;

// Compresses `bodyLength` bytes into the body of a ZWS movie (see
// lzma_codec.h): the size of the LZMA data, the encoder's properties and
// the data with an end marker. The size hint is not used. Throws LzmaError
// for a liblzma failure, including a body that would reach 2^31 bytes, and
// std::bad_alloc when the output cannot be had from `memory`.
MemoryBlock CompressLzmaBody(const std::uint8_t* body, std::int32_t bodyLength,
                             std::int32_t sizeHint, MemorySource& memory);

// The same, with the body fed to the encoder `step` bytes at a time and the
// progress reported after each (CompressLzmaBody's step is kProgressStep).
MemoryBlock CompressLzmaBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                    MemorySource& memory, std::uint64_t step);

// What liblzma says the encoder of a body of `bodyLength` bytes takes, with
// the settings CompressLzmaBody chooses (lzma_raw_encoder_memusage): the
// bench holds brelko --format=lzma to it.
std::uint64_t LzmaEncoderMemoryUse(std::uint64_t bodyLength);

// The native program: zlib by default, LZMA with --format=lzma.
const ProgramDefinition& NativeProgram();

}  // namespace brelko
