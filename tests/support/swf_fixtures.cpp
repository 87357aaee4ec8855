#include "swf_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fixtures {

Bytes MakeSwf(const std::string& signature, std::uint8_t version, std::uint32_t lengthField,
              const Bytes& body) {
    Bytes file(signature.begin(), signature.end());
    file.push_back(version);
    for (int shift = 0; shift < 32; shift += 8) {
        file.push_back(static_cast<std::uint8_t>(lengthField >> shift));
    }
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes MakeFws(const Bytes& body, std::uint8_t version) {
    return MakeSwf("FWS", version, static_cast<std::uint32_t>(body.size() + 8), body);
}

Bytes MakeCws(const Bytes& body, std::uint8_t version) {
    return MakeSwf("CWS", version, static_cast<std::uint32_t>(body.size() + 8), ZLibCompress(body));
}

Bytes ZLibCompress(const Bytes& data, int level) {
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
    // uncompress2 needs an output size; grow until the stream fits.
    Bytes output(stream.size() * 4 + 64);
    for (;;) {
        uLongf length = static_cast<uLongf>(output.size());
        uLong sourceLength = static_cast<uLong>(stream.size());
        const int result = uncompress2(output.data(), &length, stream.data(), &sourceLength);
        if (result == Z_BUF_ERROR && length == output.size()) {
            output.resize(output.size() * 2);
            continue;
        }
        ok = result == Z_OK;
        output.resize(ok ? length : 0);
        return output;
    }
}

Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    std::generate(bytes.begin(), bytes.end(),
                  [&generator] { return static_cast<std::uint8_t>(generator()); });
    return bytes;
}

Bytes TextLikeBytes(std::size_t count, std::uint32_t seed) {
    static const char* const kWords[] = {"frame ", "sprite ", "shape ", "movie ", "button ",
                                         "sound ", "text ",   "font ",  "tag ",   "\n"};
    std::mt19937 generator(seed);
    Bytes bytes;
    bytes.reserve(count + 8);
    while (bytes.size() < count) {
        const std::string word = kWords[generator() % std::size(kWords)];
        bytes.insert(bytes.end(), word.begin(), word.end());
        if (generator() % 7 == 0) {
            bytes.push_back(static_cast<std::uint8_t>(generator()));
        }
    }
    bytes.resize(count);
    return bytes;
}

Bytes Concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes Bytes8(std::initializer_list<int> values) {
    Bytes bytes(values.size());
    std::transform(values.begin(), values.end(), bytes.begin(),
                   [](int value) { return static_cast<std::uint8_t>(value); });
    return bytes;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& contents) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(contents.data()),
                 static_cast<std::streamsize>(contents.size()));
    if (!stream) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace fixtures
