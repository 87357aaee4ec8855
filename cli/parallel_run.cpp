#include "parallel_run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <numeric>
#include <span>
#include <string_view>
#include <utility>

#include "folder_walk.h"
#include "linux_folder.h"
#include "linux_terminal.h"
#include "linux_workers.h"

namespace {

constexpr int kExitConverted = 0;
constexpr int kExitFailed = 1;
constexpr const char* kStandardInputOperand = "-";

// More workers than this are refused: each is a process with four pipes.
constexpr unsigned kMostWorkers = 1024;

// --memlimit's suffixes, as xz reads them: powers of 1024, each the
// shift of its multiplier.
constexpr std::array<std::pair<std::string_view, unsigned>, 7> kSizeSuffixes{{
    {"", 0},
    {"K", 10},
    {"KiB", 10},
    {"M", 20},
    {"MiB", 20},
    {"G", 30},
    {"GiB", 30},
}};

std::string InvalidArgument(const std::string& value, const char* option) {
    return "invalid argument '" + value + "' for '" + option + "'";
}

// The number at the start of `text` and where it ends, or nothing when it
// does not start with a digit or does not fit.
std::optional<std::uint64_t> LeadingNumber(const std::string& text, std::size_t& end) {
    std::uint64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), last, value);
    if (error != std::errc() || stop == text.data()) {
        return std::nullopt;
    }
    end = static_cast<std::size_t>(stop - text.data());
    return value;
}

std::optional<unsigned> ThreadCount(const std::string& text) {
    std::size_t end = 0;
    const std::optional<std::uint64_t> value = LeadingNumber(text, end);
    if (!value || end != text.size() || *value > kMostWorkers) {
        return std::nullopt;
    }
    return static_cast<unsigned>(*value);
}

std::optional<std::uint64_t> ByteCount(const std::string& text) {
    std::size_t end = 0;
    const std::optional<std::uint64_t> value = LeadingNumber(text, end);
    if (!value) {
        return std::nullopt;
    }
    const std::string suffix = text.substr(end);
    const auto* const found =
        std::ranges::find_if(kSizeSuffixes, [&](const auto& each) { return suffix == each.first; });
    if (found == kSizeSuffixes.end() || (*value >> (64U - found->second - 1U)) != 0) {
        return std::nullopt;
    }
    return *value << found->second;
}

// One entry of the run: a file to convert, or a folder of -r that cannot
// be read, told in its place.
struct Item {
    std::string path;
    std::optional<std::string> unreadableCause;
    bool standardInput = false;
    std::optional<FileIdentity> identity;  // taken before any file changes

    // Whether the two name one file, so that the later must wait.
    [[nodiscard]] bool SameFileAs(const Item& other) const {
        if (standardInput || other.standardInput) {
            return standardInput && other.standardInput;
        }
        return identity && other.identity && *identity == *other.identity;
    }
};

std::vector<Item> ListItems(const std::vector<std::string>& files, bool recursive) {
    std::vector<Item> items;
    const FolderVisitor visitor{
        .movie =
            [&items](const std::string& path) {
                items.push_back(
                    {.path = path, .unreadableCause = std::nullopt, .identity = IdentityOf(path)});
                return true;
            },
        .unreadable =
            [&items](const std::string& path, const std::string& cause) {
                items.push_back({.path = path, .unreadableCause = cause, .identity = std::nullopt});
            },
    };
    for (const std::string& file : files) {
        const bool standardInput = file == kStandardInputOperand;
        if (recursive && !standardInput && IsFolder(file)) {
            static_cast<void>(WalkFolder(file, visitor));
        } else {
            items.push_back({.path = file,
                             .unreadableCause = std::nullopt,
                             .standardInput = standardInput,
                             .identity = standardInput ? std::nullopt : IdentityOf(file)});
        }
    }
    return items;
}

// What a file's conversion holds at most, told before it starts: the file
// and its converted body, whose size a compressed movie's length field
// tells (a compressed body is never much larger than the file).
std::uint64_t MemoryNeed(const Item& item) {
    if (item.standardInput || !item.identity) {
        return 1;
    }
    const std::uint64_t size = item.identity->size;
    const std::uint64_t body = std::max<std::uint64_t>(size, LengthFieldOf(item.path).value_or(0));
    return std::max<std::uint64_t>(size + body, 1);
}

