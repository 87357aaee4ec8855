#include "convert_in_place.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace {

enum class ReadOutcome { Read, ReadFailed, TooLarge, AllocationFailed };
enum class WriteOutcome { Written, NotOpened, FailedAfterOpen };

// The first room for a movie read from a stream of unknown length, which
// then doubles as it fills.
constexpr std::size_t kFirstStreamRoom = std::size_t{1} << 20U;

// The file as it was before the conversion: what a failed rewrite puts back.
struct OriginalFile {
    MemoryBlock contents;
    std::optional<FileTime> modified;  // unknown where the system cannot tell
};

// Reads the whole file into a block of exactly its size, with one request.
// The size is queried only now, under the lock: a conversion that waited
// for another reads what that one left.
ReadOutcome ReadWholeFile(PlatformFile& file, MemorySource& memory, OriginalFile& original) {
    const std::optional<std::uint64_t> size = file.QuerySize();
    // Never convert a prefix of a larger file: refuse what the 32-bit counts
    // cannot describe.
    if (!size) {
        return ReadOutcome::ReadFailed;
    }
    if (*size > kMaxSwfSize) {
        return ReadOutcome::TooLarge;
    }
    try {
        original.contents = memory.Allocate(static_cast<std::size_t>(*size));
    } catch (...) {
        return ReadOutcome::AllocationFailed;
    }
    MemoryBlock& contents = original.contents;
    if (file.Read(contents.Data(), contents.Size()) != contents.Size()) {
        return ReadOutcome::ReadFailed;
    }
    original.modified = file.QueryModificationTime();
    return ReadOutcome::Read;
}

// Reads a stream of unknown length to its end, into a block that doubles
// as it fills and is then cut to what was read.
ReadOutcome ReadWholeStream(PlatformFile& stream, MemorySource& memory, MemoryBlock& contents) {
    std::size_t filled = 0;
    std::size_t room = kFirstStreamRoom;
    for (;;) {
        try {
            if (contents.Empty()) {
                contents = memory.Allocate(room);
            } else {
                contents.Resize(room);
            }
        } catch (...) {
            return ReadOutcome::AllocationFailed;
        }
        const std::size_t wanted = room - filled;
        const std::size_t delivered = stream.Read(contents.Data() + filled, wanted);
        filled += delivered;
        if (delivered < wanted) {
            break;
        }
        if (room > kMaxSwfSize) {
            return ReadOutcome::TooLarge;  // more than a movie can hold
        }
        room = std::min<std::size_t>(room * 2, kMaxSwfSize + 1);
    }
    if (stream.ReadFailed()) {
        return ReadOutcome::ReadFailed;
    }
    if (filled > kMaxSwfSize) {
        return ReadOutcome::TooLarge;
    }
    contents.Resize(filled);  // a shrink: never fails
    return ReadOutcome::Read;
}

// Writes the changed header, then the converted body, each with one
// request, from the file's start. False when a write fell short.
bool WriteConvertedMovie(PlatformFile& file, const SwfHeader& header,
                         const MemoryBlock& convertedBody) {
    return file.Write(header.bytes.data(), header.bytes.size()) == header.bytes.size() &&
           file.Write(convertedBody.Data(), convertedBody.Size()) == convertedBody.Size();
}

