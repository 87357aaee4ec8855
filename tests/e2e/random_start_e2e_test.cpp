// Two native programs converting one movie through two hard links, the
// second started at a random moment of the first one's run, a few hundred
// times. Whenever each starts, one waits for the other: the file ends as
// the movie or its converted form, as the runs' reports say it must, never
// as a mix of both. Labelled "slow": the trials take half a minute or more.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "concurrency_support.h"

namespace e2e::concurrency {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using programs::ProgramFacts;

// Enough trials that, were the runs not kept apart, a file left as neither
// form would be likely to show among them (it did in about one of 70
// trials of one pairing), and runs that overlapped would show in most.
constexpr int kTrialsPerPairing = 80;
constexpr std::size_t kBodySize = 1024 * 1024;
// Failed trials of each pairing described one by one, beyond the counts.
constexpr int kTrialsDescribed = 4;

// What the two runs of one trial reported.
struct Reports {
    int conversions = 0;  // the other runs found the file converted already
    std::string unexpected;
};

// A run either converts, or finds the file in the form that it makes.
void Judge(const RunResult& result, const ProgramFacts& program, const fs::path& file,
           Reports& reports) {
    const testing::AssertionResult converted = RanAsExpected(result, program.program, std::nullopt);
    if (converted) {
        ++reports.conversions;
    } else if (!RanAsExpected(result,
                              std::optional(AlreadyConverted(program.program, file.string())))) {
        reports.unexpected += program.tag + ": " + converted.message() + "; ";
    }
}

// The failed trials of one pairing.
struct Tally {
    int mixed = 0;         // the file is neither the movie nor its converted form
    int contradicted = 0;  // no order of the two runs gives the file and the reports
    std::ostringstream described;
};

TEST(RandomStartTest, TwoConversionsLeaveTheMovieOrItsConvertedForm) {
    const Bytes body = fixtures::TextLikeBytes(kBodySize, 11);
    std::mt19937 random(20261215);
    std::ostringstream summary;
    int failed = 0;
    for (const Pairing& pairing : AllPairings()) {
        const ProgramFacts& first = *pairing.first;
        const ProgramFacts& second = *pairing.second;
        const Bytes movie = first.source(body, kVersion);
        const Bytes converted = first.converted(body, kVersion);
        const TwoLinks links;

        // The second starts at a random moment of the first one's run alone.
        links.Make(movie);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(RanAsExpected(Start(first.program, links.first, links.directory.Path()).get(),
                                  first.program, std::nullopt));
        const auto alone = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        std::uniform_int_distribution<std::int64_t> moment(0, alone.count());

        Tally tally;
        for (int trial = 0; trial < kTrialsPerPairing; ++trial) {
            links.Make(movie);
            std::future<RunResult> firstRun =
                Start(first.program, links.first, links.directory.Path());
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
            std::future<RunResult> secondRun =
                Start(second.program, links.second, links.directory.Path());
            Reports reports;
            Judge(firstRun.get(), first, links.first, reports);
            Judge(secondRun.get(), second, links.second, reports);

            // One after the other, each conversion turns the file into the
            // other form, and a run that finds that form converts nothing.
            const Bytes left = fixtures::ReadFile(links.first);
            const Bytes& expected = reports.conversions % 2 == 0 ? movie : converted;
            if (left == expected && reports.unexpected.empty()) {
                continue;
            }
            const bool mixed = left != movie && left != converted;
            ++(mixed ? tally.mixed : tally.contradicted);
            ++failed;
            if (tally.mixed + tally.contradicted <= kTrialsDescribed) {
                tally.described << "  " << pairing.Name() << " #" << trial << ": "
                                << reports.conversions << " conversion(s), " << reports.unexpected
                                << (mixed ? std::string("the file is neither form: ") +
                                                HoldsBytes(left, converted).message()
                                          : std::string("the file is the ") +
                                                (left == movie ? "movie" : "converted movie"))
                                << "\n";
            }
        }
        summary << pairing.Name() << ": " << tally.mixed << " of " << kTrialsPerPairing
                << " trials left neither form, " << tally.contradicted
                << " left a form that the reports contradict\n"
                << tally.described.str();
    }
    EXPECT_EQ(failed, 0) << summary.str();
}

}  // namespace
}  // namespace e2e::concurrency
