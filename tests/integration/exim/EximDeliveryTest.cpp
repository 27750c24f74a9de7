// Exim 4 as a second real SMTP server: every AUTH type over every TLS mode, a refused password with
// the server's own text, and each delivered message read back with Python's email package.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PeerProcess.h"
#include "support/ScopedEnvironment.h"
#include "files/clsPrefs.h"
#include "message/clsSMTPEmail.h"
#include "smtp/SMTPProt.h"

namespace {

using integration::PeerProcess;
using integration::TempFolder;

constexpr char kUser[] = "pat";
constexpr char kPassword[] = "s3cret-pw";

// Waits up to 60 s for the peer to hand over its n-th delivered message.
bool WaitForMessage(const TempFolder& folder, int n) {
    for (int i = 0; i < 1200; ++i) {
        if (folder.Exists("msg-" + std::to_string(n) + ".eml")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// "" when Python's email package finds the message whole, with the subject and body lines asked.
std::string Check(const TempFolder& folder, int n, const std::string& subject) {
    std::string output;
    const int status = integration::RunPythonScript(
        "../check_received.py",
        {folder.Path() + "/msg-" + std::to_string(n) + ".eml", "--subject", subject, "--body-line", "Hello,",
         "--body-line", ".hidden dot", "--body-line", ".", "--body-line", "Regards"},
        &output);
    return status == 0 ? "" : "status " + std::to_string(status) + ": " + output;
}

TEST(EximDelivery, EveryAuthTypeOverEveryTlsMode) {
    integration::UseSandbox();
    gPrefs.SetPluginFolderLocator([](UniString*) { return false; });
    gPrefs.LocalLayer.Clear();
    gPrefs.SystemLayer.Clear();
    clsSMTPProt prot;
    ASSERT_TRUE(prot.StartupProtocol()) << prot.LastError;

    const struct {
        const char* name;
        int type;
        const char* protocol;  // how exim's Received line names the session
    } modes[] = {{"no TLS", 0, "with esmtpa "},
                 {"STARTTLS", 1, "with esmtpsa "},
                 {"TLS on connect", 2, "with esmtpsa "}};
    const struct {
        const char* name;
        int type;
    } auths[] = {{"PLAIN", 1}, {"LOGIN", 2}, {"CRAM-MD5", 3}, {"automatic", 4}};

    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        TempFolder folder;
        std::vector<std::string> args{folder.Path(), "--user", kUser, "--password", kPassword};
        if (mode.type == 2) args.push_back("--tls-on-connect");
        PeerProcess peer("exim_peer.py", args);
        test_support::ScopedEnvironment trust;  // the peer's test CA, for this mode only
        trust.Set("SSL_CERT_FILE", folder.Path() + "/ca.pem");
        trust.Set("SSL_CERT_DIR", folder.Path());

        int delivered = 0;
        for (const auto& auth : auths) {
            SCOPED_TRACE(auth.name);
            // The sender differs from the user name: PLAIN must not offer it as the identity.
            prot.SetSessionOptions(auth.type, kUser, kPassword, "Pat Doe <pat.doe@example.com>", mode.type);
            ASSERT_TRUE(prot.Connect("127.0.0.1", peer.Port(), 10)) << prot.LastError;
            clsSMTPEmail email;
            email.OwnFrom = UniString("Pat Doe <pat.doe@example.com>");
            email.AddTo(UniString("one@example.com"));
            const std::string subject = std::string("Matrix ") + auth.name + " / " + mode.name;
            email.SetSubject(UniString(subject.c_str()));
            UniStringList body;
            for (const char* line : {"Hello,", ".hidden dot", ".", "Regards"}) body.Add(UniString(line));
            email.AddTextBody(&body);
            EXPECT_TRUE(prot.SendOneEmail(&email, true)) << prot.LastError;
            prot.Disconnect();
            EXPECT_EQ(prot.Warning, "");

            ++delivered;
            ASSERT_TRUE(WaitForMessage(folder, delivered));
            EXPECT_EQ(Check(folder, delivered, subject), "");
            const std::string stored = folder.Read("msg-" + std::to_string(delivered) + ".eml");
            EXPECT_NE(stored.find(mode.protocol), std::string::npos) << stored.substr(0, 300);
            EXPECT_NE(stored.find("(envelope-from <pat.doe@example.com>)"), std::string::npos);
        }

        // A wrong password: the server's own text.
        prot.SetSessionOptions(1, kUser, "wrong-pw", "", mode.type);
        EXPECT_FALSE(prot.Connect("127.0.0.1", peer.Port(), 10));
        EXPECT_EQ(prot.LastError, "Connect: SMTP Server Error: Incorrect authentication data\r\n");
        EXPECT_EQ(prot.GetConnectionState(), 0);
        peer.Finish();
    }
    prot.ShutdownProtocol();
}

}  // namespace
