/*
 * Exercises net::TWSocket against loopback servers that run on their own threads. Each test opens
 * a Listener, scripts the peer inside a ServerThread and drives a Recorder client. The client's
 * notices arrive only while PumpUntil pumps the dispatcher. Assertions read the Recorder's fields,
 * where -1 means a notice has not come yet and any other value is its error code, 0 for success.
 * Server lambdas capture test locals by reference, so each ServerThread is joined, either
 * explicitly or by its destructor at scope end, before those locals go away.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <stdexcept>

#include "NetTestSupport.h"
#include "net/WSocketErrors.h"
#include "os/Exception.h"
#include "os/WakeEvent.h"

namespace {

using nettest::Listener;
using nettest::PumpUntil;
using nettest::Recorder;
using nettest::ServerThread;

// The server echoes the first chunk it receives with "echo:" in front, then reads until the client
// ends its side. So serverGot stays empty only if nothing followed the line.
TEST(TWSocket, ConnectsExchangesAndClosesGracefully) {
    Listener listener;
    std::string serverGot;
    ServerThread server([&] {
        int fd = listener.Accept();
        char line[64];
        ssize_t n = recv(fd, line, sizeof line, 0);
        if (n > 0) nettest::WriteAll(fd, "echo:" + std::string(line, static_cast<std::size_t>(n)));
        serverGot = nettest::ReadAll(fd);  // until the client's end of stream
        close(fd);
    });

    Recorder client;
    client.ConnectTo(listener.Port());
    // ConnectTo has already pumped until the outcome, so connected holds the connect notice's
    // error code here, 0 on success.
    ASSERT_EQ(client.connected, 0);
    EXPECT_TRUE(client.socket.IsConnected());
    EXPECT_EQ(client.socket.GetXAddr(), "127.0.0.1");

    // insideCall brackets the call so that any notice fired synchronously inside SendStr sets
    // noticeInsideCall, which is checked at the end; notices must wait for the next pump.
    client.insideCall = true;
    EXPECT_EQ(client.socket.SendStr("hello\r\n"), 7);
    client.insideCall = false;
    ASSERT_TRUE(PumpUntil([&] { return client.received == "echo:hello\r\n"; }));
    // One SendStr gives exactly one sent notice, here with error 0.
    EXPECT_EQ(client.sent, std::vector<int>({0}));

    client.insideCall = true;
    client.socket.Close();
    client.insideCall = false;
    // The server closes only after seeing the client's end of stream, so a true result means both
    // sides have ended.
    EXPECT_TRUE(client.socket.WaitForClose(5000));
    EXPECT_EQ(client.closed, 0);
    EXPECT_FALSE(client.noticeInsideCall) << "a notice ran inside a call";
    server.Join();
    EXPECT_EQ(serverGot, "");
}

TEST(TWSocket, NoDelayDecidesWhetherSmallSendsWaitForAnAcknowledgement) {
    for (const bool noDelay : {false, true}) {
        SCOPED_TRACE(noDelay ? "NoDelay on" : "NoDelay off");
        Listener listener;
        ServerThread server([&] {
            int fd = listener.Accept();
            nettest::ReadAll(fd);
            close(fd);
        });
        Recorder client;
        client.socket.NoDelay = noDelay;
        client.ConnectTo(listener.Port());
        ASSERT_EQ(client.connected, 0);
        // Starts at -1 so that a getsockopt that wrote nothing cannot pass; the kernel may report
        // any nonzero value for on, hence the comparison with != 0.
        int on = -1;
        socklen_t length = sizeof on;
        ASSERT_EQ(getsockopt(client.socket.HSocket(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
        EXPECT_EQ(on != 0, noDelay);
        client.socket.Close();
        EXPECT_TRUE(client.socket.WaitForClose(5000));
    }
}

// Four sends, the 8 MB one and an empty one included, must each get one sent notice in order and
// reach the peer concatenated byte for byte.
TEST(TWSocket, LargeSendLeavesInPiecesWithOneNoticePerSendInOrder) {
    Listener listener;
    std::string serverGot;
    os::WakeEvent startReading;
    ServerThread server([&] {
        int fd = listener.Accept();
        startReading.Wait(5000);  // let the client's buffers fill first
        serverGot = nettest::ReadAll(fd);
        close(fd);
    });

    Recorder client;
    client.ConnectTo(listener.Port());
    ASSERT_EQ(client.connected, 0);

    // 8 << 20 is 8,388,608 bytes, filled with a repeating a-to-z pattern so that a reordered or
    // lost piece would change serverGot.
    std::string big(8 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    const std::vector<std::string> sends = {"first\r\n", big, "", "last\r\n"};
    for (const auto& s : sends) client.socket.SendStr(s);
    // SendStr only queues; no sent notice appears until the dispatcher is pumped.
    EXPECT_TRUE(client.sent.empty());
    // A predicate that is never true makes PumpUntil run its full 100 ms, giving the socket time
    // to send what the kernel buffers accept.
    PumpUntil([&] { return false; }, 100);
    EXPECT_LT(client.sent.size(), sends.size()) << "8 MB cannot have left before the peer reads";
    startReading.Set();

    // Once the server reads, the rest drains and all four notices come, the empty send's included.
    ASSERT_TRUE(PumpUntil([&] { return client.sent.size() == sends.size(); }));
    EXPECT_EQ(client.sent, std::vector<int>({0, 0, 0, 0}));
    client.socket.Close();
    EXPECT_TRUE(client.socket.WaitForClose(5000));
    server.Join();
    EXPECT_EQ(serverGot, "first\r\n" + big + "last\r\n");
}

TEST(TWSocket, PeerClosingWithDataInFlightDeliversAllDataBeforeTheClose) {
    Listener listener;
    std::string payload;
    // 20000 numbered lines, large enough that the peer has closed while data is still on its way
    // to the client.
    for (int i = 0; i < 20000; ++i) payload += "line " + std::to_string(i) + "\r\n";
    ServerThread server([&] {
        int fd = listener.Accept();
        nettest::WriteAll(fd, payload);
        close(fd);
    });

    Recorder client;
    client.ConnectTo(listener.Port());
    ASSERT_EQ(client.connected, 0);
    // Waits for the session-closed notice alone; the Recorder stores how much had arrived by then
    // in receivedAtClose.
    ASSERT_TRUE(PumpUntil([&] { return client.closed != -1; }));
    EXPECT_EQ(client.closed, 0);
    // Equal to the whole payload: every data notice came before the close notice.
    EXPECT_EQ(client.receivedAtClose, payload.size());
    EXPECT_EQ(client.received, payload);
    EXPECT_FALSE(client.socket.IsConnected());
    // With the session already ended, a zero limit still returns true.
    EXPECT_TRUE(client.socket.WaitForClose(0)) << "nothing left to wait for";
}

TEST(TWSocket, ResetWithSendsOutstandingStillGivesEverySendItsNotice) {
    Listener listener;
    os::WakeEvent sendsQueued;
    ServerThread server([&] {
        int fd = listener.Accept();
        // Once the client has queued every send (48 MB copied, slow under a sanitizer on a busy machine):
        // a reset before the last one would make that send fail after the end, rightly reported after it.
        sendsQueued.Wait(120000);
        // SO_LINGER on with a zero timeout makes close send a reset instead of a normal end.
        linger cut{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
        close(fd);  // reset, with the client's data unread
    });

    Recorder client;
    client.ConnectTo(listener.Port());
    ASSERT_EQ(client.connected, 0);
    // 16 << 20 bytes per send, 48 MB over three, far more than the peer reads, so sends are still
    // outstanding when the reset comes.
    const std::string chunk(16 << 20, 'x');
    for (int i = 0; i < 3; ++i) client.socket.SendStr(chunk);
    sendsQueued.Set();

    ASSERT_TRUE(PumpUntil([&] { return client.closed != -1; }));
    // Every outstanding send is still reported once, the last with a nonzero error.
    ASSERT_EQ(client.sent.size(), 3u);
    EXPECT_NE(client.sent.back(), 0);
    EXPECT_EQ(client.events.back(), "closed:" + std::to_string(client.closed)) << "sends are reported first";
    EXPECT_NE(client.closed, 0);
    // A send after the end still gets its one notice, with an error.
    EXPECT_EQ(client.socket.SendStr("late"), -1);
    // The failure is also left in LastError, and the late send's notice follows on a later pump.
    EXPECT_EQ(client.socket.LastError(), net::wsaENOTCONN);
    ASSERT_TRUE(PumpUntil([&] { return client.sent.size() == 4; }));
    EXPECT_EQ(client.sent.back(), net::wsaENOTCONN);
}

TEST(TWSocket, RefusedPortIsReportedThroughTheConnectNotice) {
    int port;
    {
        // The listener closes at the end of this block, so nobody listens on its port and a
        // connect there is refused.
        Listener closed;
        port = closed.Port();
    }
    Recorder client;
    client.ConnectTo(port);
    EXPECT_EQ(client.connected, net::wsaECONNREFUSED);
    EXPECT_EQ(net::WSocketErrorDesc(client.connected), "Connection refused");
    EXPECT_FALSE(client.socket.IsConnected());
    EXPECT_TRUE(client.socket.WaitForClose(0));
    EXPECT_EQ(client.closed, -1) << "no session, so no session-closed notice";
}

TEST(TWSocket, ConnectThatNeverCompletesEndsAtItsLimit) {
    // A listener that accepts nothing and has a full backlog drops further handshakes.
    Listener listener(0);
    // Eight non-blocking connects against a backlog of 0 take up the accept queue; their results
    // are ignored.
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(listener.Port()));
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // Pauses 50 ms so that the fillers' handshakes are under way before the client tries.
    usleep(50000);

    Recorder client;
    // A 300 ms connect limit; when it passes with no answer, the connect notice carries
    // wsaETIMEDOUT.
    client.socket.ConnectLimitMs = 300;
    client.ConnectTo(listener.Port());
    EXPECT_EQ(client.connected, net::wsaETIMEDOUT);
    EXPECT_FALSE(client.socket.IsConnected());
    for (int fd : fillers) close(fd);
}

TEST(TWSocket, ConnectRefusesWhatItCannotStart) {
    Recorder client;
    client.socket.Addr = "not-an-address";
    client.socket.Port = "25";
    // Each bad setting throws from Connect itself rather than coming through a notice: an Addr
    // that is not an address, port 0, and the udp protocol.
    EXPECT_THROW(client.socket.Connect(), os::Exception);
    client.socket.Addr = "127.0.0.1";
    client.socket.Port = "0";
    EXPECT_THROW(client.socket.Connect(), os::Exception);
    client.socket.Port = "25";
    client.socket.Proto = "udp";
    EXPECT_THROW(client.socket.Connect(), os::Exception);
}

TEST(TWSocket, HandlerExceptionBecomesABackgroundExceptionAndClosesTheSession) {
    Listener listener;
    ServerThread server([&] {
        int fd = listener.Accept();
        nettest::WriteAll(fd, "boom\r\n");
        nettest::ReadAll(fd);
        close(fd);
    });

    Recorder client;
    std::string caught;
    // OnBgException receives what a handler threw; setting canClose to true lets the socket close
    // the session, which is then reported with wsaECONNABORTED.
    client.socket.OnBgException = [&](net::TWSocket*, const std::exception& e, bool& canClose) {
        caught = e.what();
        canClose = true;
    };
    // The first data notice, for the server's "boom" line, throws from the handler.
    client.onData = [] { throw std::runtime_error("handler failed"); };
    client.ConnectTo(listener.Port());
    ASSERT_TRUE(PumpUntil([&] { return client.closed != -1; }, 3000));
    EXPECT_EQ(caught, "handler failed");
    EXPECT_EQ(client.closed, net::wsaECONNABORTED);
}

TEST(TWSocket, WaitForCloseIsBoundedWhenThePeerNeverEnds) {
    Listener listener;
    os::WakeEvent done;
    ServerThread server([&] {
        int fd = listener.Accept();
        done.Wait(10000);  // holds the connection open and reads nothing
        close(fd);
    });

    Recorder client;
    client.ConnectTo(listener.Port());
    ASSERT_EQ(client.connected, 0);
    client.socket.Close();
    // The peer never ends its side, so the wait gives up at 200 ms and returns false; the session
    // is cut and its close notice still comes, with wsaETIMEDOUT.
    EXPECT_FALSE(client.socket.WaitForClose(200));
    EXPECT_EQ(client.closed, net::wsaETIMEDOUT) << "the cut session is still reported";
    done.Set();
}

TEST(TWSocket, ACloseUnderWayEndsSoonerWhenItsLimitIsLowered) {
    Listener listener;
    std::atomic<bool> stop{false};
    ServerThread server([&] {
        int fd = listener.Accept();
        // Keeps sending and never ends its side, until the client is gone.
        while (!stop && nettest::WriteAll(fd, std::string(1024, 'x'))) {
        }
        // fd is -1 when Accept gave up.
        if (fd >= 0) close(fd);
    });

    Recorder client;
    // Reads and drops whatever arrives, so the server's stream keeps flowing while the close waits
    // for its end.
    client.onData = [&] {
        char scrap[4096];
        client.socket.Receive(scrap, sizeof scrap);
    };
    client.ConnectTo(listener.Port());
    ASSERT_EQ(client.connected, 0);
    client.socket.Close();
    EXPECT_FALSE(PumpUntil([&] { return client.closed != -1; }, 200)) << "the peer has not ended its side";

    // Lowering CloseLimitMs to 0 and calling Close again ends the close already under way within
    // the 2 s wait, and it is reported as wsaETIMEDOUT.
    client.socket.CloseLimitMs = 0;
    client.socket.Close();
    EXPECT_TRUE(client.socket.WaitForClose(2000)) << "the first limit of 10 s still held";
    EXPECT_EQ(client.closed, net::wsaETIMEDOUT);
    // Lets the server loop end; its thread is then joined by the ServerThread destructor.
    stop = true;
}

}  // namespace
