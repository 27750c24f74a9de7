#pragma once

#include <string>

#include "protocol/clsGenProtData.h"

class clsSMTPEmail;

// The request object of the SMTP controller's messages: the session options of a connect, the
// message of a send, the values of an address verification. The controller makes one per request
// and frees it when the request has ended; the worker reads it while it takes the message and
// writes VerifyAddress back when it answers, both with the mailbox lock held.
class clsSMTPProtData : public clsGenProtData {
public:
    int AuthType = 0;
    std::string Username;
    std::string Password;
    std::string From;           // the connect's sender option; the verification's sender
    std::string VerifyAddress;  // the address to verify; written back with the answer
    std::string DNSServer;      // DNS server of the verification's MX look-up; empty = the system's
    int TLSType = 0;
    bool UseIPLiteral = false;
    // Credentials may go out unencrypted (AUTH PLAIN or LOGIN without TLS) to a server that is not
    // on this machine.
    bool AllowPlainTextAuth = false;
    // The server's certificate is verified; a file of CA certificates to trust besides the system's.
    bool TLSVerifyPeer = true;
    std::string TLSCAFile;
    bool BreakOnBadRcpt = true;
    clsSMTPEmail* Email = nullptr;  // not owned
    // A file check of the named files alone (clsSMTPEmail::CheckNamedFiles).
    bool NamedFilesOnly = false;
    int VerifyTimeoutSeconds = 30;

    ~clsSMTPProtData() override = default;
};
