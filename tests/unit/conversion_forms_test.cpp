// Which movies each program's definition converts: the Windows programs
// CWS and FWS only, the native unbrelko ZWS as well.
#include <gtest/gtest.h>

#include <string>

#include "lzma_fixtures.h"
#include "memory_platform.h"
#include "unbrelko.h"
#include "unbrelko_native.h"

namespace {

using fixtures::Bytes;

constexpr const char* kPath = "clip.swf";
const Bytes kBody = fixtures::TextLikeBytes(40'000, 6);

struct Result {
    Bytes file;
    std::vector<ShownMessage> messages;
};

Result Convert(const ProgramDefinition& program, const Bytes& movie) {
    MemoryPlatform platform;
    platform.AddFile(kPath, movie, {});
    static_cast<void>(ConvertInPlace(kPath, program.direction, platform));
    return {platform.files[kPath], platform.messages};
}

TEST(ConversionForms, WindowsUnbrelkoRefusesLzmaMovies) {
    const Bytes zws = fixtures::MakeZws(kBody);
    const Result run = Convert(unbrelko::Program(), zws);
    EXPECT_EQ(run.file, zws);
    ASSERT_EQ(run.messages.size(), 1U);
    EXPECT_EQ(run.messages[0].text, std::string("Compressed SWF sign not found: ") + kPath);
}

TEST(ConversionForms, NativeUnbrelkoDecompressesBothForms) {
    for (const Bytes& movie : {fixtures::MakeZws(kBody, 13), fixtures::MakeCws(kBody, 13),
                               fixtures::MakeZws(kBody, 6, {.endMarker = false})}) {
        const Result run = Convert(unbrelko::NativeProgram(), movie);
        EXPECT_TRUE(run.messages.empty());
        EXPECT_EQ(run.file, fixtures::MakeFws(kBody, movie[3]));
    }
}

TEST(ConversionForms, NativeUnbrelkoKeepsItsMessagesForOtherMovies) {
    const Bytes fws = fixtures::MakeFws(kBody, 13);
    const Bytes old = fixtures::MakeZws(kBody, 5);
    const Result plain = Convert(unbrelko::NativeProgram(), fws);
    const Result tooOld = Convert(unbrelko::NativeProgram(), old);
    EXPECT_EQ(plain.file, fws);
    EXPECT_EQ(tooOld.file, old);
    ASSERT_EQ(plain.messages.size(), 1U);
    ASSERT_EQ(tooOld.messages.size(), 1U);
    EXPECT_EQ(plain.messages[0].text, std::string("Compressed SWF sign not found: ") + kPath);
    EXPECT_EQ(tooOld.messages[0].text,
              std::string("SWF version below 6 cannot be decompressed: ") + kPath);
}

}  // namespace
