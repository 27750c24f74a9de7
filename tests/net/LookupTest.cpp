#include <gtest/gtest.h>

#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DnsResponder.h"
#include "NetTestSupport.h"
#include "net/HostNames.h"
#include "net/LocalAddresses.h"
#include "net/WSocketErrors.h"
#include "os/Dispatcher.h"
#include "support/ChildProcess.h"

namespace {

using nettest::PumpUntil;
using nettest::Recorder;
using test_support::EndOfChild;

TEST(TWSocketLookup, NameIsResolvedOnAHelperAndAnsweredThroughANotice) {
    Recorder client;
    client.insideCall = true;
    client.socket.DnsLookup("localhost");
    client.insideCall = false;
    ASSERT_TRUE(PumpUntil([&] { return client.lookup != -1; }));
    EXPECT_EQ(client.lookup, 0);
    EXPECT_EQ(client.socket.DnsResult(), "127.0.0.1");
    EXPECT_FALSE(client.noticeInsideCall);
}

TEST(TWSocketLookup, DottedAddressCompletesWithoutTheResolverButStillThroughANotice) {
    Recorder client;
    client.insideCall = true;
    client.socket.DnsLookup("127.0.0.1");
    client.insideCall = false;
    EXPECT_EQ(client.lookup, -1);
    EXPECT_EQ(client.socket.DnsResult(), "") << "the result is emptied when a look-up starts";
    ASSERT_TRUE(PumpUntil([&] { return client.lookup != -1; }));
    EXPECT_EQ(client.lookup, 0);
    EXPECT_EQ(client.socket.DnsResult(), "127.0.0.1");
    EXPECT_FALSE(client.noticeInsideCall);
}

// Hosts as users write them: an address in brackets is the address, a name in Unicode its A-label
// (IDNA 2008, UTS #46 non-transitional), the root's trailing dot kept for the look-up only.
TEST(TWSocketLookup, HostsAreReadAsUsersWriteThem) {
    using namespace std::string_literals;
    struct Case {
        std::string host;
        const char* lookup;  // "" when the host is refused
        const char* peer;
    } cases[] = {
        {"[127.0.0.1]", "127.0.0.1", "127.0.0.1"},
        {"[::1]", "::1", "::1"},
        {"::1", "::1", "::1"},
        {"mx.example.com", "mx.example.com", "mx.example.com"},
        {"MX.Example.COM", "MX.Example.COM", "MX.Example.COM"},
        {"mx.example.", "mx.example.", "mx.example"},
        {"bücher.example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
        {"Bücher.Example.", "xn--bcher-kva.example.", "xn--bcher-kva.example"},
        {"faß.de", "xn--fa-hia.de", "xn--fa-hia.de"},
        {"例え.テスト", "xn--r8jz45g.xn--zckzah", "xn--r8jz45g.xn--zckzah"},
        {"[localhost]", "", ""},
        {"[]", "", ""},
        {"bad\xff.example", "", ""},
        // A name with a NUL or another control character inside is refused, never read up to it.
        {"127.0.0.1\0.evil.example"s, "", ""},
        {"mx.example\0.evil.example"s, "", ""},
        {"bücher.example\0.evil.example"s, "", ""},
        {"[::1\0]"s, "", ""},
        {"mx.example\r\n.test", "", ""},
        // An unclosed bracket, a port or a zone behind the address, another literal form: refused.
        {"[", "", ""},
        {"[::1", "", ""},
        {"[::1]:25", "", ""},
        {"[fe80::1%lo]", "", ""},
        {"[IPv6:::1]", "", ""},
        {"[1.2.3.4.]", "", ""},
        // IDNA's limits: a label over 63 octets, a name over 253, a letter it disallows.
        {"bücher" + std::string(60, 'a') + ".example", "", ""},
        {"bücher." + std::string(63, 'a') + "." + std::string(63, 'a') + "." + std::string(63, 'a') + "." +
             std::string(63, 'a'),
         "", ""},
        {"b\u00a0ücher.example", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        net::HostName name;
        const std::string problem = net::ReadHostName(c.host, name);
        EXPECT_EQ(problem.empty(), *c.lookup != 0) << problem;
        EXPECT_EQ(name.Lookup, c.lookup);
        EXPECT_EQ(name.Peer, c.peer);
    }

    // Through the socket: the look-up answers the address, or refuses the host at once.
    Recorder client;
    for (const char* host : {"[127.0.0.1]", "[::1]", "[localhost]"}) {
        SCOPED_TRACE(host);
        client.lookup = -1;
        client.socket.DnsLookup(host);
        ASSERT_TRUE(PumpUntil([&] { return client.lookup != -1; }));
        const bool refused = std::string(host) == "[localhost]";
        EXPECT_EQ(client.lookup, refused ? net::wsaELOOP : 0);
        EXPECT_EQ(client.socket.DnsResult(), refused ? "" : std::string(host + 1, std::strlen(host) - 2));
    }
}

TEST(TWSocketLookup, ReverseLookupNamesTheLoopbackAddress) {
    Recorder client;
    client.socket.ReverseDnsLookup("127.0.0.1");
    ASSERT_TRUE(PumpUntil([&] { return client.lookup != -1; }));
    EXPECT_EQ(client.lookup, 0);
    EXPECT_EQ(client.socket.DnsResult(), net::WSocketResolveIp("127.0.0.1"));
    EXPECT_FALSE(client.socket.DnsResult().empty());

    client.lookup = -1;
    client.socket.ReverseDnsLookup("not an address");
    ASSERT_TRUE(PumpUntil([&] { return client.lookup != -1; }));
    EXPECT_EQ(client.lookup, net::wsaHOST_NOT_FOUND);
    EXPECT_EQ(client.socket.DnsResult(), "");
}

TEST(TWSocketLookup, HostEntryGivesTheOfficialNameAndTheAliases) {
    Recorder client;
    const std::string name = net::LocalHostName();
    client.socket.HostEntryLookup(name);
    ASSERT_TRUE(PumpUntil([&] { return client.lookup != -1; }));
    const auto entry = net::WSocketGetHostByName(name);
    EXPECT_EQ(client.lookup, entry ? 0 : net::wsaHOST_NOT_FOUND);
    EXPECT_EQ(client.socket.DnsResult(), entry ? entry->Name : std::string());
    EXPECT_EQ(client.socket.DnsAliases(), entry ? entry->Aliases : std::vector<std::string>());

    client.lookup = -1;
    client.socket.HostEntryLookup("");
    ASSERT_TRUE(PumpUntil([&] { return client.lookup != -1; }));
    EXPECT_EQ(client.lookup, net::wsaHOST_NOT_FOUND);
    EXPECT_EQ(client.socket.DnsResult(), "");
    EXPECT_TRUE(client.socket.DnsAliases().empty());
}

// The threads of this process (the test's own and those of the code under test).
std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// What a child does at its exit once everything of the module has been torn down: run by a handler
// registered before any of the module's objects is made. A leak checker's look at the exit comes after.
void (*gAfterTheModulesTeardown)() = nullptr;
int gNameServer = -1;
std::size_t gThreadsWithoutHelpers = 0;
Recorder* gLateClient = nullptr;

__attribute__((constructor(101))) void RunAtExitAfterTheModulesTeardown() {
    std::atexit([] {
        if (gAfterTheModulesTeardown != nullptr) gAfterTheModulesTeardown();
    });
}

// Waits until the helpers have ended, answering the silent name server's questions (when there is
// one) with "no such record"; ends the process with status 3 when they have not ended in a minute.
void AnswerAndAwaitTheHelpers() {
    for (int turn = 0; ThreadsOfThisProcess() > gThreadsWithoutHelpers; ++turn) {
        if (turn == 600) _exit(3);
        pollfd ready{gNameServer, POLLIN, 0};
        if (poll(&ready, 1, 100) != 1) continue;
        char query[512];
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got =
            recvfrom(gNameServer, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 12) continue;
        const std::string answer = dnstest::Response(std::string(query, static_cast<std::size_t>(got)), 0, "");
        (void)!sendto(gNameServer, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
}

// A process that ends while a look-up waits for its name server leaves the helper behind, and a
// thread of the host's (or a worker left behind) may still fork or start a look-up while the exit runs
// on: after the module's teardown, each of them ends cleanly, and the helper frees all it held.
TEST(TWSocketLookup, WhatRunsOnAfterTheModulesTeardownAtExitEndsCleanly) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow a process that starts threads after a threaded fork";
#endif
    struct Case {
        const char* name;
        bool silent;  // the look-up before the exit waits for a name server that has not answered
        void (*atExit)();
    };
    const Case cases[] = {
        {"a helper left waiting for its name server", true, &AnswerAndAwaitTheHelpers},
        {"a fork", false,
         [] {
             const pid_t child = fork();
             if (child == 0) _exit(0);
             int status = 0;
             if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                 _exit(4);
         }},
        {"a look-up started", false,
         [] {
             gLateClient->socket.DnsLookup("late.dovrane-exit.example");
             AnswerAndAwaitTheHelpers();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = [&c]() -> std::string {
            const std::size_t before = ThreadsOfThisProcess();
            // Kept to the end: a socket that went with its look-up waiting would keep the module loaded,
            // and nothing of it would be torn down at the exit.
            static Recorder* const client = new Recorder;
            client->socket.DnsLookup("stalled.dovrane-exit.example");
            if (c.silent) {
                pollfd asked{nettest::SilentNameServerSocket(), POLLIN, 0};
                if (poll(&asked, 1, 10000) != 1) return "the look-up never asked the name server";
                gNameServer = asked.fd;
            } else if (!PumpUntil([] { return client->lookup != -1; })) {
                return "the look-up was not answered";
            }
            gLateClient = new Recorder;
            gThreadsWithoutHelpers = before;
            gAfterTheModulesTeardown = c.atExit;
            std::exit(0);
        };
        const std::string failure =
            c.silent ? nettest::WithSilentResolver("dovrane-exit-host", body) : nettest::WithLoopbackResolver(body);
        if (failure.rfind("skip: ", 0) == 0) GTEST_SKIP() << failure.substr(6);
        EXPECT_EQ(failure, "");
    }
}

// A child made by fork has none of its parent's look-up helpers: a look-up there never waits on one
// of them (the memory of a helper that ended is soon a new thread's of the child, which here lives
// until the look-up has answered).
TEST(TWSocketLookup, AForkedChildStartsLookUpsWithoutItsParentsHelpers) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow a process that starts threads after a threaded fork";
#endif
    {
        Recorder parent;
        parent.socket.DnsLookup("localhost");
        ASSERT_TRUE(PumpUntil([&] { return parent.lookup != -1; }));
    }
    // The helper has posted its answer; the fork comes once it has ended too. The sanitizers' runtimes
    // take locks of their own on a thread's way out and do not hold them across a fork, so a child
    // made meanwhile could wait for one of them forever.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ThreadsOfThisProcess() > 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(ThreadsOfThisProcess(), 1u) << "the look-up's helper did not end";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::thread busy([&] {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return done; });
        });
        Recorder client;
        client.socket.DnsLookup("localhost");
        const bool answered = PumpUntil([&] { return client.lookup != -1; }, 60000);
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        changed.notify_all();
        busy.join();
        _exit(answered && client.lookup == 0 ? 0 : 1);
    }
    const int status = EndOfChild(child, 120000);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The system's resolver keeps a state for each thread that used it, and lets go of it as the thread
// ends, under the lock on its configuration. The stack of an ended thread is reused for the next
// one: a thread on a helper's stack (a host's, or one of ours that no fork waits for) must not start
// with that helper's state, or its own end takes the same lock and a fork made meanwhile copies it
// held. Each helper leaves the resolver as a thread that never used it.
TEST(TWSocketLookup, ThreadsStartedOnTheStacksOfEndedHelpersCarryNoResolverState) {
    // A sanitizer's runtime starts a thread of its own with the process's first other thread.
    std::thread([] {}).join();
    const std::size_t before = ThreadsOfThisProcess();
    {
        std::vector<std::unique_ptr<Recorder>> clients;
        for (int i = 0; i < 6; ++i) {
            clients.push_back(std::make_unique<Recorder>());
            clients.back()->socket.DnsLookup("localhost");
        }
        ASSERT_TRUE(PumpUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->lookup != -1; });
        }));
        for (auto& client : clients) EXPECT_EQ(client->lookup, 0);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ThreadsOfThisProcess() > before && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(ThreadsOfThisProcess(), before) << "the look-ups' helpers did not end";
    // The next look-up joins the ended helpers, which gives their stacks back for reuse.
    Recorder last;
    last.socket.DnsLookup("localhost");
    ASSERT_TRUE(PumpUntil([&] { return last.lookup != -1; }));

