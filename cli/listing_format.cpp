/*
 * Turns the facts gathered about a file into text, in two shapes: a table with a header, rows and
 * a totals line, or one JSON object per line. For the table, small helpers turn each fact into a
 * cell, and one function joins the cells at fixed widths, with remarks on indented lines below the
 * row. For JSON, a builder writes the members in the order of the calls. An unknown fact is a dash
 * in the table and null in JSON. Names are made valid UTF-8 before they enter JSON, while a table
 * row takes them as given.
 */
#include "listing_format.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace {

constexpr const char* kUnknown = "-";
constexpr double kTwipsPerPixel = 20.0;
constexpr double kPercent = 100.0;
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
constexpr const char* kEllipsis = "\xE2\x80\xA6";              // U+2026

// A number with no more decimals than it needs: 24, 12.5, 23.98046875.
std::string ShortNumber(double value) {
    // Eight decimals hold a multiple of 1/256 exactly, as in 23.98046875. The zeros are then cut
    // from the end: 12.5 is printed as "12.50000000" and becomes "12.5", while 24 becomes "24."
    // and loses its point in the second step.
    std::array<char, 64> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.8f", value));
    std::string number = text.data();
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') {
            number.pop_back();
        }
    }
    // A negative value that rounds to zero prints as "-0.00000000" and is trimmed to "-0"; the
    // sign is dropped here.
    return number == "-0" ? "0" : number;
}

// Right-aligned in `width` columns; a text as wide or wider still keeps a
// blank before it, so that no two columns run together.
std::string Padded(const std::string& text, std::size_t width) {
    // The width includes the blank that separates columns: "CWS" in 5 columns gets two blanks. A
    // text of 5 characters gets one blank and takes 6 columns, which moves the rest of the line to
    // the right.
    return std::string(text.size() < width ? width - text.size() : 1, ' ') + text;
}

// The word "none" is for the table; ListingJson writes null for a file that is not a movie and
// does not call this for it.
std::string FormOf(const MovieListing& listing) {
    if (listing.kind != ListedKind::Movie) {
        return "none";
    }
    return {listing.signature.begin(), listing.signature.end()};
}

// gzip's ratio: how much smaller the file is than its content, in percent.
std::string Ratio(std::uint64_t size, std::uint64_t length) {
    if (length == 0) {
        return kUnknown;
    }
    // A file of 400 bytes with a length of 1000 gives 60.0%. A file larger than its length gives a
    // negative ratio: 1100 against 1000 is -10.0%.
    const double ratio = kPercent * (1.0 - static_cast<double>(size) / static_cast<double>(length));
    std::array<char, 32> text{};
    static_cast<void>(std::snprintf(text.data(), text.size(), "%.1f%%", ratio));
    return text.data();
}

double Pixels(std::int32_t from, std::int32_t to) {
    // Both ends become doubles before the subtraction, because the difference of two 32-bit values
    // can overflow 32 bits. From 0 to 11000 twips is 550 pixels.
    return (static_cast<double>(to) - static_cast<double>(from)) / kTwipsPerPixel;
}

std::string FrameSize(const MovieFields& fields) {
    if (!fields.rectangle) {
        return kUnknown;
    }
    const FrameRectangle& frame = *fields.rectangle;
    return ShortNumber(Pixels(frame.xMin, frame.xMax)) + "x" +
           ShortNumber(Pixels(frame.yMin, frame.yMax));
}

std::string FrameRate(const MovieFields& fields) {
    return fields.frameRate ? ShortNumber(FramesPerSecond(*fields.frameRate)) : kUnknown;
}

std::string FrameCount(const MovieFields& fields) {
    return fields.frameCount ? std::to_string(*fields.frameCount) : kUnknown;
}

std::string ActionScript(const MovieFields& fields) {
    // There are three outcomes: an empty optional means that the script kind is not known, which
    // must not be shown as AS1/2.
    const std::optional<bool> as3 = fields.ActionScript3();
    if (!as3) {
        return kUnknown;
    }
    return *as3 ? "AS3" : "AS1/2";
}

