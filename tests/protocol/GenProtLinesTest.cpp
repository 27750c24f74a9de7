// The worker's data path on a loopback connection, the worker driven by hand on the test thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "ProtocolTestSupport.h"
#include "net/LocalAddresses.h"

namespace {

using nettest::Listener;
using nettest::ServerThread;
using nettest::WriteAll;
using prottest::ConnectWorker;
using prottest::Drive;
using prottest::Gate;
using prottest::TestProt;
using prottest::TestThread;

// A hand-driven worker of a controller whose transcript is on.
struct Fixture {
    TestProt owner;
    TestThread worker{&owner};
    Fixture() { owner.ResetTranscript(); }
};

TEST(GenProtLines, LinesAreCutAtEveryLineEndAcrossReads) {
    // Each chunk is sent only once the previous one has been processed, so every boundary is real.
    const std::vector<std::string> chunks = {"250-first\r\n250-sec", "ond\r\n250 th", "ird\r",
                                             "\nA\rB\n\n",           "C\r",           "\r\nlast\n"};
    Listener listener;
    std::vector<std::unique_ptr<Gate>> gates;
    for (std::size_t i = 0; i < chunks.size(); ++i) gates.push_back(std::make_unique<Gate>());
    ServerThread server([&] {
        int fd = listener.Accept();
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            WriteAll(fd, chunks[i]);
            gates[i]->Wait();
        }
        nettest::ReadAll(fd);
        close(fd);
    });
    Fixture f;
    ASSERT_TRUE(ConnectWorker(f.worker, listener.Port()));
    std::size_t sent = 0;
    const std::size_t expectedAfter[] = {1, 2, 3, 6, 7, 9};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        sent += chunks[i].size();
        ASSERT_TRUE(Drive(
            f.worker, [&] { return f.worker.ReceivedLines().size() >= expectedAfter[i]; }, 5000))
            << "chunk " << i;
        // Let a possible stray line show up before the next chunk.
        Drive(
            f.worker, [] { return false; }, 30);
        EXPECT_EQ(f.worker.ReceivedLines().size(), expectedAfter[i]) << "chunk " << i;
        gates[i]->Open();
    }
    EXPECT_EQ(f.worker.ReceivedLines(), (std::vector<std::string>{"250-first", "250-second", "250 third", "A",
                                                                  "B", "", "C", "", "last"}));
    const TStringList transcript = f.owner.GetTranscript();
    ASSERT_EQ(transcript.size(), 9u);
    EXPECT_EQ(transcript[0], "> 250-first");
    EXPECT_EQ(transcript[5], "> ");

    f.worker.CommandQueue = {{cmdDisconnect, stStart}};
    ASSERT_TRUE(Drive(f.worker, [&] { return f.worker.CommandQueue.empty(); }));
    EXPECT_FALSE(f.worker.Socket);
}

TEST(GenProtLines, TheReceiveBufferGrowsInSteps) {
    const std::string longLine(3000, 'x');
    Listener listener;
    Gate lineEnd;
    ServerThread server([&] {
        int fd = listener.Accept();
        WriteAll(fd, longLine);
        lineEnd.Wait();
        WriteAll(fd, "\r\n");
        // An unterminated line longer than the receive path keeps is refused.
        WriteAll(fd, std::string(clsGenProtThread::kMaxLineBytes + 10, 'y'));
        nettest::ReadAll(fd);
        close(fd);
    });
    Fixture f;
    ASSERT_TRUE(ConnectWorker(f.worker, listener.Port()));
    ASSERT_TRUE(Drive(f.worker, [&] { return f.worker.ReceiveLength == 3000; }));
    EXPECT_EQ(f.worker.ReceiveBufferSize, 3072u);
    EXPECT_TRUE(f.worker.ReceivedLines().empty());
    lineEnd.Open();
    ASSERT_TRUE(Drive(f.worker, [&] { return !f.worker.ReceivedLines().empty(); }));
    EXPECT_EQ(f.worker.ReceivedLines()[0], longLine);

    ASSERT_TRUE(Drive(f.worker, [&] { return !f.worker.Error.empty(); }));
    EXPECT_EQ(f.worker.Error,
              "Error Reading Data: A received line is longer than 1048576 bytes; it was thrown away.");
    EXPECT_LE(f.worker.ReceiveBufferSize, clsGenProtThread::kMaxLineBytes + 2 * 1024);
    f.worker.CleanUpConnection();
}

