/*
 * Defines the zlib conversion and the program around it, with its caption and messages. The
 * program takes its forms from the table here, and both are static, so the span and the reference
 * handed out stay valid after the calls return.
 */
#include <array>

#include "brelko.h"

namespace brelko {

std::span<const ConversionForm> ZlibForms() {
    static constexpr std::array<ConversionForm, 1> kForms{{
        {.signature = kUncompressedSignature,
         .transform = CompressBodyTransform,
         .firstByteWritten = kCompressedSignature[0],
         .level = kDefaultZlibLevel},
    }};
    return kForms;
}

const ProgramDefinition& Program() {
    static const ProgramDefinition program{
        UsageText,
        ConversionDirection{
            .forms = ZlibForms(),
            .caption = ProgramCaption,
            .allocationFailureText = "Cannot allocate memory",
            .signatureMessage = "Uncompressed SWF sign not found: ",
            .versionMessage = "SWF version below 6 does not support compression: ",
            .transformFailureMessage = "Compression error: ",
        },
    };
    return program;
}

}  // namespace brelko
