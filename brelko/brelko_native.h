// What only the native brelko has: LZMA movies (ZWS) made on request.
#pragma once

#include <cstdint>

#include "convert_in_place.h"

// The native command-line program's record (cli/native_program.h).
struct CommandLineProgram;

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

// liblzma's preset unless told otherwise, its default: the normal mode with
// the BT4 match finder and an 8 MiB dictionary. LZMA is chosen for size
// (zlib is there for speed); the fast modes measured 2 to 4 times quicker
// but 10 to 40 % larger, and HC4 in the normal mode larger and no quicker
// (README.md, LZMA movies).
inline constexpr std::uint32_t kDefaultLzmaPreset = 6;

// The same, with the body fed to the encoder `step` bytes at a time and the
// progress reported to `progress` after each (CompressLzmaBody's step is
// kProgressStep), with liblzma's `preset` (0 to 9).
MemoryBlock CompressLzmaBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                    MemorySource& memory, std::uint64_t step,
                                    std::uint32_t preset = kDefaultLzmaPreset,
                                    ProgressSink* progress = nullptr);

// CompressLzmaBody as a form's transform: at the form's level as the
// preset, its progress reported.
MemoryBlock CompressLzmaBodyTransform(const std::uint8_t* body, std::int32_t bodyLength,
                                      std::int32_t sizeHint, const TransformSettings& settings);

// What liblzma says the encoder of a body of `bodyLength` bytes takes, with
// the settings CompressLzmaBody chooses (lzma_raw_encoder_memusage): the
// bench holds brelko --format=lzma to it.
std::uint64_t LzmaEncoderMemoryUse(std::uint64_t bodyLength);

// The native program: zlib by default, LZMA with --format=lzma.
const CommandLineProgram& NativeProgram();

}  // namespace brelko
