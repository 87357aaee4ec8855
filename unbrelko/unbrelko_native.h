// What only the native unbrelko has: ZWS (LZMA) movies decompressed as well
// as CWS ones.
#pragma once

#include <cstdint>

#include "convert_in_place.h"

// The native command-line program's record (cli/native_program.h).
struct CommandLineProgram;

namespace unbrelko {

// Decodes the body of a ZWS movie (see lzma_codec.h) into exactly
// `sizeHint` bytes, the size that the length field gives, with liblzma's
// LZMA1EXT decoder told that size: data with and without an end marker
// both end there, and bytes after the end are ignored. The size field is
// not read. The dictionary is capped at max(4 KiB, sizeHint): no match
// reaches further back than the output, so a forged size costs no memory.
// Throws LzmaError for a negative or too large hint, a body too short for
// its properties, properties liblzma refuses, and data that is damaged,
// truncated or of another size; std::bad_alloc when the output cannot be
// had from `memory`.
MemoryBlock DecompressLzmaBody(const std::uint8_t* body, std::int32_t bodyLength,
                               std::int32_t sizeHint, MemorySource& memory);

// The same, with the output made `step` bytes at a time and the data taken
// reported to `progress` after each step; DecompressLzmaBody takes
// kProgressStep.
MemoryBlock DecompressLzmaBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                      std::int32_t sizeHint, MemorySource& memory,
                                      std::uint64_t step, ProgressSink* progress = nullptr);

// DecompressLzmaBody as a form's transform, its progress reported.
MemoryBlock DecompressLzmaBodyTransform(const std::uint8_t* body, std::int32_t bodyLength,
                                        std::int32_t sizeHint, const TransformSettings& settings);

// The native program: CWS and ZWS movies.
const CommandLineProgram& NativeProgram();

}  // namespace unbrelko
