// Real process limits set on a host while it runs (prlimit on the host's process, a pids cgroup): the
// host lives, the send's answer names the shortage with the system's text and nothing reaches the
// server, and the next send after the limit is raised goes out. The address check under failed
// allocations (the allocation fault shim in front of the host) answers that memory ran out, never that
// the address is invalid.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "integration/PeerProcess.h"
#include "plugin/HostProcess.h"
#include "plugin/sweep/SweepWorld.h"

#if defined(DOVRANE_HOSTSIM) && defined(DOVRANE_ALLOCATION_SHIM)

namespace {

using test_support::Environment;
using test_support::HostProcess;
using namespace test_support::sweep;
namespace fs = std::filesystem;

std::size_t CountEntries(const std::string& folder) {
    std::error_code ignored;
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(folder, ignored); !ignored && it != fs::directory_iterator();
         it.increment(ignored))
        ++count;
    return count;
}

// The process's address space in bytes (VmSize), 0 when unknown.
rlim_t AddressSpace(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(line.substr(7))) << 10;
    return 0;
}

// The lowest descriptor number the process does not use: as its RLIMIT_NOFILE, no descriptor can be had.
rlim_t LowestFreeDescriptor(pid_t pid) {
    std::vector<bool> used;
    std::error_code ignored;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         !ignored && it != fs::directory_iterator(); it.increment(ignored)) {
        const std::size_t fd = std::stoul(it->path().filename().string());
        if (fd >= used.size()) used.resize(fd + 1);
        used[fd] = true;
    }
    return static_cast<rlim_t>(std::find(used.begin(), used.end(), false) - used.begin());
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    return out.good();
}

// A limit on one running process: Apply sets it at what the process holds now (nothing more can be
// had), Lift puts it back. Apply answers false when this machine cannot set it (the row is skipped).
class Limit {
public:
    virtual ~Limit() = default;
    virtual bool Apply(pid_t pid) = 0;
    virtual void Lift() = 0;
};

// One resource limit set with prlimit; the soft limit becomes what `now` answers for the process.
class ResourceLimit : public Limit {
public:
    ResourceLimit(__rlimit_resource resource, std::function<rlim_t(pid_t)> now)
        : resource_(resource), now_(std::move(now)) {}
    bool Apply(pid_t pid) override {
        pid_ = pid;
        if (::prlimit(pid, resource_, nullptr, &saved_) != 0) return false;
        const rlimit low{now_(pid), saved_.rlim_max};
        return low.rlim_cur > 0 && ::prlimit(pid, resource_, &low, nullptr) == 0;
    }
    void Lift() override { ::prlimit(pid_, resource_, &saved_, nullptr); }

private:
    __rlimit_resource resource_;
    std::function<rlim_t(pid_t)> now_;
    pid_t pid_ = 0;
    rlimit saved_{};
};

// No new thread: a pids cgroup (version 1 or 2) whose maximum is the threads the process has now, or,
// for a user other than root (whom RLIMIT_NPROC does not hold), RLIMIT_NPROC of 1.
class ThreadLimit : public Limit {
public:
    ~ThreadLimit() override {
        if (!group_.empty()) {
            // The host has ended by now (or is moved back); the group goes.
            WriteText(parent_ + "/cgroup.procs", std::to_string(pid_));
            ::rmdir(group_.c_str());
        }
    }
    bool Apply(pid_t pid) override {
        pid_ = pid;
        const std::string name = "dovrane-limits-" + std::to_string(::getpid()) + "-" + std::to_string(pid);
        for (const char* root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            const std::string group = std::string(root) + "/" + name;
            if (::mkdir(group.c_str(), 0755) != 0) continue;
            const std::string threads = std::to_string(CountEntries("/proc/" + std::to_string(pid) + "/task"));
            if (WriteText(group + "/pids.max", threads) && WriteText(group + "/cgroup.procs", std::to_string(pid))) {
                group_ = group;
                parent_ = root;
                return true;
            }
            ::rmdir(group.c_str());
        }
        if (::geteuid() == 0) return false;
        nproc_ = std::make_unique<ResourceLimit>(RLIMIT_NPROC, [](pid_t) { return rlim_t{1}; });
        return nproc_->Apply(pid);
    }
    void Lift() override {
        if (!group_.empty()) WriteText(group_ + "/pids.max", "max");
        if (nproc_) nproc_->Lift();
    }

private:
    pid_t pid_ = 0;
    std::string group_, parent_;
    std::unique_ptr<ResourceLimit> nproc_;
};

class ProcessLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/dovrane-limits-XXXXXX";
        root_ = ::mkdtemp(pattern);
        mail_ = root_ + "/mail";
        fs::create_directories(mail_);
        server_ = std::make_unique<integration::PeerProcess>("smtp_peer.py", std::vector<std::string>{mail_});
        std::ofstream(root_ + "/a.txt") << "hello attachment";
        std::ofstream(root_ + "/big.bin") << std::string(4 << 20, 'b');
        world_ = root_ + "/world";
        ASSERT_TRUE(MakeWorldWith(world_, {{"Host", "127.0.0.1"},
                                          {"Port", std::to_string(server_->Port())},
                                          {"From", "pat@example.test"},
                                          {"Timeout", "30"}}));
    }
    void TearDown() override {
        server_.reset();
        std::error_code ignored;
        if (!HasFailure()) fs::remove_all(root_, ignored);
    }

    // A send to tag@example.test: with a file attachment, or with a container attachment (the 4 MB one
    // of LargeContainer when large, under the same stored name each time).
    std::string SendCommand(const std::string& tag, bool container = false, bool large = false) const {
        const std::string call = "eval Dovrane_SendMessage(\"" + tag + "@example.test\"; \"Limits\"; \"Body\"; ";
        if (large) return call + "GetField(\"T::Att\"))";
        if (container)
            return "container T::Att streams name a.txt FILE \"hello attachment\"\n" + call + "GetField(\"T::Att\"))";
        return call + "\"" + root_ + "/a.txt\")";
    }

    // Sets the 4 MB container (before any limit: the simulated host's own copy is no matter here).
    std::string LargeContainer() const {
        return "container T::Att streams name big.bin FILE @" + root_ + "/big.bin";
    }

    // How many messages the server took for tag@example.test.
    std::size_t MessagesFor(const std::string& tag) const {
        std::size_t found = 0;
        for (const auto& entry : fs::directory_iterator(mail_))
            if (entry.path().extension() == ".json" &&
                ReadFileText(entry.path()).find("\"" + tag + "@example.test\"") != std::string::npos)
                ++found;
        return found;
    }

    std::string root_, mail_, world_;
    std::unique_ptr<integration::PeerProcess> server_;
};

