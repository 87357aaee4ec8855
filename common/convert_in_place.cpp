#include "convert_in_place.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace {

enum class ReadOutcome { Read, ReadFailed, TooLarge, AllocationFailed };

// The first room for a movie read from a stream of unknown length, which
// then doubles as it fills.
constexpr std::size_t kFirstStreamRoom = std::size_t{1} << 20U;

// The file as it was before the conversion: what a failed rewrite puts back.
struct OriginalFile {
    MemoryBlock contents;
    std::optional<FileTimes> times;  // unknown where the system cannot tell
};

// Reads the whole file, whose status was asked under the lock (so that a
// conversion that waited for another reads what that one left), into a
// block of exactly its size, with one request. `cause` gets the cause of a
// failed read.
ReadOutcome ReadWholeFile(PlatformFile& file, const FileStatus& status, MemorySource& memory,
                          OriginalFile& original, std::string& cause) {
    // Never convert a prefix of a larger file: refuse what the 32-bit counts
    // cannot describe.
    if (status.size > kMaxSwfSize) {
        return ReadOutcome::TooLarge;
    }
    try {
        original.contents = memory.Allocate(static_cast<std::size_t>(status.size));
    } catch (...) {
        return ReadOutcome::AllocationFailed;
    }
    MemoryBlock& contents = original.contents;
    const ReadResult read = file.Read(contents.Data(), contents.Size());
    if (read.delivered != contents.Size()) {
        cause = read.cause;
        return ReadOutcome::ReadFailed;
    }
    original.times = status.times;
    return ReadOutcome::Read;
}

// Reads a stream of unknown length to its end, into a block that doubles
// as it fills and is then cut to what was read.
ReadOutcome ReadWholeStream(PlatformFile& stream, MemorySource& memory, MemoryBlock& contents,
                            std::string& cause) {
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
        const ReadResult read = stream.Read(contents.Data() + filled, wanted);
        filled += read.delivered;
        if (read.failed) {
            cause = read.cause;
            return ReadOutcome::ReadFailed;
        }
        if (read.delivered < wanted) {
            break;
        }
        if (room > kMaxSwfSize) {
            return ReadOutcome::TooLarge;  // more than a movie can hold
        }
        room = std::min<std::size_t>(room * 2, kMaxSwfSize + 1);
    }
    if (filled > kMaxSwfSize) {
        return ReadOutcome::TooLarge;
    }
    contents.Resize(filled);  // a shrink: never fails
    return ReadOutcome::Read;
}

// Writes each part of the movie in turn, from where the file stands.
FileResult WriteParts(PlatformFile& file, const MovieToWrite& movie) {
    for (const std::span<const std::uint8_t> part : movie.parts) {
        if (part.empty()) {
            continue;
        }
        if (FileResult written = file.Write(part); !written.succeeded) {
            return written;
        }
    }
    return FileResult::Success();
}

// Puts the original content and times back after a rewrite failed
// half-way, through `file`, which then is closed. The whole file is still
// in memory, and it fitted on the disk before, so this succeeds unless the
// disk or the file changed meanwhile. A restore that falls short keeps the
// new time, so that any damage is not hidden from backup tools.
void RestoreOriginal(PlatformFile& file, const OriginalFile& original) {
    if (file.StartOver().succeeded &&
        file.Write({original.contents.Data(), original.contents.Size()}).succeeded &&
        original.times) {
        file.SetTimesAtClose(*original.times);
    }
    static_cast<void>(file.Close());
}

// What a rewrite in place gave: its failure's cause, if it failed, and
// whether the movie got its times.
struct Rewritten {
    FileResult written;
    bool timesSet = true;
};

