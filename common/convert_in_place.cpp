#include "convert_in_place.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace {

enum class ReadOutcome { Read, ReadFailed, AllocationFailed };
enum class WriteOutcome { Written, NotCreated, FailedAfterCreate };

// The file as it was before the conversion: what a failed rewrite puts back.
struct OriginalFile {
    MemoryBlock contents;
    std::optional<FileTime> modified;  // unknown where the system cannot tell
};

// Tells the block storage what the conversion will hold where the length
// field gives the converted body's size: the file and that body.
void ExpectFileAndBody(std::uint64_t fileSize, const std::uint8_t* firstBytes,
                       const ConversionDirection& direction) {
    if (!direction.bodySizeInLengthField || fileSize < SwfHeader::kSize) {
        return;
    }
    const std::int32_t bodySize = SwfHeader::FromBytes(firstBytes).SizeHint();
    if (bodySize > 0) {
        BlockStorage::Current().Expect(
            static_cast<std::size_t>(fileSize + static_cast<std::uint64_t>(bodySize)));
    }
}

// Reads the whole file into a block of exactly its size: the header with
// one read request, so that the memory for the file and the converted body
// can be laid out together, and the rest with another.
ReadOutcome ReadWholeFile(const char* path, const ConversionDirection& direction,
                          Platform& platform, OriginalFile& original) {
    const std::unique_ptr<PlatformFile> file = platform.OpenForReading(path);
    if (!file) {
        return ReadOutcome::ReadFailed;
    }
    const std::optional<std::uint64_t> size = file->QuerySize();
    // Never convert a prefix of a larger file: refuse what the 32-bit counts
    // cannot describe.
    if (!size || *size > kMaxSwfSize) {
        return ReadOutcome::ReadFailed;
    }
    std::array<std::uint8_t, SwfHeader::kSize> firstBytes{};
    const std::size_t headerLength = std::min<std::size_t>(*size, SwfHeader::kSize);
    if (file->Read(firstBytes.data(), headerLength) != headerLength) {
        return ReadOutcome::ReadFailed;
    }
    ExpectFileAndBody(*size, firstBytes.data(), direction);
    try {
        original.contents = platform.AllocateBlock(static_cast<std::size_t>(*size));
    } catch (...) {
        return ReadOutcome::AllocationFailed;
    }
    MemoryBlock& contents = original.contents;
    std::copy_n(firstBytes.begin(), headerLength, contents.Data());
    const std::size_t restLength = contents.Size() - headerLength;
    if (file->Read(contents.Data() + headerLength, restLength) != restLength) {
        return ReadOutcome::ReadFailed;
    }
    original.modified = file->QueryModificationTime();
    file->Close();  // nothing was written, so a failed close changes nothing
    return ReadOutcome::Read;
}

// What a rewrite did to the file.
struct Rewrite {
    WriteOutcome outcome = WriteOutcome::NotCreated;
    std::size_t bytesWritten = 0;  // from the file's start, as far as it got
};

// Creates the destination anew and writes the changed header, then the
// converted body, each with one request.
Rewrite WriteConvertedFile(const char* path, const SwfHeader& header,
                           const MemoryBlock& convertedBody, Platform& platform) {
    const std::unique_ptr<PlatformFile> file = platform.CreateAnew(path);
    if (!file) {
        return {WriteOutcome::NotCreated, 0};
    }
    Rewrite rewrite{WriteOutcome::FailedAfterCreate, 0};
    rewrite.bytesWritten = file->Write(header.bytes.data(), header.bytes.size());
    bool written = rewrite.bytesWritten == header.bytes.size();
    if (written) {
        const std::size_t bodyWritten = file->Write(convertedBody.Data(), convertedBody.Size());
        rewrite.bytesWritten += bodyWritten;
        written = bodyWritten == convertedBody.Size();
    }
    if (file->Close() && written) {
        rewrite.outcome = WriteOutcome::Written;
    }
    return rewrite;
}

