// The structure reader against a tag walk of its own kind: every movie that
// tests/support/make_archive_shapes.py writes, decoded here where it is
// compressed, must get from JudgeMovie the verdict that the Python walk
// (tests/support/swf_tag_walk.py) wrote into the manifest, and from
// ReadMovieFields the frame header's and first tag's fields that the walk
// read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lzma_fixtures.h"
#include "swf_fixtures.h"
#include "swf_header.h"
#include "swf_structure.h"

namespace {

using fixtures::Bytes;

// The manifest's rows, each a map from its column to its value.
using Row = std::map<std::string, std::string>;

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

std::vector<Row> ReadManifest(const std::filesystem::path& path) {
    std::ifstream manifest(path);
    std::string line;
    std::getline(manifest, line);
    const std::vector<std::string> columns = Fields(line);
    std::vector<Row> rows;
    while (std::getline(manifest, line)) {
        const std::vector<std::string> values = Fields(line);
        Row row;
        for (std::size_t index = 0; index < columns.size() && index < values.size(); ++index) {
            row[columns[index]] = values[index];
        }
        rows.push_back(row);
    }
    return rows;
}

// The walk's name of each damage.
std::string ReasonOf(MovieDamage damage) {
    switch (damage) {
        case MovieDamage::None:
            return "-";
        case MovieDamage::FrameHeaderCut:
            return "FrameHeaderCut";
        case MovieDamage::TagHeaderCut:
            return "TagHeaderCut";
        case MovieDamage::TagBodyCut:
            return "TagBodyCut";
        case MovieDamage::CutShort:
            return "CutShort";
    }
    return "?";
}

template <typename Field>
std::string TsvValue(const std::optional<Field>& field) {
    return field ? std::to_string(*field) : "-";
}

std::string TsvValue(const std::optional<FrameRectangle>& r) {
    return r ? std::to_string(r->xMin) + "," + std::to_string(r->xMax) + "," +
                   std::to_string(r->yMin) + "," + std::to_string(r->yMax)
             : "-";
}

// The uncompressed body of `file`: as it is for FWS, inflated for CWS,
// decoded to its end marker for ZWS (every ZWS of the shapes has one).
std::optional<Bytes> BodyOf(const Bytes& file, const std::string& signature) {
    const Bytes after(file.begin() + SwfHeader::kSize, file.end());
    if (signature == "FWS") {
        return after;
    }
    if (signature == "CWS") {
        bool ok = false;
        Bytes body = fixtures::ZLibInflate(after, ok);
        return ok ? std::optional<Bytes>(std::move(body)) : std::nullopt;
    }
    return fixtures::LzmaDecodeToEndMarker(after);
}

TEST(ArchiveShapes, ReaderGivesEveryMovieTheVerdictOfTheTagWalk) {
    const fixtures::TempDir directory;
    const std::string command = std::string(BRELKO_PYTHON) + " " + BRELKO_ARCHIVE_SHAPES_MAKER +
                                " '" + directory.Path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<Row> rows = ReadManifest(directory / "manifest.tsv");

    std::map<std::string, int> judged;  // by signature and verdict
    for (const Row& row : rows) {
        const std::string& name = row.at("file");
        if (row.at("verdict") == "no movie") {
            continue;
        }
        const Bytes file = fixtures::ReadFile(directory / name);
        const std::string& signature = row.at("signature");
        const std::optional<Bytes> body = BodyOf(file, signature);
        ASSERT_TRUE(body) << name << " does not decode";
        const MovieVerdict verdict =
            JudgeMovie(*body, SwfHeader::FromBytes(file.data()).LengthField());
        EXPECT_EQ(verdict.Whole() ? "whole" : "damaged", row.at("verdict")) << name;
        EXPECT_EQ(ReasonOf(verdict.damage), row.at("reason")) << name;
        EXPECT_EQ(verdict.anomalies.noEndTag ? "1" : "0", row.at("no_end_tag")) << name;
        EXPECT_EQ(verdict.anomalies.lengthFieldDiffers ? "1" : "0", row.at("length_field_differs"))
            << name;
        EXPECT_EQ(std::to_string(verdict.anomalies.bytesAfterEndTag), row.at("bytes_after_end_tag"))
            << name;
        const MovieFields fields = ReadMovieFields(*body);
        EXPECT_EQ(TsvValue(fields.rectangle), row.at("rectangle")) << name;
        EXPECT_EQ(TsvValue(fields.frameRate), row.at("frame_rate")) << name;
        EXPECT_EQ(TsvValue(fields.frameCount), row.at("frame_count")) << name;
        EXPECT_EQ(TsvValue(fields.firstTagCode), row.at("first_tag")) << name;
        EXPECT_EQ(TsvValue(fields.fileAttributes), row.at("file_attributes")) << name;
        ++judged[signature + " " + row.at("verdict")];
    }
    // Each form, and damaged movies, were among them.
    EXPECT_GT(judged["FWS whole"], 0);
    EXPECT_GT(judged["FWS damaged"], 0);
    EXPECT_GT(judged["CWS whole"], 0);
    EXPECT_GT(judged["CWS damaged"], 0);
    EXPECT_GT(judged["ZWS whole"], 0);
}

}  // namespace