TEST(GenProtLines, ALastLineWithoutLineEndIsDeliveredAtCloseInLineMode) {
    for (bool lineMode : {true, false}) {
        SCOPED_TRACE(lineMode);
        Listener listener;
        ServerThread server([&] {
            int fd = listener.Accept();
            WriteAll(fd, "220 ready\r\n221 bye");
            close(fd);
        });
        Fixture f;
        ASSERT_TRUE(ConnectWorker(f.worker, listener.Port()));
        f.worker.LineMode = lineMode;
        ASSERT_TRUE(Drive(f.worker, [&] { return !f.worker.Connected; }));
        EXPECT_EQ(f.worker.EventQueue.back(), DisconnectDone);
        const auto lines = f.worker.ReceivedLines();
        const std::vector<std::string> expected = lineMode ? std::vector<std::string>{"220 ready", "221 bye"}
                                                           : std::vector<std::string>{"220 ready"};
        EXPECT_EQ(lines, expected);
        f.worker.CleanUpConnection();
    }
}

TEST(GenProtLines, SendingDirectBufferedAndCensored) {
    Listener listener;
    std::string got;
    ServerThread server([&] {
        int fd = listener.Accept();
        got = nettest::ReadAll(fd);
        close(fd);
    });
    Fixture f;
    f.worker.SendData("early", true, false);
    EXPECT_EQ(f.worker.Error, "Not Connected.");
    ASSERT_TRUE(ConnectWorker(f.worker, listener.Port()));

    f.worker.SendData("", true, false);
    EXPECT_EQ(f.worker.Error, "Nothing to Send.");
    EXPECT_TRUE(f.worker.CommandQueue.empty());

    // A direct send queues a wait for its data-sent report at the front.
    f.worker.SendLine("AUTH PLAIN c2VjcmV0", true, true, true);
    EXPECT_EQ(f.worker.CommandQueue.front(), (stcCommand{DataSent, 0}));
    ASSERT_TRUE(Drive(f.worker, [&] { return f.worker.CommandQueue.front().CommandID != DataSent; }));
    f.worker.CommandQueue.clear();

    // Buffered texts wait in the buffer; one that does not fit flushes the others first.
    f.worker.EnableSendBuffering(16);
    f.worker.SendLine("12345", true, false, false);  // 7 bytes
    f.worker.SendLine("abcde", true, false, false);  // 14
    EXPECT_EQ(f.worker.SendBufferFill, 14u);
    EXPECT_TRUE(f.worker.CommandQueue.empty()) << "no wait for buffered texts";
    f.worker.SendLine("XYZ", true, false, false);  // does not fit: flush, then buffered
    EXPECT_TRUE(f.worker.Error.empty());
    EXPECT_EQ(f.worker.SendBufferFill, 5u);
    f.worker.SendLine(std::string(20, 'L'), true, false, false);  // longer than the buffer: direct
    EXPECT_EQ(f.worker.SendBufferFill, 0u);
    EXPECT_EQ(f.worker.CommandQueue.front(), (stcCommand{DataSent, 0}));
    ASSERT_TRUE(Drive(f.worker, [&] { return f.worker.CommandQueue.front().CommandID != DataSent; }));
    f.worker.CommandQueue.clear();

    // The same size keeps what is buffered; the disconnect sends it before closing.
    f.worker.SendLine("tail", true, false, false);
    f.worker.EnableSendBuffering(16);
    EXPECT_EQ(f.worker.SendBufferFill, 6u);
    f.worker.CommandQueue = {{cmdDisconnect, stStart}};
    ASSERT_TRUE(Drive(f.worker, [&] { return f.worker.CommandQueue.empty(); }));
    server.Join();
    EXPECT_EQ(got,
              "AUTH PLAIN c2VjcmV0\r\n12345\r\nabcde\r\nXYZ\r\n" + std::string(20, 'L') + "\r\ntail\r\n");

    const TStringList transcript = f.owner.GetTranscript();
    ASSERT_EQ(transcript.size(), 1u) << "only the logged send is in the transcript";
    EXPECT_EQ(transcript[0], "< [CENSORED]");
}

