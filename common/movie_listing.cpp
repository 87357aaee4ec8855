#include "movie_listing.h"

#include <lzma.h>
#include <nettle/sha2.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include "lzma_codec.h"

namespace {

// The frame header and the first tag's header and byte: a RECT of at most
// 17 bytes, the rate and count, a long tag header and one byte, with room.
constexpr std::size_t kFieldsBodyPrefix = 64;

// How much more a listing reads each time its prefix falls short.
constexpr std::size_t kReadOnStep = std::size_t{64} * 1024;

// The zlib stream header: CMF, then FLG whose top two bits are the level
// class.
constexpr std::size_t kZlibFlagsOffset = 1;
constexpr unsigned kZlibLevelShift = 6;

// LZMA's literal context, literal position and position bits are packed
// in the first property byte as (pb * 5 + lp) * 9 + lc.
constexpr unsigned kLiteralContextStates = 9;
constexpr unsigned kLiteralPositionStates = 5;

std::vector<std::uint8_t> InflatePrefix(std::span<const std::uint8_t> data, std::size_t wanted) {
    std::vector<std::uint8_t> output(wanted);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return {};
    }
    const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&stream, inflateEnd);
    stream.next_in = data.data();
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    while (stream.avail_out > 0) {
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        if (result != Z_OK) {
            break;  // the end of the data, of the stream, or damage: what came is kept
        }
    }
    output.resize(output.size() - stream.avail_out);
    return output;
}

std::vector<std::uint8_t> LzmaPrefix(std::span<const std::uint8_t> data, std::size_t wanted) {
    if (data.size() < kLzmaPrefixSize) {
        return {};
    }
    lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, data.data() + kLzmaSizeFieldSize,
                               kLzmaPropertiesSize) != LZMA_OK) {
        return {};
    }
    // liblzma allocated the options with malloc.
    const std::unique_ptr<void, void (*)(void*)> options(filter.options, std::free);
    auto* lzmaOptions = static_cast<lzma_options_lzma*>(filter.options);
    // Only the first bytes are decoded: a dictionary beyond them is never
    // touched, so it need not be had.
    lzmaOptions->dict_size = kSmallestDictionary;
    const std::array<lzma_filter, 2> filters{{filter, {LZMA_VLI_UNKNOWN, nullptr}}};
    std::vector<std::uint8_t> output(wanted);
    LzmaStream decoder;
    lzma_stream& stream = decoder.Stream();
    if (lzma_raw_decoder(&stream, filters.data()) != LZMA_OK) {
        return {};
    }
    decoder.GiveInput(data.data() + kLzmaPrefixSize, data.size() - kLzmaPrefixSize);
    decoder.GiveOutput(output.data(), output.size());
    while (stream.avail_out > 0 && stream.avail_in > 0) {
        if (lzma_code(&stream, LZMA_RUN) != LZMA_OK) {
            break;
        }
    }
    output.resize(output.size() - stream.avail_out);
    return output;
}

LzmaHeaderFields ReadLzmaHeader(const std::uint8_t* data) {
    LzmaHeaderFields fields;
    fields.dataLength = ReadLittleEndian32(data);
    const unsigned packed = data[kLzmaSizeFieldSize];
    fields.literalContextBits = static_cast<std::uint8_t>(packed % kLiteralContextStates);
    fields.literalPositionBits =
        static_cast<std::uint8_t>(packed / kLiteralContextStates % kLiteralPositionStates);
    fields.positionBits =
        static_cast<std::uint8_t>(packed / kLiteralContextStates / kLiteralPositionStates);
    fields.dictionarySize = ReadLittleEndian32(data + kLzmaSizeFieldSize + 1);
    return fields;
}

bool IsKnownSignature(const SwfHeader& header) {
    return header.HasSignature(kUncompressedSignature) ||
           header.HasSignature(kCompressedSignature) || header.HasSignature(kLzmaSignature);
}

// Hears the failure a listing's read or check tells, and passes it on.
class HeardFailure final : public ConversionEvents {
public:
    explicit HeardFailure(ConversionEvents& events) : events_(events) {}

    void Failed(const FailureReport& failure) override {
        prefix_ = failure.prefix;
        events_.Failed(failure);
    }
    void Waiting() override { events_.Waiting(); }
    void Fed(std::uint64_t fed, std::uint64_t total) override { events_.Fed(fed, total); }

    // The message's words, without the ": " before the name.
    [[nodiscard]] std::string Words() const {
        const std::size_t end = prefix_.find_last_not_of(": ");
        return end == std::string::npos ? prefix_ : prefix_.substr(0, end + 1);
    }

private:
    ConversionEvents& events_;
    std::string prefix_;
};

