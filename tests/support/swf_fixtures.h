// Builders for the SWF files and bodies that the tests convert.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// An SWF file: the 3-byte signature, the version, the 32-bit little-endian
// length field, then the body as given.
Bytes MakeSwf(const std::string& signature, std::uint8_t version, std::uint32_t lengthField,
              const Bytes& body);

// An uncompressed SWF file whose length field is right for `body`.
Bytes MakeFws(const Bytes& body, std::uint8_t version = 10);

// The compressed file of `body`: length field of the uncompressed form,
// then the stream that ZLibCompress makes.
Bytes MakeCws(const Bytes& body, std::uint8_t version = 10);

// zlib's one-shot compression at the default level (compress2).
Bytes ZLibCompress(const Bytes& data, int level = -1);

// zlib's one-shot inflation of a complete stream at the start of `stream`
// (uncompress2); `ok` is false when zlib refuses the stream.
Bytes ZLibInflate(const Bytes& stream, bool& ok);

// Reproducible pseudo-random bytes.
Bytes RandomBytes(std::size_t count, std::uint32_t seed = 1);

// Text-like bytes that compress well, with some variety so that deflate
// emits literals, matches and several blocks.
Bytes TextLikeBytes(std::size_t count, std::uint32_t seed = 1);

Bytes Concat(Bytes first, const Bytes& second);
Bytes Bytes8(std::initializer_list<int> values);

Bytes ReadFile(const std::filesystem::path& path);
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
