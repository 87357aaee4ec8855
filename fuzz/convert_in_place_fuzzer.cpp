// The whole in-place conversion, both directions, on arbitrary file bytes,
// over an in-memory platform that makes one input-chosen platform call fail.
//
// Whatever happens, the run ends with no file left open and either
//  - success, no message, and the file holding the conversion that zlib's
//    own one-shot functions give (and, after compressing, decompressing
//    gives the original back), or
//  - exactly one warning under the program's caption, and the file byte
//    for byte as it was, with its modification time (unless that could not
//    be told). Without a fault it is the very message the header rules and
//    zlib predict.
//
// Input: byte 0 bit 0 chooses the direction; bytes 1-2 (little-endian) the
// platform call that fails, counted from 1 (0: none); byte 3 how much of a
// failing read or write gets through, in 256ths; the rest is the file,
// whose length field is folded like a size hint (see fuzz::FoldedHint).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "brelko.h"
#include "fuzz_support.h"
#include "swf_fixtures.h"
#include "unbrelko.h"

namespace {

using fixtures::Bytes;

constexpr const char* kPath = "movies/intro clip.swf";
constexpr std::size_t kControlSize = 4;

using fuzz::Finding;

struct Fault {
    unsigned call = 0;         // 1-based count over all platform calls; 0: none
    std::uint8_t through = 0;  // share of a failing transfer that is done, in 256ths
};

class FaultyPlatform;

class FaultyFile final : public PlatformFile {
public:
    FaultyFile(FaultyPlatform& platform, Bytes& contents);
    FaultyFile(const FaultyFile&) = delete;
    FaultyFile& operator=(const FaultyFile&) = delete;
    FaultyFile(FaultyFile&&) = delete;
    FaultyFile& operator=(FaultyFile&&) = delete;
    ~FaultyFile() override;

    std::optional<std::uint64_t> QuerySize() override;
    std::optional<FileTime> QueryModificationTime() override;
    void KeepModificationTime(const FileTime& time) override { keptTime_ = time; }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
    std::size_t Write(const std::uint8_t* data, std::size_t count) override;
    bool Close() override;

private:
    FaultyPlatform& platform_;
    Bytes& contents_;
    std::size_t readPosition_ = 0;
    bool closed_ = false;
    std::optional<FileTime> keptTime_;
};

// One file at kPath, held in memory. Every platform call but ShowMessage is
// counted, and the chosen one fails the way the system can make it fail.
class FaultyPlatform final : public Platform {
public:
    FaultyPlatform(Bytes file, Fault fault) : fault_(fault) { files_[kPath] = std::move(file); }

    // True when this call is the one that fails.
    bool NextCallFails() { return ++calls_ == fault_.call; }

    [[nodiscard]] std::size_t PartOf(std::size_t count) const {
        return count * fault_.through / 256;
    }

    bool FileExists(const char* path) override { return !NextCallFails() && files_.contains(path); }

    std::unique_ptr<PlatformFile> OpenForReading(const char* path) override {
        const auto found = files_.find(path);
        if (NextCallFails() || found == files_.end()) {
            return nullptr;
        }
        return std::make_unique<FaultyFile>(*this, found->second);
    }

    std::unique_ptr<PlatformFile> CreateAnew(const char* path) override {
        if (NextCallFails()) {
            return nullptr;
        }
        Bytes& contents = files_[path];
        contents.clear();
        FileWritten();
        return std::make_unique<FaultyFile>(*this, contents);
    }

    MemoryBlock AllocateBlock(std::size_t size) override {
        if (NextCallFails()) {
            throw std::bad_alloc();
        }
        return Platform::AllocateBlock(size);
    }

    void ShowMessage(const char* caption, const char* text, MessageIcon icon) override {
        if (icon != MessageIcon::Warning) {
            Finding("a conversion showed a message that is no warning");
        }
        captions_.emplace_back(caption);
        messages_.emplace_back(text);
    }

    [[nodiscard]] const Bytes& File() const { return files_.at(kPath); }

    // The one file's modification time: every write moves it on.
    [[nodiscard]] const FileTime& Modified() const { return modified_; }
    void SetModified(const FileTime& time) { modified_ = time; }
    void FileWritten() { ++modified_.seconds; }
    [[nodiscard]] bool TimeQueryFailed() const { return timeQueryFailed_; }
    void NoteTimeQueryFailed() { timeQueryFailed_ = true; }
    [[nodiscard]] std::size_t FileCount() const { return files_.size(); }