// Rewrites the file that `source` reads where it lies, or puts the original
// back when the rewrite fails half-way. From just before the file is opened
// for writing until it is whole again, converted or restored, nothing that
// can be held ends the process.
Rewritten RewriteOrRestore(const char* path, PlatformFile& source, const MovieToWrite& movie,
                           const OriginalFile& original, Platform& platform) {
    const std::unique_ptr<InterruptionHold> held = platform.HoldInterruptions();
    RewriteOpening opening = source.OpenToRewrite(path);
    if (!opening.file) {
        return {FileResult::Failure(std::move(opening.cause))};
    }
    PlatformFile& file = *opening.file;
    if (FileResult written = WriteParts(file, movie); !written.succeeded) {
        RestoreOriginal(file, original);
        return {std::move(written)};
    }
    if (movie.times) {
        file.SetTimesAtClose(*movie.times);
    }
    CloseResult closed = file.Close();
    if (closed.data.succeeded) {
        return {std::move(closed.data), closed.timesSet};
    }
    // The system reports that what was written may not have reached the
    // file: write the original back through a new opening of the same file.
    if (const RewriteOpening again = source.OpenToRewrite(path); again.file) {
        RestoreOriginal(*again.file, original);
    }
    return {std::move(closed.data)};
}

class Reporter {
public:
    Reporter(const char* name, const ConversionDirection& direction, ConversionEvents& events)
        : name_(name), direction_(direction), events_(events) {}

    // Reports `prefix` followed by the name and, where one is told, the
    // cause; returns a failed result so that callers can report and fail
    // in one statement.
    [[nodiscard]] ConversionResult Fail(
        const char* prefix, const std::string& cause = {},
        ConversionOutcome outcome = ConversionOutcome::Failed) const {
        return FailNaming(name_, prefix, cause, outcome);
    }

    // The same for a failure of what `name` names rather than the file.
    [[nodiscard]] ConversionResult FailNaming(
        const char* name, const char* prefix, const std::string& cause = {},
        ConversionOutcome outcome = ConversionOutcome::Failed) const {
        events_.Failed({prefix, name, cause});
        return {outcome};
    }

    [[nodiscard]] ConversionResult FailForWantOfMemory() const {
        events_.Failed({direction_.allocationFailureText, name_, {}, true});
        return {ConversionOutcome::Failed};
    }

    [[nodiscard]] ConversionEvents& Events() const { return events_; }

private:
    const char* name_;
    const ConversionDirection& direction_;
    ConversionEvents& events_;
};

// A movie read whole and converted in memory, ready to be written.
struct ConvertedMovie {
    OriginalFile original;
    SwfHeader header;  // as it is to be written
    MemoryBlock body;
    std::span<const std::uint8_t> trailer;  // kept from the file as read
    bool keepsTimes = false;

    [[nodiscard]] MovieToWrite ToWrite() const {
        return {{std::span<const std::uint8_t>(header.bytes), {body.Data(), body.Size()}, trailer},
                keepsTimes ? original.times : std::nullopt};
    }
};

// A file opened and locked, with what it is.
struct LockedFile {
    std::unique_ptr<PlatformFile> file;
    FileStatus status;
};

