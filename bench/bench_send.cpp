// The send benchmark, end to end: the host simulator loads the plug-in in this process and sends
// through our own fast SMTP sink on loopback (smtp_sink, next to this program); in the same run
// curl and Python's smtplib send the same message to the same sink.
//
//   bench_send [--plugin PATH] [--runs N] [--small N] [--sizes 1,20,200] [--records N]
//
// For each attachment size (MiB) it first sends once to a second sink that keeps the message, has
// Python's email package check it (tests/integration/check_received.py) and keeps it as the
// prebuilt message for curl and smtplib; then it times the three senders in turn, N runs each
// (fewer for the largest size), and prints min/median/max, the ratios to curl's (of the medians, and
// of the best runs, which noise from other work on the machine touches least) and
// the peak growth of this process's resident memory during a send. The small-message run times
// single sends of a short text message (each a whole SendMessage: connect, send, QUIT) against
// smtplib doing the same. Then N records (2000) go back to back, each with a container of the same
// stored name, and the time per send of the first and the last hundred are compared. Last, one send
// to a sink that answers the end of the data 3 seconds late
// counts how often this process's threads woke while they waited.
//
// The plug-in's time is that of the SendMessage call alone; curl's is its whole process (start-up
// included), smtplib's that of its sends after the message was read. HOME, TMPDIR and the XDG
// folders point at a private folder made for the run.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/program/ScriptRunner.h"
#include "hostsim/program/Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string gRoot;
std::string gSourceDir = DOVRANE_SOURCE_DIR;
const std::string gPython = DOVRANE_PYTHON_PATH;  // Debian's, whose email package is the checker

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string ProgramFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// A child process with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child Spawn(const std::vector<std::string>& args) {
    int pipes[2];
    if (pipe2(pipes, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(pipes[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipes[1]);
    child.out = pipes[0];
    return child;
}

// Runs a program to its end; answers its exit status and fills *output with what it printed.
int Run(const std::vector<std::string>& args, std::string* output = nullptr) {
    Child child = Spawn(args);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(child.out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A running sink and its port.
struct Sink {
    Child child;
    int port = 0;

    explicit Sink(std::vector<std::string> options) {
        std::vector<std::string> args{ProgramFolder() + "/smtp_sink"};
        args.insert(args.end(), options.begin(), options.end());
        child = Spawn(args);
        std::string line;
        char c;
        while (read(child.out, &c, 1) == 1 && c != '\n') line += c;
        port = std::atoi(line.c_str());
        if (port <= 0) {
            std::fprintf(stderr, "bench_send: the sink did not start\n");
            std::exit(1);
        }
    }
    ~Sink() {
        kill(child.pid, SIGTERM);
        waitpid(child.pid, nullptr, 0);
        close(child.out);
    }
};

long StatusField(const std::string& path, const char* name) {
    std::ifstream in(path);
    std::string line;
    const std::size_t length = std::strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, length, name) == 0) return std::atol(line.c_str() + length);
    }
    return 0;
}

// Resets the peak of the resident set so that VmHWM shows the peak from now on.
void ResetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Context switches so far of every thread of this process but the calling one.
long ContextSwitches() {
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    const std::string self = std::to_string(gettid());
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.' || entry->d_name == self) continue;
        const std::string status = std::string("/proc/self/task/") + entry->d_name + "/status";
        total += StatusField(status, "voluntary_ctxt_switches:") + StatusField(status, "nonvoluntary_ctxt_switches:");
    }
    closedir(tasks);
    return total;
}

// Processor time of every thread of this process so far, user and system.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    std::vector<double> values;
    double Min() const { return *std::min_element(values.begin(), values.end()); }
    double Max() const { return *std::max_element(values.begin(), values.end()); }
    double Median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The plug-in, loaded into this process by the host simulator.