    [[nodiscard]] const std::vector<std::string>& Captions() const { return captions_; }
    [[nodiscard]] const std::vector<std::string>& Messages() const { return messages_; }
    [[nodiscard]] int OpenFiles() const { return openFiles_; }
    void FileOpened() { ++openFiles_; }
    void FileDestroyed() { --openFiles_; }

private:
    std::vector<std::string> captions_;
    std::vector<std::string> messages_;
    int openFiles_ = 0;
    Fault fault_;
    unsigned calls_ = 0;
    std::map<std::string, Bytes> files_;
    FileTime modified_{1'000'000'000, 0};
    bool timeQueryFailed_ = false;
};

FaultyFile::FaultyFile(FaultyPlatform& platform, Bytes& contents)
    : platform_(platform), contents_(contents) {
    platform_.FileOpened();
}

FaultyFile::~FaultyFile() {
    platform_.FileDestroyed();
}

std::optional<std::uint64_t> FaultyFile::QuerySize() {
    if (platform_.NextCallFails()) {
        return std::nullopt;
    }
    return contents_.size();
}

std::optional<FileTime> FaultyFile::QueryModificationTime() {
    if (platform_.NextCallFails()) {
        platform_.NoteTimeQueryFailed();
        return std::nullopt;
    }
    return platform_.Modified();
}

std::size_t FaultyFile::Read(std::uint8_t* buffer, std::size_t count) {
    std::size_t delivered = std::min(count, contents_.size() - readPosition_);
    if (platform_.NextCallFails()) {
        delivered = std::min(delivered, platform_.PartOf(count));
    }
    std::copy_n(contents_.begin() + static_cast<std::ptrdiff_t>(readPosition_), delivered, buffer);
    readPosition_ += delivered;
    return delivered;
}

std::size_t FaultyFile::Write(const std::uint8_t* data, std::size_t count) {
    const std::size_t accepted = platform_.NextCallFails() ? platform_.PartOf(count) : count;
    contents_.insert(contents_.end(), data, data + accepted);
    platform_.FileWritten();
    return accepted;
}

bool FaultyFile::Close() {
    if (closed_) {
        Finding("a file was closed twice");
    }
    closed_ = true;
    if (keptTime_) {
        platform_.SetModified(*keptTime_);
    }
    return !platform_.NextCallFails();
}

struct Direction {
    const ProgramDefinition& program;
    const char* signature;
    char formMark;  // byte 0 of a converted file
};

const Direction kCompress{brelko::Program(), "FWS", 'C'};
const Direction kDecompress{unbrelko::Program(), "CWS", 'F'};

// What converting `file` must give without a fault: the converted file, or
// the message (without the caption) that refuses it.
struct Prediction {
    std::optional<Bytes> converted;
    std::string message;
};

Prediction Predict(const Direction& direction, const Bytes& file) {
    const ConversionDirection& rules = direction.program.direction;
    const std::string path = kPath;
    if (file.size() < 8 ||
        !std::equal(direction.signature, direction.signature + 3, file.begin())) {
        return {std::nullopt, rules.signatureMessage + path};
    }
    if (file[3] < 6) {
        return {std::nullopt, rules.versionMessage + path};
    }
    const Bytes body(file.begin() + 8, file.end());
    Bytes converted;
    if (&direction == &kCompress) {
        converted = fixtures::ZLibCompress(body, 6);
    } else {
        bool ok = false;
        converted = fixtures::ZLibInflate(body, ok);
        if (!ok) {
            return {std::nullopt, rules.transformFailureMessage + path};
        }
    }
    Bytes header(file.begin(), file.begin() + 8);
    header[0] = static_cast<std::uint8_t>(direction.formMark);
    return {fixtures::Concat(header, converted), {}};
}

// A fault can only add the messages of the platform's failures to the one
// the file's bytes call for.
bool IsPossibleFailure(const ConversionDirection& rules, const Prediction& prediction,
                       const std::string& message) {
    const std::string path = kPath;
    return message == kFileDoesNotExistMessage + path || message == kFileReadErrorMessage + path ||
           message == kFileWriteErrorMessage + path || message == rules.allocationFailureText ||
           (!prediction.converted && message == prediction.message);
}

// Converts `file` with `fault` injected and checks the outcome; returns the
// file's bytes afterwards.
Bytes ConvertAndCheck(const Direction& direction, const Bytes& file, Fault fault) {
    const ConversionDirection& rules = direction.program.direction;
    const Prediction prediction = Predict(direction, file);
    FaultyPlatform platform(file, fault);
    const FileTime before = platform.Modified();
    const bool converted = ConvertInPlace(kPath, kPath, rules, platform);

    if (platform.OpenFiles() != 0) {
        Finding("a file was left open");
    }
    if (platform.FileCount() != 1) {
        Finding("another file was made");
    }
    if (converted) {
        if (!platform.Messages().empty()) {
            Finding("a conversion also showed a message");
        }
        if (!prediction.converted || platform.File() != *prediction.converted) {
            Finding("the file does not hold the expected conversion");
        }
        return platform.File();
    }
    if (platform.Messages().size() != 1) {
        Finding("a failure did not show exactly one message");
    }
    if (platform.Captions().front() != rules.caption) {
        Finding("a message was shown under another caption");
    }
    if (fault.call == 0 ? platform.Messages().front() != prediction.message
                        : !IsPossibleFailure(rules, prediction, platform.Messages().front())) {
        Finding("a failure showed an unexpected message");
    }
    if (platform.File() != file) {
        Finding("a failure left the file changed");
    }
    if (platform.Modified() != before && !platform.TimeQueryFailed()) {
        Finding("a failure left the file with another modification time");
    }
    return platform.File();
}

// The file with a length field that asks for more than kLargestHint bytes
// folded below that.
Bytes WithFoldedLengthField(const std::uint8_t* data, std::size_t size) {
    Bytes file(data, data + size);
    if (file.size() < SwfHeader::kSize) {
        return file;
    }
    const std::int32_t hint = SwfHeader::FromBytes(file.data()).SizeHint();
    const auto field = static_cast<std::uint32_t>(fuzz::FoldedHint(hint)) + 8U;
    for (std::size_t index = 0; index < 4; ++index) {
        file[4 + index] = static_cast<std::uint8_t>(field >> (8 * index));
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kControlSize) {
        return -1;
    }
    const Direction& direction = (data[0] & 1U) != 0 ? kDecompress : kCompress;
    const Fault fault{static_cast<unsigned>(data[1] | (data[2] << 8U)), data[3]};
    const Bytes file = WithFoldedLengthField(data + kControlSize, size - kControlSize);

    const Bytes after = ConvertAndCheck(direction, file, fault);
    if (&direction == &kCompress && after != file) {
        // Compressed: decompressing must give the original back.
        if (ConvertAndCheck(kDecompress, after, Fault{}) != file) {
            Finding("compressing then decompressing changed the file");
        }
    }
    return 0;
}
