#pragma once

#include <string>

// The request object that travels with a controller's message to the worker thread. The
// controller owns it and frees it, through the virtual destructor, when its request has ended;
// the worker reads it while it takes the message and may write an answer into it when it
// reports back, both with the mailbox lock held. Protocols derive their own requests from it.
class clsGenProtData {
public:
    static constexpr int kDefaultTimeoutSeconds = 30;

    clsGenProtData() = default;
    virtual ~clsGenProtData() = default;

    std::string Host;                             // host name or numeric address to connect to
    int Port = 0;                                 // TCP port
    int TimeoutSeconds = kDefaultTimeoutSeconds;  // the connection's time-out
};
