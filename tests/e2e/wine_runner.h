// What the Wine runner offers beside running the programs under test.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "program_runner.h"

namespace e2e {

// Runs a test-only Windows program (its .exe) under Wine as the programs
// under test are run: in the same prefix, with the same environment.
ChildResult RunUnderWine(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory);

// Runs the program under test as the runner does, and ends its process with
// SIGKILL once `killWhen` asks for it (see ChildOptions), as Task Manager's
// End task or a crash would. Its messages are not read.
ChildResult RunKilledUnderWine(Program program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& workingDirectory,
                               std::function<bool(std::chrono::microseconds)> killWhen);

}  // namespace e2e
