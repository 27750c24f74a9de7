// The writing and moving File_ functions on file systems that lack a feature, fail a call or run out:
// a FUSE file system of the test's own (faultfs) that refuses or fails a chosen call, tmpfs with size
// and inode limits, and the process's file-size limit. Each row checks the answer, the source and the
// destination, that no file is left under a name of the plug-in's own, and that the host lives.
// Rows that need a mount are skipped (with a message) where this process may not mount.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>
#include <tuple>

#include "FileFuncsTestSupport.h"
#include "filefunctions/FileOperations.h"
#include "functions/ContainerExport.h"
#include "hostsim/Host.h"
#include "message/clsSMTPEmailPart.h"
#include "support/ChildProcess.h"

namespace filefuncs_test {
namespace {

namespace fs = std::filesystem;

// Names the plug-in gives files it sets aside while it moves them.
bool HoldsHiddenName(const std::string& folder) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().rfind(".dovrane-", 0) == 0) return true;
    }
    return false;
}

std::uint64_t DeviceOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

// A file system mounted for one test at a folder; unmounted (and its server ended) when it goes.
class TestMount {
public:
    TestMount() = default;
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    ~TestMount() {
        if (!mounted_) return;
        ::umount2(point_.c_str(), MNT_DETACH);
        if (server_ > 0) {
            int status = 0;
            for (int i = 0; i < 1000 && ::waitpid(server_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::waitpid(server_, &status, WNOHANG) == 0) {
                ::kill(server_, SIGKILL);
                ::waitpid(server_, &status, 0);
            }
        }
    }

    // tmpfs with the given options; an empty text when mounted, else why not.
    std::string Tmpfs(const std::string& point, const std::string& options) {
        point_ = point;
        fs::create_directories(point);
        if (::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return std::string("tmpfs cannot be mounted here: ") + std::strerror(errno);
        mounted_ = true;
        return "";
    }

    // faultfs over `backing` with the given faults; an empty text when mounted, else why not.
    std::string FaultFs(const std::string& backing, const std::string& point, std::vector<std::string> faults) {
#ifndef DOVRANE_FAULTFS
        (void)backing, (void)point, (void)faults;
        return "the FUSE test file system was not built (no libfuse3)";
#else
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
        point_ = point;
        fs::create_directories(backing);
        fs::create_directories(point);
        const std::uint64_t before = DeviceOf(point);
        std::vector<std::string> args = {DOVRANE_FAULTFS, backing, point};
        args.insert(args.end(), faults.begin(), faults.end());
        server_ = ::fork();
        if (server_ < 0) return "fork failed";
        if (server_ == 0) {
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        mounted_ = true;
        for (int i = 0; i < 1000; ++i) {
            if (DeviceOf(point) != before) return "";
            int status = 0;
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                mounted_ = false;
                return "FUSE cannot mount here";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "FUSE mount did not appear";
#endif
    }

    // Ends the FUSE server as a crash would: the mount stays, dead (its calls fail with ENOTCONN).
    void KillServer() {
        if (server_ <= 0) return;
        ::kill(server_, SIGKILL);
        int status = 0;
        ::waitpid(server_, &status, 0);
        server_ = -1;
    }

private:
    std::string point_;
    bool mounted_ = false;
    pid_t server_ = -1;
};

enum class Op { Copy, Move, Rename, Export, Delete };

class FileSystemFaultsTest : public FileFuncsTest {
protected:
    // The answer of one File_ function: Copy and Move from `source` to `destination`, Rename of
    // `source` to the name `destination`, Export of a 200000-byte container into the folder
    // `destination` as "doc.pdf".
    std::string Run(Op op, const std::string& source, const std::string& destination) {
        clsMultiVar params;
        switch (op) {
            case Op::Copy:
                params = Params({{"Source", source}, {"Destination", destination}});
                return Shown(DoFileCopy(&params));
            case Op::Move:
                params = Params({{"Source", source}, {"Destination", destination}});
                return Shown(DoFileMove(&params));
            case Op::Rename:
                params = Params({{"File", source}, {"NewName", destination}});
                return Shown(DoFileRename(&params));
            case Op::Delete:
                params = Params({{"File", source}});
                return Shown(DoFileDelete(&params));
            case Op::Export: {
                EXPECT_EQ(hostsim::Host::Instance().SetContainerFromStreams(
                              "T::C", {{"PDF ", std::string(200000, 'd')}}, "doc.pdf"),
                          "");
                fmx::ExprEnvHolder environment;
                hostsim::Host::CurrentEnvironment(environment.get());
                fmx::DataHolder value;
                fmx::TextHolder expression;
                expression->Assign("GetField(\"T::C\")", fmx::kEncodingNative);
                EXPECT_EQ(environment->Evaluate(*expression, *value), 0);
                clsMultiVar options;
                options.AddText(UniString(u"Path"), U(destination), true);
                options.AddText(UniString(u"SaveAs"), U("doc.pdf"), true);
                clsSingleVar result;
                return Shown(DoFileExport(&result, *value, &options, nullptr, true));
            }
        }
        return "";
    }
};

// One row: the file systems, the call, and what must be true after it.
struct Row {
    const char* name;
    std::vector<std::string> faults;  // the FUSE file system's faults; "tmpfs:<options>" for tmpfs
    Op op;
    bool sourceOnMount;        // the source lies on the mount (else on the test's own folder)
    bool destinationOnMount;   // the destination lies on the mount
    const char* newName;       // Rename's new name
    const char* answerStart;   // "text: " + the start of the answer
    const char* answerHolds;   // a part the answer must hold (the cause), or null
    // A move whose source could be neither deleted nor given its name back: the finished copy stays
    // at the destination (the source only under the name it was set aside as).
    bool copyKept = false;
};

TEST_F(FileSystemFaultsTest, EveryFunctionOnFileSystemsThatRefuseOrFailACall) {
    const std::string big(200000, 'x');
    const Row rows[] = {
        // A file system with neither a no-replace rename nor hard links renames as `mv` does.
        {"rename without rename flags or links", {"no-rename-flags", "no-link"}, Op::Rename, true, true, "b.txt",
         "text: Renamed ", nullptr},
        {"move within it", {"no-rename-flags", "no-link"}, Op::Move, true, true, nullptr, "text: Moved ", nullptr},
        // A name that differs only in case is the file itself on a file system that ignores case.
        {"case-only rename", {"ignore-case", "no-rename-flags", "no-link"}, Op::Rename, true, true, "A.TXT",
         "text: Renamed ", nullptr},
        // The source cannot be deleted and cannot be put back by a no-replace rename or a link: it
        // keeps its own name and the copy goes.
        {"move off, delete refused", {"deny-unlink", "no-rename-flags", "no-link"}, Op::Move, true, false, nullptr,
         "text: ERROR: File_Move: File Move Failed: ", "Access is denied."},
        {"move off, delete refused (rename flags kept)", {"deny-unlink"}, Op::Move, true, false, nullptr,
         "text: ERROR: File_Move: File Move Failed: ", "Access is denied."},
        // Each later step of a move between file systems failing in turn: setting the source aside,
        // then (the delete refused) giving it its name back.
        {"move off, set aside fails", {"rename-eio-after=0"}, Op::Move, true, false, nullptr,
         "text: ERROR: File_Move: File Move Failed: ", "I/O device error"},
        {"move off, set aside fails (no rename flags)", {"rename-eio-after=0", "no-rename-flags"}, Op::Move, true,
         false, nullptr, "text: ERROR: File_Move: File Move Failed: ", "I/O device error"},
        {"move off, delete refused, put back fails", {"deny-unlink", "rename-eio-after=1"}, Op::Move, true, false,
         nullptr, "text: ERROR: File_Move: File Move Failed: ", "Access is denied.", true},
        {"delete refused", {"deny-unlink"}, Op::Delete, true, true, nullptr,
         "text: ERROR: File_Delete: File Deletion Failed: ", "Access is denied."},
        // A read that fails partway: nothing is made, the source stays.
        {"copy off, read fails", {"read-eio=65536"}, Op::Copy, true, false, nullptr,
         "text: ERROR: File_Copy: File Copy Failed: ", "I/O device error"},
        {"move off, read fails", {"read-eio=65536"}, Op::Move, true, false, nullptr,
         "text: ERROR: File_Move: File Move Failed: ", "I/O device error"},
        // A FUSE file system whose server died: named as a device gone, not a socket.
        {"copy off a dead mount", {"dead"}, Op::Copy, true, false, nullptr, "text: ERROR: File_Copy: ",
         "The specified network resource or device is no longer available."},
        // A file system that keeps no modes.
        {"move onto, chmod ENOSYS", {"chmod-enosys"}, Op::Move, false, true, nullptr, "text: Moved ", nullptr},
        // A close that fails: nothing is left under the name.
        {"copy onto, close fails", {"close-eio"}, Op::Copy, false, true, nullptr,
         "text: ERROR: File_Copy: File Copy Failed: ", "I/O device error"},
        {"move onto, close fails", {"close-eio"}, Op::Move, false, true, nullptr,
         "text: ERROR: File_Move: File Move Failed: ", "I/O device error"},
        {"export onto, close fails", {"close-eio"}, Op::Export, false, true, nullptr, "text: ERROR: File_Export: ",
         nullptr},
        // A write past the file system's size for a file.
        {"copy onto, file too large", {"size=65536"}, Op::Copy, false, true, nullptr,
         "text: ERROR: File_Copy: File Copy Failed: ", "The file size exceeds the limit"},
        {"move onto, file too large", {"size=65536"}, Op::Move, false, true, nullptr,
         "text: ERROR: File_Move: File Move Failed: ", "The file size exceeds the limit"},
        {"export onto, file too large", {"size=65536"}, Op::Export, false, true, nullptr,
         "text: ERROR: File_Export: Error writing Data to File: ", "The file size exceeds the limit"},
        // A full file system.
        {"copy onto a full tmpfs", {"tmpfs:size=64k"}, Op::Copy, false, true, nullptr,
         "text: ERROR: File_Copy: File Copy Failed: ", "There is not enough space on the disk."},
        {"move onto a full tmpfs", {"tmpfs:size=64k"}, Op::Move, false, true, nullptr,
         "text: ERROR: File_Move: File Move Failed: ", "There is not enough space on the disk."},
        {"export onto a full tmpfs", {"tmpfs:size=64k"}, Op::Export, false, true, nullptr,
         "text: ERROR: File_Export: Error writing Data to File: ", "There is not enough space on the disk."},
        // A move off a file system with no inode left needs none there.
        {"move off a tmpfs with no free inode", {"tmpfs:nr_inodes=3"}, Op::Move, true, false, nullptr,
         "text: Moved ", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string point = root_ + "/mnt";
        const std::string local = MakeFolder("local");
        std::string skipped;
        {
            TestMount mount;
            const bool tmpfs = row.faults.front().rfind("tmpfs:", 0) == 0;
            const bool dead = row.faults.front() == "dead";
            const std::string why = tmpfs  ? mount.Tmpfs(point, row.faults.front().substr(6))
                                    : dead ? mount.FaultFs(root_ + "/backing", point, {})
                                           : mount.FaultFs(root_ + "/backing", point, row.faults);
            if (!why.empty()) {
                std::cout << "[  SKIPPED ] " << row.name << ": " << why << std::endl;
                continue;
            }
            const std::string sourceFolder = row.sourceOnMount ? point : local;
            const std::string destinationFolder = row.destinationOnMount ? point : local;
            if (row.op == Op::Move && row.sourceOnMount == row.destinationOnMount) fs::create_directories(point + "/in");
            const std::string source = sourceFolder + "/a.txt";
            // What the test looks at: a FUSE file system's files in its backing folder (the names as
            // stored, and readable whatever reads the mount fails).
            auto seen = [&](const std::string& path) {
                return !tmpfs && !dead && path.rfind(point, 0) == 0 ? root_ + "/backing" + path.substr(point.size())
                                                                    : path;
            };
            WriteFile(source, big);
            ASSERT_EQ(ReadFile(seen(source)), big);
            if (tmpfs && row.sourceOnMount) {
                // Every inode taken.
                for (int i = 0; i < 10; ++i) {
                    const int fd = ::open((point + "/fill" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
                    if (fd >= 0) ::close(fd);
                }
            }
            if (dead) mount.KillServer();
            std::string destination, made;
            switch (row.op) {
                case Op::Delete:
                    made = source;
                    break;
                case Op::Rename:
                    destination = row.newName;
                    made = sourceFolder + "/" + row.newName;
                    break;
                case Op::Export:
                    destination = destinationFolder;
                    made = destinationFolder + "/doc.pdf";
                    break;
                default:
                    destination = row.sourceOnMount == row.destinationOnMount ? point + "/in/a.txt"
                                                                               : destinationFolder + "/a.txt";
                    made = destination;
            }
            const std::string answer = Run(row.op, source, destination);
            EXPECT_EQ(answer.rfind(row.answerStart, 0), 0u) << answer;
            if (row.answerHolds != nullptr) EXPECT_NE(answer.find(row.answerHolds), std::string::npos) << answer;
            const bool done = std::string(row.answerStart).find("ERROR") == std::string::npos;
            const bool sourceGoes = done && row.op != Op::Copy && row.op != Op::Export;
            if (row.op == Op::Rename) {
                // The new name lists as given, the old one no more.
                std::vector<std::string> names;
                for (const auto& entry : fs::directory_iterator(seen(sourceFolder)))
                    names.push_back(entry.path().filename());
                EXPECT_NE(std::find(names.begin(), names.end(), row.newName), names.end());
                EXPECT_EQ(std::find(names.begin(), names.end(), "a.txt"), names.end());
                EXPECT_EQ(ReadFile(seen(made)), big);
            } else if (dead) {
                EXPECT_FALSE(Exists(made));
            } else if (row.copyKept) {
                EXPECT_FALSE(Exists(seen(source)));
                EXPECT_EQ(ReadFile(seen(made)), big);
            } else {
                EXPECT_EQ(Exists(seen(source)), !sourceGoes);
                if (!sourceGoes) EXPECT_EQ(ReadFile(seen(source)), big);
                if (row.op != Op::Delete) EXPECT_EQ(Exists(seen(made)), done);
                if (done && row.op != Op::Export) EXPECT_EQ(ReadFile(seen(made)), big);
            }
            if (!dead && !row.copyKept) {
                EXPECT_FALSE(HoldsHiddenName(seen(sourceFolder)));
                EXPECT_FALSE(HoldsHiddenName(seen(destinationFolder)));
            }
        }
        std::error_code ignored;
        fs::remove_all(local, ignored);
        fs::remove_all(root_ + "/backing", ignored);
        fs::remove_all(point, ignored);
    }
}

// On a file system with neither a no-replace rename nor hard links, a rename and a move within it
// never replace a file another writer makes at the new name while they run: the writer's file stays,
// or the writer never got the name.
TEST_F(FileSystemFaultsTest, ARenameWithoutFlagsOrLinksNeverReplacesAWritersNewFile) {
    for (const Op op : {Op::Rename, Op::Move}) {
        SCOPED_TRACE(op == Op::Rename ? "rename" : "move");
        const std::string point = root_ + "/mnt";
        const std::string backing = root_ + "/backing";
        {
            TestMount mount;
            const std::string why = mount.FaultFs(backing, point, {"no-rename-flags", "no-link", "racer"});
            if (!why.empty()) GTEST_SKIP() << why;
            fs::create_directories(point + "/in");
            WriteFile(point + "/a.txt", "mine");
            const std::string answer = Run(op, point + "/a.txt", op == Op::Rename ? "b.txt" : point + "/in/b.txt");
            const std::string made = backing + (op == Op::Rename ? "/b.txt" : "/in/b.txt");
            // The writer's file, where it got the name, is kept; our file keeps its own name then.
            if (Exists(backing + "/racer-made")) {
                EXPECT_NE(answer.find("ERROR"), std::string::npos) << answer;
                EXPECT_EQ(ReadFile(made), "racer") << answer;
                EXPECT_EQ(ReadFile(backing + "/a.txt"), "mine") << answer;
            } else {
                EXPECT_EQ(ReadFile(made), "mine") << answer;
                EXPECT_FALSE(Exists(backing + "/a.txt")) << answer;
            }
            EXPECT_FALSE(HoldsHiddenName(backing));
        }
        std::error_code ignored;
        fs::remove_all(backing, ignored);
        fs::remove_all(point, ignored);
    }
}

// A send's attachment whose read fails partway is named for the read's own error, not as a file that
// ended early.
TEST_F(FileSystemFaultsTest, ASendNamesTheReadErrorOfAnAttachment) {
    const std::string point = root_ + "/mnt";
    TestMount mount;
    const std::string why = mount.FaultFs(root_ + "/backing", point, {"read-eio=65536"});
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string file = point + "/a.bin";
    WriteFile(file, std::string(400000, 'x'));
    clsSMTPEmailPart part;
    part.SetupAttachmentPart(U(file), UniString(u"utf-8"));
    part.OpenAttachment();
    ASSERT_EQ(Utf8(part.ErrorText), "");
    std::string line;
    while (part.GetNextAttachmentLine(&line)) {
    }
    const std::string error = Utf8(part.ErrorText);
    EXPECT_EQ(error.rfind("Could not read Attachment File: ", 0), 0u) << error;
    EXPECT_NE(error.find("I/O device error"), std::string::npos) << error;
    EXPECT_EQ(error.find("ended before its size"), std::string::npos) << error;
}

// Under a file-size limit with SIGXFSZ left to its default action (which ends the process), every
// writing function answers the limit as an error and leaves no partial file; the host (here a child
// process) lives on.
TEST_F(FileSystemFaultsTest, EveryWritingFunctionAnswersTheFileSizeLimit) {
    TestMount other;
    const std::string point = root_ + "/other";
    const std::string why = other.Tmpfs(point, "size=1m");
    const std::string source = MakeFile("a.txt", std::string(200000, 'x'));
    struct {
        const char* name;
        Op op;
        std::string destination;
        std::string made;
        const char* answerStart;
    } rows[] = {
        {"copy", Op::Copy, Path("b.txt"), Path("b.txt"), "text: ERROR: File_Copy: File Copy Failed: "},
        {"move to another file system", Op::Move, point + "/a.txt", point + "/a.txt",
         "text: ERROR: File_Move: File Move Failed: "},
        {"export", Op::Export, MakeFolder("out"), Path("out/doc.pdf"),
         "text: ERROR: File_Export: Error writing Data to File: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.op == Op::Move && !why.empty()) {
            std::cout << "[  SKIPPED ] " << row.name << ": " << why << std::endl;
            continue;
        }
        const std::string answer = test_support::AnswerOfChild([&] {
            ::signal(SIGXFSZ, SIG_DFL);
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGXFSZ);
            ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
            struct rlimit limit {
                65536, 65536
            };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
            return Run(row.op, source, row.destination);
        });
        EXPECT_EQ(answer.rfind(row.answerStart, 0), 0u) << answer;
        EXPECT_NE(answer.find("The file size exceeds the limit allowed and cannot be saved."), std::string::npos)
            << answer;
        EXPECT_FALSE(Exists(row.made));
        EXPECT_EQ(ReadFile(source), std::string(200000, 'x'));
        EXPECT_FALSE(HoldsHiddenName(Path("")));
    }
}

volatile sig_atomic_t gHostHandlerRan = 0;

void HostHandler(int) {
    gHostHandlerRan = 1;
}

// What the host chose for SIGXFSZ on its thread stays as it was after a write past the file-size
// limit: its mask, a signal it held pending before the call, a handler of its own (a crash reporter's,
// say, which would end the process) that never sees the signal our writes raised, an ignored signal.
TEST_F(FileSystemFaultsTest, TheHostsOwnSignalStateOutlivesAWritePastTheLimit) {
    const std::string source = MakeFile("a.txt", std::string(200000, 'x'));
    enum class State { Default, Blocked, BlockedAndPending, Handled, Ignored };
    const struct {
        const char* name;
        State state;
        const char* after;  // the thread's mask, what is pending, whether the handler ran
    } rows[] = {
        {"default action", State::Default, "blocked=0 pending=0 handled=0"},
        {"blocked", State::Blocked, "blocked=1 pending=0 handled=0"},
        {"blocked, one pending", State::BlockedAndPending, "blocked=1 pending=1 handled=0"},
        {"a handler of the host's", State::Handled, "blocked=0 pending=0 handled=0"},
        {"ignored", State::Ignored, "blocked=0 pending=0 handled=0"},
    };
    for (const auto& row : rows) {
        for (const Op op : {Op::Copy, Op::Export}) {
            SCOPED_TRACE(std::string(row.name) + (op == Op::Copy ? ", copy" : ", export"));
            const std::string destination = op == Op::Copy ? Path("b.txt") : MakeFolder("out");
            const std::string answer = test_support::AnswerOfChild([&] {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, SIGXFSZ);
                ::signal(SIGXFSZ, row.state == State::Handled   ? HostHandler
                                  : row.state == State::Ignored ? SIG_IGN
                                                                : SIG_DFL);
                const bool block = row.state == State::Blocked || row.state == State::BlockedAndPending;
                ::pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
                if (row.state == State::BlockedAndPending) ::pthread_kill(::pthread_self(), SIGXFSZ);
                struct rlimit limit {
                    65536, 65536
                };
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
                const std::string answer = Run(op, source, destination);
                sigset_t mask, pending;
                ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                ::sigpending(&pending);
                return answer + "|blocked=" + std::to_string(sigismember(&mask, SIGXFSZ)) +
                       " pending=" + std::to_string(sigismember(&pending, SIGXFSZ)) +
                       " handled=" + std::to_string(gHostHandlerRan);
            });
            EXPECT_NE(answer.find("The file size exceeds the limit allowed and cannot be saved."), std::string::npos)
                << answer;
            EXPECT_EQ(answer.substr(answer.find('|') + 1), row.after) << answer;
            EXPECT_FALSE(Exists(op == Op::Copy ? destination : destination + "/doc.pdf"));
        }
    }
}

// A copy is the user's file: the source's permissions narrowed by the umask; an export's file has the
// mode the umask gives a new file; a move keeps the mode and the extended attributes.
TEST_F(FileSystemFaultsTest, ModesFollowTheSourceAndTheUmask) {
    const std::string source = MakeFile("a.txt", "abc");
    ::chmod(source.c_str(), 0664);
    const mode_t old = ::umask(022);
    clsMultiVar copy = Params({{"Source", source}, {"Destination", Path("b.txt")}});
    const std::string copied = Shown(DoFileCopy(&copy));
    const std::string exported = Run(Op::Export, source, MakeFolder("out"));
    ::umask(077);
    clsMultiVar strict = Params({{"Source", source}, {"Destination", Path("c.txt")}});
    const std::string strictCopied = Shown(DoFileCopy(&strict));
    ::umask(old);
    struct stat info;
    EXPECT_EQ(copied.rfind("text: Copied ", 0), 0u) << copied;
    ASSERT_EQ(::stat(Path("b.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(strictCopied.rfind("text: Copied ", 0), 0u) << strictCopied;
    ASSERT_EQ(::stat(Path("c.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(exported.rfind("text: Exported file to: ", 0), 0u) << exported;
    ASSERT_EQ(::stat(Path("out/doc.pdf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // A move between file systems keeps the mode and the extended attributes the target keeps.
    TestMount other;
    const std::string point = root_ + "/other";
    const std::string why = other.Tmpfs(point, "size=1m");
    if (!why.empty()) {
        std::cout << "[  SKIPPED ] move between file systems: " << why << std::endl;
        return;
    }
    ::chmod(source.c_str(), 0640);
    const bool tagged = ::setxattr(source.c_str(), "user.colour", "blue", 4, 0) == 0;
    clsMultiVar move = Params({{"Source", source}, {"Destination", point + "/a.txt"}});
    const std::string moved = Shown(DoFileMove(&move));
    EXPECT_EQ(moved.rfind("text: Moved ", 0), 0u) << moved;
    ASSERT_EQ(::stat((point + "/a.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Where the target keeps user attributes (tmpfs from Linux 6.6 on), the moved file has its own.
    const std::string probe = point + "/probe";
    WriteFile(probe, "");
    if (tagged && ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0) {
        char value[16] = {};
        const ssize_t got = ::getxattr((point + "/a.txt").c_str(), "user.colour", value, sizeof value);
        EXPECT_EQ(std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0), "blue");
    }
}

}  // namespace
}  // namespace filefuncs_test

namespace filefuncs_test {
namespace {

// Removes the folder `name` of `folder` with all it holds, by descriptors.
void RemoveTree(int folder, const std::string& name) {
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* entry = ::readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") entries.emplace_back(child, entry->d_type == DT_DIR);
    }
    for (const auto& [child, isFolder] : entries) {
        if (isFolder) {
            RemoveTree(::dirfd(dir), child);
        } else {
            ::unlinkat(::dirfd(dir), child.c_str(), 0);
        }
    }
    ::closedir(dir);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// A path longer than the system takes in one call (PATH_MAX) is named as such, never as a missing
// folder: the folders are there.
TEST_F(FileSystemFaultsTest, APathBeyondTheSystemsLimitIsNamedSo) {
    std::string deep = Path("");
    int folder = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const std::string name(200, 'd');
    while (deep.size() < PATH_MAX + 200) {
        ASSERT_EQ(::mkdirat(folder, name.c_str(), 0700), 0);
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = next;
        ASSERT_GE(folder, 0);
        deep += "/" + name;
    }
    const int fd = ::openat(folder, "f.txt", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::close(folder);
    const std::string plain = MakeFile("s.txt", "abc");
    for (const auto& [source, destination, what] :
         {std::tuple{deep + "/f.txt", Path("c.txt"), "Source File is invalid: "},
          std::tuple{plain, deep + "/g.txt", "File Destination is invalid: "}}) {
        clsMultiVar params = Params({{"Source", source}, {"Destination", destination}});
        const std::string answer = Shown(DoFileCopy(&params));
        EXPECT_EQ(answer.rfind(std::string("text: ERROR: File_Copy: ") + what + "The path is too long for the system: ", 0), 0u)
            << answer;
        EXPECT_NE(answer.find("The filename or extension is too long."), std::string::npos) << answer;
    }
    EXPECT_FALSE(Exists(Path("c.txt")));
    // Removed here, one folder at a time: a remove by whole paths would meet the same limit.
    const int top = ::open(Path("").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(top, 0);
    RemoveTree(top, name);
    ::close(top);
    EXPECT_FALSE(Exists(Path(name)));
}

}  // namespace
}  // namespace filefuncs_test
