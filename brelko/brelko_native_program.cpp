/*
 * Derives the native brelko's definition from the zlib-only one, adding LZMA as a second output
 * format and an option for the reverse direction. A form's transform receives no level, so each
 * level has its own template instance, and two constant tables map a level to its form.
 * NativeProgram() pairs each format's default forms with the lookup for a chosen level.
 */
#include <array>
#include <cstddef>
#include <utility>

#include "brelko.h"
#include "brelko_native.h"
#include "progress.h"

namespace brelko {
namespace {

// The path is appended directly to this text, hence the colon and space at its end.
constexpr const char* kLzmaVersionMessage = "LZMA needs SWF version 13 or above: ";

// What the native brelko leaves as it is: movies compressed already.
constexpr std::array<SwfSignature, 2> kCompressedSignatures{kCompressedSignature, kLzmaSignature};

template <int Level>
MemoryBlock CompressZlibAt(const std::uint8_t* body, std::int32_t bodyLength,
                           std::int32_t /*sizeHint*/, MemorySource& memory) {
    return CompressBodyInSteps(body, bodyLength, memory, kProgressStep, Level);
}

template <int Level>
MemoryBlock CompressLzmaAt(const std::uint8_t* body, std::int32_t bodyLength,
                           std::int32_t /*sizeHint*/, MemorySource& memory) {
    return CompressLzmaBodyInSteps(body, bodyLength, memory, kProgressStep, Level);
}

template <int Level>
constexpr ConversionForm ZlibFormAt() {
    return {.signature = kUncompressedSignature,
            .transform = CompressZlibAt<Level>,
            .firstByteWritten = kCompressedSignature[0]};
}

// The version is checked before the transform runs: a version 12 movie fails with the message, a
// version 13 one is compressed.
template <int Level>
constexpr ConversionForm LzmaFormAt() {
    return {.signature = kUncompressedSignature,
            .transform = CompressLzmaAt<Level>,
            .lowestVersion = kLowestLzmaVersion,
            .firstByteWritten = kLzmaSignature[0],
            .versionMessage = kLzmaVersionMessage};
}

// One form for each level from 1 to 9, level N at index N - 1.
using FormsByLevel = std::array<std::array<ConversionForm, 1>, 9>;

template <std::size_t... Index>
constexpr FormsByLevel ZlibFormsByLevel(std::index_sequence<Index...> /*levels*/) {
    // Index runs from 0 to 8, so the first element compresses at level 1 and the last at level 9.
    return {{{{ZlibFormAt<static_cast<int>(Index) + 1>()}}...}};
}

template <std::size_t... Index>
constexpr FormsByLevel LzmaFormsByLevel(std::index_sequence<Index...> /*levels*/) {
    return {{{{LzmaFormAt<static_cast<int>(Index) + 1>()}}...}};
}

constexpr FormsByLevel kZlibFormsByLevel = ZlibFormsByLevel(std::make_index_sequence<9>());
constexpr FormsByLevel kLzmaFormsByLevel = LzmaFormsByLevel(std::make_index_sequence<9>());

std::span<const ConversionForm> ZlibFormsAt(int level) {
    // Level 6 reads index 5. Level 0 wraps to a huge index and level 10 gives index 9; at() throws
    // std::out_of_range for both.
    return kZlibFormsByLevel.at(static_cast<std::size_t>(level - 1));
}

std::span<const ConversionForm> LzmaFormsAt(int level) {
    return kLzmaFormsByLevel.at(static_cast<std::size_t>(level - 1));
}

constexpr std::array<ConversionForm, 1> kLzmaForms{{
    {.signature = kUncompressedSignature,
     .transform = CompressLzmaBody,
     .lowestVersion = kLowestLzmaVersion,
     .firstByteWritten = kLzmaSignature[0],
     .versionMessage = kLzmaVersionMessage},
}};

}  // namespace

const ProgramDefinition& NativeProgram() {
    static const std::array<OutputFormat, 2> formats{{
        {"zlib", ZlibForms(), ZlibFormsAt},
        {"lzma", kLzmaForms, LzmaFormsAt},
    }};
    static const ProgramDefinition program = [] {
        // A copy, so the definition that Program() returns keeps its own values; what is not set
        // below carries over from it.
        ProgramDefinition native = Program();
        native.summary =
            "Compresses SWF (Flash movie) files in place: FWS becomes CWS (zlib) or ZWS (LZMA).";
        native.formats = formats;
        // Consulted only when no form matches the signature: such a movie then counts as already
        // converted instead of failing.
        native.direction.convertedSignatures = kCompressedSignatures;
        native.alreadyConvertedNotice = "Already compressed, left as it is: ";
        native.reverseOption = 'd';
        native.reverseLongOption = "decompress";
        native.reverseHelp = "decompress instead, as unbrelko does";
        return native;
    }();
    return program;
}

}  // namespace brelko