// The words of each anomaly a check found.
std::vector<std::string> AnomalyWords(const WholeMovieFacts& facts) {
    std::vector<std::string> words;
    // Without a verdict the data did not decode, so there are no anomalies to word. RowNotes still
    // adds the text of Problem() for such a movie.
    if (!facts.verdict) {
        return words;
    }
    const MovieAnomalies& anomalies = facts.verdict->anomalies;
    if (anomalies.noEndTag) {
        words.emplace_back("no End tag");
    }
    if (anomalies.lengthFieldDiffers) {
        words.emplace_back("the length field differs from the movie's size");
    }
    if (anomalies.bytesAfterEndTag > 0) {
        words.push_back(std::to_string(anomalies.bytesAfterEndTag) + " bytes after the End tag");
    }
    if (anomalies.trailingAfterData > 0) {
        words.push_back(std::to_string(anomalies.trailingAfterData) +
                        " bytes after the compressed data");
    }
    return words;
}

std::string Verdict(const MovieListing& listing) {
    // The dash means that no check's facts are there, which is different from a check that found
    // damage.
    if (!listing.whole) {
        return kUnknown;
    }
    return listing.whole->Whole() ? "whole" : "damaged";
}

// The lines after a row: what it cannot hold.
std::string RowNotes(const MovieListing& listing) {
    // The notes keep a fixed order: why the file is no movie, that it is busy, the problem a check
    // found, then the anomalies. With no notes the result is empty and the row stands alone.
    std::vector<std::string> notes;
    if (listing.kind != ListedKind::Movie) {
        notes.push_back(listing.error.empty() ? "not a movie" : listing.error);
    }
    if (listing.busy) {
        notes.emplace_back("busy: another conversion holds it, not waited for");
    }
    if (listing.whole) {
        if (const std::string problem = listing.whole->Problem(); !problem.empty()) {
            notes.push_back(problem);
        }
        const std::vector<std::string> anomalies = AnomalyWords(*listing.whole);
        notes.insert(notes.end(), anomalies.begin(), anomalies.end());
    }
    std::string lines;
    for (const std::string& note : notes) {
        lines += "    " + note + "\n";
    }
    return lines;
}

// The columns of a row or of the header, the name last.
struct Columns {
    // A column left unset is an empty string and prints as blanks, which ListingTotalsLine relies
    // on for the columns it has no sum for.
    std::string form, version, size, length, ratio, frame, rate, frames, script, body, verdict;
};

std::string JoinColumns(const Columns& columns, bool checked) {
    // The header, the rows and the totals line all come through here, so a width changed here
    // changes for all three and they stay aligned. Each width counts its leading blank: 11 columns
    // hold a size of up to ten digits.
    std::string line =
        Padded(columns.form, 5) + Padded(columns.version, 4) + Padded(columns.size, 11) +
        Padded(columns.length, 11) + Padded(columns.ratio, 7) + Padded(columns.frame, 12) +
        Padded(columns.rate, 7) + Padded(columns.frames, 7) + Padded(columns.script, 6);
    if (checked) {
        line += Padded(columns.body, 11) + Padded(columns.verdict, 8);
    }
    return line;
}

// JSON's string: quoted, with what JSON escapes escaped; `text` is UTF-8.
std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char each : text) {
        // Plain char may be signed. A UTF-8 byte such as 0xC3 would then be negative, count as
        // below 0x20 and be escaped as a control character. As unsigned it is copied unchanged
        // below.
        const auto byte = static_cast<unsigned char>(each);
        if (each == '"' || each == '\\') {
            quoted += '\\';
            quoted += each;
        } else if (each == '\n') {
            quoted += "\\n";
        } else if (each == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            std::array<char, 8> escape{};
            static_cast<void>(std::snprintf(escape.data(), escape.size(), "\\u%04x", byte));
            quoted += escape.data();
        } else {
            quoted += each;
        }
    }
    return quoted + "\"";
}

// The byte at `index` as an unsigned number.
unsigned ByteAt(const std::string& bytes, std::size_t index) {
    // Without the cast, a byte of 0x80 or more could be sign-extended and set high bits that spoil
    // the 24-bit group in Base64.
    return static_cast<unsigned char>(bytes[index]);
}