// Puts the original content and modification time back after a rewrite
// failed half-way. The whole file is still in memory, and it fitted on the
// disk before, so this succeeds unless the disk or the file changed
// meanwhile. Where the layer keeps the old bytes beyond those written, the
// file is whole again once the restore has covered what the failed rewrite
// wrote; that is all that a file-size limit below the file's size lets
// through. A restore that falls short of that keeps the new time, so that
// the damage is not hidden from backup tools.
void RestoreOriginal(const char* path, const OriginalFile& original, const Rewrite& failed,
                     Platform& platform) {
    const std::unique_ptr<PlatformFile> file = platform.CreateAnew(path);
    if (!file) {
        return;
    }
    const std::size_t size = original.contents.Size();
    const std::size_t restored = file->Write(original.contents.Data(), size);
    const bool whole =
        restored == size || (file->KeepsUnwrittenContent() && restored >= failed.bytesWritten);
    if (whole && original.modified) {
        file->KeepModificationTime(*original.modified);
    }
    file->Close();
}

// Holds the interruptions that would end the process for as long as it
// lives.
class InterruptionsHeld {
public:
    explicit InterruptionsHeld(Platform& platform) : platform_(platform) {
        platform_.HoldInterruptions();
    }
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
    InterruptionsHeld(InterruptionsHeld&&) = delete;
    InterruptionsHeld& operator=(InterruptionsHeld&&) = delete;
    ~InterruptionsHeld() { platform_.ReleaseInterruptions(); }

private:
    Platform& platform_;
};

// Rewrites the file, or puts the original back when the rewrite fails
// half-way. From just before the file is created anew until it is whole
// again, converted or restored, nothing that can be held ends the process.
WriteOutcome RewriteOrRestore(const char* path, const SwfHeader& header,
                              const MemoryBlock& convertedBody, const OriginalFile& original,
                              Platform& platform) {
    const InterruptionsHeld held(platform);
    const Rewrite rewrite = WriteConvertedFile(path, header, convertedBody, platform);
    if (rewrite.outcome == WriteOutcome::FailedAfterCreate) {
        RestoreOriginal(path, original, rewrite, platform);
    }
    return rewrite.outcome;
}

class Reporter {
public:
    Reporter(const char* sourcePath, const ConversionDirection& direction, Platform& platform)
        : sourcePath_(sourcePath), direction_(direction), platform_(platform) {}

    // Shows `prefix` followed by the source path; returns false so that
    // callers can report and fail in one statement.
    bool Fail(const char* prefix) const {
        ShowWarning(direction_.caption, std::string(prefix) + sourcePath_, platform_);
        return false;
    }

    bool FailWithoutPath(const char* text) const {
        ShowWarning(direction_.caption, text, platform_);
        return false;
    }

private:
    const char* sourcePath_;
    const ConversionDirection& direction_;
    Platform& platform_;
};

}  // namespace

void ShowWarning(const char* caption, const std::string& text, Platform& platform) {
    platform.ShowMessage(caption, text.c_str(), MessageIcon::Warning);
}

bool ConvertInPlace(const char* sourcePath, const char* destinationPath,
                    const ConversionDirection& direction, Platform& platform) {
    const Reporter report(sourcePath, direction, platform);

    if (!platform.FileExists(sourcePath)) {
        return report.Fail(kFileDoesNotExistMessage);
    }

    OriginalFile original;
    switch (ReadWholeFile(sourcePath, direction, platform, original)) {
        case ReadOutcome::Read:
            break;
        case ReadOutcome::ReadFailed:
            return report.Fail(kFileReadErrorMessage);
        case ReadOutcome::AllocationFailed:
            return report.FailWithoutPath(direction.allocationFailureText);
    }

    const MemoryBlock& contents = original.contents;
    // A file too short for a whole header has no signature to find.
    if (contents.Size() < SwfHeader::kSize) {
        return report.Fail(direction.signatureMessage);
    }
    const SwfHeader header = SwfHeader::FromBytes(contents.Data());
    if (!header.HasSignature(direction.expectedSignature)) {
        return report.Fail(direction.signatureMessage);
    }
    if (!header.HasConvertibleVersion()) {
        return report.Fail(direction.versionMessage);
    }

    MemoryBlock convertedBody;
    try {
        convertedBody = direction.bodyTransform(
            contents.Data() + SwfHeader::kSize,
            static_cast<std::int32_t>(contents.Size() - SwfHeader::kSize), header.SizeHint());
    } catch (...) {
        return report.Fail(direction.transformFailureMessage);
    }

    switch (RewriteOrRestore(destinationPath, header.WithFormMark(direction.firstByteWritten),
                             convertedBody, original, platform)) {
        case WriteOutcome::Written:
            return true;
        case WriteOutcome::NotCreated:
        case WriteOutcome::FailedAfterCreate:  // the original was put back
            return report.Fail(kFileWriteErrorMessage);
    }
    return false;
}
