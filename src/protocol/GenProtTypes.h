#pragma once

#include <deque>

// The codes that travel between a protocol controller and its worker thread, the events the
// worker's sockets raise, the engine's commands and their states, and the command queue's entry.
// Protocols built on the engine add their own messages (from 2001), commands (from 2001) and
// states (from 20101); they add no events.

// The messages a controller posts in its mailbox. Every message whose work is queued is answered
// with msgConnect (1003), whatever its own code.
enum enumGPMessage {
    msgStartup = 1001,     // answered at once with 1001
    msgShutdown = 1002,    // ends the worker's run loop; answered at once with 1002
    msgConnect = 1003,     // queues cmdConnect; answered with 1003 when the queue has run empty
    msgDisconnect = 1004,  // queues cmdDisconnect; answered with 1003 likewise
};

// The events of the worker's socket. A command-queue entry whose CommandID is one of these
// numbers waits for that event.
enum enumGPEvent {
    DNSDone = 1,         // the name look-up finished
    ConnectionDone = 2,  // the session was established, or failed
    TLSDone = 3,         // the TLS handshake finished
    DataSent = 4,        // a direct send left
    DataReceived = 5,    // the protocol layer has a complete reply
    DisconnectDone = 6,  // the session closed; satisfies a wait for any event
};

// The engine's commands. Ids below kFirstCommandID are waits (enumGPEvent).
enum enumGPCommand {
    cmdWaitDNSDone = DNSDone,
    cmdWaitConnectionDone = ConnectionDone,
    cmdWaitTLSDone = TLSDone,
    cmdWaitDataSent = DataSent,
    cmdWaitDataReceived = DataReceived,
    cmdWaitDisconnectDone = DisconnectDone,
    cmdConnect = 1001,
    cmdDisconnect = 1002,
    cmdNegotiateTLS = 1003,
};

// Every id below this one is a wait for the event of that number.
inline constexpr int kFirstCommandID = 7;

// The states of the engine's commands. stStart and stCleanup are shared by every command; a
// State of 0 counts as stCleanup.
enum enumGPCommandState {
    stStart = 1,
    stCleanup = 2,
    stConnect = 10101,    // cmdConnect: the look-up is done, connect
    stConnected = 10102,  // cmdConnect: the session is up
    stTLSDone = 10301,    // cmdNegotiateTLS: the handshake is done
};

// One entry of the worker's command queue: a command and the state it runs next, or a wait
// (CommandID below kFirstCommandID, State 0) for the event of that number.
struct stcCommand {
    int CommandID = 0;
    int State = 0;

    bool IsWait() const noexcept { return CommandID < kFirstCommandID; }
    bool operator==(const stcCommand&) const = default;
};

// One row of a command's state table: a state and the line that entering it logs at dlInfo, as a
// rule "State: " + the state's name; null where the state logs none.
struct stcStateName {
    int State = 0;
    const char16_t* LogText = nullptr;
};

typedef std::deque<stcCommand> deqCommandDeque;
typedef std::deque<int> deqIntDeque;