// Opens the file at `path`, after the existence test, takes its lock and
// asks what it is. A conversion that waited for the lock may find that the
// one it waited for has put a new file at the path: it then opens the path
// again, within the same bound. Reports and returns no file on failure.
LockedFile OpenLocked(const char* path, LockKind kind, Platform& platform, const Reporter& report) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWaitBound;
    for (;;) {
        FileOpening opening = platform.OpenForReading(path);
        switch (opening.found) {
            case Existence::File:
                break;
            case Existence::Missing:
                static_cast<void>(report.Fail(kFileDoesNotExistMessage));
                return {};
            case Existence::Unreadable:
                static_cast<void>(report.Fail(kFileReadErrorMessage, opening.cause));
                return {};
        }
        if (!opening.file) {
            static_cast<void>(report.Fail(kFileReadErrorMessage, opening.cause));
            return {};
        }
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds::zero());
        const LockResult lock = opening.file->Lock(kind, left, report.Events());
        if (lock.outcome == LockOutcome::Failed) {
            static_cast<void>(report.Fail(kFileReadErrorMessage, lock.cause));
            return {};
        }
        std::string cause;
        const std::optional<FileStatus> status = opening.file->QueryStatus(cause);
        if (!status) {
            static_cast<void>(report.Fail(kFileReadErrorMessage, cause));
            return {};
        }
        if (opening.file->IsNamedBy(path)) {
            return {std::move(opening.file), *status};
        }
        if (left == std::chrono::milliseconds::zero()) {
            static_cast<void>(report.Fail(kFileReadErrorMessage));
            return {};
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

// The body of the movie `contents` holds, after its header.
std::span<const std::uint8_t> BodyOf(const MemoryBlock& contents) {
    return {contents.Data() + SwfHeader::kSize, contents.Size() - SwfHeader::kSize};
}

// A body decoded or converted: the new body, and how many bytes of the old
// one follow its data.
struct TransformedBody {
    MemoryBlock body;
    std::uint64_t trailer = 0;
};

// Runs `form`'s transform over the body. Throws what the transform throws.
TransformedBody Transform(const ConversionForm& form, const MemoryBlock& contents,
                          const SwfHeader& header, Platform& platform, ProgressSink& progress) {
    const std::span<const std::uint8_t> body = BodyOf(contents);
    std::uint64_t used = body.size();  // all of it, unless a decoder tells less
    const TransformSettings settings{platform.Memory(), form.level, &progress, &used};
    TransformedBody transformed{form.transform(body.data(), static_cast<std::int32_t>(body.size()),
                                               header.SizeHint(), settings)};
    transformed.trailer = body.size() - std::min<std::uint64_t>(used, body.size());
    return transformed;
}

// The verdict on an uncompressed body, with the bytes after the compressed
// data it came from.
MovieVerdict Judge(std::span<const std::uint8_t> body, const SwfHeader& header,
                   std::uint64_t trailer) {
    MovieVerdict verdict = JudgeMovie(body, header.LengthField());
    verdict.anomalies.trailingAfterData = trailer;
    return verdict;
}

// What a movie below the lowest version gets: refused, or left as it is
// where the direction leaves old versions; nothing for a version that is
// not too old.
std::optional<ConversionResult> TooOld(const ConversionDirection& direction,
                                       const ConversionForm& form, const SwfHeader& header,
                                       std::uint64_t size, const Reporter& report) {
    const bool belowDirection = header.Version() < direction.lowestVersion;
    if (!belowDirection && header.Version() >= form.lowestVersion) {
        return std::nullopt;
    }
    if (direction.olderThan == nullptr) {
        return report.Fail(direction.versionMessage);
    }
    ConversionResult left{ConversionOutcome::LeftAsOld, size, size};
    left.version = header.Version();
    left.olderThan =
        belowDirection || form.olderThan == nullptr ? direction.olderThan : form.olderThan;
    return left;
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
    if (std::optional<ConversionResult> old =
            TooOld(direction, *form, header, contents.Size(), report)) {
        return *old;
    }

    TransformedBody transformed;
    try {
        transformed = Transform(*form, contents, header, platform, report.Events());
    } catch (...) {
        return report.Fail(direction.transformFailureMessage);
    }
    movie.body = std::move(transformed.body);
    movie.header = header.WithFormMark(form->firstByteWritten);
    movie.keepsTimes = direction.keepsTimes;
    if (direction.keepsTrailer && transformed.trailer > 0) {
        movie.trailer = BodyOf(contents).last(transformed.trailer);
    }
    ConversionResult result{ConversionOutcome::Converted, contents.Size(),
                            SwfHeader::kSize + movie.body.Size() + movie.trailer.size()};
    result.trailer = transformed.trailer;
    result.version = header.Version();
    // The movie's own structure, read from its uncompressed body.
    const bool fromUncompressed = form->signature == kUncompressedSignature;
    result.verdict = fromUncompressed ? Judge(BodyOf(contents), header, 0)
                                      : Judge({movie.body.Data(), movie.body.Size()}, header,
                                              transformed.trailer);
    return result;
}

// Checks the movie `contents` holds, whatever its form: an uncompressed one
// as it is, a compressed one decoded with the forms of `decoding`. Reports
// a file that is no movie, data that will not decode and a damaged movie.
ConversionResult CheckContents(const MemoryBlock& contents, const ConversionDirection& direction,
                               const CheckOnly& check, Platform& platform, const Reporter& report) {
    const ConversionDirection& decoding = check.decoding;
    if (check.observer != nullptr) {
        check.observer->Read({contents.Data(), contents.Size()});
    }
    if (contents.Size() < SwfHeader::kSize) {
        return report.Fail(direction.signatureMessage);
    }
    const SwfHeader header = SwfHeader::FromBytes(contents.Data());
    ConversionResult result{ConversionOutcome::Converted, contents.Size(), contents.Size()};
    result.version = header.Version();
    if (header.HasSignature(kUncompressedSignature)) {
        result.verdict = Judge(BodyOf(contents), header, 0);
        if (check.observer != nullptr) {
            check.observer->Decoded(header, BodyOf(contents), {}, 0, *result.verdict);
        }
    } else if (const ConversionForm* form = FindForm(decoding, header)) {
        try {
            const TransformedBody decoded =
                Transform(*form, contents, header, platform, report.Events());
            result.trailer = decoded.trailer;
            result.verdict =
                Judge({decoded.body.Data(), decoded.body.Size()}, header, decoded.trailer);
            if (check.observer != nullptr) {
                const std::span<const std::uint8_t> kept =
                    decoding.keepsTrailer ? BodyOf(contents).last(decoded.trailer)
                                          : std::span<const std::uint8_t>();
                check.observer->Decoded(header.WithFormMark(form->firstByteWritten),
                                        {decoded.body.Data(), decoded.body.Size()}, kept,
                                        decoded.trailer, *result.verdict);
            }
        } catch (...) {
            return report.Fail(decoding.transformFailureMessage);
        }
    } else {
        return report.Fail(direction.signatureMessage);
    }
    if (!result.verdict->Whole()) {
        const std::string words = std::string(MovieDamageWords(result.verdict->damage)) + ": ";
        static_cast<void>(report.Fail(words.c_str()));
        result.outcome = ConversionOutcome::Failed;
    }
    return result;
}

// Reports a read that failed, and returns its result; nothing for a read
// that did not.
std::optional<ConversionResult> FailedRead(ReadOutcome read, const std::string& cause,
                                           const Platform& platform, const Reporter& report) {
    switch (read) {
        case ReadOutcome::Read:
            return std::nullopt;
        case ReadOutcome::ReadFailed:
            return report.Fail(kFileReadErrorMessage, cause);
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
                                           const Reporter& report, LockedFile& opened,
                                           ConvertedMovie& movie) {
    std::string cause;
    if (const auto* file = std::get_if<NamedFile>(&source)) {
        opened = OpenLocked(file->path, LockKind::Shared, platform, report);
        if (!opened.file) {
            return ConversionResult{ConversionOutcome::Failed};
        }
        const ReadOutcome read =
            ReadWholeFile(*opened.file, opened.status, platform.Memory(), movie.original, cause);
        return FailedRead(read, cause, platform, report);
    }
    PlatformFile& stream = std::get<OpenStream>(source).stream;
    if (const LockResult lock = stream.Lock(LockKind::Shared, kLockWaitBound, report.Events());
        lock.outcome == LockOutcome::Failed) {
        return report.Fail(kFileReadErrorMessage, lock.cause);
    }
    const ReadOutcome read =
        ReadWholeStream(stream, platform.Memory(), movie.original.contents, cause);
    return FailedRead(read, cause, platform, report);
}

}  // namespace

void ShowWarning(const char* caption, const std::string& text, Platform& platform) {
    platform.ShowMessage(caption, text.c_str(), MessageIcon::Warning);
}

ConversionResult ConvertInPlace(const char* path, const ConversionDirection& direction,
                                Platform& platform) {
    WarningBoxes boxes(direction.caption, platform);
    return ConvertInPlace(path, direction, platform, boxes);
}

ConversionResult ConvertInPlace(const char* path, const ConversionDirection& direction,
                                Platform& platform, ConversionEvents& events) {
    const Reporter report(path, direction, events);
    // Open, and so locked, until the movie is written: a second conversion
    // of the same file waits, then reads what this one left.
    const LockedFile source = OpenLocked(path, LockKind::Exclusive, platform, report);
    if (!source.file) {
        return {ConversionOutcome::Failed};
    }
    ConvertedMovie movie;
    std::string cause;
    const ReadOutcome read =
        ReadWholeFile(*source.file, source.status, platform.Memory(), movie.original, cause);
    if (const std::optional<ConversionResult> failed = FailedRead(read, cause, platform, report)) {
        return *failed;
    }
    ConversionResult result =
        ConvertContents(movie.original.contents, direction, platform, report, movie);
    if (!result.Converted()) {
        return result;
    }
    const MovieToWrite toWrite = movie.ToWrite();
    const WriteResult replaced = source.file->Replace(path, toWrite);
    result.timesKept = replaced.timesSet;
    switch (replaced.outcome) {
        case WriteOutcome::Written:
            return result;
        case WriteOutcome::WrittenNotDurable:
            static_cast<void>(report.Fail(kNotDurableMessage, replaced.cause));
            result.outcome = ConversionOutcome::ConvertedNotDurable;
            return result;
        case WriteOutcome::Refused:
            return report.Fail(kFileWriteErrorMessage, replaced.cause);
        case WriteOutcome::RewriteInPlace:
            break;
    }
    const Rewritten rewritten =
        RewriteOrRestore(path, *source.file, toWrite, movie.original, platform);
    if (!rewritten.written.succeeded) {  // the original was put back, or never left
        return report.Fail(kFileWriteErrorMessage, rewritten.written.cause);
    }
    result.timesKept = rewritten.timesSet;
    return result;
}

ConversionResult ConvertReadOnly(const ReadOnlyConversion& conversion,
                                 const ConversionDirection& direction, Platform& platform) {
    WarningBoxes boxes(direction.caption, platform);
    return ConvertReadOnly(conversion, direction, platform, boxes);
}

ConversionResult ConvertReadOnly(const ReadOnlyConversion& conversion,
                                 const ConversionDirection& direction, Platform& platform,
                                 ConversionEvents& events) {
    const char* name = NameOf(conversion.source);
    const Reporter report(name, direction, events);
    LockedFile opened;
    ConvertedMovie movie;
    if (const std::optional<ConversionResult> failed =
            ReadSource(conversion.source, platform, report, opened, movie)) {
        return *failed;
    }
    const MemoryBlock& contents = movie.original.contents;
    if (const auto* check = std::get_if<CheckOnly>(&conversion.destination)) {
        return CheckContents(contents, direction, *check, platform, report);
    }
    const ConversionResult result = ConvertContents(contents, direction, platform, report, movie);
    const bool asRead = result.outcome == ConversionOutcome::AlreadyConverted ||
                        result.outcome == ConversionOutcome::LeftAsOld;
    if (!(result.Converted() || asRead)) {
        return result;
    }
    const auto& destination = std::get<SendTo>(conversion.destination);
    const MovieToWrite toWrite =
        asRead ? MovieToWrite{{std::span<const std::uint8_t>(contents.Data(), contents.Size()),
                               {},
                               {}},
                              {}}
               : movie.ToWrite();
    if (const FileResult written = WriteParts(destination.output, toWrite); !written.succeeded) {
        return report.FailNaming(destination.name, kFileWriteErrorMessage, written.cause,
                                 ConversionOutcome::OutputFailed);
    }
    return result;
}