// The records that cross the pipes: a task (its index, the path's length,
// then the path) and a result.
struct TaskHeader {
    std::uint64_t index;
    std::uint64_t pathLength;
};
struct ResultRecord {
    std::uint64_t index;
    std::int32_t goesOn;
    std::int32_t status;
    RunTally tally{};  // of the worker's files so far
};

template <typename Record>
std::array<char, sizeof(Record)> Serialized(const Record& record) {
    std::array<char, sizeof(Record)> bytes{};
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

template <typename Record>
Record Deserialized(std::span<const char> bytes) {
    Record record{};
    std::memcpy(&record, bytes.data(), sizeof(Record));
    return record;
}

// How many files a worker is given ahead, so that it never waits for the
// parent between two small files. A worker's lines for each file end with
// a NUL (which no line holds), so the parent can tell whose they are; its
// movies on standard output cannot be told apart that way, so with -c it
// is given one file at a time, and all it wrote when it reports the file
// done is that file's.
constexpr std::size_t kQueueDepth = 2;
constexpr char kEndOfFileLines = '\0';
// How long the parent waits for its workers before it redraws its
// progress line, in milliseconds.
constexpr int kRedrawWait = 100;

// The tasks a worker has been sent, read as they come: several may come in
// one read.
class TaskReader {
public:
    explicit TaskReader(int tasks) : tasks_(tasks) {}

    // The next task's index and path, or nothing at the end of the tasks.
    std::optional<std::pair<std::uint64_t, std::string>> Next() {
        while (!Complete()) {
            if (!ReadSome(tasks_, pending_)) {
                return std::nullopt;
            }
        }
        const auto header = Deserialized<TaskHeader>(pending_);
        std::string path = pending_.substr(sizeof(TaskHeader), header.pathLength);
        pending_.erase(0, sizeof(TaskHeader) + header.pathLength);
        return std::pair{header.index, std::move(path)};
    }

private:
    [[nodiscard]] bool Complete() const {
        return pending_.size() >= sizeof(TaskHeader) &&
               pending_.size() - sizeof(TaskHeader) >=
                   Deserialized<TaskHeader>(pending_).pathLength;
    }

    int tasks_;
    std::string pending_;
};

// A worker's life: one task at a time, converted as a serial run converts
// it; then, after the file's lines on standard error, a NUL and the file's
// result, in one write. Whatever it wrote for the file is in its pipes
// before the parent reads that.
int WorkerBody(int tasks, const FileWork& work) {
    TaskReader reader(tasks);
    while (const auto task = reader.Next()) {
        const bool goesOn = work.convert(task->second);
        // Whatever went to standard output through stdio is in its pipe
        // before the report.
        static_cast<void>(std::fflush(stdout));
        const ResultRecord result{task->first, goesOn ? 1 : 0, work.status(), work.tally()};
        std::string report(1, kEndOfFileLines);
        report.append(Serialized(result).data(), sizeof result);
        if (!WriteAll(STDERR_FILENO, report)) {
            return kExitFailed;
        }
    }
    return kExitConverted;
}

// The progress line of a run of workers on a terminal: "N of M files,
// X.X MiB", the files written so far of those found and their bytes, shown
// once the run has gone on for a second, redrawn at most ten times a
// second and erased before anything else is written on standard error.
class RunProgress {
public:
    RunProgress(bool enabled, std::size_t files)
        : enabled_(enabled && IsTerminal(STDERR_FILENO)), files_(files) {}

    [[nodiscard]] bool Enabled() const { return enabled_; }

    void Done(std::uint64_t bytes) {
        ++done_;
        bytes_ += bytes;
    }

    void Draw() {
        const Clock::time_point now = Clock::now();
        if (!enabled_ || now - started_ < kQuietStart || (shown_ && now - drawn_ < kRedraw)) {
            return;
        }
        drawn_ = now;
        constexpr double kMebibyte = 1024.0 * 1024.0;
        std::array<char, 32> mebibytes{};
        static_cast<void>(std::snprintf(mebibytes.data(), mebibytes.size(), "%.1f",
                                        static_cast<double>(bytes_) / kMebibyte));
        std::string line = std::to_string(done_) + " of " + std::to_string(files_) + " files, " +
                           mebibytes.data() + " MiB";
        // One column short of the width, so that the cursor never wraps.
        line.resize(std::min(line.size(), TerminalColumns() - 1));
        if (!shown_ || line != drawnLine_) {
            WriteToStandardError("\r" + line + "\x1b[K");
            drawnLine_ = std::move(line);
            shown_ = true;
        }
    }

    void Erase() {
        if (shown_) {
            WriteToStandardError("\r\x1b[K");
            shown_ = false;
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kQuietStart{1};
    static constexpr std::chrono::milliseconds kRedraw{100};

    bool enabled_;
    std::size_t files_;
    std::size_t done_ = 0;
    std::uint64_t bytes_ = 0;
    Clock::time_point started_ = Clock::now();
    Clock::time_point drawn_{};
    std::string drawnLine_;
    bool shown_ = false;
};

// What a file's worker left for it, kept until its turn comes.
struct FileDone {
    std::string errors;
    std::string output;
    bool goesOn = true;
    int status = kExitConverted;
};

struct Worker {
    std::unique_ptr<WorkerProcess> process;
    // The indexes of its files in flight, in the order it takes them.
    std::deque<std::size_t> queue;
    std::string errors;  // what it wrote to standard error, not yet taken
    std::string output;  // of its file in flight (one at a time), so far
    bool alive = true;
    bool outputOpen = true;
    RunTally tally{};  // of its files reported so far
};

class WorkerRun {
public:
    WorkerRun(std::vector<Item> items, bool capturesOutput, const ParallelOptions& options,
              const FileWork& work)
        : items_(std::move(items)),
          needs_(items_.size(), 0),
          capturesOutput_(capturesOutput),
          depth_(capturesOutput ? 1 : kQueueDepth),
          budget_(options.memoryBudget),
          work_(work),
          progress_(work.showsProgress,
                    static_cast<std::size_t>(std::ranges::count_if(
                        items_, [](const Item& item) { return !item.unreadableCause; }))) {
        const auto files = static_cast<std::size_t>(
            std::ranges::count_if(items_, [](const Item& item) { return !item.unreadableCause; }));
        const std::size_t count =
            std::max<std::size_t>(1, std::min<std::size_t>(options.workers, files));
        std::vector<int> parentEnds;
        for (std::size_t index = 0; index < count; ++index) {
            Worker worker;
            worker.process = std::make_unique<WorkerProcess>(
                [&work](int tasks) { return WorkerBody(tasks, work); }, capturesOutput, parentEnds);
            worker.outputOpen = capturesOutput;
            const std::vector<int> ends = worker.process->Descriptors();
            parentEnds.insert(parentEnds.end(), ends.begin(), ends.end());
            workers_.push_back(std::move(worker));
        }
    }

    int Run() {
        const TerminationSignalsWatched signals;
        for (;;) {
            Release();
            if (!stopping_) {
                HandOut();
            }
            if (released_ == items_.size() || (stopping_ && NoneBusy())) {
                break;
            }
            progress_.Draw();
            Wait(signals);
        }
        progress_.Erase();
        for (Worker& worker : workers_) {
            worker.process->CloseTasks();
        }
        for (Worker& worker : workers_) {
            const ProcessEnd end = worker.process->Wait();
            if (end.signal != 0 && endingSignal_ == 0) {
                endingSignal_ = end.signal;
            }
        }
        if (endingSignal_ != 0) {
            EndBySignal(endingSignal_);
        }
        work_.summarize(std::accumulate(workers_.begin(), workers_.end(), RunTally{},
                                        [](RunTally sum, const Worker& worker) {
                                            AddTally(sum, worker.tally);
                                            return sum;
                                        }));
        return std::max(status_, work_.status());
    }

private:
    [[nodiscard]] bool NoneBusy() const {
        return std::ranges::none_of(workers_,
                                    [](const Worker& worker) { return !worker.queue.empty(); });
    }

    // Writes, in order, what the files done so far left, up to the first
    // one not done.
    void Release() {
        while (released_ < items_.size() && !outputEnded_) {
            const Item& item = items_[released_];
            if (item.unreadableCause) {
                progress_.Erase();
                work_.unreadable(item.path, *item.unreadableCause);
                ++released_;
                continue;
            }
            const auto found = done_.find(released_);
            if (found == done_.end()) {
                return;
            }
            const FileDone file = std::move(found->second);
            done_.erase(found);
            if (capturesOutput_) {
                inFlight_ -= needs_[released_];
            }
            if (!file.errors.empty()) {
                progress_.Erase();
                WriteToStandardError(file.errors);
            }
            progress_.Done(item.identity ? item.identity->size : 0);
            ++released_;
            status_ = std::max(status_, file.status);
            if (!WriteAll(STDOUT_FILENO, file.output)) {
                progress_.Erase();
                work_.outputRefused(std::strerror(errno));
                Stop(kExitFailed);
            } else if (!file.goesOn) {
                Stop(kExitFailed);
            }
        }
    }

    static void WriteToStandardError(const std::string& text) {
        static_cast<void>(WriteAll(STDERR_FILENO, text));
    }

    // Nothing more is written, and no further file starts.
    void Stop(int status) {
        outputEnded_ = true;
        stopping_ = true;
        status_ = std::max(status_, status);
    }

    // Hands out files in order while a worker is free and the budget
    // allows.
    void HandOut() {
        while (next_ < items_.size()) {
            const Item& item = items_[next_];
            if (item.unreadableCause) {
                ++next_;
                continue;
            }
            Worker* worker = WorkerFor(item);
            if (worker == nullptr) {
                return;
            }
            // Without a budget there is nothing to count.
            if (needs_[next_] == 0 && budget_ != 0) {
                needs_[next_] = MemoryNeed(item);
            }
            if (budget_ != 0 && inFlight_ != 0 && inFlight_ + needs_[next_] > budget_) {
                return;
            }
            Send(*worker, next_);
            ++next_;
        }
    }

    // The worker that is to take `item` now: the one that has the same
    // file in flight, once it has room, or else the one with the fewest
    // files; nullptr for none yet.
    Worker* WorkerFor(const Item& item) {
        Worker* least = nullptr;
        for (Worker& worker : workers_) {
            const bool sameFile = std::ranges::any_of(
                worker.queue, [&](std::size_t index) { return items_[index].SameFileAs(item); });
            if (sameFile) {
                return worker.alive && worker.queue.size() < depth_ ? &worker : nullptr;
            }
            if (worker.alive && worker.queue.size() < depth_ &&
                (least == nullptr || worker.queue.size() < least->queue.size())) {
                least = &worker;
            }
        }
        return least;
    }

    void Send(Worker& worker, std::size_t index) {
        const std::string& path = items_[index].path;
        const TaskHeader header{index, path.size()};
        worker.queue.push_back(index);
        inFlight_ += needs_[index];
        std::string task(Serialized(header).data(), sizeof header);
        task += path;
        if (!worker.process->SendTask(task)) {
            // Its end shows on its standard error.
            worker.alive = false;
        }
    }

    void Wait(const TerminationSignalsWatched& signals) {
        std::vector<int> descriptors{signals.Descriptor()};
        for (const Worker& worker : workers_) {
            descriptors.push_back(worker.alive ? worker.process->Errors() : -1);
            descriptors.push_back(worker.outputOpen ? worker.process->Output() : -1);
        }
        // While a progress line is shown, it is redrawn as time goes by.
        const std::vector<bool> readable =
            WaitReadable(descriptors, progress_.Enabled() ? kRedrawWait : -1);
        if (readable[0]) {
            Interrupted(signals.Take());
        }
        for (std::size_t index = 0; index < workers_.size(); ++index) {
            Worker& worker = workers_[index];
            const std::size_t at = 1 + (2 * index);
            if (readable[at + 1] && !ReadSome(worker.process->Output(), worker.output)) {
                worker.outputOpen = false;
            }
            if (readable[at]) {
                TakeReports(worker);
            }
        }
    }

    // A termination signal for the parent: the workers get it too, and no
    // further file starts.
    void Interrupted(int signal) {
        if (signal == 0) {
            return;
        }
        if (endingSignal_ == 0) {
            endingSignal_ = signal;
        }
        stopping_ = true;
        for (const Worker& worker : workers_) {
            worker.process->Signal(signal);
        }
    }

    // Reads the worker's standard error, and takes each file's lines and
    // result from it as they are whole.
    void TakeReports(Worker& worker) {
        const bool open = ReadSome(worker.process->Errors(), worker.errors);
        for (;;) {
            const std::size_t end = worker.errors.find(kEndOfFileLines);
            if (end == std::string::npos || worker.errors.size() - end - 1 < sizeof(ResultRecord)) {
                break;
            }
            std::string lines = worker.errors.substr(0, end);
            const auto result =
                Deserialized<ResultRecord>(std::span<const char>(worker.errors).subspan(end + 1));
            worker.errors.erase(0, end + 1 + sizeof(ResultRecord));
            Finished(worker, result, std::move(lines));
        }
        if (!open) {
            Ended(worker);
        }
    }

    // The worker reported its file done: all it wrote for it is in its
    // pipes by now.
    void Finished(Worker& worker, const ResultRecord& result, std::string lines) {
        if (worker.outputOpen) {
            ReadAvailable(worker.process->Output(), worker.output);
        }
        const auto index = static_cast<std::size_t>(result.index);
        worker.tally = result.tally;
        done_[index] = FileDone{std::move(lines), std::exchange(worker.output, {}),
                                result.goesOn != 0, result.status};
        if (!capturesOutput_) {
            inFlight_ -= needs_[index];
        }
        if (!worker.queue.empty()) {
            worker.queue.pop_front();
        }
    }

    // Its standard error ended: the worker is gone. One ended by a signal
    // ends the run as if the parent had got it.
    void Ended(Worker& worker) {
        worker.alive = false;
        worker.outputOpen = false;
        const ProcessEnd end = worker.process->Wait();
        if (end.signal != 0) {
            if (IsTerminationSignal(end.signal)) {
                Interrupted(end.signal);
            } else {
                endingSignal_ = endingSignal_ != 0 ? endingSignal_ : end.signal;
                stopping_ = true;
            }
        } else if (!worker.queue.empty()) {
            stopping_ = true;
            status_ = kExitFailed;
        }
        worker.queue.clear();
    }

    std::vector<Item> items_;
    std::vector<std::uint64_t> needs_;
    bool capturesOutput_;
    std::size_t depth_;  // files in flight in one worker at most
    std::uint64_t budget_;
    const FileWork& work_;
    RunProgress progress_;
    std::vector<Worker> workers_;
    std::map<std::size_t, FileDone> done_;
    std::size_t next_ = 0;      // the next file to hand out
    std::size_t released_ = 0;  // the next entry to write
    std::uint64_t inFlight_ = 0;
    bool stopping_ = false;     // no further file starts
    bool outputEnded_ = false;  // nor is anything more written
    int endingSignal_ = 0;
    int status_ = kExitConverted;
};

}  // namespace

std::variant<ParallelOptions, std::string> ReadParallelOptions(
    const std::optional<std::string>& threads, const std::optional<std::string>& memoryLimit) {
    ParallelOptions options;
    if (threads) {
        const std::optional<unsigned> count = ThreadCount(*threads);
        if (!count) {
            return InvalidArgument(*threads, "--threads");
        }
        options.workers = *count == 0 ? ProcessorsAvailable() : *count;
    }
    if (memoryLimit) {
        const std::optional<std::uint64_t> bytes = ByteCount(*memoryLimit);
        if (!bytes) {
            return InvalidArgument(*memoryLimit, "--memlimit");
        }
        options.memoryBudget = *bytes;
    } else if (options.workers > 1) {
        options.memoryBudget = MemoryAvailable().value_or(0) / 2;
    }
    return options;
}

int ConvertInWorkers(const std::vector<std::string>& files, bool recursive, bool capturesOutput,
                     const ParallelOptions& options, const FileWork& work) {
    WorkerRun run(ListItems(files, recursive), capturesOutput, options, work);
    return run.Run();
}
