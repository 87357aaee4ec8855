// The in-place conversion driver shared by both programs: read the whole
// file, check its header, convert the body in memory, write the file back.
#pragma once

#include <cstdint>
#include <string>

#include "memory_block.h"
#include "platform.h"
#include "swf_header.h"

// Converts a body. Receives the bytes after the header, their count and the
// size hint derived from the header; returns the converted body in a new
// block owned by the caller. Signals failure by throwing, after releasing
// whatever it allocated.
using BodyTransform = MemoryBlock (*)(const std::uint8_t* body, std::int32_t bodyLength,
                                      std::int32_t sizeHint);

// Everything that differs between compressing and decompressing.
struct ConversionDirection {
    SwfSignature expectedSignature;
    std::uint8_t firstByteWritten;
    const char* caption;
    const char* allocationFailureText;  // shown alone, without the path
    const char* signatureMessage;       // each prefix is followed by the path
    const char* versionMessage;
    const char* transformFailureMessage;
    BodyTransform bodyTransform;
    // Whether the length field (less the header) tells the converted body's
    // size: so for the uncompressed form that decompressing produces.
    bool bodySizeInLengthField;
};

// Message prefixes shared by both directions.
inline constexpr const char* kFileDoesNotExistMessage = "File does not exist: ";
inline constexpr const char* kFileReadErrorMessage = "File read error: ";
inline constexpr const char* kFileWriteErrorMessage = "File write error: ";

// Shows `text` under `caption` with the warning icon.
void ShowWarning(const char* caption, const std::string& text, Platform& platform);

// Converts the file at `sourcePath` and writes the result to
// `destinationPath` (both programs pass the same path). Every failure is
// reported in exactly one warning naming `sourcePath`, and leaves the file as
// it was. Returns true when the file was converted.
bool ConvertInPlace(const char* sourcePath, const char* destinationPath,
                    const ConversionDirection& direction, Platform& platform);
