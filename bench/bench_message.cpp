// Generating a message with one 20 MiB attachment, line by line into a sink that only counts, as the
// SMTP client pulls it during DATA. Two cases: the first generation (the file is read, encoded and
// written to its encoded copy) and a repeated one (the copy is replayed).
//
// After the benchmarks the program builds the same message with Python's email package (Debian's
// python3) in the same run and prints both rates and their ratio, and the peak growth of the
// process's resident memory during one first generation.
//
// HOME and TMPDIR point at a private folder made for the run.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/clsPrefs.h"
#include "message/clsSMTPEmail.h"

namespace {

constexpr std::size_t kAttachmentSize = 20u * 1024u * 1024u;

std::string gRoot;
std::string gAttachment;

void MakeSandbox() {
    char pattern[] = "/tmp/dovrane-bench-message-XXXXXX";
    gRoot = mkdtemp(pattern);
    std::filesystem::create_directories(gRoot + "/home");
    std::filesystem::create_directories(gRoot + "/tmp");
    std::filesystem::permissions(gRoot + "/tmp", std::filesystem::perms::owner_all);
    setenv("HOME", (gRoot + "/home").c_str(), 1);
    setenv("TMPDIR", (gRoot + "/tmp").c_str(), 1);
    setenv("XDG_DATA_HOME", (gRoot + "/home/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gRoot + "/home/config").c_str(), 1);
    gAttachment = gRoot + "/attachment.bin";
    std::vector<char> data(kAttachmentSize);
    std::uint32_t seed = 12345;
    for (char& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 24);
    }
    std::ofstream(gAttachment, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    gPrefs.SetPluginFolderLocator([](UniString*) { return false; });
}

void FillMessage(clsSMTPEmail& email) {
    email.ClearAll(nullptr);
    email.OwnFrom = UniString("Pat Doe <pat@example.com>");
    email.AddTo(UniString("Sam Roe <sam@example.com>"));
    email.SetSubject(UniString("Quarterly figures"));
    email.SetLocalHostName("mail.example.test");
    UniStringList body;
    body.Add(UniString("Hello Sam,"));
    body.Add(UniString(""));
    body.Add(UniString("the figures are attached."));
    email.AddTextBody(&body);
    email.AddAttachment(UniString(gAttachment.c_str()));
}

// One generation into a counting sink; answers the bytes that went out (line ends included).
std::size_t GenerateOnce(clsSMTPEmail& email) {
    if (email.PrepareToSend().Length > 0) std::abort();
    std::size_t bytes = 0;
    for (;;) {
        const std::string line = email.GetNextLine();
        bytes += line.size() + 2;
        if (line.size() == 1 && line[0] == '.') break;
    }
    return bytes;
}

void BM_FirstGeneration(benchmark::State& state) {
    clsSMTPEmail email;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FillMessage(email);  // new parts: the file is encoded again
        state.ResumeTiming();
        bytes = GenerateOnce(email);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentSize));
    state.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FirstGeneration)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReplayedGeneration(benchmark::State& state) {
    clsSMTPEmail email;
    FillMessage(email);
    GenerateOnce(email);
    for (auto _ : state) benchmark::DoNotOptimize(GenerateOnce(email));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAttachmentSize));
}
BENCHMARK(BM_ReplayedGeneration)->Unit(benchmark::kMillisecond)->MinTime(2.0);

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

long ResidentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

// Best of three first generations, in seconds; also the peak growth of resident memory in KiB.
double TimeOurs(long* peakGrowthKiB) {
    clsSMTPEmail email;
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        FillMessage(email);
        // Resets the peak-resident mark, so that VmHWM afterwards is the peak of this run.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = ResidentKiB("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        GenerateOnce(email);
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
        const long growth = ResidentKiB("VmHWM:") - before;
        if (run == 0 || growth > *peakGrowthKiB) *peakGrowthKiB = growth;
    }
    return best;
}

// Best of three builds of the same message with Python's email package, in seconds.
double TimePython() {
    const std::string script = gRoot + "/build.py";
    std::ofstream(script) << R"(import sys, time
from email.message import EmailMessage
from email import policy
data = open(sys.argv[1], 'rb').read()
best = 1e9
for run in range(3):
    start = time.perf_counter()
    m = EmailMessage()
    m['From'] = 'Pat Doe <pat@example.com>'
    m['To'] = 'Sam Roe <sam@example.com>'
    m['Subject'] = 'Quarterly figures'
    m.set_content('Hello Sam,\n\nthe figures are attached.\n')
    m.add_attachment(data, maintype='application', subtype='octet-stream', filename='attachment.bin')
    out = m.as_bytes(policy=policy.SMTP)
    best = min(best, time.perf_counter() - start)
print(best)
)";
    const char* python = std::getenv("DOVRANE_PYTHON");
    const std::string command =
        std::string(python ? python : "/usr/bin/python3") + " -I " + script + " " + gAttachment;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    return read ? std::strtod(buffer, nullptr) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    MakeSandbox();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    long peakKiB = 0;
    const double ours = TimeOurs(&peakKiB);
    const double python = TimePython();
    const double mib = static_cast<double>(kAttachmentSize) / (1024.0 * 1024.0);
    std::printf("\nOne 20 MiB attachment, first generation (best of 3):\n");
    std::printf("  message writer : %8.1f ms  %8.1f MB/s\n", ours * 1000, mib / ours);
    if (python > 0) {
        std::printf("  Python email   : %8.1f ms  %8.1f MB/s\n", python * 1000, mib / python);
        std::printf("  ratio          : %8.2f x faster than Python\n", python / ours);
    } else {
        std::printf("  Python email   : could not be run\n");
    }
    std::printf("  peak resident memory growth during generation: %ld KiB (%.2f MiB)\n", peakKiB,
                peakKiB / 1024.0);
    std::error_code ignored;
    std::filesystem::remove_all(gRoot, ignored);
    return 0;
}
