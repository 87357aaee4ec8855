// The codec alone, in-process, on the bodies of SWF files: the lower bound
// that the programs are measured against.
//
//   deflate/NAME    an FWS file's body: one deflate(Z_FINISH) call at
//                   brelko's settings (level 6, 32 KiB window, memLevel 8,
//                   zlib wrapper) into a buffer of brelko's first capacity
//   inflate/NAME    a CWS file's body: one inflate call into a buffer of
//                   exactly the size given by the header's length field
//
// Each iteration allocates its output, as the programs do, so the page
// faults of a fresh buffer are part of the codec's cost; the input is read
// before timing starts.
//
// usage: brelko_codec_bench [--benchmark_* flags] [--iterations=N] FILE.swf...
// NAME is the file name without its directory. With --iterations each
// benchmark runs exactly N iterations (the bench driver uses 1 per round);
// otherwise Google Benchmark chooses.

#include <benchmark/benchmark.h>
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
std::optional<std::size_t> InflateOnce(const std::uint8_t* body, std::size_t bodySize,
                                       std::size_t inflatedSize) {
    const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(inflatedSize);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return std::nullopt;
    }
    stream.next_in = body;
    stream.avail_in = static_cast<uInt>(bodySize);
    stream.next_out = output.get();
    stream.avail_out = static_cast<uInt>(inflatedSize);
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = stream.total_out;
    inflateEnd(&stream);
    benchmark::DoNotOptimize(output.get());
    if (result != Z_STREAM_END || produced != inflatedSize) {
        return std::nullopt;
    }
    return produced;
}

void BenchmarkDeflate(benchmark::State& state, const SwfFile& file) {
    std::size_t produced = 0;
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
}

void BenchmarkInflate(benchmark::State& state, const SwfFile& file) {
    const std::size_t inflatedSize = file.InflatedSize();
    for (auto iteration : state) {
        static_cast<void>(iteration);
        if (!InflateOnce(file.Body(), file.BodySize(), inflatedSize)) {
            state.SkipWithError("the stream did not inflate in one call to the header's size");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(inflatedSize));
    state.counters["in_bytes"] = static_cast<double>(file.BodySize());
    state.counters["out_bytes"] = static_cast<double>(inflatedSize);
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

    for (const auto& file : files) {
        const SwfFile& swf = *file;
        benchmark::internal::Benchmark* registered =
            swf.Compressed()
                ? benchmark::RegisterBenchmark(
                      ("inflate/" + swf.name).c_str(),
                      [&swf](benchmark::State& state) { BenchmarkInflate(state, swf); })
                : benchmark::RegisterBenchmark(
                      ("deflate/" + swf.name).c_str(),
                      [&swf](benchmark::State& state) { BenchmarkDeflate(state, swf); });
        registered->Unit(benchmark::kMillisecond)->UseRealTime();
        if (iterations) {
            registered->Iterations(*iterations);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
