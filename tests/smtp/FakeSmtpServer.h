#pragma once

// A scripted SMTP server on a loopback port, for what no real server shows on demand: replies split
// across packets, refusals at chosen steps, a dropped connection, silence. It serves the scripted
// connections one after another on its own thread.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace smtptest {

struct Step {
    enum Kind {
        Send,
        Split,
        Expect,
        Data,
        DataUntilEnd,
        Cram,
        StartTls,
        Close,
        Silent,
        End,
        Do,
        Flood,
        Throttle,
        AnswerUntilEnd,
        RefuseData,
        AlertInData,
        EarlyData
    } kind = Send;
    std::string text;                // Send: the bytes; Expect: the line's start; Data: the reply
    std::vector<std::string> parts;  // Split: sent one by one with pauseMs between them
    int pauseMs = 0;
    std::size_t bytes = 0;         // Throttle, RefuseData, AlertInData
    int tls = 0;  // StartTls: the ServerCertificate, 8 to ask for a client's, 16 for TLS 1.2 at most
    std::string user, password;    // Cram
    std::function<void()> action;  // Do
};

Step Send(std::string text);
Step Split(std::vector<std::string> parts, int pauseMs = 50);
Step Expect(std::string prefix);
// Reads message lines up to "." alone, keeps them, then sends reply after pauseMs.
Step Data(std::string reply = "250 Queued\r\n", int pauseMs = 0);
// Reads message lines up to "." alone, sending early once the first of them has come (a reply that
// no command asked for yet), then reply; a client that closes instead of sending "." ends the step
// (the message is kept, "<cut>" noted).
Step EarlyData(std::string early, std::string reply);
// Reads message lines until the client closes; a "." alone is a failure.
Step DataUntilEnd();
// Sends a CRAM-MD5 challenge and checks the answer's HMAC-MD5 (OpenSSL's) for user and password;
// answers 235, or 535 and fails.
Step Cram(std::string user, std::string password);
// The certificate a TLS server shows: the test CA's for localhost and 127.0.0.1 (the test CA is what
// SSL_CERT_FILE names), the stranger CA's for the same names, one signed by its own key, or the test
// CA's for another name.
enum ServerCertificate {
    TrustedCertificate = 0,
    StrangerCertificate = 1,
    SelfSignedCertificate = 2,
    WrongNameCertificate = 3
};

// Runs the server side of a TLS handshake with certificate; the connection goes on inside TLS. With
// askClientCertificate the server insists on a certificate from the client, which this client never
// shows: the handshake fails with the server's alert (in TLS 1.3 once the client has finished its
// part, in TLS 1.2, which tls12 keeps to, within the client's handshake). A failed handshake fails
// the script.
Step StartTls(ServerCertificate certificate = TrustedCertificate, bool askClientCertificate = false,
              bool tls12 = false);
Step Close();
// Reads and answers nothing until the client closes.
Step Silent();
// Reads until the client closes; any further line is a failure.
Step End();
Step Do(std::function<void()> action);
// Sends text again and again, pauseMs apart, until the client cuts the connection (20 s at most).
Step Flood(std::string text, int pauseMs = 0);

// Reads until the client closes, answering every line that begins with prefix with reply (what the
// client says after a reply it may or may not have taken as the last).
Step AnswerUntilEnd(std::string prefix, std::string reply);
// Reads message data until bytes of it have come, keeps them as a message, sends reply and closes at
// once: the data still on their way make the close a reset.
Step RefuseData(std::size_t bytes, std::string reply);
// Inside TLS: reads message data until bytes of it have come, then alters a byte of the client's next
// TLS record as it arrives, so that the server's TLS library finds the record forged and ends the
// session with a fatal alert (bad record mac); then reads until the client closes.
Step AlertInData(std::size_t bytes);

// From here on the server reads at most bytes at a time, pauseMs apart, with a receive buffer of about
// that size: a slow reader that keeps taking data.
Step Throttle(std::size_t bytes, int pauseMs);

// The usual opening: greeting, EHLO, a two-line 250.
std::vector<Step> Opening();

class FakeSmtpServer {
public:
    explicit FakeSmtpServer(std::vector<std::vector<Step>> connections);
    ~FakeSmtpServer();
    FakeSmtpServer(const FakeSmtpServer&) = delete;
    FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

    int Port() const { return port_; }
    // Waits until the script has ended (each read gives up after 10 s).
    void Join();
    // Every line received, in order, without line ends.
    std::vector<std::string> Lines();
    // The message lines of the i-th Data step (0-based).
    std::vector<std::string> Message(std::size_t i);
    // Empty when everything came as scripted; otherwise the first deviation.
    std::string Failure();

private:
    void Run(std::vector<std::vector<Step>> connections);

    int listener_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<std::vector<std::string>> messages_;
    std::string failure_;
    std::thread thread_;
};

}  // namespace smtptest
