// Runs one command and reports its wall time and peak resident memory.
//
// A child's ru_maxrss is at least the resident size of whatever process it
// was started from: at exec the kernel folds the old address space's peak
// into the child's count, and a vfork-style spawn shares its parent's. Run
// from the Python driver, every program would inherit the interpreter's
// tens or hundreds of MiB. This launcher uses only the C library, so what it
// passes on is about 1 MiB, and the driver reports that floor alongside the
// figures it measures.
//
// usage: brelko_bench_spawn [--stdout FILE] PROGRAM [ARGUMENT...]
// The command's stdout goes to FILE (created or truncated) or to
// /dev/null; its stderr is inherited. Prints one line on stdout:
//   SECONDS MAXRSS_KIB EXIT_STATUS
// with EXIT_STATUS 128 + N when the command was killed by signal N. The
// launcher's own exit status is 0 when the line was printed, 1 otherwise.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double Seconds(const timespec& from, const timespec& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e9;
}

int Usage() {
    static_cast<void>(
        std::fputs("usage: brelko_bench_spawn [--stdout FILE] PROGRAM [ARGUMENT...]\n", stderr));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const char* stdoutPath = "/dev/null";
    if (argc > 2 && std::strcmp(argv[1], "--stdout") == 0) {
        stdoutPath = argv[2];
        first = 3;
    }
    if (first >= argc) {
        return Usage();
    }

    posix_spawn_file_actions_t actions{};
    if (posix_spawn_file_actions_init(&actions) != 0 ||
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath,
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644) != 0) {
        std::perror("brelko_bench_spawn");
        return 1;
    }

    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[first], &actions, nullptr, argv + first, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        static_cast<void>(std::fprintf(stderr, "brelko_bench_spawn: %s: %s\n", argv[first],
                                       std::strerror(spawned)));
        return 1;
    }

    int status = 0;
    rusage usage{};
    pid_t waited = 0;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (waited != child) {
        std::perror("brelko_bench_spawn: wait4");
        return 1;
    }

    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // glibc declares ru_maxrss inside an anonymous union.
    const long maxrssKib = usage.ru_maxrss;  // NOLINT(cppcoreguidelines-pro-type-union-access)
    return std::printf("%.9f %ld %d\n", Seconds(start, end), maxrssKib, exitStatus) > 0 ? 0 : 1;
}
