// The name the client greets with and puts in the Message-ID, on machines named as containers and
// clouds name them, against Exim's check of the greeting's syntax. Each name is the machine's in a
// UTS and mount namespace of a child process: its host name and an /etc/hosts that gives the odd
// name as the official one.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "PeerProcess.h"
#include "files/clsPrefs.h"
#include "message/DomainNames.h"
#include "message/clsSMTPEmail.h"
#include "smtp/SMTPProt.h"

namespace {

using integration::PeerProcess;
using integration::TempFolder;

constexpr char kAlias[] = "dovrane-test-host";

// The n-th delivered message once the peer has copied all of it (its body line is there); "" when
// it does not come within 60 s.
std::string DeliveredMessage(const TempFolder& folder, int n) {
    for (int i = 0; i < 1200; ++i) {
        const std::string text = folder.Read("msg-" + std::to_string(n) + ".eml");
        if (text.find("\nHello") != std::string::npos) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
}

// In the child: makes the first name of `hostsFile` the machine's official name, sends one message to the
// peer and ends with 0 when it was sent, 77 when the namespaces cannot be had, 1 otherwise (the reason on
// `report`).
[[noreturn]] void SendAs(const std::string& hostsFile, int port, int report) {
    auto fail = [report](int code, const std::string& why) {
        (void)!write(report, why.data(), why.size());
        _exit(code);
    };
    if (unshare(CLONE_NEWUTS | CLONE_NEWNS) != 0) fail(77, "unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(77, "mount private");
    if (mount(hostsFile.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) fail(77, "bind /etc/hosts");
    if (sethostname(kAlias, sizeof kAlias - 1) != 0) fail(77, "sethostname");

    gPrefs.SetPluginFolderLocator([](UniString*) { return false; });
    gPrefs.LocalLayer.Clear();
    gPrefs.SystemLayer.Clear();
    clsSMTPProt prot;
    if (!prot.StartupProtocol()) fail(1, "startup: " + prot.LastError);
    prot.SetSessionOptions(0, "", "", "pat@example.com", 0);
    if (!prot.Connect("127.0.0.1", port, 10)) fail(1, "connect: " + prot.LastError);
    clsSMTPEmail email;
    email.OwnFrom = UniString("pat@example.com");
    email.AddTo(UniString("one@example.com"));
    email.SetSubject(UniString("Greeting"));
    UniStringList body;
    body.Add(UniString("Hello"));
    email.AddTextBody(&body);
    const bool sent = prot.SendOneEmail(&email, true);
    const std::string error = prot.LastError;
    prot.Disconnect();
    prot.ShutdownProtocol();
    if (!sent) fail(1, "send: " + error);
    _exit(0);
}

}  // namespace

TEST(EximGreetingName, OnlyHostNamesGoOutAsNames) {
    integration::UseSandbox();
    TempFolder folder;
    PeerProcess peer("exim_peer.py", {folder.Path(), "--user", "pat", "--password", "pw"});

    const std::string k63(63, 'a');
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"mail.example.test", true},
        {k63 + ".example.test", true},
        {"my_host", false},
        {"ip-10-0-0-1_eu.internal", false},
        {"bad<>name", false},
        {"h\xc3\xb6st.example", false},
        {std::string(64, 'a') + ".example.test", false},
    };
    int delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder.Write("hosts", "127.0.0.1 localhost\n127.0.1.1 " + c.name + " " + kAlias + "\n");
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            SendAs(folder.Path() + "/hosts", peer.Port(), pipeEnds[1]);
        }
        close(pipeEnds[1]);
        std::string why;
        char buffer[512];
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) why.append(buffer, got);
        close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no UTS and mount namespace here: " << why;
        ASSERT_EQ(WEXITSTATUS(status), 0) << why;

        const std::string stored = DeliveredMessage(folder, ++delivered);
        ASSERT_NE(stored, "");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(stored, found, std::regex("\nMessage-I[Dd]: <[^@>]*@([^>]*)>")))
            << stored.substr(0, 600);
        const std::string domain = found[1];
        // Exim names the greeting in its Received line unless it is the literal of the address the
        // session came from.
        const bool named = std::regex_search(stored, found, std::regex(R"(\(helo=([^)]*)\))"));
        if (c.valid) {
            EXPECT_TRUE(named && found[1] == c.name) << stored.substr(0, 600);
            EXPECT_EQ(domain, c.name);
        } else {
            EXPECT_TRUE(!named || IsAddressLiteral(found[1].str())) << stored.substr(0, 600);
            EXPECT_TRUE(IsDomainName(domain) || IsAddressLiteral(domain)) << domain;
            EXPECT_EQ(stored.find(c.name), std::string::npos) << stored.substr(0, 600);
        }
    }
    peer.Finish();
}