    // Threads alive at once, so that each takes a stack of its own.
    constexpr int kThreads = 8;
    std::vector<int> servers(kThreads, -1);
    std::latch started(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&servers, &started, i] {
            servers[static_cast<std::size_t>(i)] = _res.nscount;
            started.arrive_and_wait();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(servers, std::vector<int>(kThreads, 0)) << "name servers a new thread holds, one a thread";
}

// Runs `count` look-ups at once, again and again until stop, so that helpers are inside the resolver
// most of the time; counts the rounds that were all answered.
void LookUpUntilStopped(int count, const std::atomic<bool>& stop, std::atomic<int>& rounds) {
    std::vector<std::unique_ptr<Recorder>> clients;
    for (int j = 0; j < count; ++j) clients.push_back(std::make_unique<Recorder>());
    while (!stop.load()) {
        for (auto& client : clients) {
            client->lookup = -1;
            client->socket.DnsLookup("localhost");
        }
        const auto answered = [&] {
            return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->lookup != -1; });
        };
        if (PumpUntil(answered, 60000)) rounds.fetch_add(1);
    }
}

// A host may fork while look-ups of its threads are under way (a helper inside the system's
// resolver, or posting its answer): each child's own look-up answers.
TEST(TWSocketLookup, AChildForkedWhileLookUpsRunLooksUpNames) {
    if (test_support::kForkWhileThreadsRunIsUnsafe) GTEST_SKIP() << "a sanitizer's runtime";
    const int forks = test_support::ForkCount("DOVRANE_LOOKUP_FORKS", 30);
    std::atomic<bool> stop{false};
    std::atomic<int> looked{0};
    std::vector<std::thread> lookers;
    for (int i = 0; i < 3; ++i) {
        lookers.emplace_back([&] { LookUpUntilStopped(6, stop, looked); });
    }
    // This thread's own look-ups run too: their helpers post their answers to its queue.
    std::vector<std::unique_ptr<Recorder>> own;
    for (int j = 0; j < 4; ++j) own.push_back(std::make_unique<Recorder>());
    std::mt19937 random(84);
    std::vector<std::string> failures;
    for (int i = 0; i < forks && failures.empty(); ++i) {
        const int before = looked.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (looked.load() == before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (looked.load() == before) {
            failures.push_back("the parent's look-ups stopped answering");
            break;
        }
        for (auto& client : own) {
            client->lookup = -1;
            client->socket.DnsLookup("localhost");
        }
        // The forks fall anywhere in the look-ups: some while a helper is inside the resolver.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Recorder client;
            client.socket.DnsLookup("localhost");
            const bool answered = PumpUntil([&] { return client.lookup != -1; }, 30000);
            _exit(answered && client.lookup == 0 ? 0 : answered ? 1 : 2);
        }
        const int status = EndOfChild(child, 60000);
        if (status == -1) {
            failures.push_back("fork " + std::to_string(i) + ": the child never ended");
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failures.push_back("fork " + std::to_string(i) + ": " +
                               (WIFEXITED(status) && WEXITSTATUS(status) == 2
                                    ? "no answer to the look-up"
                                    : "status " + std::to_string(status)));
        }
        if (!PumpUntil(
                [&] { return std::all_of(own.begin(), own.end(), [](auto& c) { return c->lookup != -1; }); },
                60000)) {
            failures.push_back("the parent's own look-ups stopped answering");
        }
    }
    stop.store(true);
    for (auto& looker : lookers) looker.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
}

