// Unbrelko: decompresses a compressed SWF file ("CWS") in place into its
// uncompressed form ("FWS").
#pragma once

#include <cstdint>

#include "program_entry.h"
#include "zlib_error.h"

namespace unbrelko {

inline constexpr const char* ProgramCaption = "Tarnwick Unbrelko 1.0 (zlib 1.1.4)";

// Lines joined by a lone carriage return, as the message box expects.
inline constexpr const char* UsageText =
    "Decompresses SWF version 6 (and above) files.\r"
    "\r"
    "Supply SWF file as a commandline parameter.\r"
    "You can also drag and drop a SWF file over Unbrelko.exe\r"
    "\r"
    "https://www.tarnwick.example/unbrelko\r"
    "\r"
    "Unbrelko is freeware by Tarnwick. Use it at your own risk.";

class EZDecompressionError : public EZLibError {
public:
    using EZLibError::EZLibError;
};

// Inflates the zlib stream at the start of `body` (bytes after the stream's
// end are ignored) and returns the inflated bytes. A positive `sizeHint` is
// the expected inflated size and sizes the first buffer; 0 or a negative
// hint means none is known. Throws EZDecompressionError for a damaged,
// truncated or dictionary-needing stream and for output that would reach
// 2^31 bytes, and std::bad_alloc when the output cannot be had from `memory`.
MemoryBlock DecompressBody(const std::uint8_t* body, std::int32_t bodyLength, std::int32_t sizeHint,
                           MemorySource& memory);

// The same, with the stream fed to inflate `step` bytes at a time and the
// progress reported to `progress` after each (DecompressBody's step is
// kProgressStep). With a right hint the output is still one block of
// exactly that size. `inputUsed`, where given, gets the count of the body's
// bytes that the stream took, up to its end.
MemoryBlock DecompressBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                  std::int32_t sizeHint, MemorySource& memory, std::uint64_t step,
                                  ProgressSink* progress = nullptr,
                                  std::uint64_t* inputUsed = nullptr);

// DecompressBody as a form's transform, its progress reported.
MemoryBlock DecompressBodyTransform(const std::uint8_t* body, std::int32_t bodyLength,
                                    std::int32_t sizeHint, const TransformSettings& settings);

const ProgramDefinition& Program();

}  // namespace unbrelko
