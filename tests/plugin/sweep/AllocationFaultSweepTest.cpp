// A failed allocation is the call's error, wherever it happens: for each kind of call (a Set of a text,
// of a list and of a password, a Get, a send with a container attachment, the read-back of the values
// sent), the plug-in's allocations are failed one at a time (the allocation fault shim in front of a
// host process), and every run either answers as an undisturbed call does with everything intact (a
// fresh host reads the new values, the server holds the whole message), or answers an error with
// nothing done (every preference file as it was, nothing at the server). The host never dies. A host
// whose text conversion fails at its Nth use is held to the same.
//
// The numbers of the failed allocation are sampled: every one of the first 40, then a random choice
// of 80 of the rest, with the seed printed: a fixed one, unless DOVRANE_ALLOC_SWEEP_SEED gives another
// or asks for a new one each run ("random"). DOVRANE_ALLOC_SWEEP=full fails every allocation in turn,
// DOVRANE_ALLOC_SWEEP=<n> samples n (a third of them the first ones). DOVRANE_ALLOC_SWEEP_FROM=<first> fails, in place of the sample, every allocation in turn
// from the first-th on, as many as DOVRANE_ALLOC_SWEEP asks (200 when it does not say): a close look at
// one stretch of a call, such as a send's end (the kept worlds' hit files name the calls that led there).
//
// The File_ functions that act (in a test copy of the plug-in file that enables them) are held to the
// same: the undisturbed answer with the files as an undisturbed call leaves them, or an error with
// every file as it was (a failed export leaves no file behind).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

// One kind of call. Its commands run in a host whose preferences hold the start; the shim is armed for
// the command numbered ArmAt and those after it, and the answer of the last is judged.
struct stcScenario {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Start;
    std::vector<std::string> Commands;
    std::size_t ArmAt;
    // The beginning of the error answer the call may give.
    const char* ErrorAnswer;
    // A send: the server must hold the message after success, and nothing after an error.
    bool Sends;
    // A Set of this key (none: no such check): the same host then reads the key back and sets another
    // (the shim disarmed), and both agree with the answer: after an error it reads the old value and
    // the other Set stores nothing of the failed one; after success, the new value.
    const char* Key = nullptr;
    // Allocations failed in every run beside the sample (first, last; 0: none): a stretch where a fault
    // was found once.
    std::pair<long, long> Always{0, 0};
};

// What a host did after the judged call, with the shim disarmed: what its files and a fresh host read
// before, its answers to the commands, and what a fresh host reads once they ran.
struct stcThen {
    std::vector<std::string> Commands;
    std::string Files;
    std::string Read;
    std::vector<std::string> Answers;
    std::string ReadAfter;
};

class AllocationFaultSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/dovrane-alloc-sweep-XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    void TearDown() override {
        // DOVRANE_ALLOC_SWEEP_KEEP keeps the worlds of the runs that went wrong, to be looked at.
        if (std::getenv("DOVRANE_ALLOC_SWEEP_KEEP") != nullptr && HasFailure()) {
            std::cout << "kept " << root_ << "\n";
            return;
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The preference files of a world (not the debug log, nor hidden lock and temporary files).
    static std::string Fingerprint(const std::string& world) {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(world + "/data")) {
            const std::string name = entry.path().filename().string();
            if (name[0] == '.' || name == "Dovrane Debug Log.txt" || entry.is_directory()) continue;
            files.push_back(entry.path().string().substr(world.size()) + "\n" + ReadFileText(entry.path()));
        }
        std::sort(files.begin(), files.end());
        std::string all;
        for (const std::string& file : files) all += file + "\n\n";
        return all;
    }

    // The answer with the world's folder written as "WORLD" (a debug level's answer names its log, in
    // Windows form).
    static std::string InWorld(std::string answer, const std::string& world) {
        std::replace(answer.begin(), answer.end(), '\\', '/');
        for (std::size_t at; (at = answer.find(world)) != std::string::npos;) answer.replace(at, world.size(), "WORLD");
        return answer;
    }

    // What a fresh host of the world reads for the keys.
    static std::string Read(const std::string& world) {
        return test_support::sweep::ReadKeys(world, {"Key", "Subject", "Password", "Host", "Other", "DebugLevel"});
    }