std::string Base64(const std::string& bytes) {
    constexpr const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    std::size_t index = 0;
    // Three bytes make a group of 24 bits, which is read as four 6-bit indices: "Man" gives 19,
    // 22, 5 and 46, or "TWFu". Adding to the index, rather than subtracting 2 from the size, keeps
    // texts shorter than two bytes from wrapping around.
    for (; index + 2 < bytes.size(); index += 3) {
        const unsigned group = (ByteAt(bytes, index) << 16U) | (ByteAt(bytes, index + 1) << 8U) |
                               ByteAt(bytes, index + 2);
        for (const unsigned shift : {18U, 12U, 6U, 0U}) {
            encoded += kAlphabet[(group >> shift) & 0x3FU];
        }
    }
    // One or two bytes are left over. The missing ones count as zero bits and "=" fills the text
    // up to four characters: "Ma" gives "TWE=" and "M" gives "TQ==".
    if (index < bytes.size()) {
        const bool two = index + 1 < bytes.size();
        const unsigned group =
            (ByteAt(bytes, index) << 16U) | (two ? ByteAt(bytes, index + 1) << 8U : 0U);
        encoded += kAlphabet[(group >> 18U) & 0x3FU];
        encoded += kAlphabet[(group >> 12U) & 0x3FU];
        encoded += two ? kAlphabet[(group >> 6U) & 0x3FU] : '=';
        encoded += '=';
    }
    return encoded;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // Two digits and the terminator. The format keeps a leading zero, so byte 0x0A is "0a" and
        // the text has exactly two digits for each byte.
        std::array<char, 3> pair{};
        static_cast<void>(std::snprintf(pair.data(), pair.size(), "%02x", byte));
        text += pair.data();
    }
    return text;
}

// The members of one JSON object, in order.
class JsonObject {
public:
    // The first member opens the object and later ones bring their own comma, so the order of the
    // calls is the order in the text. The value goes in as it is and must already be valid JSON;
    // the key is quoted here.
    void Raw(const char* key, const std::string& value) {
        text_ += text_.empty() ? '{' : ',';
        text_ += JsonString(key);
        text_ += ':';
        text_ += value;
    }
    void String(const char* key, const std::string& value) { Raw(key, JsonString(value)); }
    void Number(const char* key, std::uint64_t value) { Raw(key, std::to_string(value)); }
    void Bool(const char* key, bool value) { Raw(key, value ? "true" : "false"); }
    void Null(const char* key) { Raw(key, "null"); }
    // The value passes through Number and so becomes a 64-bit unsigned integer; a negative one
    // would wrap around.
    template <typename Value>
    void Optional(const char* key, const std::optional<Value>& value) {
        if (value) {
            Number(key, *value);
        } else {
            Null(key);
        }
    }
    // Needs at least one member, since the opening brace comes with the first. ListingJson adds
    // the path before anything else.
    [[nodiscard]] std::string Line() const { return text_ + "}\n"; }

private:
    std::string text_;
};

// Writes the same keys whether the fields are known or not, with null for the unknown ones, so
// that a reader finds one set of keys in each object. A key added to one branch must be added to
// the other.
void AddMovieFields(JsonObject& object, const MovieListing& listing) {
    const MovieFields& fields = listing.fields;
    if (fields.rectangle) {
        const FrameRectangle& frame = *fields.rectangle;
        object.Raw("width", ShortNumber(Pixels(frame.xMin, frame.xMax)));
        object.Raw("height", ShortNumber(Pixels(frame.yMin, frame.yMax)));
        // The edges are signed and go through Raw: Number would turn an edge of -1 into
        // 18446744073709551615.
        object.Raw("frame_x_min", std::to_string(frame.xMin));
        object.Raw("frame_x_max", std::to_string(frame.xMax));
        object.Raw("frame_y_min", std::to_string(frame.yMin));
        object.Raw("frame_y_max", std::to_string(frame.yMax));
    } else {
        for (const char* key :
             {"width", "height", "frame_x_min", "frame_x_max", "frame_y_min", "frame_y_max"}) {
            object.Null(key);
        }
    }
    if (fields.frameRate) {
        object.Raw("frame_rate", ShortNumber(FramesPerSecond(*fields.frameRate)));
    } else {
        object.Null("frame_rate");
    }
    object.Optional("frame_count", fields.frameCount);
    const std::optional<bool> as3 = fields.ActionScript3();
    if (as3) {
        object.Bool("as3", *as3);
    } else {
        object.Null("as3");
    }
}

