// Building texts piece by piece and reading long texts where paths are expected: a 10 MB text (five
// million UTF-16 units) built by appends of one unit and of ten, and a 1 MiB text given as an
// attachment's path (one line, refused as longer than any path, and many lines of paths, each parsed).
// Each should take time linear in its length; the rates printed show it against the shorter sizes.

#include <benchmark/benchmark.h>

#include <string>

#include "files/XFileSpec.h"
#include "message/AttachmentSpec.h"
#include "text/UniString.h"
#include "text/UniStringList.h"

namespace {

// Appends `units` units one at a time.
void BM_AppendUnits(benchmark::State& state) {
    const auto units = static_cast<int>(state.range(0));
    for (auto _ : state) {
        UniString text;
        for (int i = 0; i < units; ++i) text.Append(static_cast<char16_t>(u'a' + i % 26));
        benchmark::DoNotOptimize(text.Buffer);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(units) * 2);
}
BENCHMARK(BM_AppendUnits)->Arg(1 << 16)->Arg(1 << 20)->Arg(5 * 1000 * 1000)->Unit(benchmark::kMillisecond);

// Appends pieces of ten units with operator+= until `units` units are there.
void BM_AppendPieces(benchmark::State& state) {
    const auto units = static_cast<int>(state.range(0));
    const UniString piece(u"0123456789");
    for (auto _ : state) {
        UniString text;
        for (int i = 0; i < units; i += piece.Length) text += piece;
        benchmark::DoNotOptimize(text.Buffer);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(units) * 2);
}
BENCHMARK(BM_AppendPieces)->Arg(1 << 16)->Arg(1 << 20)->Arg(5 * 1000 * 1000)->Unit(benchmark::kMillisecond);

// A text of `bytes` without a line break given as a path: refused at once.
void BM_AttachmentParameterOneLine(benchmark::State& state) {
    const UniString text(std::string(static_cast<std::size_t>(state.range(0)), 'x').c_str());
    for (auto _ : state) {
        XFileSpec file;
        benchmark::DoNotOptimize(file.SetPath(text));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AttachmentParameterOneLine)->Arg(1 << 15)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A text of `bytes` made of lines of paths, split into its lines and each line parsed as a path, as an
// attachment parameter that lists files is read.
void BM_AttachmentParameterManyLines(benchmark::State& state) {
    std::string lines;
    while (lines.size() < static_cast<std::size_t>(state.range(0)))
        lines += "/home/pat/Documents/Reports/" + std::string(60, 'r') + ".pdf\r";
    const UniString text(lines.c_str());
    for (auto _ : state) {
        UniStringList list;
        list.AppendText(text);
        int parsed = 0;
        for (const UniString& line : list.Items) {
            UniString path;
            SplitAttachmentSpec(line, nullptr, &path);
            XFileSpec file;
            parsed += file.SetPath(path) ? 1 : 0;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AttachmentParameterManyLines)->Arg(1 << 15)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