    // Runs the commands in a host of the world with the shim in front, armed from armAt on. The
    // answers (the last empty when the host died) and its exit status.
    // With `then`, its commands run next in the same host, disarmed.
    static std::vector<std::string> Run(const std::string& world, const std::vector<std::string>& commands,
                                        std::size_t armAt, const Environment& settings, int* status,
                                        stcThen* then = nullptr) {
        HostProcess host(world + "/plugin/Dovrane_LNX.fmx",
                         test_support::sweep::ShimEnvironment(world, DOVRANE_ALLOCATION_SHIM,
                                                              {{"DOVRANE_ALLOC_MODULE", "Dovrane_LNX.fmx"}}, settings));
        std::vector<std::string> answers = test_support::sweep::RunArmed(host, world, commands, armAt);
        if (then != nullptr && !answers.back().empty()) {
            then->Files = Fingerprint(world);
            then->Read = Read(world);
            for (const std::string& command : then->Commands) {
                host.Send(command);
                then->Answers.push_back(host.Answer());
            }
        }
        *status = host.Finish();
        if (then != nullptr) then->ReadAfter = Read(world);
        return answers;
    }

    bool MakeStart(const std::string& world, const stcScenario& scenario) const {
        return test_support::sweep::MakeWorldWith(world, scenario.Start);
    }

