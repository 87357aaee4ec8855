// Brelko: compresses an uncompressed SWF file ("FWS") in place into its
// zlib-compressed form ("CWS").
#pragma once

#include <cstdint>
#include <span>

#include "program_entry.h"
#include "zlib_error.h"

namespace brelko {

// Deflate's level unless told otherwise: zlib's default.
inline constexpr int kDefaultZlibLevel = 6;

inline constexpr const char* ProgramCaption = "Tarnwick Brelko 1.0 (zlib 1.1.4)";

// Lines joined by a lone carriage return, as the message box expects.
inline constexpr const char* UsageText =
    "Compresses SWF version 6 (and above) files.\r"
    "\r"
    "Supply SWF file as a commandline parameter.\r"
    "You can also drag and drop a SWF file over Brelko.exe\r"
    "\r"
    "https://www.tarnwick.example/brelko\r"
    "\r"
    "Brelko is freeware by Tarnwick. Use it at your own risk.";

class EZCompressionError : public EZLibError {
public:
    using EZLibError::EZLibError;
};

// Compresses `bodyLength` bytes into one zlib stream (level 6, 32 KiB
// window, zlib header and Adler-32 trailer) and returns exactly that
// stream. The size hint is not used. Throws EZCompressionError for a zlib
// failure, including a stream that would reach 2^31 bytes, and
// std::bad_alloc when the output cannot be had from `memory`.
MemoryBlock CompressBody(const std::uint8_t* body, std::int32_t bodyLength, std::int32_t sizeHint,
                         MemorySource& memory);

// The same stream, with the body fed to deflate `step` bytes at a time and
// the progress reported to `progress` after each (CompressBody's step is
// kProgressStep); at another `level` (1 to 9), deflate's stream at that
// level.
MemoryBlock CompressBodyInSteps(const std::uint8_t* body, std::int32_t bodyLength,
                                MemorySource& memory, std::uint64_t step,
                                int level = kDefaultZlibLevel, ProgressSink* progress = nullptr);

// CompressBody as a form's transform: at the form's level, its progress
// reported.
MemoryBlock CompressBodyTransform(const std::uint8_t* body, std::int32_t bodyLength,
                                  std::int32_t sizeHint, const TransformSettings& settings);

// The form every brelko makes: FWS movies compressed into CWS.
std::span<const ConversionForm> ZlibForms();

const ProgramDefinition& Program();

}  // namespace brelko
