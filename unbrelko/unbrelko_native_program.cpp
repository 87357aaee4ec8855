/*
 * Derives the native unbrelko's definition from the Windows one and adds ZWS input. Each form ties
 * a signature to the function that decodes the body behind it.
 */
#include <array>

#include "unbrelko.h"
#include "unbrelko_native.h"

namespace unbrelko {
namespace {

// CWS and ZWS differ from FWS in the first byte alone, so writing 'F' over 'C' or 'Z' completes
// the signature.
constexpr std::array<ConversionForm, 2> kNativeForms{{
    {.signature = kCompressedSignature,
     .transform = DecompressBody,
     .firstByteWritten = kUncompressedSignature[0]},
    {.signature = kLzmaSignature,
     .transform = DecompressLzmaBody,
     .firstByteWritten = kUncompressedSignature[0]},
}};

// What the native unbrelko leaves as it is: movies uncompressed already.
constexpr std::array<SwfSignature, 1> kUncompressedSignatures{kUncompressedSignature};

}  // namespace

const ProgramDefinition& NativeProgram() {
    static const ProgramDefinition program = [] {
        // A copy, so the changes below leave Program()'s shared object alone; what they don't set,
        // such as the failure messages, carries over.
        ProgramDefinition native = Program();
        native.direction.forms = kNativeForms;
        native.direction.convertedSignatures = kUncompressedSignatures;
        native.alreadyConvertedNotice = "Already uncompressed, left as it is: ";
        native.reverseOption = 'z';
        native.reverseLongOption = "compress";
        native.reverseHelp = "compress instead, as brelko does, with the options below";
        native.summary =
            "Decompresses SWF (Flash movie) files in place: CWS (zlib) and ZWS (LZMA) become "
            "FWS.";
        return native;
    }();
    return program;
}

}  // namespace unbrelko