    // The messages the server took for a recipient: the texts of their files.
    std::vector<std::string> MessagesFor(const std::string& recipient) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(mail_)) {
            if (entry.path().extension() != ".json") continue;
            if (ReadFileText(entry.path()).find("\"" + recipient + "\"") == std::string::npos) continue;
            fs::path message = entry.path();
            found.push_back(ReadFileText(message.replace_extension(".eml")));
        }
        return found;
    }

    // The seed of a run that does not give one: the same sample every run, so that a run's outcome
    // never depends on a draw. A seed that once found a fault gets a row of its own.
    static constexpr unsigned kFixedSeed = 951843986;

    // The numbers of the allocations to fail out of `count`.
    static std::vector<long> Sample(long count, unsigned seed) {
        const char* sweep = std::getenv("DOVRANE_ALLOC_SWEEP");
        const bool full = sweep != nullptr && std::string(sweep) == "full";
        const long size = sweep != nullptr && !full && std::atol(sweep) > 0 ? std::atol(sweep) : 120;
        std::vector<long> numbers;
        if (const char* from = std::getenv("DOVRANE_ALLOC_SWEEP_FROM")) {
            const long stretch = sweep != nullptr && !full && std::atol(sweep) > 0 ? size : 200;
            for (long n = std::max(1L, std::atol(from));
                 n <= count && numbers.size() < static_cast<std::size_t>(stretch); ++n)
                numbers.push_back(n);
            return numbers;
        }
        const long first = size / 3;
        const long more = size - first;
        for (long n = 1; n <= count; ++n)
            if (n <= first || full) numbers.push_back(n);
        if (count > first && numbers.size() < static_cast<std::size_t>(count)) {
            std::mt19937 random(seed);
            std::set<long> chosen;
            std::uniform_int_distribution<long> pick(first + 1, count);
            for (long i = 0; i < std::min(more, count - first) * 3 && static_cast<long>(chosen.size()) < more;
                 ++i)
                chosen.insert(pick(random));
            numbers.insert(numbers.end(), chosen.begin(), chosen.end());
        }
        return numbers;
    }

    static unsigned Seed() {
        const char* given = std::getenv("DOVRANE_ALLOC_SWEEP_SEED");
        unsigned seed = kFixedSeed;
        if (given != nullptr && std::string(given) == "random") {
            seed = static_cast<unsigned>(std::random_device{}());
        } else if (given != nullptr && *given != '\0') {
            seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
        }
        std::cout << "allocation sweep seed: " << seed << " (DOVRANE_ALLOC_SWEEP_SEED)\n";
        return seed;
    }

    // Runs the jobs a few at a time; the failures they report.
    static std::vector<std::string> RunAll(std::size_t count,
                                           const std::function<std::string(std::size_t)>& job) {
        return RunJobs(count, job);
    }

    // What a send's message must hold.
    static std::string MessageProblem(const std::string& message) {
        for (const char* part : {"Subject: Sweep subject", "Body text of the sweep", "a.txt",
                                 "aGVsbG8gYXR0YWNobWVudA=="})  // "hello attachment" in base64
            if (message.find(part) == std::string::npos) return std::string("the message lacks ") + part;
        return std::string();
    }

    // Reports a scenario's sweep: each wrong run, and too many runs whose fault never came (a call
    // makes about as many allocations each time, a status update more or less: the last few numbers
    // may not come).
    static void ReportSweep(const std::string& name, long count, std::size_t sampled, int missed,
                            const std::vector<std::string>& failures) {
        for (const std::string& failure : failures) ADD_FAILURE() << name << ", " << failure;
        if (sampled > 0) {
            EXPECT_LT(missed * 4, static_cast<int>(sampled)) << name << ": runs whose fault never came";
        }
        std::cout << name << ": " << count << " allocations, " << sampled << " failed in turn, " << failures.size()
                  << " wrong\n";
    }

    // Sends many messages in one host while allocations fail at random (from the seed); see below.
    void RandomSends(unsigned seed);

    // Sweeps one scenario: a clean run counts the allocations, then each sampled one fails.
    void Sweep(const stcScenario& scenario, unsigned seed, const Environment& extra = {}) {
        const std::string start = root_ + "/start-" + scenario.Name;
        ASSERT_TRUE(MakeStart(start, scenario)) << scenario.Name;
        const std::string before = Read(start);
        const std::string beforeFiles = Fingerprint(start);

        const std::string clean = root_ + "/clean-" + scenario.Name;
        CopyWorld(start, clean, false);
        Environment settings = extra;
        settings.push_back({"DOVRANE_ALLOC_COUNT", clean + "/count"});
        int status = 0;
        std::vector<std::string> commands = Commands(scenario, "clean-" + std::string(scenario.Name));
        // A Set's key read back, and another key set, in the host that made it.
        const bool follows = scenario.Key != nullptr;
        const std::vector<std::string> thenCommands =
            follows ? std::vector<std::string>{"eval Dovrane_Configure(\"Get\"; \"" + std::string(scenario.Key) + "\")",
                                               SetLine("Host", "then")}
                    : std::vector<std::string>{};
        stcThen cleanThen{thenCommands};
        const std::vector<std::string> cleanAnswers =
            Run(clean, commands, scenario.ArmAt, settings, &status, follows ? &cleanThen : nullptr);
        const std::string expected = cleanAnswers.back();
        ASSERT_EQ(expected.rfind("text: ERROR", 0), std::string::npos) << scenario.Name << ": " << expected;
        ASSERT_EQ(status, 0) << scenario.Name;
        const std::string after = follows ? cleanThen.Read : Read(clean);
        // The same commands where the Set was never made: what the host reads of the old value.
        stcThen oldThen{thenCommands};
        if (follows) {
            const std::string unset = root_ + "/unset-" + scenario.Name;
            CopyWorld(start, unset, false);
            int unsetStatus = 0;
            Run(unset, {"init"}, 99, extra, &unsetStatus, &oldThen);
            ASSERT_EQ(oldThen.Answers.size(), 2u) << scenario.Name;
            ASSERT_EQ(cleanThen.Answers.size(), 2u) << scenario.Name;
            ASSERT_NE(oldThen.Answers[0], cleanThen.Answers[0]) << scenario.Name;
        }
        const long count = std::atol(ReadFileText(clean + "/count").c_str());
        ASSERT_GT(count, 5) << scenario.Name << ": the shim saw too few allocations";
        if (scenario.Sends) {
            ASSERT_EQ(MessagesFor("clean-" + std::string(scenario.Name) + "@example.test").size(), 1u);
        }

        std::vector<long> numbers = Sample(count, seed);
        for (long n = scenario.Always.first; n > 0 && n <= scenario.Always.second && n <= count; ++n)
            if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
        std::atomic<int> missed{0};
        const std::vector<std::string> failures = RunAll(numbers.size(), [&](std::size_t i) -> std::string {
            const long number = numbers[i];
            const std::string tag = std::string(scenario.Name) + "-" + std::to_string(number);
            const std::string world = root_ + "/run-" + tag;
            CopyWorld(start, world, false);
            Environment faulted = extra;
            faulted.push_back({"DOVRANE_ALLOC_AT", std::to_string(number)});
            int exit = 0;
            stcThen then{thenCommands};
            const std::vector<std::string> answers =
                Run(world, Commands(scenario, tag), scenario.ArmAt, faulted, &exit, follows ? &then : nullptr);
            const std::string answer = answers.back();
            const bool hit = fs::exists(world + "/hit");
            const std::string site = hit ? " (at " + ReadFileText(world + "/hit").substr(0, 18) + ")" : "";
            std::string problem;
            const bool refused = answer.rfind(std::string("text: ") + scenario.ErrorAnswer, 0) == 0;
            if (!hit) {
                ++missed;
            } else if (answer.empty() || exit != 0) {
                problem = "the host died or failed (exit " + std::to_string(exit) + ")";
            } else if (!refused && InWorld(answer, world) != InWorld(expected, clean)) {
                problem = "answered " + answer;
            } else if (refused && (follows ? then.Files : Fingerprint(world)) != beforeFiles) {
                problem = "answered " + answer + " but the preference files changed";
            } else if (!scenario.Sends && (follows ? then.Read : Read(world)) != (refused ? before : after)) {
                problem = "answered " + answer + ", a fresh host reads " + (follows ? then.Read : Read(world));
            } else if (follows && (then.Answers.size() != 2 ||
                                   then.Answers[0] != (refused ? oldThen : cleanThen).Answers[0])) {
                problem = "answered " + answer + ", the same host then reads " +
                          (then.Answers.empty() ? std::string("nothing") : then.Answers[0]);
            } else if (follows && (then.Answers[1] != "text: Preference Set." ||
                                   then.ReadAfter != (refused ? oldThen : cleanThen).ReadAfter)) {
                problem = "answered " + answer + ", and after a Set of another key a fresh host reads " +
                          then.ReadAfter;
            } else if (scenario.Sends) {
                const std::vector<std::string> messages = MessagesFor(tag + "@example.test");
                // A fault between the message's end and the server's answer leaves its outcome open:
                // the answer must say so, and what arrived must be whole.
                const bool unsure = answer.find("may have been sent") != std::string::npos;
                if (refused && !messages.empty() && !unsure)
                    problem = "answered " + answer + " but the message was sent";
                if (refused && unsure && messages.size() > 1)
                    problem = "answered " + answer + " with " + std::to_string(messages.size()) + " messages";
                if (refused && unsure && messages.size() == 1) problem = MessageProblem(messages[0]);
                if (!refused && messages.size() != 1)
                    problem = "answered success with " + std::to_string(messages.size()) +
                              " messages at the server";
                if (!refused && messages.size() == 1) problem = MessageProblem(messages[0]);
            }
            std::error_code ignored;
            if (problem.empty()) fs::remove_all(world, ignored);
            return problem.empty() ? problem : "allocation " + std::to_string(number) + site + ": " + problem;
        });
        ReportSweep(scenario.Name, count, numbers.size(), missed.load(), failures);
    }

    // The scenario's commands with the recipient of a send named by the run.
    static std::vector<std::string> Commands(const stcScenario& scenario, const std::string& tag) {
        std::vector<std::string> commands;
        for (std::string command : scenario.Commands) {
            const std::size_t at = command.find("@TAG@");
            if (at != std::string::npos) command.replace(at, 5, tag);
            commands.push_back(command);
        }
        return commands;
    }

    // A server that stores what it takes, and the Sets that point a host at it.
    void StartServer() {
        mail_ = root_ + "/mail";
        fs::create_directories(mail_);
        server_ = std::make_unique<integration::PeerProcess>("smtp_peer.py", std::vector<std::string>{mail_});
    }
    std::vector<std::pair<std::string, std::string>> ServerSets() const {
        return {{"Host", "127.0.0.1"},
                {"Port", std::to_string(server_->Port())},
                {"From", "pat@example.test"},
                {"Timeout", "30"}};
    }

    std::string root_;
    std::string mail_;
    std::unique_ptr<integration::PeerProcess> server_;
};