void AddCodecFields(JsonObject& object, const MovieListing& listing) {
    object.Optional("zlib_level", listing.zlibLevel);
    if (listing.lzma) {
        const LzmaHeaderFields& lzma = *listing.lzma;
        object.Number("lzma_data_length", lzma.dataLength);
        object.Number("lzma_lc", lzma.literalContextBits);
        object.Number("lzma_lp", lzma.literalPositionBits);
        object.Number("lzma_pb", lzma.positionBits);
        object.Number("lzma_dictionary", lzma.dictionarySize);
    } else {
        for (const char* key :
             {"lzma_data_length", "lzma_lc", "lzma_lp", "lzma_pb", "lzma_dictionary"}) {
            object.Null(key);
        }
    }
}

void AddCheckFields(JsonObject& object, const MovieListing& listing) {
    // Three cases share the same eight keys: no facts at all, where each is null; facts without a
    // verdict, where only "whole" and "problem" are filled in; and a full check. When no check was
    // asked for, ListingJson leaves the keys out altogether.
    if (!listing.whole) {
        for (const char* key : {"whole", "problem", "body", "trailing", "body_sha256", "no_end_tag",
                                "length_differs", "bytes_after_end_tag"}) {
            object.Null(key);
        }
        return;
    }
    const WholeMovieFacts& facts = *listing.whole;
    object.Bool("whole", facts.Whole());
    const std::string problem = facts.Problem();
    if (problem.empty()) {
        object.Null("problem");
    } else {
        object.String("problem", problem);
    }
    if (!facts.verdict) {  // the data did not decode
        for (const char* key : {"body", "trailing", "body_sha256", "no_end_tag", "length_differs",
                                "bytes_after_end_tag"}) {
            object.Null(key);
        }
        return;
    }
    object.Number("body", facts.body);
    object.Number("trailing", facts.trailing);
    object.String("body_sha256", Hex(facts.sha256));
    const MovieAnomalies& anomalies = facts.verdict->anomalies;
    object.Bool("no_end_tag", anomalies.noEndTag);
    object.Bool("length_differs", anomalies.lengthFieldDiffers);
    object.Number("bytes_after_end_tag", anomalies.bytesAfterEndTag);
}

// The length of the UTF-8 sequence at `index`, or 0 where none starts
// there (a stray byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t index) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned first = byte(index);
    if (first < 0x80U) {
        return 1;
    }
    std::size_t length = 0;
    // These bounds hold for the second byte alone; later bytes may be anything from 0x80 to 0xBF.
    // A lead byte of 0xC0 or 0xC1 could only begin an overlong form, so two-byte sequences start
    // at 0xC2.
    unsigned low = 0x80U;
    unsigned high = 0xBFU;
    if (first >= 0xC2U && first <= 0xDFU) {
        length = 2;
    } else if (first >= 0xE0U && first <= 0xEFU) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one above
        // 0x9F would be a surrogate: ED A0 80 would stand for U+D800.
        low = first == 0xE0U ? 0xA0U : 0x80U;
        high = first == 0xEDU ? 0x9FU : 0xBFU;
    } else if (first >= 0xF0U && first <= 0xF4U) {
        length = 4;
        // F0 90 80 80 is U+10000, the first character that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last there is.
        low = first == 0xF0U ? 0x90U : 0x80U;
        high = first == 0xF4U ? 0x8FU : 0xBFU;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid. The test must come before the
    // loop, which reads all the bytes of the sequence.
    if (index + length > text.size()) {
        return 0;
    }
    for (std::size_t at = 1; at < length; ++at) {
        const unsigned next = byte(index + at);
        if (next < (at == 1 ? low : 0x80U) || next > (at == 1 ? high : 0xBFU)) {
            return 0;
        }
    }
    return length;
}

}  // namespace

void ListingTotals::Add(const MovieListing& listing) {
    // Each file is counted, but the sums take in movies alone, so other files do not distort the
    // ratio. The body sum covers just the movies whose data decoded and can therefore stand for
    // fewer movies than the length sum.
    ++files;
    if (listing.kind != ListedKind::Movie) {
        return;
    }
    ++movies;
    size += listing.size;
    length += listing.lengthField;
    if (listing.whole && listing.whole->verdict) {
        body += listing.whole->body;
    }
}

std::string ListingHeader(bool checked) {
    // "unpacked": the length field, the size the movie has uncompressed.
    return JoinColumns({"form", "ver", "size", "unpacked", "ratio", "frame", "rate", "frames",
                        "code", "body", "verdict"},
                       checked) +
           "  name\n";
}

