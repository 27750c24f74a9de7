// Encoding a large text body as quoted-printable: the byte encoder alone, and the text part serving the
// body line by line (charset conversion, encoding and wrapping at 80 columns).

#include <benchmark/benchmark.h>

#include <string>

#include "message/QuotedPrintable.h"
#include "message/clsSMTPEmailPart.h"

namespace {

// About 1 MB of prose with accented letters, "=" signs and a few long lines.
UniStringList MakeBody() {
    UniStringList body;
    const UniString sentence(
        "Grüße aus Zürich: the quarterly figures = 4.2% above plan, café opening déjà vu; ", ucsUTF8);
    for (int i = 0; i < 4000; ++i) {
        UniString line;
        const int sentences = 1 + i % 4 + (i % 97 == 0 ? 40 : 0);
        for (int s = 0; s < sentences; ++s) line += sentence;
        body.Add(line);
    }
    return body;
}

void BM_QuotedPrintableBytes(benchmark::State& state) {
    const UniStringList body = MakeBody();
    std::string bytes;
    for (const UniString& line : body.Items) bytes += line.ToAnsiString(ucsUTF8).Bytes() + "\n";
    std::string out;
    for (auto _ : state) {
        out.clear();
        AppendQuotedPrintable(bytes, false, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_QuotedPrintableBytes);

void BM_TextPartBodyQuotedPrintable(benchmark::State& state) {
    UniStringList body = MakeBody();
    int64_t units = 0;
    for (const UniString& line : body.Items) units += line.Length;
    clsSMTPEmailPart part;
    part.SetupTextPart(UniString(u"UTF-8"), UniString(), UniString(), 80, true);
    std::string line;
    for (auto _ : state) {
        part.ClearTextBodyCache();
        part.SetTextBodySource(&body);
        while (part.GetNextTextBodyLine(&line)) benchmark::DoNotOptimize(line.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * units);
}
BENCHMARK(BM_TextPartBodyQuotedPrintable);

}  // namespace

BENCHMARK_MAIN();
