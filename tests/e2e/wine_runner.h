// What the Wine runner offers beside running the programs under test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"

namespace e2e {

// Runs a test-only Windows program (its .exe) under Wine as the programs
// under test are run: in the same prefix, with the same environment.
ChildResult RunUnderWine(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory);

}  // namespace e2e
