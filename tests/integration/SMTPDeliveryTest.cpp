#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "files/clsPrefs.h"
#include "message/clsSMTPEmail.h"
#include "smtp/SMTPProt.h"
#include "support/ScopedEnvironment.h"

namespace {

using integration::PeerProcess;
using integration::TempFolder;

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// One aiosmtpd server per test, its folder, and one SMTP controller with a running worker. The
// server's private CA is what TLS contexts made from now on trust.
class SMTPDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        integration::UseSandbox();
        gPrefs.SetPluginFolderLocator([](UniString*) { return false; });
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
        ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;
    }
    void TearDown() override {
        prot.ShutdownProtocol();
        peer.reset();
        env_.Restore();
    }

    // Makes TLS contexts made from now on trust the CA in that folder, until the test ends.
    void TrustCaIn(const std::string& folderPath) {
        env_.Set("SSL_CERT_FILE", folderPath + "/ca.pem");
        env_.Set("SSL_CERT_DIR", folderPath);
    }

    void StartServer(std::vector<std::string> options) {
        options.insert(options.begin(), folder.Path());
        peer = std::make_unique<PeerProcess>("smtp_peer.py", options);
        TrustCaIn(folder.Path());
    }

    void Fill(clsSMTPEmail& email) {
        email.OwnFrom = UniString("Pat Doe <pat@example.com>");
        email.AddTo(UniString("one@example.com"));
        email.SetSubject(UniString("Quarterly report"));
        UniStringList body;
        body.Add(UniString("Hello,"));
        body.Add(UniString(".hidden dot"));
        body.Add(UniString("."));
        body.Add(UniString("Regards"));
        email.AddTextBody(&body);
    }

    // Sends one filled message over the open session and ends the session.
    void SendOneAndDisconnect() {
        clsSMTPEmail email;
        Fill(email);
        ASSERT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
        prot.Disconnect();
    }

    // Connects to the server on 127.0.0.1 (or localhost, which the certificate names too).
    bool Connect(const char* host = "127.0.0.1") { return prot.Connect(host, peer->Port(), 10); }

    // Checks the n-th received message with Python's email package; "" when it holds what is asked.
    std::string Check(int n, const std::vector<std::string>& expectations) {
        std::vector<std::string> args{folder.Path() + "/msg-" + std::to_string(n) + ".eml"};
        args.insert(args.end(), expectations.begin(), expectations.end());
        std::string output;
        const int status = integration::RunPythonScript("check_received.py", args, &output);
        return status == 0 ? "" : "status " + std::to_string(status) + ": " + output;
    }

    TempFolder folder;
    std::unique_ptr<PeerProcess> peer;
    clsSMTPProt prot;
    test_support::ScopedEnvironment env_;
};

TEST_F(SMTPDelivery, PlainSessionDeliversAllRecipientsAndTheAttachment) {
    StartServer({});
    TempFolder files;
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
    files.Write("report.bin", bytes);

    clsSMTPEmail email;
    Fill(email);
    email.CCList = std::make_unique<UniStringList>();
    email.CCList->Add(UniString("Two <two@example.com>"));
    email.BCCList = std::make_unique<UniStringList>();
    email.BCCList->Add(UniString("three@example.com"));
    email.AddAttachment(UniString((files.Path() + "/report.bin").c_str()));

    ASSERT_TRUE(Connect()) << prot.LastError;
    ASSERT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
    // A second message on the same session.
    clsSMTPEmail second;
    Fill(second);
    ASSERT_TRUE(prot.SendOneEmail(&second, true)) << prot.LastError;
    prot.Disconnect();
    EXPECT_EQ(prot.Warning, "");
    peer->Finish();

    EXPECT_EQ(folder.Read("msg-1.json"),
              R"({"mail_from": "pat@example.com", "rcpt_tos": ["one@example.com", "two@example.com", )"
              R"("three@example.com"], "login": null, "tls": false})");
    EXPECT_EQ(Check(1, {"--subject", "Quarterly report", "--body-line", ".hidden dot", "--body-line", ".",
                        "--body-line", "Regards", "--attachment", "report.bin=" + Md5Hex(bytes)}),
              "");
    EXPECT_EQ(folder.Read("msg-1.eml").find("three@example.com"), std::string::npos) << "BCC stays hidden";
    EXPECT_EQ(Check(2, {"--subject", "Quarterly report", "--body-line", "Regards"}), "");
}

// A file name as long as the file system allows (255 bytes): sent under that name.
// The server stores the message and the connection is lost before its reply: the send fails, and its
// outcome is unsure (the server has the message).
TEST_F(SMTPDelivery, AConnectionLostBeforeTheReplyToTheMessageLeavesItsOutcomeUnsure) {
    StartServer({"--cut-after-data"});
    clsSMTPEmail email;
    Fill(email);
    ASSERT_TRUE(Connect()) << prot.LastError;
    EXPECT_FALSE(prot.SendOneEmail(&email, true));
    EXPECT_EQ(prot.LastError, std::string("SendOneEmail: ") + clsSMTPProtThread::kClosedByServer);
    EXPECT_FALSE(prot.RequestTaken());
    EXPECT_TRUE(prot.RequestOutcomeUnsure());
    prot.Disconnect();
    peer->Finish();
    EXPECT_EQ(Check(1, {"--subject", "Quarterly report"}), "");
}

