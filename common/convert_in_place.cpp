#include "convert_in_place.h"

namespace {

enum class ReadOutcome { Read, ReadFailed, AllocationFailed };
enum class WriteOutcome { Written, NotCreated, FailedAfterCreate };

// Reads the whole file with one read request into a block of exactly its size.
ReadOutcome ReadWholeFile(const char* path, Platform& platform, MemoryBlock& contents) {
    const std::unique_ptr<PlatformFile> file = platform.OpenForReading(path);
    if (!file) {
        return ReadOutcome::ReadFailed;
    }
    const std::optional<std::uint64_t> size = file->QuerySize();
    // Never convert a prefix of a larger file: refuse what the 32-bit counts
    // cannot describe.
    if (!size || *size > kMaxFileSize) {
        return ReadOutcome::ReadFailed;
    }
    try {
        contents = platform.AllocateBlock(static_cast<std::size_t>(*size));
    } catch (...) {
        return ReadOutcome::AllocationFailed;
    }
    if (file->Read(contents.Data(), contents.Size()) != contents.Size()) {
        return ReadOutcome::ReadFailed;
    }
    file->Close();  // nothing was written, so a failed close changes nothing
    return ReadOutcome::Read;
}

bool WriteAll(PlatformFile& file, const std::uint8_t* data, std::size_t count) {
    return file.Write(data, count) == count;
}

// Creates the destination anew and writes the changed header, then the
// converted body, each with one request.
WriteOutcome WriteConvertedFile(const char* path, const SwfHeader& header,
                                const MemoryBlock& convertedBody, Platform& platform) {
    const std::unique_ptr<PlatformFile> file = platform.CreateAnew(path);
    if (!file) {
        return WriteOutcome::NotCreated;
    }
    const bool written = WriteAll(*file, header.bytes.data(), header.bytes.size()) &&
                         WriteAll(*file, convertedBody.Data(), convertedBody.Size());
    const bool closed = file->Close();
    return written && closed ? WriteOutcome::Written : WriteOutcome::FailedAfterCreate;
}

// Puts the original content back after a rewrite failed half-way. The whole
// file is still in memory, and it fitted on the disk before, so this
// succeeds unless the disk or the file changed meanwhile.
void RestoreOriginal(const char* path, const MemoryBlock& original, Platform& platform) {
    const std::unique_ptr<PlatformFile> file = platform.CreateAnew(path);
    if (file) {
        WriteAll(*file, original.Data(), original.Size());
        file->Close();
    }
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

    MemoryBlock contents;
    switch (ReadWholeFile(sourcePath, platform, contents)) {
        case ReadOutcome::Read:
            break;
        case ReadOutcome::ReadFailed:
            return report.Fail(kFileReadErrorMessage);
        case ReadOutcome::AllocationFailed:
            return report.FailWithoutPath(direction.allocationFailureText);
    }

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

    switch (WriteConvertedFile(destinationPath, header.WithFormMark(direction.firstByteWritten),
                               convertedBody, platform)) {
        case WriteOutcome::Written:
            return true;
        case WriteOutcome::NotCreated:
            return report.Fail(kFileWriteErrorMessage);
        case WriteOutcome::FailedAfterCreate:
            // The file may be cut or partly overwritten: never leave it so.
            RestoreOriginal(destinationPath, contents, platform);
            return report.Fail(kFileWriteErrorMessage);
    }
    return false;
}