class Plugin {
public:
    explicit Plugin(const std::string& path) : runner_(sim_) {
        std::cout.rdbuf(nullptr);  // the runner prints every answer; the figures go through stdio
        const std::string error = sim_.Load(path);
        if (!error.empty() || sim_.Init() != 52) {
            std::fprintf(stderr, "bench_send: could not start the plug-in %s: %s\n", path.c_str(), error.c_str());
            std::exit(1);
        }
        Configure("Host", "127.0.0.1");
        Configure("From", "Pat Doe <pat@example.test>");
        Configure("Timeout", "30");
    }
    ~Plugin() { sim_.Shutdown(); }

    void Configure(const std::string& key, const std::string& value) {
        runner_.RunLine("eval Dovrane_Configure(\"Set\"; " + Quoted(key) + "; " + Quoted(value) + ")", "bench");
    }
    void UsePort(int port) {
        if (port != port_) Configure("Port", std::to_string(port));
        port_ = port;
    }
    // One SendMessage; answers its seconds. Exits when the send failed.
    double Send(const std::string& subject, const std::string& attachment) {
        std::string line = "eval Dovrane_SendMessage(\"to@example.test\"; " + Quoted(subject) +
                           "; \"the figures are attached.\"";
        if (!attachment.empty()) line += "; " + Quoted(attachment);
        line += ")";
        const auto start = Clock::now();
        runner_.RunLine(line, "bench");
        const double seconds = Seconds(start, Clock::now());
        if (runner_.Last() != "text: Email Sent Successfully.") {
            std::fprintf(stderr, "bench_send: the send failed: %s\n", runner_.Last().c_str());
            std::exit(1);
        }
        return seconds;
    }
    // One SendMessage of record n whose container holds its own bytes under the stored name every
    // record shares; answers its seconds (the container's setting not counted). Exits when it failed.
    double SendRecord(int n) {
        runner_.RunLine("set table T", "bench");
        runner_.RunLine("container T::Att streams name report.pdf FILE \"%PDF-1.4 record " + std::to_string(n) + "\"",
                        "bench");
        const auto start = Clock::now();
        runner_.RunLine("eval Dovrane_SendMessage(\"to@example.test\"; \"Record " + std::to_string(n) +
                            "\"; \"the record is attached.\"; GetField(\"T::Att\"))",
                        "bench");
        const double seconds = Seconds(start, Clock::now());
        if (runner_.Last() != "text: Email Sent Successfully.") {
            std::fprintf(stderr, "bench_send: send %d failed: %s\n", n, runner_.Last().c_str());
            std::exit(1);
        }
        return seconds;
    }

private:
    hostsim::Simulator sim_;
    hostsim::ScriptRunner runner_;
    int port_ = 0;
};

