/*
 * Ties the Windows program's texts and its single conversion form, zlib bodies through
 * DecompressBodyTransform, into one constant record.
 */
#include <array>

#include "unbrelko.h"

namespace unbrelko {
namespace {

// The Windows program decompresses CWS movies only.
constexpr std::array<ConversionForm, 1> kForms{{
    {.signature = kCompressedSignature,
     .transform = DecompressBodyTransform,
     .firstByteWritten = kUncompressedSignature[0]},
}};

}  // namespace

const ProgramDefinition& Program() {
    // Built once, on the first call. NativeProgram copies this direction and replaces only some
    // fields, so the caption and messages set here carry over to it.
    static const ProgramDefinition program{
        UsageText,
        ConversionDirection{
            .forms = kForms,
            .caption = ProgramCaption,
            .allocationFailureText = "Cannot allocate memory!",
            .signatureMessage = "Compressed SWF sign not found: ",
            .versionMessage = "SWF version below 6 cannot be decompressed: ",
            .transformFailureMessage = "Decompression error: ",
        },
    };
    return program;
}

}  // namespace unbrelko
