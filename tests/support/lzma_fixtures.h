// Builders for ZWS (LZMA) movies and their bodies, made with liblzma itself.
#pragma once

#include <cstdint>
#include <optional>

#include "swf_fixtures.h"

namespace fixtures {

struct LzmaSettings {
    bool endMarker = true;                              // an end-of-payload marker after the data
    std::uint32_t preset = 1;                           // liblzma's preset for the rest
    std::optional<std::uint8_t> lclppb = std::nullopt;  // the property byte, when not the preset's
    std::optional<std::uint32_t> dictionary =
        std::nullopt;  // the dictionary size the properties claim
};

// The LZMA data of `data` alone (no properties), and its five properties.
struct LzmaData {
    Bytes properties;
    Bytes data;
};
LzmaData LzmaCompress(const Bytes& data, const LzmaSettings& settings = {});

// A ZWS body: the size field (the data's real size unless given), the
// properties, the data.
Bytes MakeZwsBody(const LzmaData& lzma, std::optional<std::uint32_t> sizeField = std::nullopt);

// A ZWS movie of `body` whose length field is right for it.
Bytes MakeZws(const Bytes& body, std::uint8_t version = 13, const LzmaSettings& settings = {});

// The body of a ZWS movie decoded to `size` bytes by liblzma's ".lzma"
// decoder given that size, or nothing when it refuses the data.
std::optional<Bytes> LzmaDecode(const Bytes& zwsBody, std::uint64_t size);
// The same, with no size given: the data must end with the end marker.
std::optional<Bytes> LzmaDecodeToEndMarker(const Bytes& zwsBody);

}  // namespace fixtures
