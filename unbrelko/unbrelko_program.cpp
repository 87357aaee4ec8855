#include "unbrelko.h"

namespace unbrelko {

const ProgramDefinition& Program() {
    static const ProgramDefinition program{
        UsageText,
        ConversionDirection{
            .expectedSignature = kCompressedSignature,
            .firstByteWritten = kUncompressedSignature[0],
            .caption = ProgramCaption,
            .allocationFailureText = "Cannot allocate memory!",
            .signatureMessage = "Compressed SWF sign not found: ",
            .versionMessage = "SWF version below 6 cannot be decompressed: ",
            .transformFailureMessage = "Decompression error: ",
            .bodyTransform = DecompressBody,
        },
        "unbrelko",
        "Decompresses SWF (Flash movie) files in place: CWS becomes FWS.",
    };
    return program;
}

}  // namespace unbrelko
