#include <array>

#include "brelko.h"
#include "brelko_native.h"

namespace brelko {
namespace {

constexpr std::array<ConversionForm, 1> kLzmaForms{{
    {.signature = kUncompressedSignature,
     .transform = CompressLzmaBody,
     .lowestVersion = kLowestLzmaVersion,
     .firstByteWritten = kLzmaSignature[0],
     .versionMessage = "LZMA needs SWF version 13 or above: "},
}};

}  // namespace

const ProgramDefinition& NativeProgram() {
    static const std::array<OutputFormat, 2> formats{{
        {"zlib", ZlibForms()},
        {"lzma", kLzmaForms},
    }};
    static const ProgramDefinition program = [] {
        ProgramDefinition native = Program();
        native.summary =
            "Compresses SWF (Flash movie) files in place: FWS becomes CWS (zlib) or ZWS (LZMA).";
        native.formats = formats;
        return native;
    }();
    return program;
}

}  // namespace brelko
