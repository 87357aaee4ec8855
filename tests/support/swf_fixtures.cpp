/*
 * Makes the movies, zlib streams and damaged streams that tests feed to the programs, and reads
 * and writes them as files. A movie is built in layers: MovieBody wraps content in tags, and
 * MakeFws or MakeCws puts the header before that body, plain or compressed. The With... helpers
 * then change a copy to spoil one detail at a time. Apart from the file functions, results depend
 * on the arguments alone, random data included, since its generators are seeded by the caller.
 * Failures of zlib while compressing are thrown, while failures to inflate are reported through a
 * flag.
 */
#include "swf_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <stdexcept>

namespace fixtures {

// Writes signature, version, length field and body one after the other. The length field is taken
// as given and not compared with the body, so a movie with a wrong length can be made. A signature
// of three characters keeps the header at 8 bytes, which the other helpers count on.
Bytes MakeSwf(const std::string& signature, std::uint8_t version, std::uint32_t lengthField,
              const Bytes& body) {
    Bytes file(signature.begin(), signature.end());
    file.push_back(version);
    // Least significant byte first: 0x00000108 is written as 08 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        file.push_back(static_cast<std::uint8_t>(lengthField >> shift));
    }
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Wraps the content in one binary data tag, so that the body is valid in outline whatever bytes
// the content holds. The result is 15 bytes longer than the content: 5 of frame header, 2 of tag
// header, 4 of tag length and 4 for the two closing tags.
Bytes MovieBody(const Bytes& content) {
    constexpr std::uint16_t kBinaryDataCode = 87;
    constexpr std::uint16_t kLongLength = 0x3F;
    const auto size = static_cast<std::uint32_t>(content.size());
    // The code sits above the low 6 bits, which hold a short length; all of them set means that a
    // 32-bit length follows. (87 << 6) | 0x3F is 0x15FF, stored as FF 15. The long form is used
    // even for short content, which keeps the layout the same for every size.
    const std::uint16_t tagHeader = (kBinaryDataCode << 6U) | kLongLength;
    Bytes body{0x00, 0x00, 0x18, 0x01, 0x00};  // rectangle, rate, count
    body.push_back(static_cast<std::uint8_t>(tagHeader & 0xFFU));
    body.push_back(static_cast<std::uint8_t>(tagHeader >> 8U));
    for (unsigned shift = 0; shift < 32; shift += 8) {
        body.push_back(static_cast<std::uint8_t>((size >> shift) & 0xFFU));
    }
    body.insert(body.end(), content.begin(), content.end());
    const Bytes showFrameThenEnd{0x40, 0x00, 0x00, 0x00};
    body.insert(body.end(), showFrameThenEnd.begin(), showFrameThenEnd.end());
    return body;
}

Bytes MakeFws(const Bytes& body, std::uint8_t version) {
    // The length field counts the whole file with its 8-byte header: a body of 100 bytes gives
    // 108.
    return MakeSwf("FWS", version, static_cast<std::uint32_t>(body.size() + 8), body);
}

Bytes MakeCws(const Bytes& body, std::uint8_t version) {
    // The length field gives the size of the uncompressed movie, not of this file, so it is taken
    // from the body before compression and equals the one MakeFws writes.
    return MakeSwf("CWS", version, static_cast<std::uint32_t>(body.size() + 8), ZLibCompress(body));
}

// Overwrites the first bytes in place, so the file must be at least as long as the signature; the
// version, length field and body stay as they were.
Bytes WithSignature(Bytes file, const std::string& signature) {
    std::copy(signature.begin(), signature.end(), file.begin());
    return file;
}

Bytes WithLengthField(Bytes file, std::uint32_t lengthField) {
    for (std::size_t index = 0; index < 4; ++index) {
        // The field takes bytes 4 to 7; at() throws for a file of fewer than 8 bytes.
        file.at(4 + index) = static_cast<std::uint8_t>(lengthField >> (8 * index));
    }
    return file;
}

Bytes ZLibCompress(const Bytes& data, int level) {
    // compressBound gives the worst case, so the output fits at the first try. compress2 takes the
    // capacity in `length` and leaves the real size there, to which the stream is then cut.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes stream(length);
    if (compress2(stream.data(), &length, data.data(), static_cast<uLong>(data.size()), level) !=
        Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    stream.resize(length);
    return stream;
}

Bytes ZLibInflate(const Bytes& stream, bool& ok) {
    // In effect without a limit. The maximum less one is passed because the callee computes limit
    // + 1, which would wrap to 0 from the maximum itself.
    return ZLibInflateUpTo(stream, std::numeric_limits<std::size_t>::max() - 1, ok)
        .value_or(Bytes{});
}

// Has three outcomes: the data with `ok` true, an empty block with `ok` false for a stream that
// does not inflate, and nullopt with `ok` false when the output passes the limit. Bytes after the
// end of the stream are ignored, as the consumed length is not looked at.
std::optional<Bytes> ZLibInflateUpTo(const Bytes& stream, std::size_t limit, bool& ok) {
    // uncompress2 needs an output size; grow until the stream fits, or
    // until a byte more than the limit is full.
    Bytes output(std::min(stream.size() * 4 + 64, limit + 1));
    // Each round inflates from the start into a larger buffer. With a stream of 100 bytes and a
    // limit of 1000 the sizes are 464, 928 and 1001. The one byte beyond the limit tells output of
    // exactly 1000 bytes, which is accepted, from anything longer.
    for (;;) {
        uLongf length = static_cast<uLongf>(output.size());
        uLong sourceLength = static_cast<uLong>(stream.size());
        const int result = uncompress2(output.data(), &length, stream.data(), &sourceLength);
        if (result == Z_BUF_ERROR && length == output.size() && output.size() <= limit) {
            // Doubles only up to half the limit, so the size can neither overflow nor pass limit +
            // 1.
            output.resize(output.size() <= limit / 2 ? output.size() * 2 : limit + 1);
            continue;
        }
        if (length > limit) {
            ok = false;
            return std::nullopt;
        }
        ok = result == Z_OK;
        // What was inflated before an error is dropped, so a caller never sees partial output.
        output.resize(ok ? length : 0);
        return output;
    }
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform.
// Each byte is the low 8 bits of one draw.
Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    std::generate(bytes.begin(), bytes.end(),
                  [&generator] { return static_cast<std::uint8_t>(generator()); });
    return bytes;
}

// Makes data that compresses well but not trivially: repeated words, with a random byte after
// about one in seven. The last word may overshoot by up to 7 bytes, which the reserve covers and
// the final resize cuts off.
Bytes TextLikeBytes(std::size_t count, std::uint32_t seed) {
    static const char* const kWords[] = {"frame ", "sprite ", "shape ", "movie ", "button ",
                                         "sound ", "text ",   "font ",  "tag ",   "\n"};
    std::mt19937 generator(seed);
    Bytes bytes;
    bytes.reserve(count + 8);
    while (bytes.size() < count) {
        // A plain remainder is used to pick the word; the results of the standard distributions
        // may differ between libraries.
        const std::string word = kWords[generator() % std::size(kWords)];
        bytes.insert(bytes.end(), word.begin(), word.end());
        if (generator() % 7 == 0) {
            bytes.push_back(static_cast<std::uint8_t>(generator()));
        }
    }
    bytes.resize(count);
    return bytes;
}

// Compresses with control over what compress2 fixes. The window bits also choose the wrapping:
// positive up to 15 gives a zlib stream, negative a raw one, and 16 more a gzip one.
Bytes Deflate(const Bytes& data, const DeflateSettings& settings) {
    z_stream stream{};
    if (deflateInit2(&stream, settings.level, Z_DEFLATED, settings.windowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // The dictionary has to be set before the first deflate call; the zlib header then says that
    // one is needed.
    if (!settings.dictionary.empty() &&
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(settings.dictionary.data()),
                             static_cast<uInt>(settings.dictionary.size())) != Z_OK) {
        throw std::runtime_error("deflateSetDictionary failed");
    }
    // deflateBound allows for a single finishing call; the extra bytes leave room for what the
    // flush halfway adds.
    Bytes output(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
    const std::size_t firstPart = settings.flushHalfway ? data.size() / 2 : data.size();
    stream.next_in = data.data();
    stream.avail_in = static_cast<uInt>(firstPart);
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    if (settings.flushHalfway && deflate(&stream, Z_SYNC_FLUSH) != Z_OK) {
        throw std::runtime_error("deflate with Z_SYNC_FLUSH failed");
    }
    // deflate has moved next_in past the first part, so only the count is raised. Without the
    // flush this adds 0.
    stream.avail_in += static_cast<uInt>(data.size() - firstPart);
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error("deflate with Z_FINISH failed");
    }
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

Bytes EmptyStream() {
    return Bytes8({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
}

namespace {

// `stream` with its 2-byte zlib header replaced by one of `methodByte` and
// `flagBits` (the low 5 bits clear), whose check bits are then set right.
Bytes WithZLibHeader(const Bytes& stream, std::uint8_t methodByte, std::uint8_t flagBits) {
    // The two header bytes, read as one big-endian number, must be a multiple of 31. For 0x77 and
    // 0x00 the remainder is 22, so 9 is added, and 0x7709 is 31 * 983. The outer remainder turns
    // 31 into 0, which keeps the check within its 5 bits.
    const unsigned remainder = (methodByte * 256U + flagBits) % 31U;
    Bytes changed = stream;
    changed[0] = methodByte;
    changed[1] = static_cast<std::uint8_t>(flagBits + (31U - remainder) % 31U);
    return changed;
}

}  // namespace

// Pairs each damaged stream with a name and the zlib code expected for it. Most are derived from
// one good stream of `data`; those with other deflate settings are compressed anew from `data`
// itself. The codes are those of inflate: uncompress2, behind ZLibInflate, would turn Z_NEED_DICT
// into Z_DATA_ERROR.
std::vector<DamagedStream> DamagedStreams(const LazyBytes& data) {
    const LazyBytes stream = data.Then([](const Bytes& bytes) { return ZLibCompress(bytes); });
    const auto from = [&stream](auto step) { return stream.Then(std::move(step)); };
    const auto flipped = [&from](std::ptrdiff_t index, std::uint8_t mask) {
        return from(
            [index, mask](const Bytes& bytes) { return WithBitsFlipped(bytes, index, mask); });
    };
    // Takes bytes off the end; the last four are the checksum, so cut(4) leaves the compressed
    // data whole.
    const auto cut = [&from](std::size_t removed) {
        return from(
            [removed](const Bytes& bytes) { return Prefix(bytes, bytes.size() - removed); });
    };
    const auto header = [&from](std::uint8_t first, std::uint8_t second) {
        return from(
            [first, second](const Bytes& bytes) { return WithZLibHeader(bytes, first, second); });
    };
    const auto deflated = [&data](const DeflateSettings& settings) {
        return data.Then([settings](const Bytes& bytes) { return Deflate(bytes, settings); });
    };
    // A fixed-Huffman block holding a match of length 3 at distance 1
    // before any output exists.
    const Bytes farBackReference = Bytes8({0x78, 0x9C, 0x03, 0x02, 0x00});
    return {
        {"EmptyBody", Bytes{}, Z_BUF_ERROR},
        {"OnlyStreamHeader", from([](const Bytes& bytes) { return Prefix(bytes, 2); }),
         Z_BUF_ERROR},
        {"StreamCutInHalf",
         from([](const Bytes& bytes) { return Prefix(bytes, bytes.size() / 2); }), Z_BUF_ERROR},
        {"StreamWithoutLastByte", cut(1), Z_BUF_ERROR},
        {"StreamWithoutChecksum", cut(4), Z_BUF_ERROR},
        {"DataByteChanged", from([](const Bytes& bytes) {
             return WithBitsFlipped(bytes, static_cast<std::ptrdiff_t>(bytes.size() / 2), 0x01);
         }),
         Z_DATA_ERROR},
        // The first block is a dynamic one (type 2); this makes it type 3.
        {"ReservedBlockType", flipped(2, 0x02), Z_DATA_ERROR},
        {"ChecksumChanged", flipped(-1, 0x01), Z_DATA_ERROR},
        {"HeaderCheckWrong", flipped(1, 0x01), Z_DATA_ERROR},
        {"MethodSeven", header(0x77, 0x00), Z_DATA_ERROR},
        {"MethodNine", header(0x79, 0x80), Z_DATA_ERROR},
        {"WindowTooLarge", header(0x88, 0x80), Z_DATA_ERROR},
        {"PresetDictionary", deflated({.dictionary = "frame sprite shape movie "}), Z_NEED_DICT},
        {"RawDeflate", deflated({.windowBits = -15}), Z_DATA_ERROR},
        {"GzipStream", deflated({.windowBits = 31}), Z_DATA_ERROR},
        {"BackReferenceBeforeTheStart", farBackReference, Z_DATA_ERROR},
        {"RandomBytes", data.Then([](const Bytes& bytes) { return RandomBytes(bytes.size()); }),
         Z_DATA_ERROR},
    };
}

Bytes Concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Takes ints so that callers can list plain literals without casts; a value above 255 keeps its
// low 8 bits.
Bytes Bytes8(std::initializer_list<int> values) {
    Bytes bytes(values.size());
    std::transform(values.begin(), values.end(), bytes.begin(),
                   [](int value) { return static_cast<std::uint8_t>(value); });
    return bytes;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// `count` must not exceed the size, as nothing here checks it.
Bytes Prefix(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

Bytes WithBitsFlipped(Bytes bytes, std::ptrdiff_t index, std::uint8_t mask) {
    const auto size = static_cast<std::ptrdiff_t>(bytes.size());
    // A negative index counts from the end: -1 in 10 bytes is byte 9. An index outside the bytes
    // makes at() throw, since one still negative converts to a huge unsigned value.
    bytes.at(static_cast<std::size_t>(index < 0 ? size + index : index)) ^= mask;
    return bytes;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot read " + path.string());
    }
    // The stream buffer iterators take every byte, where formatted ones would skip white space.
    return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Unlike ReadFile, does not throw: a shorter file gives the bytes it has, and one that cannot be
// opened gives none, as gcount() is then 0.
Bytes ReadPrefix(const std::filesystem::path& path, std::size_t count) {
    std::ifstream stream(path, std::ios::binary);
    Bytes bytes(count);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const Bytes& contents) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(contents.data()),
                 static_cast<std::streamsize>(contents.size()));
    // One check covers both steps, because a failed opening leaves the stream failed and the write
    // then does nothing.
    if (!stream) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace fixtures
