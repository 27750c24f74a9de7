// Sends of a host whose process runs under real limits: a file-size limit below the attachment's
// encoded size, a temporary folder on a small file system in memory, and the same one full. Each row
// starts a host process with its limit, sends a message with an attachment through aiosmtpd on
// loopback and then sends again: the host lives, both sends answer success and both messages arrive
// whole (Python's email package reads them).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "HostProcess.h"
#include "integration/PeerProcess.h"

#ifdef DOVRANE_HOSTSIM

namespace {

using test_support::HostProcess;

// The attachment: 300,000 bytes, about 410,000 bytes as base64 lines.
constexpr std::size_t kAttachmentBytes = 300000;
// The file-size limit and the size of the file system in memory: below the encoded attachment.
constexpr rlim_t kSmallLimit = 64 * 1024;

std::string Md5(const std::string& path) {
    std::string sum;
    if (FILE* pipe = ::popen(("md5sum '" + path + "'").c_str(), "r")) {
        char buffer[64] = {};
        if (std::fscanf(pipe, "%32s", buffer) == 1) sum = buffer;
        ::pclose(pipe);
    }
    return sum;
}

// In a new process: a mount namespace of its own with a file system in memory of kSmallLimit bytes
// at `folder`; with `fill`, every byte of it is taken by a file.
bool MountSmallFolder(const std::string& folder, bool fill) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(kSmallLimit) + ",mode=0700";
    if (::mount("dovrane-small", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    if (!fill) return true;
    FILE* filler = std::fopen((folder + "/filler").c_str(), "w");
    if (filler == nullptr) return false;
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
    // Not a byte is left.
    const int probe = ::open((folder + "/probe").c_str(), O_WRONLY | O_CREAT, 0600);
    if (probe < 0) return false;
    const bool full = ::write(probe, "x", 1) < 0 && errno == ENOSPC;
    ::close(probe);
    ::unlink((folder + "/probe").c_str());
    return full;
}

// Whether this machine lets a process make a mount namespace with a file system in memory.
bool CanMountSmallFolders(const std::string& folder) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(MountSmallFolder(folder, true) ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class SendUnderLimits : public ::testing::Test {
protected:
    void SetUp() override {
        integration::UseSandbox();
        char pattern[] = "/tmp/dovrane-limits-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* folder : {"/home", "/data", "/run", "/tmp", "/small", "/files", "/mail"})
            std::filesystem::create_directories(root_ + folder);
        attachment_ = root_ + "/files/figures.bin";
        std::ofstream out(attachment_, std::ios::binary);
        std::uint32_t seed = 11;
        for (std::size_t i = 0; i < kAttachmentBytes; ++i) {
            seed = seed * 1103515245u + 12345u;
            out.put(static_cast<char>(seed >> 24));
        }
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::string root_;
    std::string attachment_;
};

TEST_F(SendUnderLimits, TheHostLivesAndTheMessageArrivesWhole) {
    struct Row {
        const char* name;
        rlim_t fileSizeLimit;  // 0: none
        bool smallTemp;        // TMPDIR on a file system in memory of kSmallLimit bytes
        bool fullTemp;         // ... with no byte left
    };
    const Row rows[] = {
        {"file-size limit below the encoded attachment", kSmallLimit, false, false},
        {"temporary folder on a small file system in memory", 0, true, false},
        {"temporary folder full", 0, true, true},
        {"both", kSmallLimit, true, true},
    };
    const bool canMount = CanMountSmallFolders(root_ + "/small");
    const std::string sum = Md5(attachment_);
    ASSERT_EQ(sum.size(), 32u);
    std::vector<std::string> skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.smallTemp && !canMount) {
            skipped.push_back(row.name);
            continue;
        }
        const std::string mail = root_ + "/mail/" + std::to_string(&row - rows);
        std::filesystem::create_directories(mail);
        integration::PeerProcess server("../integration/mail_sink.py", {mail});
        const std::string temp = row.smallTemp ? root_ + "/small" : root_ + "/tmp";
        const std::string small = root_ + "/small";
        auto limits = [&row, small]() {
            if (row.smallTemp && !MountSmallFolder(small, row.fullTemp)) return false;
            const rlimit limit{row.fileSizeLimit, row.fileSizeLimit};
            return row.fileSizeLimit == 0 || ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        };
        HostProcess host(DOVRANE_PLUGIN_FILE,
                         {{"HOME", root_ + "/home"},
                          {"XDG_DATA_HOME", root_ + "/data"},
                          {"XDG_RUNTIME_DIR", root_ + "/run"},
                          {"TMPDIR", temp}},
                         0, limits);
        host.Send("init");
        ASSERT_EQ(host.Answer(), "52");
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"Host", "127.0.0.1"},
                                         {"Port", std::to_string(server.Port())},
                                         {"From", "pat@example.test"},
                                         {"Timeout", "60"}}) {
            host.Send("eval Dovrane_Configure(\"Set\"; \"" + key + "\"; \"" + value + "\")");
            ASSERT_EQ(host.Answer(), "text: Preference Set.") << key;
        }
        for (int send = 1; send <= 2; ++send) {
            host.Send("eval Dovrane_SendMessage(\"to@example.test\"; \"Figures " + std::to_string(send) +
                      "\"; \"The figures are attached.\"; \"" + attachment_ + "\")");
            EXPECT_EQ(host.Answer(), "text: Email Sent Successfully.") << "send " << send;
        }
        EXPECT_EQ(host.Finish(), 0) << "the host ended by a signal or with an error";
        EXPECT_EQ(server.Finish(), 0);
        for (int send = 1; send <= 2; ++send) {
            std::string output;
            EXPECT_EQ(integration::RunPythonScript(
                          "../integration/check_received.py",
                          {mail + "/msg-" + std::to_string(send) + ".eml", "--subject",
                           "Figures " + std::to_string(send), "--body-line", "The figures are attached.",
                           "--attachment", "figures.bin=" + sum},
                          &output),
                      0)
                << "message " << send << ": " << output;
        }
    }
    if (!skipped.empty()) {
        std::string names;
        for (const std::string& name : skipped) names += (names.empty() ? "" : ", ") + name;
        GTEST_SKIP() << "this machine lets no test process make a mount namespace with a file system in "
                        "memory (unshare and mount need CAP_SYS_ADMIN); rows not run: "
                     << names;
    }
}

}  // namespace

#endif  // DOVRANE_HOSTSIM