// Puts the original content and modification time back after a rewrite
// failed half-way, through `file`, which then is closed. The whole file is
// still in memory, and it fitted on the disk before, so this succeeds
// unless the disk or the file changed meanwhile. A restore that falls
// short keeps the new time, so that any damage is not hidden from backup
// tools.
void RestoreOriginal(PlatformFile& file, const OriginalFile& original) {
    if (!file.StartOver()) {
        file.Close();
        return;
    }
    const std::size_t size = original.contents.Size();
    if (file.Write(original.contents.Data(), size) == size && original.modified) {
        file.KeepModificationTime(*original.modified);
    }
    file.Close();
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

// Rewrites the file that `source` reads, or puts the original back when the
// rewrite fails half-way. From just before the file is opened for writing
// until it is whole again, converted or restored, nothing that can be held
// ends the process. `cause` gets the cause of a failure, where told.
WriteOutcome RewriteOrRestore(const char* path, PlatformFile& source, const SwfHeader& header,
                              const MemoryBlock& convertedBody, const OriginalFile& original,
                              Platform& platform, std::string& cause) {
    const InterruptionsHeld held(platform);
    const std::unique_ptr<PlatformFile> file = source.OpenToRewrite(path);
    if (!file) {
        cause = source.FailureCause();
        return WriteOutcome::NotOpened;
    }
    if (!WriteConvertedMovie(*file, header, convertedBody)) {
        cause = file->FailureCause();  // before the restore can change it
        RestoreOriginal(*file, original);
        return WriteOutcome::FailedAfterOpen;
    }
    if (file->Close()) {
        return WriteOutcome::Written;
    }
    cause = file->FailureCause();
    // The system reports that what was written may not have reached the
    // file: write the original back through a new opening of the same file.
    if (const std::unique_ptr<PlatformFile> again = source.OpenToRewrite(path)) {
        RestoreOriginal(*again, original);
    }
    return WriteOutcome::FailedAfterOpen;
}

class Reporter {
public:
    Reporter(const char* path, const ConversionDirection& direction, Platform& platform,
             AllocationFailure allocationFailure)
        : path_(path),
          direction_(direction),
          platform_(platform),
          allocationFailure_(allocationFailure) {}

    // Shows `prefix` followed by the path and, where one is told, ": " and
    // the cause; returns a failed result so that callers can report and fail
    // in one statement.
    [[nodiscard]] ConversionResult Fail(
        const char* prefix, const std::string& cause = {},
        ConversionOutcome outcome = ConversionOutcome::Failed) const {
        return FailNaming(path_, prefix, cause, outcome);
    }

    // The same for a failure of what `name` names rather than the path.
    [[nodiscard]] ConversionResult FailNaming(
        const char* name, const char* prefix, const std::string& cause = {},
        ConversionOutcome outcome = ConversionOutcome::Failed) const {
        std::string text = std::string(prefix) + name;
        if (!cause.empty()) {
            text += ": " + cause;
        }
        ShowWarning(direction_.caption, text, platform_);
        return {outcome};
    }

    [[nodiscard]] ConversionResult FailForWantOfMemory() const {
        const char* text = direction_.allocationFailureText;
        ShowWarning(direction_.caption,
                    allocationFailure_ == AllocationFailure::TextAndPath
                        ? std::string(text) + ": " + path_
                        : std::string(text),
                    platform_);
        return {ConversionOutcome::Failed};
    }

private:
    const char* path_;
    const ConversionDirection& direction_;
    Platform& platform_;
    AllocationFailure allocationFailure_;
};

// A movie read whole and converted in memory, ready to be written.
struct ConvertedMovie {
    OriginalFile original;
    SwfHeader header;  // as it is to be written
    MemoryBlock body;
};

// Opens the file at `path`, after the existence test, and takes its lock.
// A conversion that waited for the lock may find that the one it waited
// for has put a new file at the path: it then opens the path again, within
// the same bound. Reports and returns nullptr on failure.
std::unique_ptr<PlatformFile> OpenLocked(const char* path, LockKind kind, Platform& platform,
                                         const Reporter& report) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWaitBound;
    for (;;) {
        switch (platform.TestExistence(path)) {
            case Existence::File:
                break;
            case Existence::Missing:
                static_cast<void>(report.Fail(kFileDoesNotExistMessage));
                return nullptr;
            case Existence::Unreadable:
                static_cast<void>(report.Fail(kFileReadErrorMessage, platform.FailureCause()));
                return nullptr;
        }
        std::unique_ptr<PlatformFile> file = platform.OpenForReading(path);
        if (!file) {
            static_cast<void>(report.Fail(kFileReadErrorMessage, platform.FailureCause()));
            return nullptr;
        }
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds::zero());
        if (file->Lock(kind, left) == LockOutcome::Failed) {
            static_cast<void>(report.Fail(kFileReadErrorMessage, file->FailureCause()));
            return nullptr;
        }
        if (file->IsNamedBy(path)) {
            return file;
        }
        if (left == std::chrono::milliseconds::zero()) {
            static_cast<void>(report.Fail(kFileReadErrorMessage));
            return nullptr;
        }
    }
}

