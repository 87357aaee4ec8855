// What only the native unbrelko has: ZWS (LZMA) movies decompressed as well
// as CWS ones.
#pragma once

#include <cstdint>

#include "convert_in_place.h"

// The native command-line program's record (cli/native_program.h).
struct CommandLineProgram;

namespace unbrelko {

// Decodes the body of a ZWS movie (see lzma_codec.h). First into exactly
// `sizeHint` bytes, the size that the length field gives, with liblzma's
// LZMA1EXT decoder told that size: data with and without an end marker
// both end there. The dictionary is then capped at max(4 KiB, sizeHint): no
// match reaches further back than the output, so a forged size costs no
// memory. Where that fails (a length field that does not fit the data, as
// some tools write on purpose), the data are decoded once more with the
// size unknown: they must then end with an end marker, and the output grows
// as it comes; the dictionary is the one claimed, capped at the largest
// body, and costs address space but only the memory the data reach. The
// size field is never read. Throws LzmaError for a body too short for its
// properties, properties liblzma refuses, and data that neither pass
// decodes; std::bad_alloc when the output cannot be had from `memory`.
MemoryBlock DecompressLzmaBody(const std::uint8_t* body, std::int32_t bodyLength,
                               std::int32_t sizeHint, MemorySource& memory);

// The same, with the output of the first pass made `step` bytes at a time
// and the data taken reported to `progress` after each step;
// DecompressLzmaBody takes kProgressStep. `inputUsed`, where given, gets
// the count of the body's bytes up to the end of its data, as the pass that
// decoded them found it.
MemoryBlock DecompressLzmaBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                      std::int32_t sizeHint, MemorySource& memory,
                                      std::uint64_t step, ProgressSink* progress = nullptr,
                                      std::uint64_t* inputUsed = nullptr);

// DecompressLzmaBody as a form's transform, its progress reported.
MemoryBlock DecompressLzmaBodyTransform(const std::uint8_t* body, std::int32_t bodyLength,
                                        std::int32_t sizeHint, const TransformSettings& settings);

// The native program: CWS and ZWS movies.
const CommandLineProgram& NativeProgram();

}  // namespace unbrelko