std::string ListingRow(const MovieListing& listing, const std::string& name, bool checked) {
    const bool movie = listing.kind == ListedKind::Movie;
    // A file that could be read but is not a movie still shows its size, with dashes for the
    // version, the length and the ratio.
    Columns columns{.form = FormOf(listing),
                    .version = movie ? std::to_string(listing.version) : kUnknown,
                    .size = listing.kind == ListedKind::Unreadable ? std::string(kUnknown)
                                                                   : std::to_string(listing.size),
                    .length = movie ? std::to_string(listing.lengthField) : kUnknown,
                    .ratio = movie ? Ratio(listing.size, listing.lengthField) : kUnknown,
                    .frame = FrameSize(listing.fields),
                    .rate = FrameRate(listing.fields),
                    .frames = FrameCount(listing.fields),
                    .script = ActionScript(listing.fields),
                    .body = listing.whole && listing.whole->verdict
                                ? std::to_string(listing.whole->body)
                                : kUnknown,
                    .verdict = Verdict(listing)};
    return JoinColumns(columns, checked) + "  " + name + "\n" + RowNotes(listing);
}

std::string ListingTotalsLine(const ListingTotals& totals, bool checked) {
    Columns columns;
    columns.size = std::to_string(totals.size);
    columns.length = std::to_string(totals.length);
    // The ratio is taken from the sums and is not the mean of the rows: files of 100 and 90 bytes
    // with lengths of 1000 and 100 give 82.7%, though their own ratios are 90.0% and 10.0%.
    columns.ratio = Ratio(totals.size, totals.length);
    columns.body = checked ? std::to_string(totals.body) : "";
    std::string count = std::to_string(totals.movies) + (totals.movies == 1 ? " movie" : " movies");
    if (totals.files != totals.movies) {
        count += " of " + std::to_string(totals.files) + " files";
    }
    return JoinColumns(columns, checked) + "  (totals, " + count + ")\n";
}

std::string ListingJson(const MovieListing& listing, const std::string& name, bool checked) {
    JsonObject object;
    bool utf8 = true;
    object.String("path", ValidUtf8(name, utf8));
    // The replaced path no longer names the file, so the exact bytes are added in Base64. A valid
    // name has no such key.
    if (!utf8) {
        object.String("path_base64", Base64(name));
    }
    const bool movie = listing.kind == ListedKind::Movie;
    if (movie) {
        object.String("form", FormOf(listing));
        object.Null("error");
        object.Number("version", listing.version);
        object.Number("length", listing.lengthField);
    } else {
        object.Null("form");
        object.String("error", listing.error);
        object.Null("version");
        object.Null("length");
    }
    if (listing.kind == ListedKind::Unreadable) {
        object.Null("size");
    } else {
        object.Number("size", listing.size);
    }
    object.Bool("busy", listing.busy);
    AddMovieFields(object, listing);
    AddCodecFields(object, listing);
    if (checked) {
        AddCheckFields(object, listing);
    }
    return object.Line();
}

std::string ValidUtf8(const std::string& text, bool& wasValid) {
    wasValid = true;
    std::string valid;
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, index);
        if (length == 0) {
            wasValid = false;
            valid += kReplacementCharacter;
            // Moves on by one byte, so that a valid character right after a broken sequence is
            // kept: E2 82 41 gives two replacement characters and then "A".
            ++index;
        } else {
            valid.append(text, index, length);
            index += length;
        }
    }
    return valid;
}

std::string ClipFromLeft(const std::string& text, std::size_t columns) {
    bool utf8 = true;
    static_cast<void>(ValidUtf8(text, utf8));
    // Where each character starts: every byte of a name that is no UTF-8.
    std::vector<std::size_t> starts;
    for (std::size_t index = 0; index < text.size();) {
        starts.push_back(index);
        // The whole text was checked first because Utf8SequenceAt returns 0 at an invalid byte,
        // and the index would then stand still. In valid text each step is 1 to 4 bytes, so a
        // two-byte letter counts as one column.
        index += utf8 ? Utf8SequenceAt(text, index) : 1;
    }
    if (starts.size() <= columns) {
        return text;
    }
    if (columns == 0) {
        return {};
    }
    // One column goes to the ellipsis.
    return kEllipsis + text.substr(starts[starts.size() - (columns - 1)]);
}
