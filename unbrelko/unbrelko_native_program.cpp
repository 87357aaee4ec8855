#include <array>

#include "native_program.h"
#include "unbrelko.h"
#include "unbrelko_native.h"

namespace unbrelko {
namespace {

constexpr std::array<ConversionForm, 2> kNativeForms{{
    {.signature = kCompressedSignature,
     .transform = DecompressBodyTransform,
     .firstByteWritten = kUncompressedSignature[0]},
    {.signature = kLzmaSignature,
     .transform = DecompressLzmaBodyTransform,
     .firstByteWritten = kUncompressedSignature[0]},
}};

// What the native unbrelko leaves as it is: movies uncompressed already.
constexpr std::array<SwfSignature, 1> kUncompressedSignatures{kUncompressedSignature};

}  // namespace

const CommandLineProgram& NativeProgram() {
    static const CommandLineProgram program = [] {
        ConversionDirection direction = Program().direction;
        direction.forms = kNativeForms;
        direction.convertedSignatures = kUncompressedSignatures;
        // Players play compressed movies of every version, and whatever
        // follows their data (a signature, appended data) is kept.
        direction.lowestVersion = 0;
        direction.keepsTrailer = true;
        direction.keepsTimes = true;
        return CommandLineProgram{
            .commandName = "unbrelko",
            .summary =
                "Decompresses SWF (Flash movie) files in place: CWS (zlib) and ZWS (LZMA) "
                "become FWS.",
            .direction = direction,
            .formats = {},
            .alreadyConvertedNotice = "Already uncompressed, left as it is: ",
            .reverseOption = 'z',
            .reverseLongOption = "compress",
            .reverseHelp = "compress instead, as brelko does, with the options below",
        };
    }();
    return program;
}

}  // namespace unbrelko
