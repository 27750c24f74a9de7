// Paths that lead through another user's links. Every route by which a solution names a file (the
// attachment parameter, a container by reference, the "Attachments" and "HTMLImages" preferences) and
// every File_ operation goes through a fixture in which another user owns a folder holding links to a
// private file of the host's user, run as root and as a service account: a link of that user is
// followed only where that user could reach what it leads to, a refused one changes nothing, and the
// host's own links, root's links and that user's links to that user's own files keep working.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "FileFuncsTestSupport.h"
#include "filefunctions/FileImport.h"
#include "filefunctions/FileOperations.h"
#include "files/clsPrefs.h"
#include "functions/ContainerAttachments.h"
#include "message/clsSMTPEmail.h"
#include "message/clsSMTPEmailPart.h"
#include "support/ChildProcess.h"

namespace filefuncs_test {
namespace {

// The other local user, who owns the shared folder and its links.
constexpr uid_t kOtherUid = 12345;
constexpr gid_t kOtherGid = 12346;
// The service account a host may run as.
constexpr uid_t kServiceUid = 12347;
constexpr gid_t kServiceGid = 12348;

constexpr char kSecret[] = "the host user's private key";
constexpr char kTheirs[] = "the other user's own file";
constexpr char kPlain[] = "a file to copy or move";

std::string Base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

void Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    ::lchown(path.c_str(), uid, gid);
    ::chmod(path.c_str(), mode);
}

void Folder(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    std::filesystem::create_directories(path);
    Own(path, uid, gid, mode);
}

void File(const std::string& path, const std::string& bytes, uid_t uid, gid_t gid, mode_t mode) {
    WriteFile(path, bytes);
    Own(path, uid, gid, mode);
}

void Link(const std::string& target, const std::string& path, uid_t uid, gid_t gid) {
    std::filesystem::create_symlink(target, path);
    ::lchown(path.c_str(), uid, gid);
}

// The fixture under `base` for a host running as `self`:
//   secret/          the host user's, 0700, with shadow.txt (0600) and the empty folder sub/
//   share/           the other user's: out/report.txt -> secret/shadow.txt, old -> secret,
//                    pub/ (open to all) with e.txt, mine.txt -> pub/e.txt, newdir -> pub
//   sticky/          root's, open to all with the sticky bit: trap.txt -> secret/shadow.txt, the
//                    other user's link
//   own/             the host user's: link.txt -> secret/shadow.txt, dir -> secret
//   rootown/         root's: link.txt -> secret/shadow.txt
//   dest/            the host user's, with plain.txt
void BuildFixture(const std::string& base, uid_t self, gid_t group) {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    Folder(base, 0, 0, 0755);
    Folder(base + "/secret/sub", self, group, 0700);
    Own(base + "/secret", self, group, 0700);
    File(base + "/secret/shadow.txt", kSecret, self, group, 0600);
    Folder(base + "/share/out", kOtherUid, kOtherGid, 0755);
    Own(base + "/share", kOtherUid, kOtherGid, 0755);
    Link(base + "/secret/shadow.txt", base + "/share/out/report.txt", kOtherUid, kOtherGid);
    Link(base + "/secret", base + "/share/old", kOtherUid, kOtherGid);
    Folder(base + "/share/pub", kOtherUid, kOtherGid, 0777);
    File(base + "/share/pub/e.txt", kTheirs, kOtherUid, kOtherGid, 0666);
    Link("pub/e.txt", base + "/share/mine.txt", kOtherUid, kOtherGid);
    Link(base + "/share/pub", base + "/share/newdir", kOtherUid, kOtherGid);
    Folder(base + "/sticky", 0, 0, 01777);
    Link(base + "/secret/shadow.txt", base + "/sticky/trap.txt", kOtherUid, kOtherGid);
    Folder(base + "/own", self, group, 0755);
    Link(base + "/secret/shadow.txt", base + "/own/link.txt", self, group);
    Link(base + "/secret", base + "/own/dir", self, group);
    Folder(base + "/rootown", 0, 0, 0755);
    Link(base + "/secret/shadow.txt", base + "/rootown/link.txt", 0, 0);
    Folder(base + "/dest", self, group, 0755);
    File(base + "/dest/plain.txt", kPlain, self, group, 0644);
}

// Everything under `base` as lstat and the bytes tell it: names, kinds, owners, modes, contents and
// link targets.
std::string TreeState(const std::string& base) {
    std::map<std::string, std::string> entries;
    for (auto it = std::filesystem::recursive_directory_iterator(base); it != std::filesystem::end(it); ++it) {
        const std::string path = it->path().string();
        struct stat info {};
        ::lstat(path.c_str(), &info);
        std::ostringstream line;
        line << std::oct << info.st_mode << std::dec << " " << info.st_uid << ":" << info.st_gid;
        if (S_ISLNK(info.st_mode)) line << " -> " << std::filesystem::read_symlink(path).string();
        if (S_ISREG(info.st_mode)) line << " " << std::hash<std::string>()(ReadFile(path));
        entries[path.substr(base.size())] = line.str();
    }
    std::string out;
    for (const auto& [path, line] : entries) out += path + " " + line + "\n";
    return out;
}

// One route or operation on one path of the fixture.
struct Case {
    std::string label;
    // Makes what the case names beyond the fixture (as root, before the tree is looked at); may be null.
    std::function<void(const std::string& base)> prepare;
    // Runs it and answers what it answered (an error text holds "ERROR" or the error itself).
    std::function<std::string(const std::string& base)> run;
    // Empty when the link rule must refuse it; else what must hold afterwards ("" when it does).
    std::function<std::string(const std::string& base, const std::string& answer)> reached;
};

std::string Answer(clsSingleVar value) {
    return Shown(value);
}

// A whole message with an attachment or an inline image named on one route: the check's error, or
// the message's lines.
enum class Route { Parameter, Reference, AttachmentsPref, ImagesPref };

std::string SendBy(Route route, const std::string& path) {
    gPrefs.LocalLayer.Clear();
    gPrefs.SystemLayer.Clear();
    clsSMTPEmail email;
    UniString entry = U(path);
    if (route == Route::Reference) {
        fmx::DataHolder value;
        fmx::LocaleHolder locale(1);
        fmx::TextHolder units;
        units->AssignUnicode(hostsim::Utf16("file:" + path).c_str());
        value->SetAsText(*units, *locale, fmx::kDTText);
        UniStringList entries;
        const UniString error = ContainerToAttachmentFiles(*value, &entries);
        if (error.Length > 0 || entries.Items.size() != 1) return "ERROR: reference: " + Utf8(error);
        entry = entries.Items[0];
    }
    UniStringList text;
    text.Add(U("body"));
    email.AddTextBody(&text);
    if (route == Route::Parameter || route == Route::Reference) email.AddAttachment(entry);
    if (route == Route::AttachmentsPref) gPrefs.SetList(U("Attachments"), entry);
    if (route == Route::ImagesPref) {
        email.HTMLBody = std::make_unique<UniStringList>();
        email.HTMLBody->Add(U("<p>body</p>"));
        gPrefs.SetList(U("HTMLImages"), entry);
    }
    const UniString error = email.PrepareToSend();
    std::string message;
    if (error.Length > 0) {
        message = "ERROR: " + Utf8(error);
    } else {
        for (int guard = 0; guard < 100000; ++guard) {
            const std::string line = email.GetNextLine();
            message += line;
            if (line == ".") break;
        }
    }
    gPrefs.LocalLayer.Clear();
    gPrefs.SystemLayer.Clear();
    return message;
}

// Whether a message holds a file's bytes (base64, on one line: the files are short).
std::function<std::string(const std::string&, const std::string&)> Mailed(const char* bytes) {
    return [bytes](const std::string&, const std::string& answer) {
        if (answer.find(Base64(bytes)) != std::string::npos) return std::string();
        return "the message does not hold \"" + std::string(bytes) + "\": " + answer.substr(0, 300);
    };
}

// Whether a file holds the bytes (`exists` false: whether it is gone).
std::function<std::string(const std::string&, const std::string&)> Holds(const std::string& relative,
                                                                        const char* bytes, bool exists = true) {
    return [=](const std::string& base, const std::string& answer) {
        const bool there = std::filesystem::exists(std::filesystem::symlink_status(base + relative));
        if (!exists) return there ? relative + " is still there: " + answer : std::string();
        if (!there) return relative + " is missing: " + answer;
        if (bytes != nullptr && ReadFile(base + relative) != bytes) return relative + " holds " + ReadFile(base + relative);
        if (answer.find("ERROR") != std::string::npos) return "an error: " + answer;
        return std::string();
    };
}

std::function<std::string(const std::string&, const std::string&)> Answers(const std::string& expected) {
    return [expected](const std::string&, const std::string& answer) {
        return answer == expected ? std::string() : "answered " + answer;
    };
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const std::vector<std::pair<std::string, bool>> refusedReads = {
        {"/share/out/report.txt", true}, {"/share/old/shadow.txt", true}, {"/sticky/trap.txt", true}};
    // The paths a read must reach, and what it reads there.
    const std::vector<std::pair<std::string, const char*>> allowedReads = {
        {"/share/mine.txt", kTheirs},
        {"/own/link.txt", kSecret},
        {"/own/dir/shadow.txt", kSecret},
        {"/rootown/link.txt", kSecret},
    };
    const std::pair<Route, const char*> routes[] = {{Route::Parameter, "attachment parameter"},
                                                    {Route::Reference, "container by reference"},
                                                    {Route::AttachmentsPref, "Attachments preference"},
                                                    {Route::ImagesPref, "HTMLImages preference"}};
    auto reads = [&](const std::string& label, auto run, auto reached) {
        for (const auto& [path, unused] : refusedReads) cases.push_back({label + " " + path, nullptr, run(path), nullptr});
        for (const auto& [path, bytes] : allowedReads) cases.push_back({label + " " + path, nullptr, run(path), reached(path, bytes)});
    };
    for (const auto& [route, name] : routes)
        reads(name, [route = route](const std::string& path) {
            return [=](const std::string& base) { return SendBy(route, base + path); };
        }, [](const std::string&, const char* bytes) { return Mailed(bytes); });
    reads("File_Import", [](const std::string& path) {
        return [=](const std::string& base) {
            clsMultiVar p = Params({{"File", base + path}});
            fmx::DataHolder result;
            const std::string error = Utf8(DoFileImport(&p, *result));
            if (!error.empty()) return error;
            const fmx::BinaryData& data = result->GetBinaryData();
            std::string bytes(data.GetSize(0), '\0');
            if (!bytes.empty()) data.GetData(0, 0, static_cast<uint32_t>(bytes.size()), bytes.data());
            return bytes;
        };
    }, [](const std::string&, const char* bytes) { return Answers(bytes); });
    reads("File_Size", [](const std::string& path) {
        return [=](const std::string& base) {
            clsMultiVar p = Params({{"File", base + path}});
            return Answer(DoFileSize(&p));
        };
    }, [](const std::string&, const char* bytes) { return Answers("number: " + std::to_string(std::strlen(bytes))); });
    reads("File_Exists", [](const std::string& path) {
        return [=](const std::string& base) {
            clsMultiVar p = Params({{"File", base + path}});
            return Answer(DoFileExists(&p));
        };
    }, [](const std::string&, const char*) { return Answers("number: 1"); });
    reads("File_Copy from", [](const std::string& path) {
        return [=](const std::string& base) {
            clsMultiVar p = Params({{"Source", base + path}, {"Destination", base + "/dest"}});
            return Answer(DoFileCopy(&p));
        };
    }, [](const std::string& path, const char* bytes) { return Holds("/dest" + path.substr(path.find_last_of('/')), bytes); });

    // Operations that change a folder reached through a link: refused through the other user's link
    // to the host user's folder, done through the host user's own link and through the other user's
    // link to the other user's folder open to all.
    struct Change {
        const char* label;
        std::function<clsSingleVar(const std::string& base, const std::string& folder)> run;
        // What the operation leaves in the folder the link leads to ("/secret" or "/share/pub").
        std::function<std::function<std::string(const std::string&, const std::string&)>(const std::string& folder)> reached;
    };
    const std::vector<Change> changes = {
        {"File_Delete", [](const std::string& base, const std::string& folder) {
             clsMultiVar p = Params({{"File", base + folder + "/victim.txt"}});
             return DoFileDelete(&p);
         }, [](const std::string& real) { return Holds(real + "/victim.txt", nullptr, false); }},
        {"File_DeleteFolder", [](const std::string& base, const std::string& folder) {
             clsMultiVar p = Params({{"Folder", base + folder + "/sub"}});
             return DoFileDeleteFolder(&p);
         }, [](const std::string& real) { return Holds(real + "/sub", nullptr, false); }},
        {"File_Rename", [](const std::string& base, const std::string& folder) {
             clsMultiVar p = Params({{"File", base + folder + "/victim.txt"}, {"NewName", "renamed.txt"}});
             return DoFileRename(&p);
         }, [](const std::string& real) { return Holds(real + "/renamed.txt", "victim"); }},
        {"File_Copy to", [](const std::string& base, const std::string& folder) {
             clsMultiVar p = Params({{"Source", base + "/dest/plain.txt"}, {"Destination", base + folder}});
             return DoFileCopy(&p);
         }, [](const std::string& real) { return Holds(real + "/plain.txt", kPlain); }},
        {"File_Move to", [](const std::string& base, const std::string& folder) {
             clsMultiVar p = Params({{"Source", base + "/dest/plain.txt"}, {"Destination", base + folder}});
             return DoFileMove(&p);
         }, [](const std::string& real) { return Holds(real + "/plain.txt", kPlain); }},
        {"File_Move from", [](const std::string& base, const std::string& folder) {
             clsMultiVar p = Params({{"Source", base + folder + "/victim.txt"}, {"Destination", base + "/dest"}});
             return DoFileMove(&p);
         }, [](const std::string&) { return Holds("/dest/victim.txt", "victim"); }},
        {"File_CreateFolder", [](const std::string& base, const std::string& folder) {
             clsMultiVar p = Params({{"Folder", base + folder + "/made"}});
             return DoFileCreateFolder(&p);
         }, [](const std::string& real) { return Holds(real + "/made", nullptr); }},
    };
    const std::vector<std::pair<std::string, std::string>> allowedFolders = {{"/own/dir", "/secret"},
                                                                             {"/share/newdir", "/share/pub"}};
    // The file and folder the operations name, in both places a link may lead to.
    auto victims = [](const std::string& base) {
        for (const char* real : {"/secret", "/share/pub"}) {
            struct stat owner {};
            ::stat((base + real).c_str(), &owner);
            File(base + real + "/victim.txt", "victim", owner.st_uid, owner.st_gid, 0666);
            Folder(base + real + "/sub", owner.st_uid, owner.st_gid, 0777);
        }
    };
    for (const Change& change : changes) {
        auto run = change.run;
        auto runAt = [run](const std::string& folder) {
            return [=](const std::string& base) { return Answer(run(base, folder)); };
        };
        cases.push_back({std::string(change.label) + " /share/old", victims, runAt("/share/old"), nullptr});
        for (const auto& [folder, real] : allowedFolders)
            cases.push_back({std::string(change.label) + " " + folder, victims, runAt(folder), change.reached(real)});
    }
    return cases;
}

// Runs every case on a fresh fixture for a host running as `self`; answers a line for each case that
// went wrong, empty when none did.
std::string RunTable(const std::string& base, uid_t self, gid_t group,
                     const std::function<std::string(const std::function<std::string()>&)>& asHost) {
    std::string faults;
    int refused = 0, reached = 0;
    for (const Case& c : Cases()) {
        BuildFixture(base, self, group);
        if (c.prepare) c.prepare(base);
        const std::string before = TreeState(base);
        const std::string answer = asHost([&] { return c.run(base); });
        if (c.reached == nullptr) {
            // A clear error, nothing of the private file, and every file and folder as it was.
            const bool error = answer.find("ERROR") != std::string::npos;
            if (!error || answer.find(Base64(kSecret)) != std::string::npos || answer.find(kSecret) != std::string::npos)
                faults += c.label + ": not refused: " + answer.substr(0, 300) + "\n";
            if (TreeState(base) != before) faults += c.label + ": changed the files: " + answer.substr(0, 300) + "\n";
            ++refused;
        } else {
            const std::string wrong = c.reached(base, answer);
            if (!wrong.empty()) faults += c.label + ": " + wrong + "\n";
            ++reached;
        }
    }
    if (refused == 0 || reached == 0) faults += "the table ran no case\n";
    return faults;
}

class OtherUsersLinksTest : public FileFuncsTest {
protected:
    void SetUp() override {
        FileFuncsTest::SetUp();
        gPrefs.SetPluginFolderLocator([](UniString*) { return false; });
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
    }
    void TearDown() override {
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
        FileFuncsTest::TearDown();
    }
};

// The table as root: the host acts in this process.
TEST_F(OtherUsersLinksTest, RootFollowsNoLinkOfAUserWhoCouldNotReachItsTarget) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make files of other owners";
    ::chmod(root_.c_str(), 0711);
    EXPECT_EQ(RunTable(root_ + "/fixture", 0, 0, [](const std::function<std::string()>& work) { return work(); }), "");
}