// A rate limit at the message's end (421): the reply was read and refuses the message, so the
// send fails plainly, its outcome not in doubt.
TEST_F(SMTPDelivery, ARateLimitAtTheMessagesEndIsARefusal) {
    StartServer({"--rate-limit"});
    clsSMTPEmail email;
    Fill(email);
    ASSERT_TRUE(Connect()) << prot.LastError;
    EXPECT_FALSE(prot.SendOneEmail(&email, true));
    EXPECT_EQ(prot.LastError, "SendOneEmail: SMTP Server Error: 4.7.0 Try again later\r\n");
    EXPECT_FALSE(prot.RequestTaken());
    EXPECT_FALSE(prot.RequestOutcomeUnsure());
    prot.Disconnect();
    peer->Finish();
    EXPECT_FALSE(folder.Exists("msg-1.eml"));
}

// A server that takes longer over the message than the user's time-out (the reply to the message's
// end has a longer limit of its own): the message is sent, and the send says so.
TEST_F(SMTPDelivery, AServerSlowerAtTheMessagesEndThanTheTimeOutStillAnswersTheSend) {
    StartServer({"--slow-data", "7"});
    clsSMTPEmail email;
    Fill(email);
    ASSERT_TRUE(prot.Connect("127.0.0.1", peer->Port(), 3)) << prot.LastError;
    EXPECT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
    EXPECT_TRUE(prot.RequestTaken());
    prot.Disconnect();
    peer->Finish();
    EXPECT_EQ(Check(1, {"--subject", "Quarterly report"}), "");
}

TEST_F(SMTPDelivery, AnAttachmentWithTheLongestNameIsSent) {
    StartServer({});
    TempFolder files;
    std::string name(235, 'n');
    for (int i = 0; i < 8; ++i) name += "\xc3\xa9";  // U+00E9, two bytes each
    name += ".txt";
    ASSERT_EQ(name.size(), 255u);
    files.Write(name, "long-named content");
    clsSMTPEmail email;
    Fill(email);
    email.AddAttachment(UniString((files.Path() + "/" + name).c_str()));
    ASSERT_TRUE(Connect()) << prot.LastError;
    ASSERT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
    prot.Disconnect();
    peer->Finish();
    EXPECT_EQ(Check(1, {"--attachment", name + "=" + Md5Hex("long-named content")}), "");
}

TEST_F(SMTPDelivery, StartTlsWithLogin) {
    StartServer({"--tls", "starttls", "--user", "pat", "--password", "s3cret pass"});
    prot.SetSessionOptions(2, "pat", "s3cret pass", "", 1);
    ASSERT_TRUE(Connect("localhost")) << prot.LastError;
    SendOneAndDisconnect();
    peer->Finish();
    EXPECT_EQ(folder.Read("auth.log"), "LOGIN ok\n");
    EXPECT_NE(folder.Read("msg-1.json").find(R"("login": "pat", "tls": true)"), std::string::npos);
    for (const std::string& line : prot.GetTranscript()) EXPECT_EQ(line.find("s3cret"), std::string::npos);
}

TEST_F(SMTPDelivery, TlsBeforeTheGreetingWithPlainAndTheAutomaticChoice) {
    StartServer({"--tls", "implicit", "--user", "pat", "--password", "pw"});
    prot.SetSessionOptions(1, "pat", "pw", "", 2);
    ASSERT_TRUE(Connect()) << prot.LastError;
    clsSMTPEmail email;
    Fill(email);
    ASSERT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
    prot.Disconnect();
    // The automatic choice: the server offers LOGIN and PLAIN, so LOGIN comes first and CRAM-MD5 is
    // never tried.
    prot.SetSessionOptions(4, "pat", "pw", "", 2);
    ASSERT_TRUE(Connect()) << prot.LastError;
    const TStringList transcript = prot.GetTranscript();
    EXPECT_NE(std::find(transcript.begin(), transcript.end(), "< AUTH LOGIN"), transcript.end());
    for (const std::string& line : transcript) EXPECT_EQ(line.find("CRAM-MD5"), std::string::npos) << line;
    prot.Disconnect();
    peer->Finish();
    EXPECT_EQ(folder.Read("auth.log"), "PLAIN ok\nLOGIN ok\n");
    EXPECT_NE(folder.Read("msg-1.json").find(R"("login": "pat", "tls": true)"), std::string::npos);
}

// The host as an address in brackets: connected to, and the certificate checked against, that address.
TEST_F(SMTPDelivery, AnAddressInBracketsIsTheServersAddress) {
    StartServer({"--tls", "implicit"});
    prot.SetSessionOptions(0, "", "", "", 2);
    ASSERT_TRUE(Connect("[127.0.0.1]")) << prot.LastError;
    SendOneAndDisconnect();
    peer->Finish();
    EXPECT_NE(folder.Read("msg-1.json").find(R"("tls": true)"), std::string::npos);
}

