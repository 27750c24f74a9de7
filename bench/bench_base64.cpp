// Base64 encoding of a large attachment the way the message writer does it: 57 input bytes per
// line, 76 characters and CR LF per output line, into one buffer sized up front.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "text/Base64.h"

namespace {

constexpr int kInputSize = 20 * 1024 * 1024;
constexpr int kBytesPerLine = 57;

void Base64EncodeLines(benchmark::State& state) {
    std::vector<unsigned char> input(kInputSize);
    std::uint32_t seed = 12345;
    for (auto& b : input) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    const int lines = (kInputSize + kBytesPerLine - 1) / kBytesPerLine;
    std::vector<char> output(static_cast<std::size_t>(lines) * (Base64EncodedSize(kBytesPerLine) + 2) + 1);

    for (auto _ : state) {
        char* out = output.data();
        for (int at = 0; at < kInputSize; at += kBytesPerLine) {
            const int count = kInputSize - at < kBytesPerLine ? kInputSize - at : kBytesPerLine;
            out += Base64EncodeBuffer(input.data() + at, count, out);
            *out++ = '\r';
            *out++ = '\n';
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kInputSize);
}
BENCHMARK(Base64EncodeLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