TEST_F(AllocationFaultSweepTest, ASetOrGetWithAFailedAllocationAnswersTheErrorAndChangesNothing) {
    const unsigned seed = Seed();
    const std::vector<std::pair<std::string, std::string>> start = {{"Host", "h"},
                                                                    {"Other", "o1\\ro2"},
                                                                    {"Key", "old"},
                                                                    {"Subject", "Old subject"},
                                                                    {"Password", "old-secret"}};
    const std::vector<stcScenario> scenarios = {
        // The fixed stretch: the save's own allocations on the host's thread, where a save broken off
        // by a failed allocation kept its changes for the next save (allocations 99 to 103 of a Set
        // of a text in the plain build).
        {"set-text", start, {"init", SetLine("Subject", "New subject")}, 1, "ERROR: Configure: ", false, "Subject",
         {90, 115}},
        {"set-list", start, {"init", SetLine("Key", "c\\rd\\re")}, 1, "ERROR: Configure: ", false, "Key", {90, 115}},
        {"set-password",
         start,
         {"init", SetLine("Password", "new-secret-%00FC")},
         1,
         "ERROR: Configure: ",
         false,
         "Password",
         {90, 115}},
        // The answer names the log's file, which lies in the run's own world.
        {"set-debuglevel", start, {"init", SetLine("DebugLevel", "Info")}, 1, "ERROR: Configure: ", false},
        {"get",
         start,
         {"init", "eval Dovrane_Configure(\"Get\"; \"Other\")"},
         1,
         "ERROR: Configure: ",
         false},
    };
    for (const stcScenario& scenario : scenarios) Sweep(scenario, seed);
}