TEST_F(ProcessLimitsTest, ASendUnderAProcessLimitNamesTheShortageAndTheNextOneGoesOut) {
    const std::string sent = "text: Email Sent Successfully.";
    const auto threads = [] { return std::make_unique<ThreadLimit>(); };
    const auto addressSpace = [] {
        return std::make_unique<ResourceLimit>(RLIMIT_AS, [](pid_t pid) { return AddressSpace(pid); });
    };
    const auto descriptors = [] {
        return std::make_unique<ResourceLimit>(RLIMIT_NOFILE, [](pid_t pid) { return LowestFreeDescriptor(pid); });
    };
    const std::vector<std::string> noDescriptor{"Too many open files"};
    const std::vector<std::string> noThread{"Could not start a thread: Resource temporarily unavailable"};
    // A thread's stack or a larger block no longer fits: either is named.
    const std::vector<std::string> noMemory{"Out of memory", "Cannot allocate memory",
                                            "Could not start a thread: Resource temporarily unavailable"};
    std::vector<std::string> noMemoryForFiles = noMemory;
    noMemoryForFiles.push_back("Could not allocate memory");
    struct Row {
        const char* name;
        std::function<std::unique_ptr<Limit>()> make;
        // A send before the limit: the worker runs already, and the files are read by helpers.
        bool warm;
        bool container;
        // The answer holds one of these (the cause in the system's words).
        std::vector<std::string> causes;
        // The container holds 4 MB.
        bool large = false;
    } rows[] = {
        {"no thread can start", threads, false, false, noThread},
        {"no thread can start, worker running", threads, true, false, noThread},
        {"no thread can start, worker running, container", threads, true, true, noThread},
        {"no address space left", addressSpace, false, false, noMemory},
        {"no descriptor left", descriptors, false, false, noDescriptor},
        {"no descriptor left, worker running", descriptors, true, false, noDescriptor},
        {"no descriptor left, container", descriptors, false, true, noDescriptor},
        {"no descriptor left, worker running, container", descriptors, true, true, noDescriptor},
        {"no address space left, worker running", addressSpace, true, false, noMemory},
        // The container's data is copied and written: a shortage on the way is named, never taken for
        // a missing file.
        {"no address space left, worker running, large container", addressSpace, true, true, noMemoryForFiles,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = std::string("limits-") + std::to_string(&row - rows);
        HostProcess host(world_ + "/plugin/Dovrane_LNX.fmx", WorldEnvironment(world_));
        host.Send("init");
        ASSERT_EQ(host.Answer(), "52");
        // Set silently.
        if (row.large) host.Send(LargeContainer());
        if (row.warm) {
            host.Send(SendCommand(tag + "-warm", row.container, row.large));
            ASSERT_EQ(host.Answer(), sent);
        }
        std::unique_ptr<Limit> limit = row.make();
        if (!limit->Apply(host.Pid())) {
            std::cout << "skipped: " << row.name << " (this machine cannot set the limit)\n";
            continue;
        }
        host.Send(SendCommand(tag + "-limited", row.container, row.large));
        const std::string answer = host.Answer();
        limit->Lift();
        ASSERT_FALSE(answer.empty()) << "the host died";
        // A send that needs nothing more than the host holds goes out; any other names the shortage.
        if (answer != sent) {
            EXPECT_EQ(answer.rfind("text: ERROR: SendMessage: ", 0), 0u) << answer;
            EXPECT_TRUE(std::any_of(row.causes.begin(), row.causes.end(), [&](const std::string& cause) {
                return answer.find(cause) != std::string::npos;
            })) << answer;
        }
        EXPECT_EQ(MessagesFor(tag + "-limited"), answer == sent ? 1u : 0u) << answer;
        host.Send(SendCommand(tag + "-after", row.container, row.large));
        EXPECT_EQ(host.Answer(), sent);
        EXPECT_EQ(host.Finish(), 0);
        EXPECT_EQ(MessagesFor(tag + "-after"), 1u);
    }
}

TEST_F(ProcessLimitsTest, AnAddressCheckThatRunsOutOfMemorySaysSo) {
    // The plug-in's allocations of a send up to the end of the recipient's address check (as many as a
    // send to an address that is refused makes), failed one at a time. No answer may call the address
    // invalid, and the next send of the same host goes out.
    long first = 0;
    {
        const std::string run = root_ + "/count";
        CopyWorld(world_, run, false);
        HostProcess host(run + "/plugin/Dovrane_LNX.fmx",
                         ShimEnvironment(run, DOVRANE_ALLOCATION_SHIM, {{"DOVRANE_ALLOC_MODULE", "Dovrane_LNX.fmx"}},
                                         {{"DOVRANE_ALLOC_COUNT", run + "/count"}}));
        const std::vector<std::string> answers =
            RunArmed(host, run, {"init", "eval Dovrane_SendMessage(\"to@@example.test\"; \"Limits\"; \"Body\")"}, 1);
        ASSERT_NE(answers.back().find("appears to be invalid"), std::string::npos) << answers.back();
        host.Finish();
        first = std::atol(ReadFileText(run + "/count").c_str());
        ASSERT_GT(first, 5);
    }
    std::cout << "failing each of the first " << first << " allocations of a send\n";
    const long kFirst = first;
    std::atomic<int> outOfMemory{0};
    const std::vector<std::string> failures = RunJobs(static_cast<std::size_t>(kFirst), [&](std::size_t i) {
        const long number = static_cast<long>(i) + 1;
        const std::string run = root_ + "/run-" + std::to_string(number);
        CopyWorld(world_, run, false);
        HostProcess host(run + "/plugin/Dovrane_LNX.fmx",
                         ShimEnvironment(run, DOVRANE_ALLOCATION_SHIM, {{"DOVRANE_ALLOC_MODULE", "Dovrane_LNX.fmx"}},
                                         {{"DOVRANE_ALLOC_AT", std::to_string(number)}}));
        const std::string tag = "address-" + std::to_string(number);
        const std::vector<std::string> answers = RunArmed(
            host, run, {"init", "eval Dovrane_SendMessage(\"" + tag + "@example.test\"; \"Limits\"; \"Body\")"}, 1);
        host.Send("eval Dovrane_SendMessage(\"" + tag + "-after@example.test\"; \"Limits\"; \"Body\")");
        const std::string after = host.Answer();
        const int exit = host.Finish();
        std::string problem;
        if (answers.back().empty() || exit != 0) {
            problem = "the host died or failed (exit " + std::to_string(exit) + ")";
        } else if (answers.back().find("appears to be invalid") != std::string::npos) {
            problem = "answered " + answers.back();
        } else if (after != "text: Email Sent Successfully.") {
            problem = "the next send answered " + after;
        }
        if (answers.back().find("Out of memory") != std::string::npos) ++outOfMemory;
        std::error_code ignored;
        if (problem.empty()) fs::remove_all(run, ignored);
        return problem.empty() ? problem : "allocation " + std::to_string(number) + ": " + problem;
    });
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    EXPECT_GT(outOfMemory.load(), 0) << "no failed allocation was answered as memory that ran out";
}

}  // namespace

#endif
