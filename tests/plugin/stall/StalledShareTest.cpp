// A file system that stops answering never holds the host: a host process per row, with the stall
// shim in front of its C library, whose file calls of one kind (look-up, open, read, ...) on one folder
// block until the test releases them. In each row the call that meets the stall answers within its
// bound (the Timeout of 3 seconds, with room for a busy machine), the host's next calls answer while
// the folder still stalls, and once the blocked calls were let through and have returned, nothing
// that was given up on is sent late.
//
// DOVRANE_STALL_SAMPLE=<seed> runs a sample of the rows (a sanitizer's build, where each row is slow):
// those that a walk over the table in a random order (from the seed) finds each bringing something
// that no row before it did (a kind of call that blocks, a folder that stalls and the threads that meet
// it, a command, the settings made before). Every kind of row is met. Without it, every row runs.
// scripts/test gives a fixed seed unless told another or "random".

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "integration/PeerProcess.h"
#include "plugin/HostProcess.h"
#include "plugin/sweep/SweepWorld.h"

#if defined(DOVRANE_HOSTSIM) && defined(DOVRANE_STALL_SHIM) && defined(DOVRANE_PLUGIN_FILE)

namespace {

using test_support::Environment;
using test_support::HostProcess;
using namespace test_support::sweep;
namespace fs = std::filesystem;

// How long a call may take to answer: the Timeout, the wait for a worker that was given up on, and
// room for a machine ten times slower. A call held by the stall answers only when the shim lets it
// through (two minutes).
constexpr auto kAnswerBound = std::chrono::seconds(30);
constexpr int kReturnBoundMs = 60000;

constexpr char kSent[] = "text: Email Sent Successfully.";
constexpr char kSendError[] = "text: ERROR: SendMessage: ";

// @SHARE@ in a command or a setting stands for the stalling folder, @TAG@ for the row's name.
struct stcStallRow {
    const char* Name;
    // The folder that stalls, in the row's world.
    const char* Folder;
    // The kinds of call that block (the shim's DOVRANE_STALL_CALLS), and on which threads.
    const char* Calls;
    const char* Threads;
    // Settings made before the host starts, besides the server's.
    std::vector<std::pair<std::string, std::string>> Sets;
    // The command that meets the stall, and the beginning of its answer.
    std::string Stalled;
    const char* StalledAnswer;
    // Whether the call must have met the stall (a blocked call noted by the shim).
    bool MustStall;
    // Commands run next in the same host while the folder still stalls; each answers within the bound,
    // the last with LastAnswer (when given).
    std::vector<std::string> Next;
    const char* LastAnswer;
    // How long each command may take.
    std::chrono::seconds Bound = kAnswerBound;
    // The error axis: when set, the calls do not block but fail at once with this error number, and
    // the stalled call's answer names the file and the system's reason.
    int FailWith = 0;
    const char* File = nullptr;
    const char* Reason = nullptr;
    // Whether the test holds the debug log's writers' lock (as a second host whose log stalls does)
    // while the host runs.
    bool HoldLogLock = false;
};

// A row shows as its name.
void PrintTo(const stcStallRow& row, std::ostream* out) {
    *out << row.Name;
}

std::string Replaced(std::string text, const std::string& share, const std::string& tag) {
    for (std::size_t at; (at = text.find("@SHARE@")) != std::string::npos;) text.replace(at, 7, share);
    for (std::size_t at; (at = text.find("@TAG@")) != std::string::npos;) text.replace(at, 5, tag);
    return text;
}

std::string SendLine(const std::string& recipient, const std::string& attachment) {
    return "eval Dovrane_SendMessage(\"" + recipient + "@example.test\"; \"Stalled share\"; \"Body\"" +
           (attachment.empty() ? std::string() : "; " + attachment) + ")";
}

// The plain send that follows in the same host.
const std::string kNextSend = SendLine("next-@TAG@", "");

// The notes the shim made ("stalled-<kind>-<n>", "returned-<kind>-<n>").
std::vector<std::string> Notes(const std::string& folder, const std::string& what) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(what + "-", 0) == 0) found.push_back(name.substr(what.size() + 1));
    }
    return found;
}

