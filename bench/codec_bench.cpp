// The codec alone, in-process, on the bodies of SWF files: the lower bound
// that the programs are measured against.
//
//   deflate/NAME    an FWS file's body: one deflate(Z_FINISH) call at
//                   brelko's settings (level 6, 32 KiB window, memLevel 8,
//                   zlib wrapper) into a buffer of brelko's first capacity
//   inflate/NAME    a CWS file's body: one inflate call into a buffer of
//                   exactly the size given by the header's length field
//   inflate-native-storage/NAME
//                   the same into a block from the native programs' own
//                   storage (huge pages where they fit, pre-faulted tail)
//
// Each iteration allocates its output fresh, so the page faults of a new
// buffer are part of the codec's cost: with new[], as a plain zlib user
// would, or, for the second inflate, as unbrelko does. (brelko's output
// block is left to small pages faulted one by one, as new[] leaves it.)
// The counter minor_faults is the page faults of one iteration. The input
// is read before timing starts.
//
// usage: brelko_codec_bench [--benchmark_* flags] [--iterations=N] FILE.swf...
// NAME is the file name without its directory. With --iterations each
// benchmark runs exactly N iterations (the bench driver uses 1 per round);
// otherwise Google Benchmark chooses.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "posix_memory.h"

namespace {

constexpr std::size_t kHeaderSize = 8;

struct SwfFile {
    std::string name;
    std::vector<std::uint8_t> bytes;

    [[nodiscard]] const std::uint8_t* Body() const { return bytes.data() + kHeaderSize; }
    [[nodiscard]] std::size_t BodySize() const { return bytes.size() - kHeaderSize; }
    [[nodiscard]] bool Compressed() const { return bytes[0] == 'C'; }

    // The length field less the header: the inflated body's size.
    [[nodiscard]] std::size_t InflatedSize() const {
        const std::uint32_t field = static_cast<std::uint32_t>(bytes[4]) |
                                    static_cast<std::uint32_t>(bytes[5]) << 8U |
                                    static_cast<std::uint32_t>(bytes[6]) << 16U |
                                    static_cast<std::uint32_t>(bytes[7]) << 24U;
        return field - kHeaderSize;
    }
};

SwfFile ReadSwf(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    SwfFile file{path.filename().string(),
                 std::vector<std::uint8_t>(std::istreambuf_iterator<char>(stream), {})};
    if (!stream.good() && !stream.eof()) {
        throw std::runtime_error("cannot read " + path.string());
    }
    const std::string signature = file.bytes.size() < kHeaderSize
                                      ? ""
                                      : std::string(file.bytes.begin(), file.bytes.begin() + 3);
    if (signature != "FWS" && signature != "CWS") {
        throw std::runtime_error(path.string() + " is not an FWS or CWS file");
    }
    return file;
}

// brelko's first output capacity: above deflate's worst case, so one call
// always finishes the stream.
std::size_t DeflateCapacity(std::size_t bodySize) {
    const std::size_t bound = bodySize + bodySize / 10 + 12;
    return (bound + 255) / 256 * 256;
}

// One whole compression as the program does it; returns the stream size,
// or nothing when zlib did not finish in one call.
std::optional<std::size_t> DeflateOnce(const std::uint8_t* body, std::size_t bodySize) {
    const std::size_t capacity = DeflateCapacity(bodySize);
    // Not zeroed: a fresh, untouched block, like the program's malloc.
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = body;
    stream.avail_in = static_cast<uInt>(bodySize);
    stream.next_out = output.get();
    stream.avail_out = static_cast<uInt>(capacity);
    const int result = deflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    deflateEnd(&stream);
    benchmark::DoNotOptimize(output.get());
    if (result != Z_STREAM_END) {
        return std::nullopt;
    }
    return produced;
}

// One whole decompression into a buffer of exactly `inflatedSize` bytes;
// nothing when one inflate call did not end the stream there.
// Minor page faults of this process so far.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;  // NOLINT(cppcoreguidelines-pro-type-union-access)
}

// Where an inflate iteration's output comes from.
enum class Output { NewArray, NativeStorage };