void MakeSandbox() {
    char pattern[] = "/tmp/dovrane-bench-send-XXXXXX";
    gRoot = mkdtemp(pattern);
    for (const char* name : {"home", "data", "config", "run", "tmp"}) {
        std::filesystem::create_directories(gRoot + "/" + name);
        std::filesystem::permissions(gRoot + "/" + name, std::filesystem::perms::owner_all);
    }
    setenv("HOME", (gRoot + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (gRoot + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (gRoot + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (gRoot + "/run").c_str(), 1);
    setenv("TMPDIR", (gRoot + "/tmp").c_str(), 1);
}

// A file of mib MiB of pseudo-random bytes.
std::string MakeAttachment(int mib) {
    const std::string path = gRoot + "/figures-" + std::to_string(mib) + "MiB.bin";
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1024 * 1024);
    std::uint32_t seed = 12345;
    for (int i = 0; i < mib; ++i) {
        for (char& b : block) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<char>(seed >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return path;
}

// Sends once to a keeping sink, checks the message with Python's email package and keeps it as the
// prebuilt message for the other senders. Answers its path; exits when the check fails.
std::string CheckedPrebuilt(Plugin& plugin, const std::string& name, const std::string& subject,
                            const std::string& attachment) {
    const std::string kept = gRoot + "/" + name + ".eml";
    {
        Sink keeper({"--keep", kept});
        plugin.UsePort(keeper.port);
        plugin.Send(subject, attachment);
    }
    std::vector<std::string> check{gPython, gSourceDir + "/tests/integration/check_received.py", kept,
                                   "--subject", subject, "--body-line", "the figures are attached."};
    if (!attachment.empty()) {
        std::string digest;
        Run({gPython, "-c",
             "import hashlib,sys;print(hashlib.md5(open(sys.argv[1],'rb').read()).hexdigest())", attachment},
            &digest);
        digest.erase(digest.find_last_not_of("\n") + 1);
        check.push_back("--attachment");
        check.push_back(std::filesystem::path(attachment).filename().string() + "=" + digest);
    }
    std::string problems;
    if (Run(check, &problems) != 0) {
        std::fprintf(stderr, "bench_send: the message checker refused %s:\n%s\n", name.c_str(), problems.c_str());
        std::exit(1);
    }
    return kept;
}

std::vector<double> Smtplib(int port, const std::string& message, int count) {
    std::string output;
    if (Run({gPython, gSourceDir + "/bench/smtplib_send.py", std::to_string(port), message, std::to_string(count)},
            &output) != 0) {
        std::fprintf(stderr, "bench_send: smtplib failed\n");
        std::exit(1);
    }
    std::vector<double> values;
    std::istringstream lines(output);
    for (double v; lines >> v;) values.push_back(v);
    return values;
}

double Curl(int port, const std::string& message) {
    const auto start = Clock::now();
    const int status = Run({"curl", "-sS", "smtp://127.0.0.1:" + std::to_string(port), "--mail-from",
                            "pat@example.test", "--mail-rcpt", "to@example.test", "--upload-file", message});
    const double seconds = Seconds(start, Clock::now());
    if (status != 0) {
        std::fprintf(stderr, "bench_send: curl failed with %d\n", status);
        std::exit(1);
    }
    return seconds;
}

void PrintFigures(const char* who, const Figures& f, double scale, const char* unit) {
    std::printf("  %-9s min %9.2f  median %9.2f  max %9.2f %s\n", who, f.Min() * scale, f.Median() * scale,
                f.Max() * scale, unit);
}

}  // namespace

int main(int argc, char** argv) {
    std::string plugin = std::getenv("HOSTSIM_PLUGIN") ? std::getenv("HOSTSIM_PLUGIN") : "";
    int runs = 5;
    int small = 200;
    std::vector<int> sizes{1, 20, 200};
    int records = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--plugin") {
            plugin = value;
        } else if (option == "--runs") {
            runs = std::max(1, std::atoi(value.c_str()));
        } else if (option == "--small") {
            small = std::max(1, std::atoi(value.c_str()));
        } else if (option == "--records") {
            records = std::max(200, std::atoi(value.c_str()));
        } else if (option == "--sizes") {
            sizes.clear();
            std::istringstream list(value);
            for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
        } else {
            std::fprintf(stderr, "usage: bench_send [--plugin PATH] [--runs N] [--small N] [--sizes 1,20,200] "
                                 "[--records N]\n");
            return 2;
        }
    }
    if (plugin.empty()) plugin = ProgramFolder() + "/../src/plugin/Dovrane_LNX.fmx";
    MakeSandbox();
    bool met = true;
    {
        Plugin host(plugin);
        Sink sink({});

        for (int mib : sizes) {
            const std::string attachment = MakeAttachment(mib);
            const std::string subject = "Figures " + std::to_string(mib) + " MiB";
            const std::string message = CheckedPrebuilt(host, "message-" + std::to_string(mib), subject, attachment);
            // The largest size gets fewer runs.
            const int count = mib >= 100 ? std::max(1, (runs + 1) / 2) : runs;
            Figures ours, ourCpu, curl, python;
            long peakGrowthKiB = 0;
            host.UsePort(sink.port);
            for (int r = 0; r < count; ++r) {
                ResetPeakMemory();
                const long before = StatusField("/proc/self/status", "VmRSS:");
                const double cpuBefore = CpuSeconds();
                ours.values.push_back(host.Send(subject, attachment));
                ourCpu.values.push_back(CpuSeconds() - cpuBefore);
                peakGrowthKiB = std::max(peakGrowthKiB, StatusField("/proc/self/status", "VmHWM:") - before);
                curl.values.push_back(Curl(sink.port, message));
                python.values.push_back(Smtplib(sink.port, message, 1).front());
            }
            const double ratio = ours.Median() / curl.Median();
            const bool ok = ratio <= 1.5 && peakGrowthKiB <= 8 * 1024;
            met = met && ok;
            std::printf("%d MiB attachment (%d runs, message checked):\n", mib, count);
            PrintFigures("plug-in", ours, 1000, "ms");
            PrintFigures("  its CPU", ourCpu, 1000, "ms (processor time of this process)");
            PrintFigures("curl", curl, 1000, "ms");
            PrintFigures("smtplib", python, 1000, "ms");
            std::printf("  plug-in/curl %.2f (goal <= 1.50; best runs %.2f), plug-in/smtplib %.2f, peak RSS growth "
                        "%.1f MiB (goal <= 8): %s\n",
                        ratio, ours.Min() / curl.Min(), ours.Median() / python.Median(), peakGrowthKiB / 1024.0,
                        ok ? "met" : "NOT MET");
            std::fflush(stdout);
            std::filesystem::remove(attachment);
            std::filesystem::remove(message);
        }

        const std::string message = CheckedPrebuilt(host, "message-small", "Figures", "");
        Figures ours, python;
        host.UsePort(sink.port);
        const double cpuBefore = CpuSeconds();
        for (int i = 0; i < small; ++i) ours.values.push_back(host.Send("Figures", ""));
        const double cpuPerSend = (CpuSeconds() - cpuBefore) / small;
        python.values = Smtplib(sink.port, message, small);
        // smtplib's time is a comparison only: the goal is the plug-in's own 1.5 ms.
        const bool ok = ours.Median() <= 0.0015;
        met = met && ok;
        std::printf("small message, %d sends each (message checked):\n", small);
        PrintFigures("plug-in", ours, 1000, "ms");
        PrintFigures("smtplib", python, 1000, "ms");
        std::printf("  plug-in median %.2f ms (goal <= 1.50), plug-in/smtplib %.2f (a comparison; best runs %.2f): "
                    "%s\n",
                    ours.Median() * 1000, ours.Median() / python.Median(), ours.Min() / python.Min(),
                    ok ? "met" : "NOT MET");
        std::printf("  processor time of this process per plug-in send: %.2f ms\n", cpuPerSend * 1000);
        std::fflush(stdout);

        // Records sent back to back, each with a container of the same stored name: a send costs the
        // same at the end of a long run as at its start (nothing a send leaves grows with the sends).
        {
            host.UsePort(sink.port);
            Figures first, last;
            for (int n = 1; n <= records; ++n) {
                const double seconds = host.SendRecord(n);
                if (n <= 100) first.values.push_back(seconds);
                if (n > records - 100) last.values.push_back(seconds);
            }
            const double growth = last.Median() / first.Median();
            const bool flat = growth <= 1.25;
            met = met && flat;
            std::printf("%d records back to back, each with a container of one stored name:\n", records);
            PrintFigures("first 100", first, 1000, "ms");
            PrintFigures("last 100", last, 1000, "ms");
            std::printf("  last/first (medians) %.2f (goal <= 1.25): %s\n", growth, flat ? "met" : "NOT MET");
            std::fflush(stdout);
        }

        // The message is out within milliseconds; from 0.5 s to 2.5 s into the send both threads
        // only wait for the answer, and a watcher counts how often the others were switched in.
        Sink slow({"--slow-ms", "3000"});
        host.UsePort(slow.port);
        double perSecond = 0;
        std::thread watcher([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const long before = ContextSwitches();
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
            perSecond = (ContextSwitches() - before) / 2.0;
        });
        const double seconds = host.Send("Figures", "");
        watcher.join();
        const bool calm = perSecond <= 5;
        met = met && calm;
        std::printf("slow server (end of data answered after 3 s): the send took %.2f s; while it waited, the "
                    "other threads of this process were switched in %.1f times a second (goal: a few): %s\n",
                    seconds, perSecond, calm ? "met" : "NOT MET");
    }
    std::filesystem::remove_all(gRoot);
    return met ? 0 : 1;
}