// A look-up waiting for a name server that never answers holds the host's forks once at most: a host
// that forks again and again meanwhile is not held up each time, nor when it looks up other names
// (answered from the hosts file) between its forks.
TEST(TWSocketLookup, ALookUpStalledOnANameServerHoldsUpForksOnceAtMost) {
    if (test_support::kForkWhileThreadsRunIsUnsafe) GTEST_SKIP() << "a sanitizer's runtime";
    for (const bool lookUpBetweenForks : {false, true}) {
        SCOPED_TRACE(lookUpBetweenForks ? "a look-up answered before each fork" : "forks only");
        const std::string outcome = nettest::WithSilentResolver("dovrane-nowhere-host", [lookUpBetweenForks] {
            Recorder client;
            client.socket.DnsLookup("stalled.dovrane-nowhere.example");
            Recorder other;
            constexpr int kForks = 10;
            int slow = 0;
            for (int i = 0; i < kForks; ++i) {
                if (lookUpBetweenForks) {
                    other.lookup = -1;
                    other.socket.DnsLookup("localhost");
                    if (!PumpUntil([&] { return other.lookup != -1; }, 60000)) return std::string("no answer");
                    if (other.lookup != 0) return "look-up " + std::to_string(i) + ": " + std::to_string(other.lookup);
                }
                const auto start = std::chrono::steady_clock::now();
                const pid_t child = fork();
                if (child < 0) return std::string("fork failed");
                if (child == 0) _exit(0);
                const auto took = std::chrono::steady_clock::now() - start;
                if (took >= std::chrono::milliseconds(400)) ++slow;
                const int status = EndOfChild(child, 60000);
                if (status == -1 || !WIFEXITED(status)) return "fork " + std::to_string(i) + ": the child did not end";
            }
            return slow <= 2 ? std::string()
                             : std::to_string(slow) + " of " + std::to_string(kForks) + " forks were held up";
        });
        if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
        EXPECT_EQ(outcome, "");
    }
}

