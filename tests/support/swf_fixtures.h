// Builders for the SWF files and bodies that the tests convert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lazy.h"

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;
// Bytes a table row makes on first use.
using LazyBytes = Lazy<Bytes>;

// An SWF file: the 3-byte signature, the version, the 32-bit little-endian
// length field, then the body as given.
Bytes MakeSwf(const std::string& signature, std::uint8_t version, std::uint32_t lengthField,
              const Bytes& body);

// A whole movie's body around `content`: a frame header (an empty
// rectangle, 24 frames a second, one frame), `content` as the body of one
// tag (DefineBinaryData, its length in the long form), a ShowFrame and the
// End tag.
Bytes MovieBody(const Bytes& content);

// An uncompressed SWF file whose length field is right for `body`.
Bytes MakeFws(const Bytes& body, std::uint8_t version = 10);

// The compressed file of `body`: length field of the uncompressed form,
// then the stream that ZLibCompress makes.
Bytes MakeCws(const Bytes& body, std::uint8_t version = 10);

// `file` with its signature, or its length field, replaced.
Bytes WithSignature(Bytes file, const std::string& signature);
Bytes WithLengthField(Bytes file, std::uint32_t lengthField);

// zlib's one-shot compression at the default level (compress2).
Bytes ZLibCompress(const Bytes& data, int level = -1);

// zlib's one-shot inflation of a complete stream at the start of `stream`
// (uncompress2); `ok` is false when zlib refuses the stream.
Bytes ZLibInflate(const Bytes& stream, bool& ok);
// The same for a stream that inflates to at most `limit` bytes before zlib
// ends it or refuses it; nothing for one that inflates to more.
std::optional<Bytes> ZLibInflateUpTo(const Bytes& stream, std::size_t limit, bool& ok);

// Reproducible pseudo-random bytes.
Bytes RandomBytes(std::size_t count, std::uint32_t seed = 1);

// Text-like bytes that compress well, with some variety so that deflate
// emits literals, matches and several blocks.
Bytes TextLikeBytes(std::size_t count, std::uint32_t seed = 1);

// zlib streams beyond what compress2 makes.
struct DeflateSettings {
    int level = -1;               // zlib's default level
    int windowBits = 15;          // 9 to 15 for zlib, -15 for raw deflate, 31 for gzip
    std::string dictionary = {};  // preset before the data when not empty
    bool flushHalfway = false;    // a sync flush after the first half of the data
};
Bytes Deflate(const Bytes& data, const DeflateSettings& settings);

// The stream of no bytes at all, as zlib's default level writes it.
Bytes EmptyStream();

// A stream that inflation must refuse, with the result zlib refuses it with;
// the stream is made on first use.
struct DamagedStream {
    std::string name;
    LazyBytes stream;
    int zlibResult;
};

// Every way of damaging the stream of `data` that the tests try: cut short,
// bits changed, headers that zlib's inflate does not take, other formats.
// `data` must be text-like and at least a few KiB, so that its stream
// starts with a dynamic Huffman block.
std::vector<DamagedStream> DamagedStreams(const LazyBytes& data);

Bytes Concat(Bytes first, const Bytes& second);
Bytes Bytes8(std::initializer_list<int> values);
Bytes Text(const std::string& text);
// The first `count` bytes.
Bytes Prefix(const Bytes& bytes, std::size_t count);
// `bytes` with the bits of `mask` flipped in the byte at `index`, counted
// from the end when negative.
Bytes WithBitsFlipped(Bytes bytes, std::ptrdiff_t index, std::uint8_t mask);

Bytes ReadFile(const std::filesystem::path& path);
// The first `count` bytes of a file (fewer where it is shorter).
Bytes ReadPrefix(const std::filesystem::path& path, std::size_t count);
void WriteFile(const std::filesystem::path& path, const Bytes& contents);

// A file's modification time, to the nanosecond.
struct ModificationTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    friend bool operator==(const ModificationTime&, const ModificationTime&) = default;
};

// A time well in the past, in steps of 100 ns, the finest that both builds
// keep: a file that has not been written since it was given it still has it.
inline constexpr ModificationTime kOldModificationTime{981'173'106, 123'456'700};

ModificationTime ModificationTimeOf(const std::filesystem::path& path);
void SetModificationTime(const std::filesystem::path& path, const ModificationTime& time);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace fixtures