// Whether the header names a movie in the form that `direction` makes.
bool IsConvertedAlready(const ConversionDirection& direction, const SwfHeader& header) {
    return std::ranges::any_of(direction.convertedSignatures, [&](const SwfSignature& signature) {
        return header.HasSignature(signature);
    });
}

// The form of `direction` that the header's signature names, or nullptr.
const ConversionForm* FindForm(const ConversionDirection& direction, const SwfHeader& header) {
    const auto found = std::ranges::find_if(direction.forms, [&](const ConversionForm& form) {
        return header.HasSignature(form.signature);
    });
    return found != direction.forms.end() ? &*found : nullptr;
}

// Checks the header of the movie `contents` holds and converts its body
// into `movie`. Reports and returns a failed result when any of it fails.
ConversionResult ConvertContents(const MemoryBlock& contents, const ConversionDirection& direction,
                                 Platform& platform, const Reporter& report,
                                 ConvertedMovie& movie) {
    // A file too short for a whole header has no signature to find.
    if (contents.Size() < SwfHeader::kSize) {
        return report.Fail(direction.signatureMessage);
    }
    const SwfHeader header = SwfHeader::FromBytes(contents.Data());
    const ConversionForm* form = FindForm(direction, header);
    if (form == nullptr) {
        if (IsConvertedAlready(direction, header)) {
            return {ConversionOutcome::AlreadyConverted, contents.Size(), contents.Size()};
        }
        return report.Fail(direction.signatureMessage);
    }
    if (!header.HasConvertibleVersion()) {
        return report.Fail(direction.versionMessage);
    }
    if (header.Version() < form->lowestVersion) {
        return report.Fail(form->versionMessage);
    }

    try {
        movie.body = form->transform(contents.Data() + SwfHeader::kSize,
                                     static_cast<std::int32_t>(contents.Size() - SwfHeader::kSize),
                                     header.SizeHint(), platform.Memory());
    } catch (...) {
        return report.Fail(direction.transformFailureMessage);
    }
    movie.header = header.WithFormMark(form->firstByteWritten);
    return {ConversionOutcome::Converted, contents.Size(), SwfHeader::kSize + movie.body.Size()};
}

// Reports a read that failed, and returns its result; nothing for a read
// that did not.
std::optional<ConversionResult> FailedRead(ReadOutcome read, const PlatformFile& source,
                                           const Platform& platform, const Reporter& report) {
    switch (read) {
        case ReadOutcome::Read:
            return std::nullopt;
        case ReadOutcome::ReadFailed:
            return report.Fail(kFileReadErrorMessage, source.FailureCause());
        case ReadOutcome::TooLarge:
            return report.Fail(kFileReadErrorMessage, platform.TooLargeCause());
        case ReadOutcome::AllocationFailed:
            return report.FailForWantOfMemory();
    }
    return std::nullopt;
}

// How messages name a movie's source.
const char* NameOf(const MovieSource& source) {
    if (const auto* file = std::get_if<NamedFile>(&source)) {
        return file->path;
    }
    return std::get<OpenStream>(source).name;
}

// Takes the source's lock and reads it whole into `movie`. Reports and
// returns a failed result on failure.
std::optional<ConversionResult> ReadSource(const MovieSource& source, Platform& platform,
                                           const Reporter& report,
                                           std::unique_ptr<PlatformFile>& opened,
                                           ConvertedMovie& movie) {
    if (const auto* file = std::get_if<NamedFile>(&source)) {
        opened = OpenLocked(file->path, LockKind::Shared, platform, report);
        if (!opened) {
            return ConversionResult{ConversionOutcome::Failed};
        }
        return FailedRead(ReadWholeFile(*opened, platform.Memory(), movie.original), *opened,
                          platform, report);
    }
    PlatformFile& stream = std::get<OpenStream>(source).stream;
    if (stream.Lock(LockKind::Shared, kLockWaitBound) == LockOutcome::Failed) {
        return report.Fail(kFileReadErrorMessage, stream.FailureCause());
    }
    return FailedRead(ReadWholeStream(stream, platform.Memory(), movie.original.contents), stream,
                      platform, report);
}

}  // namespace

