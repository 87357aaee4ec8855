/*
 * Builds the record that the native command-line driver works from. It takes the conversion
 * direction of the plain program, changes a copy of it, and attaches two named output formats,
 * zlib and lzma, each leading to a table of conversion forms.
 */
#include <array>

#include "brelko.h"
#include "brelko_native.h"
#include "native_program.h"

namespace brelko {
namespace {

// What the native brelko leaves as it is: movies compressed already.
constexpr std::array<SwfSignature, 2> kCompressedSignatures{kCompressedSignature, kLzmaSignature};

// The level is liblzma's preset here: CompressLzmaBodyTransform casts it to unsigned and passes it
// on as the preset.
constexpr std::array<ConversionForm, 1> kLzmaForms{{
    {.signature = kUncompressedSignature,
     .transform = CompressLzmaBodyTransform,
     .lowestVersion = kLowestLzmaVersion,
     .firstByteWritten = kLzmaSignature[0],
     .olderThan = "LZMA",
     .level = kDefaultLzmaPreset},
}};

}  // namespace

const CommandLineProgram& NativeProgram() {
    static const std::array<OutputFormat, 2> formats{{
        {"zlib", ZlibForms()},
        {"lzma", kLzmaForms},
    }};
    // The lambda runs once, on the first call, after the formats it reads have been set up. Its
    // direction is a copy, so the changes below leave Program()'s own definition as it was.
    static const CommandLineProgram program = [] {
        ConversionDirection direction = Program().direction;
        direction.convertedSignatures = kCompressedSignatures;
        // A movie too old for compression is no failure of the run.
        direction.olderThan = "compression";
        direction.keepsTimes = true;
        return CommandLineProgram{
            .commandName = "brelko",
            .summary =
                "Compresses SWF (Flash movie) files in place: FWS becomes CWS (zlib) or ZWS "
                "(LZMA).",
            .direction = direction,
            .formats = formats,
            .alreadyConvertedNotice = "Already compressed, left as it is: ",
            .reverseOption = 'd',
            .reverseLongOption = "decompress",
            .reverseHelp = "decompress instead, as unbrelko does",
        };
    }();
    return program;
}

}  // namespace brelko