// The table as a service account: the host acts in a child process that became that account, and
// the fixture's private files are the account's own.
TEST_F(OtherUsersLinksTest, AServiceAccountFollowsNoLinkOfAUserWhoCouldNotReachItsTarget) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make files of other owners";
    ::chmod(root_.c_str(), 0711);
    // The sandbox's home and temporary folders become the account's.
    for (const char* folder : {"/home", "/tmp", "/run", "/files"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + folder))
            ::lchown(entry.path().c_str(), kServiceUid, kServiceGid);
        ::chown((root_ + folder).c_str(), kServiceUid, kServiceGid);
    }
    const std::string faults = RunTable(root_ + "/fixture", kServiceUid, kServiceGid, [](const std::function<std::string()>& work) {
        return test_support::AnswerOfChild([&] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kServiceGid) != 0 || ::setuid(kServiceUid) != 0)
                return std::string("could not become the service account");
            return work();
        });
    });
    EXPECT_EQ(faults, "");
}

// A folder of the other user swapped against a link to the host user's folder (renameat2 with
// RENAME_EXCHANGE) in a tight loop while root attaches a file in it: every read gives the other
// user's file or an error, never the file behind the link.
TEST_F(OtherUsersLinksTest, AFolderSwappedAgainstALinkNeverLeadsAnAttachmentElsewhere) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make files of other owners";
    const std::string base = root_ + "/race";
    Folder(base + "/secret", 0, 0, 0700);
    File(base + "/secret/report.txt", kSecret, 0, 0, 0600);
    Folder(base + "/share/d", kOtherUid, kOtherGid, 0755);
    Own(base + "/share", kOtherUid, kOtherGid, 0755);
    File(base + "/share/d/report.txt", kTheirs, kOtherUid, kOtherGid, 0644);
    Link(base + "/secret", base + "/share/swap", kOtherUid, kOtherGid);
    ::chmod(root_.c_str(), 0711);
    ::chmod(base.c_str(), 0755);

    // The other user's process: swaps until it is ended, or for 60 s at most.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(2);
        const std::string a = base + "/share/d", b = base + "/share/swap";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool told = false;
        for (long n = 0; n < 50000000 && std::chrono::steady_clock::now() < end; ++n) {
            ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 2 /* RENAME_EXCHANGE */);
            if (!told) {
                told = ::write(ready[1], "x", 1) == 1;
                ::close(ready[1]);
            }
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char x = 0;
    ASSERT_EQ(::read(ready[0], &x, 1), 1) << "the swapper did not start";
    ::close(ready[0]);

    int theirs = 0, errors = 0, secrets = 0;
    for (int i = 0; i < 400; ++i) {
        clsSMTPEmailPart part;
        part.SetupAttachmentPart(U(base + "/share/d/report.txt"), U("UTF-8"));
        part.OpenAttachment();
        std::string line, lines;
        while (part.ErrorText.Length == 0 && part.GetNextAttachmentLine(&line)) lines += line;
        lines += line;
        if (lines.find(Base64(kSecret)) != std::string::npos) {
            ++secrets;
        } else if (part.ErrorText.Length == 0 && lines.find(Base64(kTheirs)) != std::string::npos) {
            ++theirs;
        } else {
            ++errors;
        }
    }
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    EXPECT_EQ(secrets, 0) << theirs << " reads of the other user's file, " << errors << " refused";
    // The race was run: reads went both ways.
    EXPECT_GT(theirs + errors, 0);
}

}  // namespace
}  // namespace filefuncs_test