TEST(GenProtLines, LinesSentTogether) {
    Listener listener;
    std::string got;
    ServerThread server([&] {
        int fd = listener.Accept();
        got = nettest::ReadAll(fd);
        close(fd);
    });
    Fixture f;
    ASSERT_TRUE(ConnectWorker(f.worker, listener.Port()));
    f.worker.SendLines("");
    EXPECT_EQ(f.worker.Error, "Nothing to Send.");

    // Without buffering, each line goes as SendLine sends it, with its wait for the data-sent report.
    f.worker.SendLines("a1\r\na2\r\n");
    ASSERT_EQ(f.worker.CommandQueue.size(), 2u);
    EXPECT_EQ(f.worker.CommandQueue.front(), (stcCommand{DataSent, 0}));
    ASSERT_TRUE(Drive(f.worker, [&] { return f.worker.CommandQueue.empty(); }));

    f.worker.EnableSendBuffering(16);
    f.worker.SendLine("h", true, false, false);  // 3 bytes
    f.worker.SendLines("b1\r\nb2\r\n");       // fits: 11
    EXPECT_EQ(f.worker.SendBufferFill, 11u);
    f.worker.SendLines("c\r\nc2\r\n");  // does not fit, less than half a buffer: flush, then buffered
    EXPECT_TRUE(f.worker.Error.empty());
    EXPECT_EQ(f.worker.SendBufferFill, 7u);
    f.worker.SendLines("d12345\r\nd2\r\n");  // does not fit, half a buffer or more: flush, then as it is
    EXPECT_EQ(f.worker.SendBufferFill, 0u);
    f.worker.SendLines(std::string(40, 'E') + "\r\n");  // longer than the buffer
    EXPECT_EQ(f.worker.SendBufferFill, 0u);
    f.worker.SendLines("f\r\n");
    EXPECT_TRUE(f.worker.CommandQueue.empty()) << "no wait for what went through the buffer";
    f.worker.DisableSendBuffering();
    f.worker.CommandQueue = {{cmdDisconnect, stStart}};
    ASSERT_TRUE(Drive(f.worker, [&] { return f.worker.CommandQueue.empty(); }));
    server.Join();
    EXPECT_EQ(got, "a1\r\na2\r\nh\r\nb1\r\nb2\r\nc\r\nc2\r\nd12345\r\nd2\r\n" + std::string(40, 'E') +
                       "\r\nf\r\n");
    EXPECT_TRUE(f.owner.GetTranscript().empty()) << "lines sent together are not in the transcript";
}

TEST(GenProtLines, AHookThatClearsTheLogFlagKeepsTheLineOutOfTheTranscript) {
    Listener listener;
    ServerThread server([&] {
        int fd = listener.Accept();
        WriteAll(fd, "334 secret-challenge\r\n");
        nettest::ReadAll(fd);
        close(fd);
    });
    Fixture f;
    f.worker.ClearLogFlag = true;
    ASSERT_TRUE(ConnectWorker(f.worker, listener.Port()));
    ASSERT_TRUE(Drive(f.worker, [&] { return !f.worker.ReceivedLines().empty(); }));
    EXPECT_TRUE(f.owner.GetTranscript().empty());
    f.worker.CleanUpConnection();
}

