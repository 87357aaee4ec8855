#include "brelko.h"

namespace brelko {

const ProgramDefinition& Program() {
    static const ProgramDefinition program{
        UsageText,
        ConversionDirection{
            .expectedSignature = kUncompressedSignature,
            .firstByteWritten = kCompressedSignature[0],
            .caption = ProgramCaption,
            .allocationFailureText = "Cannot allocate memory",
            .signatureMessage = "Uncompressed SWF sign not found: ",
            .versionMessage = "SWF version below 6 does not support compression: ",
            .transformFailureMessage = "Compression error: ",
            .bodyTransform = CompressBody,
        },
        "brelko",
        "Compresses SWF (Flash movie) files in place: FWS becomes CWS.",
    };
    return program;
}

}  // namespace brelko