// The listing of bytes read: a movie's prefix, or no movie (told).
MovieListing ListBytes(std::span<const std::uint8_t> bytes, std::uint64_t size,
                       const ListingRequest& request, const char* name, HeardFailure& events) {
    if (bytes.size() >= SwfHeader::kSize && IsKnownSignature(SwfHeader::FromBytes(bytes.data()))) {
        return DescribePrefix(bytes, size);
    }
    events.Failed({request.direction.signatureMessage, name, {}});
    MovieListing listing;
    listing.kind = ListedKind::NoMovie;
    listing.size = size;
    listing.error = events.Words();
    return listing;
}

MovieListing Unreadable(const HeardFailure& events) {
    MovieListing listing;
    listing.error = events.Words();
    return listing;
}

// Reads up to `count` bytes at `into`, in as many requests as it takes;
// false when a read failed (`cause` tells why).
bool ReadUpTo(PlatformFile& file, std::vector<std::uint8_t>& into, std::size_t count,
              std::string& cause) {
    std::size_t filled = into.size();
    into.resize(filled + count);
    while (filled < into.size()) {
        const ReadResult read = file.Read(into.data() + filled, into.size() - filled);
        filled += read.delivered;
        if (read.failed) {
            cause = read.cause;
            return false;
        }
        if (read.delivered == 0) {
            break;
        }
    }
    into.resize(filled);
    return true;
}

// Hears a check's movie, and keeps what a listing tells of it.
class CheckHeard final : public CheckObserver {
public:
    void Read(std::span<const std::uint8_t> contents) override {
        read_ = true;
        size_ = contents.size();
        known_ = contents.size() >= SwfHeader::kSize &&
                 IsKnownSignature(SwfHeader::FromBytes(contents.data()));
        if (known_) {
            listing_ = DescribePrefix(contents, contents.size());
            listing_.whole = WholeMovieFacts{};
        }
    }

    void Decoded(const SwfHeader& header, std::span<const std::uint8_t> body,
                 std::span<const std::uint8_t> keptTrailer, std::uint64_t trailer,
                 const MovieVerdict& verdict) override {
        WholeMovieFacts& facts = *listing_.whole;
        facts.verdict = verdict;
        facts.body = body.size();
        facts.trailing = trailer;
        facts.sha256 = Sha256({header.bytes, body, keptTrailer});
        // The whole body tells the fields a prefix may not reach.
        listing_.fields = ReadMovieFields(body);
    }

    // The listing of what was heard; `events` told the failure, if any.
    MovieListing Listing(const HeardFailure& events) && {
        if (!read_) {
            return Unreadable(events);
        }
        if (!known_) {
            MovieListing listing;
            listing.kind = ListedKind::NoMovie;
            listing.size = size_;
            listing.error = events.Words();
            return listing;
        }
        if (!listing_.whole->verdict) {
            listing_.whole->decodeFailure = events.Words();
        }
        return std::move(listing_);
    }

private:
    static std::array<std::uint8_t, SHA256_DIGEST_SIZE> Sha256(
        std::initializer_list<std::span<const std::uint8_t>> parts) {
        sha256_ctx context{};
        sha256_init(&context);
        for (const std::span<const std::uint8_t> part : parts) {
            sha256_update(&context, part.size(), part.data());
        }
        std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
        sha256_digest(&context, digest.size(), digest.data());
        return digest;
    }

    bool read_ = false;
    bool known_ = false;
    std::uint64_t size_ = 0;
    MovieListing listing_;
};

MovieListing CheckSource(const MovieSource& source, const ListingRequest& request,
                         Platform& platform, ConversionEvents& events) {
    HeardFailure heard(events);
    CheckHeard observer;
    static_cast<void>(ConvertReadOnly({source, CheckOnly{request.decoding, &observer}},
                                      request.direction, platform, heard));
    return std::move(observer).Listing(heard);
}

}  // namespace

std::string WholeMovieFacts::Problem() const {
    if (!decodeFailure.empty()) {
        return decodeFailure;
    }
    return verdict && !verdict->Whole() ? MovieDamageWords(verdict->damage) : std::string();
}

std::vector<std::uint8_t> DecodePrefix(const SwfSignature& form, std::span<const std::uint8_t> data,
                                       std::size_t wanted) {
    if (form == kCompressedSignature) {
        return InflatePrefix(data, wanted);
    }
    if (form == kLzmaSignature) {
        return LzmaPrefix(data, wanted);
    }
    return {};
}

