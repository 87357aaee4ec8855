// The whole in-place conversion, both directions, on arbitrary file bytes,
// over an in-memory platform that makes one input-chosen platform call fail.
//
// Whatever happens, the run ends with no file left open or closed twice,
// the file read only under one exclusive lock that is kept until its
// rewrite is done, rewritten only while interruptions are held, and either
//  - success, no message, and the file holding the conversion that zlib's
//    own one-shot functions give (and, after compressing, decompressing
//    gives the original back), or
//  - exactly one warning under the program's caption, and the file byte
//    for byte as it was, with its modification time (unless that could not
//    be told). Without a fault it is the very message the header rules and
//    zlib predict.
//
// Files whose body would inflate, here or in the round trip, to more than
// fuzz::OutputBudget are skipped.
//
// Input: byte 0 bit 0 chooses the direction; bytes 1-2 (little-endian) the
// platform call that fails, counted from 1 (0: none); byte 3 how much of a
// failing read or write gets through, in 256ths; the rest is the file,
// whose length field is folded like a size hint (see fuzz::FoldedHint).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "fuzz_support.h"
#include "memory_platform.h"
#include "program_facts.h"
#include "programs_under_test.h"
#include "swf_fixtures.h"

namespace {

using fixtures::Bytes;
using programs::Program;
using programs::ProgramFacts;

constexpr const char* kPath = "movies/intro clip.swf";
constexpr std::size_t kControlSize = 4;
constexpr FileTime kOriginalTime{1'000'000'000, 0};

using fuzz::Finding;

// What converting `file` must give without a fault: the converted file, or
// the message (without the caption) that refuses it.
struct Prediction {
    std::optional<Bytes> converted;
    std::string message;
};

// The prediction for `file`, or nothing for a file that is skipped.
std::optional<Prediction> Predict(const ProgramFacts& facts, const Bytes& file) {
    const std::string path = kPath;
    if (file.size() < 8 ||
        !std::equal(facts.signature.begin(), facts.signature.end(), file.begin())) {
        return Prediction{std::nullopt, facts.signatureMessage + path};
    }
    if (file[3] < 6) {
        return Prediction{std::nullopt, facts.versionMessage + path};
    }
    const Bytes body(file.begin() + 8, file.end());
    const std::int32_t hint = SwfHeader::FromBytes(file.data()).SizeHint();
    Bytes converted;
    if (facts.program == Program::Compressor) {
        converted = fixtures::ZLibCompress(body, 6);
        if (body.size() > fuzz::OutputBudget(converted.size(), hint)) {
            return std::nullopt;
        }
    } else {
        bool ok = false;
        std::optional<Bytes> inflated =
            fixtures::ZLibInflateUpTo(body, fuzz::OutputBudget(body.size(), hint), ok);
        if (!inflated) {
            return std::nullopt;
        }
        if (!ok) {
            return Prediction{std::nullopt, facts.transformMessage + path};
        }
        converted = std::move(*inflated);
    }
    const Bytes header =
        fixtures::WithSignature(fixtures::Prefix(file, 8), facts.convertedSignature);
    return Prediction{fixtures::Concat(header, converted), {}};
}

// A fault can only add the messages of the platform's failures to the one
// the file's bytes call for. Memory that the transform cannot have fails
// the transform, with its message.
bool IsPossibleFailure(const ProgramFacts& facts, const Prediction& prediction,
                       const MemoryPlatform& platform, const std::string& message) {
    const std::string path = kPath;
    return message == programs::kFileDoesNotExist + path ||
           message == programs::kFileReadError + path ||
           message == programs::kFileWriteError + path || message == facts.allocationText ||
           (!prediction.converted && message == prediction.message) ||
           (platform.Failed(PlatformCall::AllocateBlock) &&
            message == facts.transformMessage + path);
}

// Converts `file` with `fault` injected and checks the outcome; returns the
// file's bytes afterwards, or nothing for a file that is skipped.
std::optional<Bytes> ConvertAndCheck(const ProgramFacts& facts, const Bytes& file, Fault fault) {
    const std::optional<Prediction> predicted = Predict(facts, file);
    if (!predicted) {
        return std::nullopt;
    }
    const Prediction& prediction = *predicted;
    MemoryPlatform platform({fault});
    platform.AddFile(kPath, file, kOriginalTime);
    const ConversionResult result =
        ConvertInPlace(kPath, DefinitionOf(facts.program).direction, platform);
    const Bytes& after = platform.files.at(kPath);

    if (platform.openFiles != 0) {
        Finding("a file was left open");
    }
    if (platform.closedTwice != 0) {
        Finding("a file was closed twice");
    }
    if (platform.files.size() != 1) {
        Finding("another file was made");
    }
    if (platform.callsNotHeld != 0 || platform.interruptionsHeld) {
        Finding("the file was rewritten while interruptions could end the process");
    }
    if (platform.locks.size() > 1 ||
        (!platform.locks.empty() && platform.locks.front() != LockKind::Exclusive)) {
        Finding("another lock than one exclusive lock was taken");
    }
    if (platform.unlockedReads != 0) {
        Finding("the file was read before it was locked");
    }
    if (platform.rewritesWithoutReader != 0) {
        Finding("the file was rewritten after the file read, and its lock, were let go");
    }
    if (result.Converted()) {
        if (!platform.messages.empty()) {
            Finding("a conversion also showed a message");
        }
        if (!prediction.converted || after != *prediction.converted) {
            Finding("the file does not hold the expected conversion");
        }
        if (result.sizeBefore != file.size() || result.sizeAfter != after.size()) {
            Finding("a conversion told other sizes than those of the file and its conversion");
        }
        return after;
    }
    if (platform.messages.size() != 1) {
        Finding("a failure did not show exactly one message");
    }
    const ShownMessage& message = platform.messages.front();
    if (message.caption != facts.caption || message.icon != MessageIcon::Warning) {
        Finding("a failure was shown under another caption, or not as a warning");
    }
    if (fault.first == 0 ? message.text != prediction.message
                         : !IsPossibleFailure(facts, prediction, platform, message.text)) {
        Finding("a failure showed an unexpected message");
    }
    if (after != file) {
        Finding("a failure left the file changed");
    }
    if (platform.modified.at(kPath) != kOriginalTime &&
        !platform.Failed(PlatformCall::QueryModificationTime)) {
        Finding("a failure left the file with another modification time");
    }
    return after;
}

// The file with a length field that asks for more than kLargestHint bytes
// folded below that.
Bytes WithFoldedLengthField(const std::uint8_t* data, std::size_t size) {
    Bytes file(data, data + size);
    if (file.size() < SwfHeader::kSize) {
        return file;
    }
    const std::int32_t hint = SwfHeader::FromBytes(file.data()).SizeHint();
    return fixtures::WithLengthField(file, static_cast<std::uint32_t>(fuzz::FoldedHint(hint)) + 8U);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kControlSize) {
        return -1;
    }
    const ProgramFacts& facts =
        (data[0] & 1U) != 0 ? programs::Decompressor() : programs::Compressor();
    const Fault fault{.first = static_cast<unsigned>(data[1] | (data[2] << 8U)),
                      .through = data[3]};
    const Bytes file = WithFoldedLengthField(data + kControlSize, size - kControlSize);

    const std::optional<Bytes> after = ConvertAndCheck(facts, file, fault);
    if (!after) {
        return -1;
    }
    if (facts.program == Program::Compressor && *after != file) {
        // Compressed: decompressing must give the original back (the
        // compressor's prediction skips files whose round trip would be).
        if (ConvertAndCheck(programs::Decompressor(), *after, Fault{}) != file) {
            Finding("compressing then decompressing changed the file");
        }
    }
    return 0;
}
