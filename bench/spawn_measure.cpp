// Runs commands as whole processes and reports each run's wall time, peak
// resident memory and minor page faults.
//
// A child's ru_maxrss is at least the resident size of whatever process it
// was started from: at exec the kernel folds the old address space's peak
// into the child's count, and a vfork-style spawn shares its parent's. Run
// from the Python driver, every program would inherit the interpreter's
// tens or hundreds of MiB. This launcher uses only the C library, so what it
// passes on is about 1 MiB. Timing the runs here, back to back, also keeps
// the driver's own work out of figures of a millisecond or less.
//
// usage: brelko_bench_spawn [--stdout FILE] [--runs N] COMMAND... [--vs COMMAND...]...
// The commands take turns N times (default 1), in their order on even turns
// and in reverse on odd ones, so that none always runs first or right after
// the same other. In every argument "{}" stands for the turn, 0 to N-1, so
// that each run can be given a file of its own. A command's stdout goes to
// FILE (created or truncated) or to /dev/null, its stderr to /dev/null.
// Prints one line per run:
//   COMMAND_INDEX SECONDS MAXRSS_KIB MINOR_FAULTS EXIT_STATUS
// with EXIT_STATUS 128 + N when the command was killed by signal N. The
// launcher's own exit status is 0 when every run was started and reaped.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Command = std::vector<std::string>;

struct Options {
    const char* stdoutPath = "/dev/null";
    long runs = 1;
    std::vector<Command> commands;
};

struct Run {
    double seconds = 0;
    long maxrssKib = 0;
    long minorFaults = 0;
    int exitStatus = 0;
};

double Seconds(const timespec& from, const timespec& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    int index = 1;
    for (; index + 1 < argc && argv[index][0] == '-' && argv[index][1] == '-'; index += 2) {
        const std::string_view flag = argv[index];
        if (flag == "--stdout") {
            options.stdoutPath = argv[index + 1];
        } else if (flag == "--runs") {
            options.runs = std::strtol(argv[index + 1], nullptr, 10);
        } else {
            break;
        }
    }
    options.commands.emplace_back();
    for (; index < argc; ++index) {
        if (std::string_view(argv[index]) == "--vs") {
            options.commands.emplace_back();
        } else {
            options.commands.back().emplace_back(argv[index]);
        }
    }
    const bool anyEmpty = std::any_of(options.commands.begin(), options.commands.end(),
                                      [](const Command& command) { return command.empty(); });
    if (anyEmpty || options.runs < 1) {
        return std::nullopt;
    }
    return options;
}

// `argument` with every "{}" replaced by `runIndex`.
std::string WithIndex(std::string argument, long runIndex) {
    const std::string number = std::to_string(runIndex);
    for (std::size_t at = argument.find("{}"); at != std::string::npos;
         at = argument.find("{}", at + number.size())) {
        argument.replace(at, 2, number);
    }
    return argument;
}

std::optional<Run> RunOnce(const Command& command, long runIndex, const char* stdoutPath) {
    std::vector<std::string> arguments(command.size());
    std::transform(
        command.begin(), command.end(), arguments.begin(),
        [runIndex](const std::string& argument) { return WithIndex(argument, runIndex); });
    std::vector<char*> argvOfChild(arguments.size() + 1, nullptr);
    std::transform(arguments.begin(), arguments.end(), argvOfChild.begin(),
                   [](std::string& argument) { return argument.data(); });

    posix_spawn_file_actions_t actions{};
    if (posix_spawn_file_actions_init(&actions) != 0 ||
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath,
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644) != 0 ||
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        std::perror("brelko_bench_spawn");
        return std::nullopt;
    }
    const timespec start = Now();
    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, argvOfChild[0], &actions, nullptr, argvOfChild.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        static_cast<void>(std::fprintf(stderr, "brelko_bench_spawn: %s: %s\n", argvOfChild[0],
                                       std::strerror(spawned)));
        return std::nullopt;
    }

    int status = 0;
    rusage usage{};
    pid_t waited = 0;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    const timespec end = Now();
    if (waited != child) {
        std::perror("brelko_bench_spawn: wait4");
        return std::nullopt;
    }
    // glibc declares these rusage fields inside anonymous unions.
    // NOLINTBEGIN(cppcoreguidelines-pro-type-union-access)
    return Run{.seconds = Seconds(start, end),
               .maxrssKib = usage.ru_maxrss,
               .minorFaults = usage.ru_minflt,
               .exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    // NOLINTEND(cppcoreguidelines-pro-type-union-access)
}

bool Report(std::size_t index, const std::optional<Run>& run) {
    return run && std::printf("%zu %.9f %ld %ld %d\n", index, run->seconds, run->maxrssKib,
                              run->minorFaults, run->exitStatus) > 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        static_cast<void>(
            std::fputs("usage: brelko_bench_spawn [--stdout FILE] [--runs N] "
                       "COMMAND... [--vs COMMAND...]...\n",
                       stderr));
        return 1;
    }
    const std::size_t count = options->commands.size();
    for (long run = 0; run < options->runs; ++run) {
        for (std::size_t turn = 0; turn < count; ++turn) {
            const std::size_t index = run % 2 == 0 ? turn : count - 1 - turn;
            if (!Report(index, RunOnce(options->commands[index], run, options->stdoutPath))) {
                return 1;
            }
        }
    }
    return 0;
}