TEST_F(AllocationFaultSweepTest, ASendWithAFailedAllocationIsSentWholeOrNotAtAll) {
    const unsigned seed = Seed();
    StartServer();
    // One answer a command: the lines that answer nothing go with the evaluation after them.
    const std::vector<std::string> send = {
        "init",
        "container T::Att streams name a.txt FILE \"hello attachment\"\n"
        "eval Dovrane_SendMessage(\"@TAG@@example.test\"; \"Sweep subject\"; \"Body text of the sweep\"; "
        "GetField(\"T::Att\"))"};
    Sweep({"send", ServerSets(), send, 1, "ERROR: SendMessage: ", true}, seed);
    // The values of the last send read back as the dialog shows them: the send itself is not faulted,
    // nor the worker that may still be ending its session while the host reads (only the host's thread
    // counts).
    std::vector<std::string> readBack = send;
    readBack.push_back("eval Dovrane_GetDialogValue(\"Subject\")");
    Sweep({"read-back", ServerSets(), readBack, 2, "ERROR: GetDialogValue: ", false}, seed,
          {{"DOVRANE_ALLOC_HOST_THREAD", "1"}});
}

// Many sends in one host while allocations of the plug-in fail at random, on any of its threads, however
// the threads meet (a status update on the host's thread while the worker ends the session, say): a send
// is answered success with its message at the server, or an error with none there, or the notice that
// it may have been sent; never a plain error for a message the server took.
TEST_F(AllocationFaultSweepTest, SendsWithAllocationsFailingAtRandomNeverAnswerAnErrorForAStoredMessage) {
    StartServer();
    // The seed asked for, or the fixed one and each seed that once found a fault (184: a list of the
    // machine's addresses left unfreed when the copy of one failed).
    std::vector<unsigned> seeds = {Seed()};
    if (std::getenv("DOVRANE_ALLOC_SWEEP_SEED") == nullptr) seeds.push_back(184);
    for (const unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomSends(seed);
    }
}