// Waits (woken by the folder's creations) until every blocked call has returned; false after the
// bound.
bool WaitAllReturned(const std::string& notes) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return false;
    ::inotify_add_watch(watch, notes.c_str(), IN_CREATE);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReturnBoundMs);
    bool all = false;
    for (;;) {
        all = Notes(notes, "stalled").size() == Notes(notes, "returned").size();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (all || left.count() <= 0) break;
        pollfd wait{watch, POLLIN, 0};
        ::poll(&wait, 1, static_cast<int>(left.count()));
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
    }
    ::close(watch);
    return all;
}

std::vector<stcStallRow> NamedFileRows();
std::vector<stcStallRow> StoreAndLogRows();

// Whether the row is in the sample that DOVRANE_STALL_SAMPLE asks for (see above).
bool InSample(const stcStallRow& row) {
    const char* setting = std::getenv("DOVRANE_STALL_SAMPLE");
    if (setting == nullptr || *setting == '\0' || std::string(setting) == "all") return true;
    std::vector<stcStallRow> rows = NamedFileRows();
    for (stcStallRow& other : StoreAndLogRows()) rows.push_back(std::move(other));
    std::mt19937 random(static_cast<unsigned>(std::strtoul(setting, nullptr, 10)));
    std::shuffle(rows.begin(), rows.end(), random);
    std::set<std::string> met;
    for (const stcStallRow& candidate : rows) {
        std::string sets = "sets";
        for (const auto& [key, value] : candidate.Sets) sets += " " + key;
        bool brings = false;
        for (const std::string& trait :
             {std::string("calls ") + candidate.Calls,
              std::string("folder ") + candidate.Folder + " threads " + candidate.Threads,
              "command " + candidate.Stalled, sets})
            brings = met.insert(trait).second || brings;
        if (brings && std::string(candidate.Name) == row.Name) return true;
    }
    return false;
}

class StalledShareTest : public ::testing::TestWithParam<stcStallRow> {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        char pattern[] = "/tmp/dovrane-stall-XXXXXX";
        root_ = ::mkdtemp(pattern);
        if (!InSample(GetParam()))
            GTEST_SKIP() << GetParam().Name << " is not in the sample of DOVRANE_STALL_SAMPLE="
                         << std::getenv("DOVRANE_STALL_SAMPLE") << " (\"all\" runs every row)";
        mail_ = root_ + "/mail";
        fs::create_directories(mail_);
        server_ = std::make_unique<integration::PeerProcess>("smtp_peer.py", std::vector<std::string>{mail_});
    }
    void TearDown() override {
        server_.reset();
        if (!HasFailure()) {
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        } else {
            std::cout << "kept " << root_ << "\n";
        }
    }

    // The messages the server took for a recipient.
    std::size_t MessagesFor(const std::string& recipient) const {
        std::size_t found = 0;
        for (const auto& entry : fs::directory_iterator(mail_))
            if (entry.path().extension() == ".json" &&
                ReadFileText(entry.path()).find("\"" + recipient + "@example.test\"") != std::string::npos)
                ++found;
        return found;
    }

    void RunRow(bool quitAtRelease);

    std::string root_;
    std::string mail_;
    std::unique_ptr<integration::PeerProcess> server_;
};

