// What the end-to-end cases of two conversions of one file share: the
// pairings of the programs, two hard links to one movie, and programs run
// side by side.
#pragma once

#include <algorithm>
#include <filesystem>
#include <future>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e::concurrency {

inline constexpr std::uint8_t kVersion = 10;

// The program that starts first, and the one started beside it.
struct Pairing {
    const programs::ProgramFacts* first;
    const programs::ProgramFacts* second;

    [[nodiscard]] std::string Name() const { return first->tag + "Then" + second->tag; }
};

inline std::vector<Pairing> AllPairings() {
    const std::vector<const programs::ProgramFacts*>& both = programs::BothPrograms();
    std::vector<Pairing> pairings;
    for (const programs::ProgramFacts* first : both) {
        std::transform(both.begin(), both.end(), std::back_inserter(pairings),
                       [first](const programs::ProgramFacts* second) {
                           return Pairing{first, second};
                       });
    }
    return pairings;
}

inline void PrintTo(const Pairing& pairing, std::ostream* stream) {
    *stream << pairing.Name();
}

// `a.swf` and `b.swf`, two links to one movie, in a folder of their own.
struct TwoLinks {
    fixtures::TempDir directory;
    std::filesystem::path first = directory / "a.swf";
    std::filesystem::path second = directory / "b.swf";

    void Make(const fixtures::Bytes& movie) const {
        std::filesystem::remove(first);
        std::filesystem::remove(second);
        fixtures::WriteFile(first, movie);
        std::filesystem::create_hard_link(first, second);
    }
};

// Runs `program` on `file` in the background.
inline std::future<RunResult> Start(Program program, const std::filesystem::path& file,
                                    const std::filesystem::path& directory,
                                    const std::vector<std::string>& runPrefix = {}) {
    return std::async(std::launch::async, [=] {
        return Runner().Run(program, {file.string()},
                            {.workingDirectory = directory, .runPrefix = runPrefix});
    });
}

}  // namespace e2e::concurrency