void AllocationFaultSweepTest::RandomSends(unsigned seed) {
    const std::string world = root_ + "/random-" + std::to_string(seed);
    ASSERT_TRUE(test_support::sweep::MakeWorldWith(world, ServerSets()));
    constexpr int kSends = 60;
    std::vector<std::string> commands = {"init"};
    for (int i = 0; i < kSends; ++i)
        commands.push_back("eval Dovrane_SendMessage(\"random-" + std::to_string(seed) + "-" + std::to_string(i) +
                           "@example.test\"; \"Sweep subject\"; \"Body text of the sweep\")");
    int exit = 0;
    const std::vector<std::string> answers =
        Run(world, commands, 1,
            {{"DOVRANE_ALLOC_ONE_IN", "8000"}, {"DOVRANE_ALLOC_SEED", std::to_string(seed)}}, &exit);
    EXPECT_EQ(exit, 0);
    int errors = 0;
    for (int i = 0; i < kSends; ++i) {
        const std::string& answer = answers[static_cast<std::size_t>(i) + 1];
        const std::size_t stored = MessagesFor("random-" + std::to_string(seed) + "-" + std::to_string(i) + "@example.test").size();
        const bool refused = answer.rfind("text: ERROR: SendMessage: ", 0) == 0;
        const bool unsure = answer.find("may have been sent") != std::string::npos;
        errors += refused;
        if (answer.empty()) {
            ADD_FAILURE() << "send " << i << ": the host died";
            break;
        }
        if (refused && !unsure) {
            EXPECT_EQ(stored, 0u) << "send " << i << " answered " << answer << " but the server took it";
        } else if (!refused) {
            EXPECT_EQ(stored, 1u) << "send " << i << " answered " << answer;
        } else {
            EXPECT_LE(stored, 1u) << "send " << i << " answered " << answer;
        }
    }
    std::cout << "random allocation failures: " << errors << " of " << kSends << " sends answered an error\n";
}

// The host's text conversion (FM_Text_GetBytes, through which a message in another charset than UTF-8
// is written) fails at its Nth use in a send: an error and nothing sent, never a message with a text
// left empty or cut short.
TEST_F(AllocationFaultSweepTest, ASendWhoseHostConversionFailsIsNotSent) {
    StartServer();
    std::vector<std::pair<std::string, std::string>> start = ServerSets();
    start.push_back({"CharSet", "ISO-8859-1"});
    const std::string world = root_ + "/conversion";
    stcScenario scenario{"conversion", start, {}, 99, "ERROR: SendMessage: ", true};
    ASSERT_TRUE(MakeStart(world, scenario));
    std::vector<std::string> failures;
    int sent = 0;
    for (int after = 0; after < 40; ++after) {
        const std::string tag = "conversion-" + std::to_string(after);
        HostProcess host(world + "/plugin/Dovrane_LNX.fmx", WorldEnvironment(world));
        host.Send("init");
        host.Send("fail FM_Text_GetBytes 2 1 " + std::to_string(after) + "\neval Dovrane_SendMessage(\"" +
                  tag +
                  "@example.test\"; \"Sweep subject \u00e9t\u00e9\"; \"Body text of the sweep, \u00e9t\u00e9 "
                  "and more to fill a chunk or two of the conversion\")");
        host.Answer();
        const std::string answer = host.Answer();
        const int exit = host.Finish();
        const std::vector<std::string> messages = MessagesFor(tag + "@example.test");
        if (exit != 0 || answer.empty()) {
            failures.push_back(tag + ": the host died");
        } else if (answer == "text: Email Sent Successfully.") {
            ++sent;
            if (messages.size() != 1 ||
                messages[0].find("Body text of the sweep, =E9t=E9 and more") == std::string::npos)
                failures.push_back(tag + ": answered sent, the server holds " +
                                   std::to_string(messages.size()) + " messages" +
                                   (messages.empty() ? "" : ":\n" + messages[0]));
        } else if (answer.rfind("text: ERROR: SendMessage: ", 0) != 0 || !messages.empty()) {
            failures.push_back(tag + ": answered " + answer + " with " + std::to_string(messages.size()) +
                               " messages at the server");
        }
    }
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    // Past the last conversion the failure never comes and the message goes out whole.
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, 40) << "no conversion failed";
}

