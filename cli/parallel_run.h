// -T N: the files of a run converted up to N at once, each in one of N
// worker processes, with the output of a serial run.
//
// The parent lists the files (the walk of -r included), forks the workers
// and hands out the files in order, one at a time to each worker; a worker
// converts each as a serial run does, with its standard error (and, for
// -c, its standard output) a pipe to the parent. When a worker reports a
// file done, everything it wrote for that file is already in its pipes: the
// parent takes it and keeps it until every earlier file's lines have been
// written, then writes it, so that the lines and movies come out as a
// serial run writes them. Files that are one file (the same device and
// inode, through any name) are converted one after the other, in order, by
// one worker. A file is handed out only while the files in flight, with
// the -c movies that wait for their turn, fit in the memory budget; one
// that alone does not runs alone.
//
// A termination signal that the parent gets is passed on to the workers,
// each of which ends as a serial run would; a worker ended by a signal
// ends the run the same way. No further file is started, the lines of the
// files done before the first one not done are written, and the parent
// ends by that signal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What --help says of -T and --memlimit.
inline constexpr const char* kParallelHelp =
    "  -T, --threads=N  convert up to N files at once, each in a worker process of\n"
    "                 its own (0: one per processor; 1, the default: one process);\n"
    "                 a single movie is never split, and the messages and movies\n"
    "                 come in the order of a run of one\n"
    "      --memlimit=SIZE  with -T, start a file only while the files in flight\n"
    "                     need no more than SIZE bytes (K, M, G: KiB, MiB, GiB;\n"
    "                     0: no limit); by default half the memory available\n";

struct ParallelOptions {
    unsigned workers = 1;  // -T, with 0 resolved to the processors available
    // --memlimit, or half the memory available at the start; 0 for none.
    std::uint64_t memoryBudget = 0;
};

// Reads -T and --memlimit as written: the options, or the text of the
// usage error.
std::variant<ParallelOptions, std::string> ReadParallelOptions(
    const std::optional<std::string>& threads, const std::optional<std::string>& memoryLimit);

// What a run has counted of its files so far in one process, the numbers
// that its summary (or a listing's totals) adds up; each run says which
// number is which. Each worker sends its own with each result, and the
// parent sums them, place by place.
using RunTally = std::array<std::uint64_t, 5>;

inline void AddTally(RunTally& sum, const RunTally& more) {
    for (std::size_t place = 0; place < sum.size(); ++place) {
        sum.at(place) += more.at(place);
    }
}

// What the run does with each file, in whichever process converts it.
struct FileWork {
    // Converts one file and reports it, as a serial run does; false when
    // the run is to end.
    std::function<bool(const std::string& file)> convert;
    // The exit status of the files converted so far.
    std::function<int()> status;
    // What this process has counted of its files so far.
    std::function<RunTally()> tally;
    // Tells the run's summary, once its files are done, from the tally of
    // all the workers.
    std::function<void(const RunTally&)> summarize;
    // A folder of -r that cannot be read.
    std::function<void(const std::string& path, const std::string& cause)> unreadable;
    // Standard output refused a movie, for the system's `cause`.
    std::function<void(const std::string& cause)> outputRefused;
    // Whether a progress line of the whole run is shown on a terminal.
    bool showsProgress = false;
};

// Converts `files` (with -r, the movies of each folder among them) in
// `options.workers` worker processes; returns the exit status, or ends
// the process by the signal that ended the run. `capturesOutput` when the
// movies go to standard output.
int ConvertInWorkers(const std::vector<std::string>& files, bool recursive, bool capturesOutput,
                     const ParallelOptions& options, const FileWork& work);