TEST(GenProtLines, LocalAddressAndHostName) {
    Listener listener;
    ServerThread server([&] {
        int fd = listener.Accept();
        nettest::ReadAll(fd);
        close(fd);
    });
    std::string firstOther;
    for (const std::string& ip : net::LocalIPList()) {
        if (ip != "127.0.0.1") {
            firstOther = ip;
            break;
        }
    }
    Fixture f;
    // Not connected: the machine's first address that is not loopback, and its official name.
    EXPECT_EQ(f.worker.GetLocalIP(), firstOther);
    EXPECT_TRUE(f.worker.LocalIP.empty()) << "the machine's answer is not cached";
    const std::string machine = f.worker.GetLocalHost();
    EXPECT_EQ(machine, f.worker.LocalHostNames && !f.worker.LocalHostNames->empty()
                           ? f.worker.LocalHostNames->front()
                           : std::string());
    EXPECT_TRUE(f.worker.LocalHost.empty());

    // Connected over loopback: the socket's own address counts as none, so the machine answers.
    ASSERT_TRUE(ConnectWorker(f.worker, listener.Port()));
    EXPECT_EQ(f.worker.GetLocalIP(), firstOther);

    // A usable local address is looked up in reverse through the socket, once per connection.
    f.worker.LocalIP = "127.0.0.1";
    const std::string name = f.worker.GetLocalHost();
    EXPECT_EQ(name, net::WSocketResolveIp("127.0.0.1"));
    EXPECT_EQ(f.worker.LocalHost, name);
    EXPECT_FALSE(f.worker.ReverseLookupPending);
    f.worker.CleanUpConnection();
    EXPECT_TRUE(f.worker.LocalIP.empty());
    EXPECT_TRUE(f.worker.LocalHost.empty());
    EXPECT_TRUE(f.worker.LocalHostNames->empty());
}

// The machine's own name with a name server that never answers: a reverse look-up of the connection's
// address, and over loopback the machine's name (in no hosts file), each wait one limit, and what
// they did not find is kept for the connection, so that a second call does not wait again.
TEST(GenProtLines, AnUnansweredLookUpOfTheOwnNameCostsOneLimit) {
    using Clock = std::chrono::steady_clock;
    const std::string outcome = nettest::WithSilentResolver("dovrane-nowhere-host", [] {
        Listener listener;
        ServerThread server([&] {
            for (int i = 0; i < 2; ++i) {
                int fd = listener.Accept();
                nettest::ReadAll(fd);
                close(fd);
            }
        });
        Fixture f;
        f.worker.OwnNameLimitMs = 1000;
        std::string failure;
        for (const bool reverse : {true, false}) {
            f.worker.ResponsePending = false;
            if (!ConnectWorker(f.worker, listener.Port())) return std::string("no connection");
            // The connection's address as a usable one, or the loopback one, which leaves the machine's name.
            if (reverse) f.worker.LocalIP = "192.0.2.1";
            const auto start = Clock::now();
            const std::string first = f.worker.GetLocalHost();
            const auto firstDone = Clock::now();
            const std::string second = f.worker.GetLocalHost();
            const auto ms = [](Clock::duration d) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
            };
            const std::string row = reverse ? "reverse: " : "machine: ";
            if (!first.empty() || !second.empty())
                failure += row + "a name came: " + first + "/" + second + "; ";
            if (ms(firstDone - start) < 900 || ms(firstDone - start) > 4000)
                failure += row + "the look-up took " + std::to_string(ms(firstDone - start)) + " ms; ";
            if (ms(Clock::now() - firstDone) > 500) failure += row + "the second call waited again; ";
            f.worker.CleanUpConnection();
        }
        return failure;
    });
    if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "");
}

}  // namespace
