/*
 * Compresses test data with liblzma's raw encoder and lays the result out as a ZWS body: a 4-byte
 * size field, 5 property bytes, then the data. Decoding swaps the size field for the 64-bit size
 * of an ".lzma" header, so that liblzma's own decoder judges the data. Settings that liblzma
 * refuses throw, while data that does not decode comes back as nothing.
 */
#include "lzma_fixtures.h"

#include <lzma.h>

#include <array>
#include <stdexcept>

namespace fixtures {
namespace {

void Check(lzma_ret result, const char* what) {
    if (result != LZMA_OK) {
        throw std::runtime_error(std::string("liblzma refused ") + what);
    }
}

void AppendLittleEndian32(Bytes& bytes, std::uint32_t value) {
    for (unsigned shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Runs `stream` over `input` to its end and returns all it wrote.
Bytes RunToEnd(lzma_stream& stream, const Bytes& input) {
    // A single lzma_code call has to finish the job, so the room is generous: 1000 bytes of input
    // get 1000 + 500 + 4096 = 5596. If the room ran out, the result would not be LZMA_STREAM_END
    // and this would throw.
    Bytes output(input.size() + input.size() / 2 + 4096);
    stream.next_in = input.data();
    stream.avail_in = input.size();
    stream.next_out = output.data();
    stream.avail_out = output.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    if (result != LZMA_STREAM_END) {
        lzma_end(&stream);
        throw std::runtime_error("liblzma did not finish the fixture");
    }
    output.resize(stream.total_out);
    lzma_end(&stream);
    return output;
}

}  // namespace

LzmaData LzmaCompress(const Bytes& data, const LzmaSettings& settings) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, settings.preset)) {
        throw std::runtime_error("no such preset");
    }
    // Set after the preset, which fills in the same structure. UINT64_MAX means an unknown size,
    // so the data has to end with the marker; with the real size given, none is written.
    if (settings.endMarker) {
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma_set_ext_size(options, UINT64_MAX);
    } else {
        lzma_set_ext_size(options, data.size());
    }
    const std::array<lzma_filter, 2> filters{{
        {LZMA_FILTER_LZMA1EXT, &options},
        {LZMA_VLI_UNKNOWN, nullptr},
    }};
    lzma_stream stream = LZMA_STREAM_INIT;
    Check(lzma_raw_encoder(&stream, filters.data()), "the encoder settings");
    LzmaData result;
    result.data = RunToEnd(stream, data);
    result.properties.resize(5);
    lzma_filter plain{LZMA_FILTER_LZMA1, &options};
    Check(lzma_properties_encode(&plain, result.properties.data()), "the properties");
    // Only the claim changes: the data is already encoded with the preset's values, so the
    // properties can be made to disagree with it.
    if (settings.lclppb) {
        result.properties[0] = *settings.lclppb;
    }
    if (settings.dictionary) {
        // Keeps the first property byte and drops the four of the dictionary size; the append
        // brings the length back to five.
        result.properties.resize(1);
        AppendLittleEndian32(result.properties, *settings.dictionary);
    }
    return result;
}

Bytes MakeZwsBody(const LzmaData& lzma, std::optional<std::uint32_t> sizeField) {
    Bytes body;
    // The field counts the data without the properties: 100 bytes of data give a field of 100 and
    // a body of 109.
    AppendLittleEndian32(body, sizeField.value_or(static_cast<std::uint32_t>(lzma.data.size())));
    body.insert(body.end(), lzma.properties.begin(), lzma.properties.end());
    body.insert(body.end(), lzma.data.begin(), lzma.data.end());
    return body;
}

Bytes MakeZws(const Bytes& body, std::uint8_t version, const LzmaSettings& settings) {
    return MakeSwf("ZWS", version, static_cast<std::uint32_t>(body.size() + 8),
                   MakeZwsBody(LzmaCompress(body, settings)));
}

namespace {

// Decodes `zwsBody` as an ".lzma" file whose header gives `size` (all ones
// for an unknown size), into at most `room` bytes.
std::optional<Bytes> DecodeAlone(const Bytes& zwsBody, std::uint64_t size, std::size_t room) {
    // The ".lzma" header: the properties, then the size, 64-bit little-endian.
    Bytes alone(zwsBody.begin() + 4, zwsBody.begin() + 9);
    AppendLittleEndian32(alone, static_cast<std::uint32_t>(size));
    AppendLittleEndian32(alone, static_cast<std::uint32_t>(size >> 32U));
    alone.insert(alone.end(), zwsBody.begin() + 9, zwsBody.end());
    lzma_stream stream = LZMA_STREAM_INIT;
    Check(lzma_alone_decoder(&stream, UINT64_MAX), "the decoder");
    Bytes output(room);
    stream.next_in = alone.data();
    stream.avail_in = alone.size();
    stream.next_out = output.data();
    stream.avail_out = output.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    // Data that is cut off, or that needs more than `room` bytes, does not reach the end and gives
    // nothing.
    const bool ended = result == LZMA_STREAM_END;
    output.resize(stream.total_out);
    lzma_end(&stream);
    return ended ? std::optional<Bytes>(std::move(output)) : std::nullopt;
}

}  // namespace

std::optional<Bytes> LzmaDecode(const Bytes& zwsBody, std::uint64_t size) {
    // The room has one byte to spare: a size of 100 gets 101.
    std::optional<Bytes> decoded = DecodeAlone(zwsBody, size, size + 1);
    return decoded && decoded->size() == size ? decoded : std::nullopt;
}

std::optional<Bytes> LzmaDecodeToEndMarker(const Bytes& zwsBody) {
    constexpr std::size_t kRoom = std::size_t{64} << 20U;
    return DecodeAlone(zwsBody, UINT64_MAX, kRoom);
}

}  // namespace fixtures
