// What a listing tells of one movie, as plain data: what its first bytes
// say (form, version, length field, size, the frame header's fields and
// the codec's own header), and, where the movie was checked whole, its
// verdict, body and the SHA-256 of its uncompressed form. The front end
// formats the record; nothing here writes a line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert_in_place.h"
#include "platform.h"
#include "swf_header.h"
#include "swf_structure.h"

// How much of a file a listing reads first: enough for the frame header of
// real movies, compressed or not. It reads on only where this is not.
inline constexpr std::size_t kListingPrefixSize = 4096;

// The LZMA header of a ZWS movie: the compressed length field and the
// five property bytes, read apart.
struct LzmaHeaderFields {
    std::uint32_t dataLength = 0;  // the compressed data's length field
    std::uint8_t literalContextBits = 0;
    std::uint8_t literalPositionBits = 0;
    std::uint8_t positionBits = 0;
    std::uint32_t dictionarySize = 0;
};

// What a movie decoded whole tells.
struct WholeMovieFacts {
    // Empty when the data decoded; otherwise the words of the failure
    // ("Decompression error").
    std::string decodeFailure;
    std::optional<MovieVerdict> verdict;  // of the body decoded
    std::uint64_t body = 0;               // the real body's size
    std::uint64_t trailing = 0;           // bytes after the compressed data
    // SHA-256 of the uncompressed movie as written of it: header, body and
    // the trailer kept.
    std::array<std::uint8_t, 32> sha256{};

    [[nodiscard]] bool Whole() const {
        return decodeFailure.empty() && verdict && verdict->Whole();
    }
    // The damage's words, or the decoding failure's; empty for a whole movie.
    [[nodiscard]] std::string Problem() const;
};

enum class ListedKind {
    Movie,       // a signature the programs know
    NoMovie,     // read, but no movie (its signature message was told)
    Unreadable,  // missing, or the read failed (told)
};

struct MovieListing {
    ListedKind kind = ListedKind::Unreadable;
    std::string error;  // the message told for NoMovie and Unreadable, without the name
    // Not waited for: another conversion held its lock, so that its bytes
    // may be half written.
    bool busy = false;
    std::uint64_t size = 0;  // bytes on disk
    SwfSignature signature{};
    std::uint8_t version = 0;
    std::uint32_t lengthField = 0;
    MovieFields fields;
    // The zlib stream header's level class (0 fastest ... 3 best).
    std::optional<std::uint8_t> zlibLevel;
    std::optional<LzmaHeaderFields> lzma;
    std::optional<WholeMovieFacts> whole;  // with a check only
};

// Decodes the first bytes of a compressed body (`form` is CWS or ZWS; the
// data start after the 8-byte header), at most `wanted` bytes; as many as
// the data give before they end or fail. Bytes only: no verdict.
std::vector<std::uint8_t> DecodePrefix(const SwfSignature& form, std::span<const std::uint8_t> data,
                                       std::size_t wanted);

// What `prefix`, the first bytes of a file of `size` bytes, says; `prefix`
// holds at least the 8-byte header of a known signature.
MovieListing DescribePrefix(std::span<const std::uint8_t> prefix, std::uint64_t size);

// Whether the fields of `listing` are all told that a prefix can tell, so
// that reading on would add nothing.
bool FieldsComplete(const MovieListing& listing);

struct ListingRequest {
    const ConversionDirection& direction;  // its signature message for a file that is no movie
    const ConversionDirection& decoding;   // how a check decodes a compressed movie
    bool check = false;                    // decode the movie whole (-t), waiting for its lock
};

// Lists the file at `path`. Without a check it reads its first bytes only
// (more where they do not hold the frame header) under a shared lock that
// it does not wait for. Failures and a file that is no movie are told to
// `events` as a check tells them.
MovieListing ListMovie(const char* path, const ListingRequest& request, Platform& platform,
                       ConversionEvents& events);

// The same for a stream already open (standard input), read to its end.
MovieListing ListStream(PlatformFile& stream, const char* name, const ListingRequest& request,
                        Platform& platform, ConversionEvents& events);