// Several threads of a host fork `forks` times each, at once (one of them from inside a callback of
// its dispatcher), while others look up names and make and end dispatchers; `beforeFork` runs just
// before each fork. The first failure: a fork that failed, or a child that did not look up a name
// and pump its own queue.
std::string ForkFromManyThreadsWhileLookUpsRun(int forks, const std::function<void()>& beforeFork) {
    std::atomic<bool> stop{false};
    std::atomic<int> looked{0};
    std::vector<std::thread> others;
    for (int i = 0; i < 2; ++i) others.emplace_back([&] { LookUpUntilStopped(4, stop, looked); });
    others.emplace_back([&] {
        while (!stop.load()) std::thread([] { os::Dispatcher::Current(); }).join();
    });
    // A child's work: a look-up of its own, answered through its thread's queue.
    const auto childWork = [] {
        Recorder client;
        client.socket.DnsLookup("localhost");
        const bool answered = PumpUntil([&] { return client.lookup != -1; }, 30000);
        _exit(answered && client.lookup == 0 ? 0 : answered ? 1 : 2);
    };
    std::mutex failuresMutex;
    std::vector<std::string> failures;
    std::atomic<bool> failed{false};  // the forks stop at the first failure
    const auto forkAndWait = [&](int thread, int i) {
        beforeFork();
        const pid_t child = fork();
        if (child == 0) childWork();
        std::string failure;
        if (child < 0) {
            failure = "fork failed";
        } else {
            const int status = EndOfChild(child, 60000);
            if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                failure = "status " + std::to_string(status);
        }
        if (!failure.empty()) {
            std::lock_guard<std::mutex> lock(failuresMutex);
            failures.push_back("thread " + std::to_string(thread) + ", fork " + std::to_string(i) + ": " + failure);
            failed.store(true);
        }
    };
    std::vector<std::thread> forkers;
    for (int t = 0; t < 3; ++t) {
        forkers.emplace_back([&, t] {
            auto dispatcher = os::Dispatcher::Current();
            for (int i = 0; i < forks && !failed.load(); ++i) {
                if (t == 0) {
                    bool done = false;
                    dispatcher->Post([&] {
                        forkAndWait(t, i);
                        done = true;
                    });
                    while (!done && dispatcher->PumpOne()) {
                    }
                } else {
                    forkAndWait(t, i);
                }
            }
        });
    }
    for (auto& forker : forkers) forker.join();
    stop.store(true);
    for (auto& other : others) other.join();
    return failures.empty() ? std::string() : failures.front();
}