TEST_F(SMTPDelivery, RefusedLoginAndUntrustedCertificate) {
    StartServer({"--tls", "starttls", "--user", "pat", "--password", "pw"});
    prot.SetSessionOptions(1, "pat", "wrong", "", 1);
    EXPECT_FALSE(Connect());
    EXPECT_EQ(prot.LastError.rfind("Connect: SMTP Server Error: ", 0), 0u) << prot.LastError;

    // A CA that did not sign the server's certificate.
    TempFolder stranger;
    PeerProcess other("smtp_peer.py", {stranger.Path()});
    TrustCaIn(stranger.Path());
    prot.SetSessionOptions(0, "", "", "", 1);
    EXPECT_FALSE(Connect());
    EXPECT_NE(prot.LastError.find("SSL/TLS"), std::string::npos) << prot.LastError;
    peer->Finish();
    EXPECT_FALSE(folder.Exists("msg-1.eml"));
}

TEST_F(SMTPDelivery, PrivateCertificatesReachedThroughTheSettings) {
    // A self-signed certificate: refused while verified, taken with verification off.
    StartServer({"--tls", "implicit", "--self-signed"});
    prot.SetSessionOptions(0, "", "", "", 2);
    EXPECT_FALSE(Connect("localhost"));
    EXPECT_NE(prot.LastError.find("self-signed certificate. "), std::string::npos) << prot.LastError;
    EXPECT_NE(prot.LastError.find("\"TLSNoVerify\""), std::string::npos) << prot.LastError;
    EXPECT_NE(prot.LastError.find("\"TLSCAFile\""), std::string::npos) << prot.LastError;
    prot.SetTLSOptions(false, "");
    ASSERT_TRUE(Connect("localhost")) << prot.LastError;
    SendOneAndDisconnect();
    peer->Finish();
    EXPECT_NE(folder.Read("msg-1.json").find(R"("tls": true)"), std::string::npos);

    // A private CA that the system does not trust, named as the CA file (STARTTLS).
    TempFolder other;
    PeerProcess privateCa("smtp_peer.py", {other.Path(), "--tls", "starttls"});
    TempFolder nobody;
    TrustCaIn(nobody.Path());
    prot.SetSessionOptions(0, "", "", "", 1);
    prot.SetTLSOptions(true, "");
    EXPECT_FALSE(prot.Connect("127.0.0.1", privateCa.Port(), 10));
    EXPECT_NE(prot.LastError.find("unable to get local issuer certificate"), std::string::npos)
        << prot.LastError;
    prot.SetTLSOptions(true, other.Path() + "/ca.pem");
    ASSERT_TRUE(prot.Connect("127.0.0.1", privateCa.Port(), 10)) << prot.LastError;
    SendOneAndDisconnect();
    privateCa.Finish();
    EXPECT_NE(other.Read("msg-1.json").find(R"("tls": true)"), std::string::npos);
}

TEST_F(SMTPDelivery, CredentialsInTheClearOnlyToThisMachine) {
    // A server on loopback may take AUTH without TLS.
    StartServer({"--user", "pat", "--password", "pw", "--auth-plain-ok"});
    prot.SetSessionOptions(2, "pat", "pw", "", 0);
    ASSERT_TRUE(Connect()) << prot.LastError;
    prot.Disconnect();
    peer->Finish();
    EXPECT_EQ(folder.Read("auth.log"), "LOGIN ok\n");
}

// A password beyond ASCII, kept by the preference store, written to its file and read back by a
// fresh store, logs in with PLAIN and LOGIN at a server that checks it.
TEST_F(SMTPDelivery, AStoredPasswordOfAnyCharactersLogsIn) {
    const std::string password = "p\xC3\xA4ssw\xC3\xB6rd \xF0\x9F\x94\x91 " + std::string(50, 'k');
    StartServer({"--user", "pat", "--password", password, "--auth-plain-ok"});
    // A store of the test's own, in the program's sandbox: what tests before this one left in the
    // global store (a folder of theirs since removed) does not matter.
    clsPrefs store;
    store.SetPluginFolderLocator([](UniString*) { return false; });
    store.SetText(UniString("Password"), UniString(password.c_str(), ucsUTF8));
    ASSERT_EQ(store.SavePrefs(), UniString());
    clsPrefs reloaded;
    reloaded.SetPluginFolderLocator([](UniString*) { return false; });
    const std::string stored =
        reloaded.GetText(UniString("Password"), UniString()).ToAnsiString(ucsUTF8).Bytes();
    EXPECT_EQ(stored, password);
    for (int authType : {1, 2}) {
        prot.SetSessionOptions(authType, "pat", stored, "", 0);
        EXPECT_TRUE(Connect()) << prot.LastError;
        prot.Disconnect();
    }
    peer->Finish();
    EXPECT_EQ(folder.Read("auth.log"), "PLAIN ok\nLOGIN ok\n");
}

}  // namespace