void ShowWarning(const char* caption, const std::string& text, Platform& platform) {
    platform.ShowMessage(caption, text.c_str(), MessageIcon::Warning);
}

ConversionResult ConvertInPlace(const char* path, const ConversionDirection& direction,
                                Platform& platform, AllocationFailure allocationFailure) {
    const Reporter report(path, direction, platform, allocationFailure);
    // Open, and so locked, until the rewrite is closed: a second conversion
    // of the same file waits, then reads what this one left.
    const std::unique_ptr<PlatformFile> source =
        OpenLocked(path, LockKind::Exclusive, platform, report);
    if (!source) {
        return {ConversionOutcome::Failed};
    }
    ConvertedMovie movie;
    if (const std::optional<ConversionResult> failed = FailedRead(
            ReadWholeFile(*source, platform.Memory(), movie.original), *source, platform, report)) {
        return *failed;
    }
    const ConversionResult result =
        ConvertContents(movie.original.contents, direction, platform, report, movie);
    if (!result.Converted()) {
        return result;
    }
    switch (source->Replace(path, movie.header.bytes, {movie.body.Data(), movie.body.Size()})) {
        case ReplaceOutcome::Replaced:
            return result;
        case ReplaceOutcome::ReplacedNotDurable:
        case ReplaceOutcome::Refused:
            return report.Fail(kFileWriteErrorMessage, source->FailureCause());
        case ReplaceOutcome::RewriteInPlace:
            break;
    }
    std::string cause;
    switch (RewriteOrRestore(path, *source, movie.header, movie.body, movie.original, platform,
                             cause)) {
        case WriteOutcome::Written:
            return result;
        case WriteOutcome::NotOpened:
        case WriteOutcome::FailedAfterOpen:  // the original was put back
            return report.Fail(kFileWriteErrorMessage, cause);
    }
    return {ConversionOutcome::Failed};
}

ConversionResult ConvertReadOnly(const ReadOnlyConversion& conversion,
                                 const ConversionDirection& direction, Platform& platform) {
    const char* name = NameOf(conversion.source);
    const Reporter report(name, direction, platform, conversion.allocationFailure);
    std::unique_ptr<PlatformFile> opened;
    ConvertedMovie movie;
    if (const std::optional<ConversionResult> failed =
            ReadSource(conversion.source, platform, report, opened, movie)) {
        return *failed;
    }
    const MemoryBlock& contents = movie.original.contents;
    const ConversionResult result = ConvertContents(contents, direction, platform, report, movie);
    const bool asRead = result.outcome == ConversionOutcome::AlreadyConverted;
    if (const auto* check = std::get_if<CheckOnly>(&conversion.destination)) {
        if (!asRead) {
            return result;
        }
        // Checked as the other direction reads it: whether the movie is whole.
        const Reporter otherReport(name, check->otherDirection, platform,
                                   conversion.allocationFailure);
        ConvertedMovie other;
        const ConversionResult checked =
            ConvertContents(contents, check->otherDirection, platform, otherReport, other);
        return checked.Converted() ? result : checked;
    }
    if (!(result.Converted() || asRead)) {
        return result;
    }
    const auto& destination = std::get<SendTo>(conversion.destination);
    PlatformFile& output = destination.output;
    const bool written = asRead ? output.Write(contents.Data(), contents.Size()) == contents.Size()
                                : WriteConvertedMovie(output, movie.header, movie.body);
    if (!written) {
        return report.FailNaming(destination.name, kFileWriteErrorMessage, output.FailureCause(),
                                 ConversionOutcome::OutputFailed);
    }
    return result;
}