TEST(TWSocketLookup, ForksFromManyThreadsAtOnceEachGiveAChildThatWorks) {
    if (test_support::kForkWhileThreadsRunIsUnsafe) GTEST_SKIP() << "a sanitizer's runtime";
    const int forks = test_support::ForkCount("DOVRANE_LOOKUP_FORKS", 30);
    EXPECT_EQ(ForkFromManyThreadsWhileLookUpsRun(forks, [] {}), "");
}

// The whole process may stop for longer than a fork waits for the look-ups inside the resolver (a
// machine that lends its processors elsewhere, a debugger, a stop signal) while a helper is inside
// one of the resolver's locks: the fork after it still waits for that helper, and its child looks up
// names. Here the resolver's configuration changes all the time, so that look-ups spend long in its
// lock, and another process stops this one for 0.6 s just as a fork begins, again and again.
TEST(TWSocketLookup, ForksAroundSpellsInWhichTheProcessDidNotRunGiveChildrenThatWork) {
    if (test_support::kForkWhileThreadsRunIsUnsafe) GTEST_SKIP() << "a sanitizer's runtime";
    const int stops = test_support::ForkCount("DOVRANE_LOOKUP_STOPS", 12);
    const std::string outcome = nettest::WithResolverConfigurationAlwaysChanging([stops] {
        int ask[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ask) != 0) return std::string("socketpair");
        const pid_t parent = getpid();
        const pid_t stopper = fork();
        if (stopper < 0) return std::string("fork failed");
        if (stopper == 0) {
            // Each byte asks for a stop, a few microseconds later; the stopper ends after `stops` of
            // them, or when the asks end.
            close(ask[1]);
            std::mt19937 random(1207);
            char byte;
            for (int made = 0; made < stops && read(ask[0], &byte, 1) == 1; ++made) {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
                kill(parent, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                kill(parent, SIGCONT);
            }
            _exit(0);
        }
        close(ask[0]);
        std::atomic<int> asked{0};
        // Three threads fork `stops` times each, and every third fork asks for a stop (one asked for
        // while another lasts comes after it).
        const std::string failure = ForkFromManyThreadsWhileLookUpsRun(stops, [&] {
            if (asked.fetch_add(1) % 3 == 0) static_cast<void>(send(ask[1], "s", 1, MSG_NOSIGNAL | MSG_DONTWAIT));
        });
        close(ask[1]);
        const int status = EndOfChild(stopper, 120000);
        if (status == -1 || !WIFEXITED(status)) return "the stopper ended with status " + std::to_string(status);
        return failure;
    });
    if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "");
}