// One whole decompression into `output`, a buffer of exactly
// `inflatedSize` bytes; nothing when one inflate call did not end the
// stream there.
std::optional<std::size_t> InflateInto(const std::uint8_t* body, std::size_t bodySize,
                                       std::uint8_t* output, std::size_t inflatedSize) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = body;
    stream.avail_in = static_cast<uInt>(bodySize);
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(inflatedSize);
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = stream.total_out;
    inflateEnd(&stream);
    benchmark::DoNotOptimize(output);
    if (result != Z_STREAM_END || produced != inflatedSize) {
        return std::nullopt;
    }
    return produced;
}

std::optional<std::size_t> InflateOnce(const std::uint8_t* body, std::size_t bodySize,
                                       std::size_t inflatedSize, Output from) {
    if (from == Output::NativeStorage) {
        static PosixBlockStorage storage;
        BlockStorage::Install(storage);
        MemoryBlock output = MemoryBlock::Allocate(inflatedSize);
        return InflateInto(body, bodySize, output.Data(), inflatedSize);
    }
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(inflatedSize);
    return InflateInto(body, bodySize, output.get(), inflatedSize);
}

void BenchmarkDeflate(benchmark::State& state, const SwfFile& file) {
    std::size_t produced = 0;
    const long faultsBefore = MinorFaults();
    for (auto iteration : state) {
        static_cast<void>(iteration);
        const std::optional<std::size_t> size = DeflateOnce(file.Body(), file.BodySize());
        if (!size) {
            state.SkipWithError("deflate did not finish the stream in one call");
            return;
        }
        produced = *size;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file.BodySize()));
    state.counters["in_bytes"] = static_cast<double>(file.BodySize());
    state.counters["out_bytes"] = static_cast<double>(produced);
    state.counters["minor_faults"] = benchmark::Counter(
        static_cast<double>(MinorFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

void BenchmarkInflate(benchmark::State& state, const SwfFile& file, Output from) {
    const std::size_t inflatedSize = file.InflatedSize();
    const long faultsBefore = MinorFaults();
    for (auto iteration : state) {
        static_cast<void>(iteration);
        if (!InflateOnce(file.Body(), file.BodySize(), inflatedSize, from)) {
            state.SkipWithError("the stream did not inflate in one call to the header's size");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(inflatedSize));
    state.counters["in_bytes"] = static_cast<double>(file.BodySize());
    state.counters["out_bytes"] = static_cast<double>(inflatedSize);
    state.counters["minor_faults"] = benchmark::Counter(
        static_cast<double>(MinorFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    std::optional<benchmark::IterationCount> iterations;
    // Kept alive for the whole run: the benchmarks refer to them.
    std::vector<std::unique_ptr<SwfFile>> files;
    try {
        for (int index = 1; index < argc; ++index) {
            const std::string_view argument(argv[index]);
            constexpr std::string_view kIterationsFlag = "--iterations=";
            if (argument.starts_with(kIterationsFlag)) {
                iterations = std::stoll(std::string(argument.substr(kIterationsFlag.size())));
                continue;
            }
            files.push_back(std::make_unique<SwfFile>(ReadSwf(argv[index])));
        }
    } catch (const std::exception& error) {
        static_cast<void>(std::fprintf(stderr, "brelko_codec_bench: %s\n", error.what()));
        return 1;
    }
    if (files.empty()) {
        static_cast<void>(std::fputs(
            "usage: brelko_codec_bench [--benchmark_* flags] [--iterations=N] FILE.swf...\n",
            stderr));
        return 2;
    }

    const auto add = [&iterations](const std::string& name, auto&& function) {
        benchmark::internal::Benchmark* registered =
            benchmark::RegisterBenchmark(name.c_str(), function);
        registered->Unit(benchmark::kMillisecond)->UseRealTime();
        if (iterations) {
            registered->Iterations(*iterations);
        }
    };
    for (const auto& file : files) {
        const SwfFile& swf = *file;
        if (!swf.Compressed()) {
            add("deflate/" + swf.name,
                [&swf](benchmark::State& state) { BenchmarkDeflate(state, swf); });
            continue;
        }
        add("inflate/" + swf.name,
            [&swf](benchmark::State& state) { BenchmarkInflate(state, swf, Output::NewArray); });
        add("inflate-native-storage/" + swf.name, [&swf](benchmark::State& state) {
            BenchmarkInflate(state, swf, Output::NativeStorage);
        });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