// Runs a row. quitAtRelease: the host quits while the calls are blocked; they are let through in its
// exit, once the static objects are destroyed, and the threads it left behind with them go on.
void StalledShareTest::RunRow(bool quitAtRelease) {
    const stcStallRow& row = GetParam();
    const std::string world = root_ + "/world";
    const std::string share = world + "/share";
    const std::string notes = root_ + "/notes";
    const std::string release = root_ + "/release/go";
    fs::create_directories(share);
    fs::create_directories(notes);
    fs::create_directories(root_ + "/release");
    fs::create_directories(world + "/home/Desktop");
    fs::permissions(world + "/home/Desktop", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(share + "/report.txt") << std::string(64 * 1024, 'r');
    std::ofstream(share + "/picture.png") << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(64 * 1024, 'p');

    std::vector<std::pair<std::string, std::string>> sets = {{"Host", "127.0.0.1"},
                                                             {"Port", std::to_string(server_->Port())},
                                                             {"From", "pat@example.test"},
                                                             {"Timeout", "3"}};
    for (const auto& [key, value] : row.Sets) sets.emplace_back(key, Replaced(value, share, row.Name));
    ASSERT_TRUE(MakeWorldWith(world, sets)) << row.Name;

    // Another process holds the log's writers' lock for as long as the row runs.
    struct stcHeldLock {
        int Fd = -1;
        ~stcHeldLock() {
            if (Fd >= 0) ::close(Fd);
        }
    } logLock;
    if (row.HoldLogLock) {
        logLock.Fd = ::open((world + "/run/com.qvx.Dovrane.DebugLock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(logLock.Fd, 0);
        ASSERT_EQ(::flock(logLock.Fd, LOCK_EX), 0);
    }

    const char* asan = std::getenv("ASAN_OPTIONS");
    Environment environment = WorldEnvironment(world);
    // In a sanitizer build, what a thread left behind holds when the host ends is not counted as a
    // leak: it is kept for that thread by design. Memory it touches after being freed still is.
    environment.insert(environment.end(),
                       {{"LD_PRELOAD", DOVRANE_STALL_SHIM},
                        {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                             ":verify_asan_link_order=0:detect_leaks=0"},
                        {"DOVRANE_STALL_UNDER", world + "/" + row.Folder},
                        {"DOVRANE_STALL_CALLS", row.Calls},
                        {"DOVRANE_STALL_THREADS", row.Threads},
                        {"DOVRANE_STALL_RELEASE", release},
                        {"DOVRANE_STALL_NOTES", notes}});
    if (row.FailWith != 0) environment.push_back({"DOVRANE_STALL_ERRNO", std::to_string(row.FailWith)});
    if (quitAtRelease) {
        // The blocked calls are let through once the exit has destroyed the static objects; freed
        // memory is filled (no per-thread cache keeps it as it was), so that a thread that reads what
        // the exit destroyed meets garbage rather than what was there.
        environment.insert(environment.end(), {{"DOVRANE_STALL_RELEASE_AT_EXIT", "1"},
                                               {"MALLOC_PERTURB_", "165"},
                                               {"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0"}});
    }
    HostProcess host(world + "/plugin/Dovrane_LNX.fmx", environment);
    std::vector<std::string> commands = {"init", Replaced(row.Stalled, share, row.Name)};
    for (const std::string& command : row.Next) commands.push_back(Replaced(command, share, row.Name));
    std::vector<std::string> answers;
    for (const std::string& command : commands) {
        const auto started = std::chrono::steady_clock::now();
        host.Send(command);
        // A call held by the stall is not waited for much past the bound: the row has failed then.
        answers.push_back(host.Answer(static_cast<int>(row.Bound.count() * 1000 * 2)));
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_LT(elapsed, row.Bound) << row.Name << ": " << command << " answered after " << elapsed.count()
                                         << " ms";
        if (answers.back().empty()) {
            ADD_FAILURE() << row.Name << ": " << command << " did not answer";
            break;
        }
    }
    const std::string answer = answers.size() > 1 ? answers[1] : std::string();
    if (answers.size() == commands.size()) {
        EXPECT_EQ(answer.rfind(row.StalledAnswer, 0), 0u) << row.Name << ": answered " << answer;
        if (row.MustStall) {
            EXPECT_FALSE(Notes(notes, row.FailWith != 0 ? "failed" : "stalled").empty())
                << row.Name << ": the call never met the stall";
        }
        if (row.File != nullptr) {
            EXPECT_NE(answer.find(row.File), std::string::npos) << row.Name << ": answered " << answer;
        }
        if (row.Reason != nullptr) {
            EXPECT_NE(answer.find(row.Reason), std::string::npos) << row.Name << ": answered " << answer;
        }
        if (row.LastAnswer != nullptr) {
            EXPECT_EQ(answers.back(), row.LastAnswer) << row.Name;
        }
    }

    if (quitAtRelease) {
        // The host quits with the calls still blocked: its exit lets them through after its other
        // exit handlers and goes on once they have returned and the threads that made them ended.
        EXPECT_EQ(host.Finish(), 0) << row.Name << ": the host did not end cleanly";
        EXPECT_TRUE(WaitAllReturned(notes)) << row.Name << ": a blocked call did not return in the exit";
        return;
    }
    // Released: the blocked calls return; what they served was given up on and goes nowhere.
    std::ofstream(release).close();
    EXPECT_TRUE(WaitAllReturned(notes)) << row.Name << ": a blocked call did not return after the release";
    if (answers.size() == commands.size()) {
        host.Send("eval Dovrane_Version(\"\")");
        EXPECT_FALSE(host.Answer().empty()) << row.Name << ": the host did not answer after the release";
    }
    if (std::string(row.Folder) == "tmp" && row.FailWith == 0) {
        // What the sends wrote to the temporary folder goes once it answers again, that of the send
        // given up on too (its worker let go of it when its stalled call returned), without a call.
        const std::string temp = world + "/tmp/Dovrane Temp";
        const auto left = [&temp] {
            std::error_code error;
            return fs::exists(temp, error) && !fs::is_empty(temp, error);
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReturnBoundMs);
        while (left() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(left()) << row.Name << ": files were left in the temporary folder";
    }
    // How the host ends is the next test's matter: a thread left behind may still be running here.
    host.Finish();
    EXPECT_EQ(MessagesFor(std::string("stalled-") + row.Name), answer == kSent ? 1u : 0u)
        << row.Name << ": messages of the stalled call at the server after it answered " << answer;
}

TEST_P(StalledShareTest, TheCallAnswersInTimeAndTheNextOneToo) {
    RunRow(false);
}

// A host that quits while a thread it left behind is held by the share ends cleanly, although the
// share answers only as the exit has destroyed the static objects: the thread goes on with what it
// uses still whole.
TEST_P(StalledShareTest, TheHostQuitsCleanlyWhileAThreadItLeftBehindGoesOn) {
    RunRow(true);
}

// The error axis: a call that fails at once leaves no thread behind, so its rows have no quitting
// variant.
class FailingShareTest : public StalledShareTest {};

TEST_P(FailingShareTest, TheCallAnswersTheErrorAndTheNextOneAnswers) {
    RunRow(false);
}

std::string RowName(const ::testing::TestParamInfo<stcStallRow>& info) {
    std::string name = info.param.Name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// The files a send's caller names: a typed path, a container that holds its file by reference, an
// inline image of the "HTMLImages" preference, an attachment of the "Attachments" preference. Each stalls at each kind of call its route makes.
std::vector<stcStallRow> NamedFileRows() {
    const std::string typed = SendLine("stalled-@TAG@", "\"@SHARE@/report.txt\"");
    const std::string reference = "set table T\ncontainer T::Ref ref \"size:1,1\\rfilewin:/C:@SHARE@/report.txt\"\n" +
                                  SendLine("stalled-@TAG@", "GetField(\"T::Ref\")");
    const std::string image = SendLine("stalled-@TAG@", "");
    const std::string clearImages = SetLine("HTMLImages", "");
    const std::string clearAttachments = SetLine("Attachments", "");
    std::vector<stcStallRow> rows;
    for (const char* kind : {"lookup", "open", "read"}) {
        rows.push_back({nullptr, "share", kind, "all", {}, typed, kSendError,
                        true, {kNextSend}, kSent});
        rows.push_back({nullptr, "share", kind, "all", {}, reference, kSendError, true, {kNextSend}, kSent});
        rows.push_back({nullptr, "share", kind, "all", {{"HTMLImages", "@SHARE@/picture.png"}}, image, kSendError, true,
                        {clearImages, kNextSend}, kSent});
        rows.push_back({nullptr, "share", kind, "all", {{"Attachments", "@SHARE@/report.txt"}}, image, kSendError,
                        true, {clearAttachments, kNextSend}, kSent});
    }
    static const char* const kNames[] = {"typed_lookup", "reference_lookup", "image_lookup", "preference_lookup",
                                         "typed_open",   "reference_open",   "image_open",   "preference_open",
                                         "typed_read",   "reference_read",   "image_read",   "preference_read"};
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].Name = kNames[i];
    return rows;
}

// The preference folder and the debug log's folder (other routes than the files a caller names).
std::vector<stcStallRow> StoreAndLogRows() {
    // The store waits for its folder at most the Timeout preference, which a folder that stalls from
    // the start never gave: its default, 30 seconds.
    constexpr auto kStoreBound = std::chrono::seconds(45);
    const std::string send = SendLine("stalled-@TAG@", "");
    const std::string get = "eval Dovrane_Configure(\"Get\"; \"Host\")";
    const char* every = "lookup,open,read,write,fsync,rename";
    const std::string held = "set table T\ncontainer T::Att streams name held.txt FILE \"held file\"\n" +
                             SendLine("stalled-@TAG@", "GetField(\"T::Att\")");
    return {
        // The worker alone meets the stall (the host's thread is let through): the Timeout leaves it
        // behind, and the store it may hold is not held against the host's next calls.
        {"prefs_worker", "data", every, "others", {}, send, "text: ", false, {get, SetLine("Subject", "s"), kNextSend},
         nullptr, kStoreBound},
        // Every thread meets it: each call ends within its bound, an error naming the folder at worst.
        {"prefs_every_thread", "data", every, "all", {}, send, "text: ", false, {get, SetLine("Subject", "s"), kNextSend},
         nullptr, kStoreBound},
        // The removal of a container's file from the temporary folder stalls: the send is answered
        // (its file was written and sent), the next one too, and a host that quits with the removal
        // still held ends all the same.
        {"temp_removal", "tmp", "unlink", "all", {},
         held, kSent, true, {get, kNextSend}, kSent},
        // The temporary folder stalls where a container's file is written (its folder looked at,
        // the file made, its data written): only the send's worker meets it, under the Timeout; the
        // send answers with an error, sends nothing, and the next send goes out.
        {"temp_container_lookup", "tmp", "lookup", "all", {}, held, kSendError, true, {get, kNextSend},
         kSent},
        {"temp_container_open", "tmp", "open", "all", {}, held, kSendError, true, {get, kNextSend}, kSent},
        {"temp_container_write", "tmp", "write", "all", {}, held, kSendError, true, {get, kNextSend}, kSent},
        // Another process holds the log's writers' lock: at the fullest level, where a send logs
        // hundreds of lines, the send pays for the lock once (its first line's wait) and is sent in
        // about its usual time, as are start-up and the next calls.
        [&] {
            stcStallRow row{"debug_log_lock_held", "home/Desktop", "", "all", {{"DebugLevel", "Full"}}, send, kSent,
                            false, {get, kNextSend}, kSent, std::chrono::seconds(10)};
            row.HoldLogLock = true;
            return row;
        }(),
        // The log's writes stall: the send goes on and is sent.
        {"debug_log", "home/Desktop", "write,fsync", "all", {{"DebugLevel", "Info"}}, send, kSent, true,
         {get, kNextSend}, kSent},
    };
}

// The error axis: the share answers each kind of call on the files a send's caller names with an
// error (EIO of a soft mount or a stopped SMB server, ESTALE of an export made anew, ETIMEDOUT,
// EACCES). None is a missing file: the send fails with the file's name and the system's reason, sends
// nothing, and the next send goes out.
std::vector<stcStallRow> FileErrorRows() {
    struct stcError {
        int Number;
        const char* Name;
        const char* Reason;
    };
    static const stcError kErrors[] = {{EIO, "eio", "I/O device error"},
                                       {ESTALE, "estale", "Stale file handle"},
                                       {ETIMEDOUT, "etimedout", "did not properly respond"},
                                       {EACCES, "eacces", "Access is denied"}};
    // The rows' names live as long as the test program (a deque never moves what it holds).
    static std::deque<std::string> names;
    std::vector<stcStallRow> rows;
    for (const stcStallRow& row : NamedFileRows()) {
        for (const stcError& error : kErrors) {
            stcStallRow failing = row;
            failing.Name = names.emplace_back(std::string(row.Name) + "_" + error.Name).c_str();
            failing.FailWith = error.Number;
            failing.Reason = error.Reason;
            failing.File = std::string(row.Name).rfind("image", 0) == 0 ? "picture.png" : "report.txt";
            rows.push_back(failing);
        }
    }
    // A container that holds its file: the file is written to the temporary folder (TMPDIR, the
    // world's "tmp"), whose calls fail.
    const std::string held = "set table T\ncontainer T::Att streams name held.txt FILE \"held file\"\n" +
                             SendLine("stalled-@TAG@", "GetField(\"T::Att\")");
    for (const char* kind : {"lookup", "open", "write"}) {
        for (const stcError& error : kErrors) {
            stcStallRow failing{names.emplace_back(std::string("container_file_") + kind + "_" + error.Name).c_str(),
                                "tmp", kind, "all", {}, held, kSendError, true, {kNextSend}, kSent};
            failing.FailWith = error.Number;
            failing.Reason = error.Reason;
            rows.push_back(failing);
        }
    }
    return rows;
}

// A Set whose save the preference folder stops answering after a file of it may be in place, in a
// host that then ends (it quits, or is killed) before the folder answers again: a fresh host reads
// what the answer said. "Not saved; the old value stays": the old value; "may or may not have been
// saved": the old value or the new; saved: the new value.
TEST(StalledSaveTest, AFreshHostReadsWhatTheAnswerSaidAfterTheHostEnded) {
    struct stcRow {
        const char* Name;
        // The shim's kinds of call, how many of them go through first, and whether the held one was
        // made (a server that answers late).
        const char* Calls;
        const char* Skip;
        bool Late;
        bool Kill;
        // The value set (over "Old subject").
        const char* Value;
    };
    const stcRow rows[] = {
        // The folder's sync after the main file's rename.
        {"folder_fsync_quit", "fsync", "1", false, false, "New subject"},
        // The main file's rename, made but answered late.
        {"late_rename_kill", "rename", "0", true, true, "New subject"},
        // A text that becomes a list: the main file's rename after the list file's.
        {"list_main_rename_kill", "rename", "1", false, true, "n1\\rn2"},
        // The new main file's writing, before anything is put in place: nothing is.
        {"staging_write_quit", "write", "0", false, false, "New subject"},
    };
    char pattern[] = "/tmp/dovrane-stalled-save-XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    for (const stcRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string world = root + "/" + row.Name;
        const std::string notes = world + "-notes";
        fs::create_directories(notes);
        // The shortest wait the store takes: its lock's wait and a second.
        ASSERT_TRUE(MakeWorldWith(world, {{"Timeout", "1"}, {"Subject", "Old subject"}}));
        const std::string before = ReadKeys(world, {"Subject"});
        // What a fresh host reads where the Set was made undisturbed.
        ASSERT_TRUE(MakeWorldWith(world + "-set", {{"Subject", "Old subject"}, {"Subject", row.Value}}));
        const std::string after = ReadKeys(world + "-set", {"Subject"});
        ASSERT_NE(before, after);
        Environment environment = WorldEnvironment(world);
        environment.insert(environment.end(), {{"LD_PRELOAD", DOVRANE_STALL_SHIM},
                                               {"DOVRANE_STALL_UNDER", world + "/data"},
                                               {"DOVRANE_STALL_CALLS", row.Calls},
                                               {"DOVRANE_STALL_THREADS", "others"},
                                               {"DOVRANE_STALL_SKIP", row.Skip},
                                               {"DOVRANE_STALL_RELEASE", world + "-never"},
                                               {"DOVRANE_STALL_NOTES", notes}});
        if (row.Late) environment.push_back({"DOVRANE_STALL_LATE", "1"});
        HostProcess host(world + "/plugin/Dovrane_LNX.fmx", environment);
        host.Send("init");
        host.Answer();
        host.Send(SetLine("Subject", row.Value));
        const std::string answer = host.Answer(static_cast<int>(kAnswerBound.count() * 1000));
        EXPECT_FALSE(Notes(notes, "stalled").empty()) << "the save never met the stall";
        if (row.Kill) ::kill(host.Pid(), SIGKILL);
        host.Finish();
        const std::string read = ReadKeys(world, {"Subject"});
        if (answer == "text: Preference Set.") {
            EXPECT_EQ(read, after) << answer;
        } else if (answer.find("may or may not have been saved") != std::string::npos) {
            EXPECT_TRUE(read == before || read == after) << answer << "\n" << read;
        } else {
            EXPECT_NE(answer.find("The setting was not saved; the old value stays."), std::string::npos) << answer;
            EXPECT_EQ(read, before) << answer;
        }
        // Once a rename is under way, the answer cannot say that nothing was saved.
        if (std::string(row.Name) != "staging_write_quit") {
            EXPECT_NE(answer.find("may or may not have been saved"), std::string::npos) << answer;
        }
    }
    std::error_code ignored;
    if (!::testing::Test::HasFailure()) fs::remove_all(root, ignored);
}

// The threads of a process (its status file's "Threads:"); 0 when it cannot be read.
int ThreadCount(pid_t pid) {
    const std::string status = ReadFileText("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("\nThreads:");
    return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 9);
}

// The removal of the sends' temporary files stalls (every unlink in the temporary folder off the host's
// thread blocks): sends back to back, each with a container of the same stored name and a record's own
// bytes, all go out with their own bytes, and what waits for the removal does not grow with the sends
// (one removal thread, however many sends). Once the folder answers again the files go, and the
// host's shutdown leaves the folder empty.
TEST(StalledRemovalTest, BackToBackSendsGoOutWhileTheRemovalOfTheirFilesStalls) {
    ::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/dovrane-stalled-removal-XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    const std::string world = root + "/world", mail = root + "/mail", notes = root + "/notes";
    const std::string release = root + "/release";
    fs::create_directories(mail);
    fs::create_directories(notes);
    auto server = std::make_unique<integration::PeerProcess>("smtp_peer.py", std::vector<std::string>{mail});
    ASSERT_TRUE(MakeWorldWith(world, {{"Host", "127.0.0.1"},
                                      {"Port", std::to_string(server->Port())},
                                      {"From", "pat@example.test"},
                                      {"Timeout", "10"}}));
    Environment environment = WorldEnvironment(world);
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.insert(environment.end(),
                       {{"LD_PRELOAD", DOVRANE_STALL_SHIM},
                        {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                             ":verify_asan_link_order=0:detect_leaks=0"},
                        {"DOVRANE_STALL_UNDER", world + "/tmp"},
                        {"DOVRANE_STALL_CALLS", "unlink"},
                        {"DOVRANE_STALL_THREADS", "others"},
                        {"DOVRANE_STALL_RELEASE", release},
                        {"DOVRANE_STALL_NOTES", notes}});
    constexpr int kSends = 40;
    const std::string temp = world + "/tmp/Dovrane Temp";
    // What the folder holds, one path a line.
    const auto Left = [](const std::string& folder) {
        std::string left;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::end(entry);
             entry.increment(error))
            left += entry->path().string() + "\n";
        return left;
    };
    {
        HostProcess host(world + "/plugin/Dovrane_LNX.fmx", environment);
        host.Send("init");
        ASSERT_FALSE(host.Answer().empty());
        int threadsAfterFirst = 0;
        for (int n = 1; n <= kSends; ++n) {
            host.Send("set table T\ncontainer T::Att streams name report.pdf FILE \"record " + std::to_string(n) +
                      "\"\n" + SendLine("r" + std::to_string(n), "GetField(\"T::Att\")"));
            ASSERT_EQ(host.Answer(static_cast<int>(kAnswerBound.count() * 1000)), kSent) << "send " << n;
            if (n == 2) threadsAfterFirst = ThreadCount(host.Pid());
        }
        EXPECT_FALSE(Notes(notes, "stalled").empty()) << "the removal never met the stall";
        EXPECT_LE(ThreadCount(host.Pid()), threadsAfterFirst + 2) << "threads grew with the sends";
        // The folder answers again: every send's folder goes (each blocked call of the shim takes
        // a while to note, hence the wait), without another call.
        std::ofstream(release).close();
        EXPECT_TRUE(WaitAllReturned(notes));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReturnBoundMs);
        while (Left(temp) != "" && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(Left(temp), "");
        host.Send("eval Dovrane_Version(\"\")");
        EXPECT_FALSE(host.Answer().empty());
        EXPECT_EQ(host.Finish(), 0);
    }
    server.reset();
    for (int n = 1; n <= kSends; ++n) {
        bool found = false;
        for (const auto& entry : fs::directory_iterator(mail)) {
            if (entry.path().extension() != ".json" ||
                ReadFileText(entry.path()).find("\"r" + std::to_string(n) + "@example.test\"") == std::string::npos)
                continue;
            fs::path message = entry.path();
            message.replace_extension(".eml");
            const std::string text = ReadFileText(message);
            // "record <n>" in base64, as the message carries the file.
            const std::string record = "record " + std::to_string(n);
            static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            std::string encoded;
            for (std::size_t i = 0; i < record.size(); i += 3) {
                unsigned value = static_cast<unsigned char>(record[i]) << 16;
                if (i + 1 < record.size()) value |= static_cast<unsigned char>(record[i + 1]) << 8;
                if (i + 2 < record.size()) value |= static_cast<unsigned char>(record[i + 2]);
                for (std::size_t k = 0; k < 4; ++k)
                    encoded += i + k <= record.size() ? kAlphabet[(value >> (18 - 6 * k)) & 63] : '=';
            }
            EXPECT_NE(text.find(encoded), std::string::npos) << record << "\n" << text;
            found = true;
        }
        EXPECT_TRUE(found) << "no message for send " << n;
    }
    std::error_code ignored;
    if (!::testing::Test::HasFailure()) fs::remove_all(root, ignored);
}

INSTANTIATE_TEST_SUITE_P(NamedFiles, StalledShareTest, ::testing::ValuesIn(NamedFileRows()), RowName);
INSTANTIATE_TEST_SUITE_P(FileErrors, FailingShareTest, ::testing::ValuesIn(FileErrorRows()), RowName);
// The routes of the preference store (whose calls wait for their folder at most the Timeout preference,
// and never less than its lock's wait) and the debug log.
INSTANTIATE_TEST_SUITE_P(StoreAndLog, StalledShareTest, ::testing::ValuesIn(StoreAndLogRows()), RowName);

}  // namespace

#endif