// A 3 MB value set in hosts under a real address-space limit, from one where the plug-in barely starts
// to one with room to spare: each answers an error with the old value kept, or success with the new
// value whole, as a fresh host (without a limit) reads it. (At the lowest limits the simulator itself
// runs out while it makes the 3 MB variable, before the call: the old value is kept there too.) Not
// with the sanitizers, whose shadow memory no such limit holds.
TEST_F(AllocationFaultSweepTest, AThreeMegabyteSetUnderAnAddressSpaceLimitIsStoredWholeOrRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit does not hold under the sanitizers";
#endif
    std::string value(3u << 20, 'v');
    for (std::size_t i = 0; i < value.size(); i += 4096) value[i] = static_cast<char>('a' + i / 4096 % 26);
    const stcScenario scenario{"limit", {{"Subject", "old"}}, {}, 0, "", false};
    const std::string start = root_ + "/limit-start";
    ASSERT_TRUE(MakeStart(start, scenario));
    const std::string beforeFiles = Fingerprint(start);
    std::vector<rlim_t> limits;
    for (rlim_t megabytes = 40; megabytes <= 232; megabytes += 12) limits.push_back(megabytes << 20);
    std::atomic<int> stored{0}, refused{0};
    const std::vector<std::string> failures = RunAll(limits.size(), [&](std::size_t i) -> std::string {
        const std::string world = root_ + "/limit-" + std::to_string(limits[i] >> 20);
        CopyWorld(start, world, false);
        std::string answer;
        {
            HostProcess host(world + "/plugin/Dovrane_LNX.fmx", WorldEnvironment(world), limits[i]);
            host.Send("init");
            if (host.Answer() != "52") return std::string();  // too little room to start at all
            host.Send("var $v text \"" + value + "\"\neval Dovrane_Configure(\"Set\"; \"Subject\"; $v)");
            answer = host.Answer();
        }
        HostProcess reader(world + "/plugin/Dovrane_LNX.fmx", WorldEnvironment(world));
        reader.Send("init");
        reader.Answer();
        reader.Send("eval Dovrane_Configure(\"Get\"; \"Subject\")");
        const std::string seen = reader.Answer();
        const std::string where = std::to_string(limits[i] >> 20) + " MB: ";
        if (answer == "text: Preference Set.") {
            ++stored;
            if (seen != "text: " + value)
                return where + "answered Preference Set., a fresh host reads " + std::to_string(seen.size()) +
                       " characters";
        } else {
            ++refused;
            if (seen != "text: old")
                return where + "answered " + answer + ", a fresh host reads " + seen.substr(0, 80);
            if (Fingerprint(world) != beforeFiles)
                return where + "answered " + answer + " but the files changed";
        }
        return std::string();
    });
    for (const std::string& failure : failures) ADD_FAILURE() << failure;
    std::cout << stored.load() << " limits stored the value, " << refused.load() << " refused it\n";
    EXPECT_GT(stored.load(), 0) << "no limit left room for the value";
}

#if defined(DOVRANE_FILEFUNCS_PLUGIN_FILE)
// The files of a world's "files" folder: each path, with its bytes for a file.
std::string FilesFingerprint(const std::string& world) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(world + "/files")) {
        const std::string path = entry.path().string().substr(world.size());
        entries.push_back(entry.is_directory() ? path + "/" : path + "\n" + ReadFileText(entry.path()));
    }
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const std::string& entry : entries) all += entry + "\n\n";
    return all;
}

// An answer with the world's folder, in native and in Windows form, replaced by "@W@".
std::string WithoutWorld(std::string answer, const std::string& world) {
    std::string windows = "C:" + world;
    for (char& unit : windows)
        if (unit == '/') unit = '\\';
    for (const std::string& form : {windows, world})
        for (std::size_t at; (at = answer.find(form)) != std::string::npos;) answer.replace(at, form.size(), "@W@");
    return answer;
}

// A world for the File_ functions: the plug-in file that enables them, and a files folder with a
// file, a folder to copy into and an empty folder.
void MakeFilesWorld(const std::string& world) {
    for (const char* folder : {"/home", "/data", "/run", "/tmp", "/plugin", "/files/out", "/files/empty"})
        fs::create_directories(world + folder);
    fs::create_hard_link(DOVRANE_FILEFUNCS_PLUGIN_FILE, world + "/plugin/Dovrane_LNX.fmx");
    std::ofstream(world + "/files/a.txt") << "hello file";
}

