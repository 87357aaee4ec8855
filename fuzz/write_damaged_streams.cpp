// Writes the damaged zlib streams that the unit and end-to-end tests use,
// one file per stream named after it, for the seed corpora: the fuzzers
// start from the same list.
//
// usage: write_damaged_streams DIRECTORY
#include <cstdio>
#include <filesystem>

#include "swf_fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        static_cast<void>(std::fputs("usage: write_damaged_streams DIRECTORY\n", stderr));
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::filesystem::create_directories(directory);
    for (const fixtures::DamagedStream& damaged :
         fixtures::DamagedStreams(fixtures::TextLikeBytes(3000, 2))) {
        fixtures::WriteFile(directory / damaged.name, *damaged.stream);
    }
    return 0;
}