TEST(TWSocketLookup, NewLookupReplacesOneStillRunning) {
    Recorder client;
    client.socket.DnsLookup("localhost");
    client.socket.DnsLookup("127.0.0.2");
    ASSERT_TRUE(PumpUntil([&] { return client.lookup != -1; }));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(client.events, std::vector<std::string>({"lookup:0"}));
    EXPECT_EQ(client.socket.DnsResult(), "127.0.0.2");
}

TEST(SocketErrors, NumbersAndTextsFollowTheSocketNumbering) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {net::wsaEWOULDBLOCK, "Resource temporarily unavailable"},
        {net::wsaECONNRESET, "Connection reset by peer"},
        {net::wsaETIMEDOUT, "Connection timed out"},
        {net::wsaECONNREFUSED, "Connection refused"},
        {net::wsaHOST_NOT_FOUND, "Host not found"},
        {net::wsaTRY_AGAIN, "Non-authoritative host not found"},
        {net::wsaNO_RECOVERY, "This is a non-recoverable error"},
        {net::wsaNO_DATA, "Valid name, no data record of requested type"},
        {net::tlsFailed, "TLS negotiation failed"},
        {net::tlsLibraryError + 1116, "TLS alert from the server: certificate required"},
        {net::tlsLibraryError + 1020, "TLS alert from the server: bad record mac"},
        {net::tlsLibraryError + 1199, "TLS alert from the server: alert #199"},
        {net::tlsLibraryError + 281, "TLS error: decryption failed or bad record mac"},
        {4242, "Unknown error #4242"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::WSocketErrorDesc(c.code), c.text) << c.code;
    for (const int code : {int{net::tlsFailed}, net::tlsVerifyFailed + 18, net::tlsLibraryError + 1116}) {
        EXPECT_TRUE(net::IsTlsError(code)) << code;
    }
    EXPECT_TRUE(net::IsTlsVerifyError(net::tlsVerifyFailed + 18));
    for (const int code : {int{net::wsaECONNRESET}, net::tlsLibraryError + net::kTlsLibraryReasons, 0}) {
        EXPECT_FALSE(net::IsTlsError(code)) << code;
    }
    EXPECT_FALSE(net::IsTlsVerifyError(net::tlsFailed));
    EXPECT_FALSE(net::IsTlsVerifyError(net::tlsLibraryError + 1116));
    EXPECT_EQ(net::wsaEWOULDBLOCK, 10035);
    EXPECT_EQ(net::wsaECONNRESET, 10054);
    EXPECT_EQ(net::wsaETIMEDOUT, 10060);
    EXPECT_EQ(net::wsaECONNREFUSED, 10061);
    EXPECT_EQ(net::wsaHOST_NOT_FOUND, 11001);
    EXPECT_EQ(net::wsaNO_DATA, 11004);
    EXPECT_EQ(net::WSocketErrorFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(net::WSocketErrorFromErrno(0), 0);
}

TEST(LocalAddresses, MachineListsItsAddressesAndName) {
    const auto addresses = net::LocalIPList();
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
    EXPECT_FALSE(net::LocalHostName().empty());
    auto entry = net::WSocketGetHostByName("localhost");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Name, "localhost");
}

}  // namespace