MovieListing DescribePrefix(std::span<const std::uint8_t> prefix, std::uint64_t size) {
    const SwfHeader header = SwfHeader::FromBytes(prefix.data());
    MovieListing listing;
    listing.kind = ListedKind::Movie;
    listing.size = size;
    std::ranges::copy_n(header.bytes.begin(), listing.signature.size(), listing.signature.begin());
    listing.version = header.Version();
    listing.lengthField = header.LengthField();
    const std::span<const std::uint8_t> data = prefix.subspan(SwfHeader::kSize);
    if (header.HasSignature(kUncompressedSignature)) {
        listing.fields = ReadMovieFields(data);
        return listing;
    }
    if (header.HasSignature(kCompressedSignature) && data.size() > kZlibFlagsOffset) {
        listing.zlibLevel = static_cast<std::uint8_t>(data[kZlibFlagsOffset] >> kZlibLevelShift);
    }
    if (header.HasSignature(kLzmaSignature) && data.size() >= kLzmaPrefixSize) {
        listing.lzma = ReadLzmaHeader(data.data());
    }
    SwfSignature form{};
    std::ranges::copy_n(header.bytes.begin(), form.size(), form.begin());
    listing.fields = ReadMovieFields(DecodePrefix(form, data, kFieldsBodyPrefix));
    return listing;
}

bool FieldsComplete(const MovieListing& listing) {
    const MovieFields& fields = listing.fields;
    return fields.ActionScript3().has_value() && fields.rectangle && fields.frameRate &&
           fields.frameCount;
}

MovieListing ListMovie(const char* path, const ListingRequest& request, Platform& platform,
                       ConversionEvents& events) {
    if (request.check) {
        return CheckSource(NamedFile{path}, request, platform, events);
    }
    HeardFailure heard(events);
    FileOpening opening = platform.OpenForReading(path);
    if (opening.found != Existence::File || !opening.file) {
        heard.Failed(
            {opening.found == Existence::Missing ? kFileDoesNotExistMessage : kFileReadErrorMessage,
             path, opening.found == Existence::Missing ? std::string() : opening.cause});
        return Unreadable(heard);
    }
    PlatformFile& file = *opening.file;
    // Not waited for: a movie that another conversion holds is told as
    // its first bytes stand.
    const LockResult lock = file.Lock(LockKind::Shared, std::chrono::milliseconds::zero(), heard);
    std::string cause;
    const std::optional<FileStatus> status = file.QueryStatus(cause);
    if (!status) {
        heard.Failed({kFileReadErrorMessage, path, cause});
        return Unreadable(heard);
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadUpTo(file, bytes, std::min<std::uint64_t>(status->size, kListingPrefixSize), cause)) {
        heard.Failed({kFileReadErrorMessage, path, cause});
        return Unreadable(heard);
    }
    MovieListing listing = ListBytes(bytes, status->size, request, path, heard);
    // Where the first bytes do not reach the first tag, read on.
    while (listing.kind == ListedKind::Movie && !FieldsComplete(listing) &&
           bytes.size() < status->size) {
        const std::size_t before = bytes.size();
        if (!ReadUpTo(file, bytes, kReadOnStep, cause)) {
            heard.Failed({kFileReadErrorMessage, path, cause});
            return Unreadable(heard);
        }
        if (bytes.size() == before) {
            break;
        }
        listing = DescribePrefix(bytes, status->size);
    }
    listing.busy = lock.outcome == LockOutcome::Failed;
    return listing;
}

MovieListing ListStream(PlatformFile& stream, const char* name, const ListingRequest& request,
                        Platform& platform, ConversionEvents& events) {
    if (request.check) {
        return CheckSource(OpenStream{stream, name}, request, platform, events);
    }
    // A stream's size is known once it is read to its end.
    HeardFailure heard(events);
    std::vector<std::uint8_t> bytes;
    std::string cause;
    for (;;) {
        const std::size_t before = bytes.size();
        if (!ReadUpTo(stream, bytes, kReadOnStep, cause)) {
            heard.Failed({kFileReadErrorMessage, name, cause});
            return Unreadable(heard);
        }
        if (bytes.size() - before < kReadOnStep) {
            break;
        }
        if (bytes.size() > kMaxSwfSize) {
            heard.Failed({kFileReadErrorMessage, name, platform.TooLargeCause()});
            return Unreadable(heard);
        }
    }
    return ListBytes(bytes, bytes.size(), request, name, heard);
}