TEST_F(AllocationFaultSweepTest, AFileFunctionWithAFailedAllocationAnswersAnErrorOnlyWhereNothingWasDone) {
    const unsigned seed = Seed();
    struct stcFileScenario {
        const char* Name;
        const char* Call;  // with @W@ for the world's folder
        const char* ErrorAnswer;
    } scenarios[] = {
        {"copy", "Dovrane_File_Copy(\"@W@/files/a.txt\"; \"@W@/files/out\")", "ERROR: File_Copy: "},
        {"move", "Dovrane_File_Move(\"@W@/files/a.txt\"; \"@W@/files/out\")", "ERROR: File_Move: "},
        {"rename", "Dovrane_File_Rename(\"@W@/files/a.txt\"; \"b.txt\")", "ERROR: File_Rename: "},
        {"delete", "Dovrane_File_Delete(\"@W@/files/a.txt\")", "ERROR: File_Delete: "},
        {"create-folder", "Dovrane_File_CreateFolder(\"@W@/files/new\")", "ERROR: File_CreateFolder: "},
        {"delete-folder", "Dovrane_File_DeleteFolder(\"@W@/files/empty\")", "ERROR: File_DeleteFolder: "},
        {"export", "Dovrane_File_Export(\"exported text\"; \"@W@/files/out\"; \"note.txt\")",
         "ERROR: File_Export: "},
    };
    for (const stcFileScenario& scenario : scenarios) {
        const auto commands = [&](const std::string& world) {
            std::string call = scenario.Call;
            for (std::size_t at; (at = call.find("@W@")) != std::string::npos;) call.replace(at, 3, world);
            return std::vector<std::string>{"init", "eval " + call};
        };
        const auto run = [&](const std::string& world, const Environment& settings, int* status) {
            HostProcess host(world + "/plugin/Dovrane_LNX.fmx",
                             test_support::sweep::ShimEnvironment(
                                 world, DOVRANE_ALLOCATION_SHIM, {{"DOVRANE_ALLOC_MODULE", "Dovrane_LNX.fmx"}}, settings));
            std::vector<std::string> answers = test_support::sweep::RunArmed(host, world, commands(world), 1);
            *status = host.Finish();
            return WithoutWorld(answers.back(), world);
        };
        const std::string start = root_ + "/start-" + scenario.Name;
        MakeFilesWorld(start);
        const std::string before = FilesFingerprint(start);
        const std::string clean = root_ + "/clean-" + scenario.Name;
        MakeFilesWorld(clean);
        int status = 0;
        const std::string expected = run(clean, {{"DOVRANE_ALLOC_COUNT", clean + "/count"}}, &status);
        ASSERT_EQ(status, 0) << scenario.Name;
        ASSERT_EQ(expected.find("ERROR"), std::string::npos) << scenario.Name << ": " << expected;
        const std::string after = FilesFingerprint(clean);
        ASSERT_NE(after, before) << scenario.Name;
        const long count = std::atol(ReadFileText(clean + "/count").c_str());
        ASSERT_GT(count, 5) << scenario.Name << ": the shim saw too few allocations";

        const std::vector<long> numbers = Sample(count, seed);
        std::atomic<int> missed{0};
        const std::vector<std::string> failures = RunAll(numbers.size(), [&](std::size_t i) -> std::string {
            const long number = numbers[i];
            const std::string world = root_ + "/run-" + scenario.Name + "-" + std::to_string(number);
            MakeFilesWorld(world);
            int exit = 0;
            const std::string answer = run(world, {{"DOVRANE_ALLOC_AT", std::to_string(number)}}, &exit);
            const bool hit = fs::exists(world + "/hit");
            const std::string site = hit ? " (at " + ReadFileText(world + "/hit").substr(0, 18) + ")" : "";
            // The function's own errors, and the callback's before it (out of memory, no parameter
            // extractor).
            const bool refused = answer.rfind(std::string("text: ") + scenario.ErrorAnswer, 0) == 0 ||
                                 answer == "text: ERROR: FileFuncCallback: Out of memory." ||
                                 answer == "text: Could not allocate memory for Parameter Extractor!";
            const std::string files = FilesFingerprint(world);
            std::string problem;
            if (!hit) {
                ++missed;
            } else if (answer.empty() || exit != 0) {
                problem = "the host died or failed (exit " + std::to_string(exit) + ")";
            } else if (!refused && answer != expected) {
                problem = "answered " + answer;
            } else if (refused && files != before) {
                problem = "answered " + answer + " but the files changed:\n" + files;
            } else if (!refused && files != after) {
                problem = "answered " + answer + " but the files are:\n" + files;
            }
            std::error_code ignored;
            if (problem.empty()) fs::remove_all(world, ignored);
            return problem.empty() ? problem : "allocation " + std::to_string(number) + site + ": " + problem;
        });
        ReportSweep(scenario.Name, count, numbers.size(), missed.load(), failures);
    }
}
#endif

}  // namespace

#endif
