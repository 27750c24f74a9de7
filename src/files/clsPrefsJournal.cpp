/*
 * Carries out one save's file steps by name through folder handles opened once per save and kept
 * in Folders, so every step in the same resolved folder works on the same opened directory until
 * Commit or Undo closes them. Stage writes each new file in full to a temporary beside its target;
 * Put renames a staged file over its target after keeping any earlier file beside it; Remove moves
 * a file aside; NoteMade records a file made elsewhere. Each step goes into Steps, which Commit
 * makes final by deleting the kept files and Undo walks backwards to restore.
 */
#include "files/clsPrefsJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <utility>

#include "files/PrefsFileIO.h"

using namespace prefsio;

clsPrefsJournal::~clsPrefsJournal() {
    CloseFolders();
}

UniString clsPrefsJournal::OpenFolder(const std::string& resolved, int* fd) {
    // A linear scan by resolved path: two targets in one folder share one handle, so their steps
    // use the same directory.
    for (const auto& [path, open] : Folders) {
        if (path != resolved) continue;
        *fd = open;
        return UniString();
    }
    *fd = OpenResolved(resolved, O_PATH | O_DIRECTORY);
    if (*fd < 0) return ErrorText(errno);
    Folders.emplace_back(resolved, *fd);
    return UniString();
}

void clsPrefsJournal::CloseFolders() {
    for (const auto& folder : Folders) ::close(folder.second);
    Folders.clear();
}

UniString clsPrefsJournal::Stage(const std::string& target, const std::string& bytes, const struct stat* like) {
    int folder = -1;
    const UniString folderError = OpenFolder(FolderOf(target), &folder);
    if (folderError.Length > 0) return folderError;
    const std::string name = BaseName(target);
    struct stat old {};
    // Looked at without following a link: a link or any other non-regular file at the target
    // refuses the stage, and any error other than ENOENT ends it.
    const bool exists = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return ErrorText(errno);
    if (exists && !S_ISREG(old.st_mode)) return NotRegularText(target);
    // The process's id in the name tells a later save whether its maker still runs.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random(std::random_device{}());
    std::string temp;
    int fd = -1;
    // Only EEXIST tries another name; any other error ends the stage at once, and 100 collisions
    // in a row end it with EEXIST.
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temp = kTempPrefix + std::to_string(::getpid()) + "-";
        // sizeof kLetters - 1 leaves out the terminating NUL, so each of the six letters is one of
        // the 62 shown.
        for (int i = 0; i < 6; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
        fd = ::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return ErrorText(errno);
    }
    if (fd < 0) return ErrorText(EEXIST);
    int error = 0;
    // 0600 whatever the umask, until it takes the mode of the file it replaces.
    if (::fchmod(fd, 0600) != 0) error = errno;
    if (error == 0 && !WriteAll(fd, bytes)) error = errno;
    if (error == 0 && exists) error = KeepOwnerAndMode(fd, old);
    if (error == 0 && !exists && like != nullptr) error = KeepOwnerAndMode(fd, *like);
    struct stat owner {};
    // Only root can give a file to another owner, so only then does a new file without `like` take
    // the folder's owner and group; a failed fchown is ignored.
    if (error == 0 && !exists && like == nullptr && ::geteuid() == 0 && ::fstat(folder, &owner) == 0)
        (void)::fchown(fd, owner.st_uid, owner.st_gid);
    // The bytes reach the disk before close, so no rename can later put a file in place whose
    // contents are not yet durable.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return ErrorText(error);
    }
    // The position in Files is the index Put takes, numbered in the order staged.
    Files.push_back({folder, FolderOf(target) + "/" + temp, target});
    return UniString();
}

bool clsPrefsJournal::MayChange() {
    if (Phase == nullptr) return true;
    int phase = spRunning;
    // The first step moves spRunning to spChanging; once a step may be in effect, later steps go
    // on (also after a late give-up) so that all of them can be committed or undone together,
    // while spGivenUp refuses them.
    if (Phase->compare_exchange_strong(phase, spChanging)) return true;
    return phase == spChanging || phase == spGivenUpChanging || phase == spCommitting;
}

UniString clsPrefsJournal::Put(std::size_t index) {
    if (!MayChange()) return UniString(kGivenUpText);
    stcStagedFile& file = Files[index];
    const std::string name = BaseName(file.Target);
    const std::string temp = BaseName(file.Temp);
    // The step is made (and room for it) before anything is moved: once the file is in place, noting
    // it allocates nothing, so that a failed allocation never leaves a step that cannot be undone.
    stcStep step{file.Folder, file.Target, std::string()};
    Steps.reserve(Steps.size() + 1);
    std::string kept;
    struct stat info {};
    // An existing target is first moved aside by KeepBeside, which names it in kept, so Undo can
    // rename it back.
    if (::fstatat(file.Folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const int keepError = KeepBeside(file.Folder, file.Target, &kept);
        if (keepError != 0) return ErrorText(keepError);
    }
    BeforeFileCall("rename", file.Target);
    if (::renameat(file.Folder, temp.c_str(), file.Folder, name.c_str()) != 0) {
        const int error = errno;
        if (!kept.empty()) ::unlinkat(file.Folder, BaseName(kept).c_str(), 0);
        return ErrorText(error);
    }
    // Cleared so that DropTemps does not delete the file now in place under the target's name.
    file.Temp.clear();
    step.Kept = std::move(kept);
    Steps.push_back(std::move(step));
    return UniString();
}

UniString clsPrefsJournal::Remove(const std::string& file) {
    auto failed = [&](const UniString& why) {
        return UniString(u"Could not remove ") + FromUtf8(BaseName(file)) + UniString(u": ") + why;
    };
    std::string resolved;
    UniString problem = ResolveChecked(FolderOf(file), true, &resolved);
    int folder = -1;
    if (problem.Length == 0) problem = OpenFolder(resolved, &folder);
    if (problem.Length > 0) return failed(problem);
    std::string kept;
    int failure = KeptName(file, &kept);
    // As in Put: nothing to allocate once the file is moved.
    stcStep step{folder, file, kept};
    Steps.reserve(Steps.size() + 1);
    // Checked only after the kept name is chosen and room is reserved, so a refusal leaves no step
    // and no file moved.
    if (failure == 0 && !MayChange()) return UniString(kGivenUpText);
    if (failure == 0 && ::renameat(folder, BaseName(file).c_str(), folder, BaseName(kept).c_str()) == 0) {
        Steps.push_back(std::move(step));
        return UniString();
    }
    if (failure == 0) failure = errno;
    // A file that is not there counts as removed, with no step recorded and so nothing for Undo to
    // put back.
    if (failure == ENOENT) return UniString();
    return failed(ErrorText(failure));
}

UniString clsPrefsJournal::NoteMade(const std::string& file) {
    std::string resolved;
    UniString problem = ResolveChecked(FolderOf(file), true, &resolved);
    int folder = -1;
    if (problem.Length == 0) problem = OpenFolder(resolved, &folder);
    // A step with an empty Kept tells Undo to delete the file rather than rename anything back.
    if (problem.Length == 0) Steps.push_back({folder, file, std::string()});
    return problem;
}

UniString clsPrefsJournal::Sync() const {
    std::vector<std::string> touched;
    // Each step's path, put in place, removed or made, is handed to SyncFolders so the renames
    // themselves become durable.
    for (const stcStep& step : Steps) touched.push_back(step.Path);
    const int error = SyncFolders(touched);
    return error != 0 ? ErrorText(error) : UniString();
}

void clsPrefsJournal::DropTemps() {
    for (const stcStagedFile& file : Files)
        if (!file.Temp.empty()) ::unlinkat(file.Folder, BaseName(file.Temp).c_str(), 0);
    Files.clear();
}

std::vector<std::string> clsPrefsJournal::Commit() {
    // Staged files never put in place are deleted first.
    DropTemps();
    std::vector<std::string> left;
    for (const stcStep& step : Steps) {
        if (step.Kept.empty()) continue;
        BeforeFileCall("unlink", step.Kept);
        if (::unlinkat(step.Folder, BaseName(step.Kept).c_str(), 0) != 0) left.push_back(step.Kept);
    }
    // The steps are dropped even when some kept files stay behind; those are only reported to the
    // caller.
    Steps.clear();
    CloseFolders();
    return left;
}

bool clsPrefsJournal::Stuck(const std::string& path) const {
    return std::find(StuckPaths.begin(), StuckPaths.end(), path) != StuckPaths.end();
}

bool clsPrefsJournal::Undo() {
    DropTemps();
    StuckPaths.clear();
    bool whole = true;
    // Newest first, so when one path has several steps the last one undone brings back the file as
    // it was before the save.
    for (auto step = Steps.rbegin(); step != Steps.rend(); ++step) {
        const std::string name = BaseName(step->Path);
        const int result = step->Kept.empty() ? ::unlinkat(step->Folder, name.c_str(), 0)
                                              : ::renameat(step->Folder, BaseName(step->Kept).c_str(), step->Folder, name.c_str());
        // A made file already gone counts as undone; any other failure marks the path stuck for
        // Stuck and makes the undo partial.
        if (result != 0 && !(step->Kept.empty() && errno == ENOENT)) {
            whole = false;
            StuckPaths.push_back(step->Path);
        }
    }
    // Synced only when there were steps; a failed sync also makes the undo count as partial.
    if (!Steps.empty() && Sync().Length > 0) whole = false;
    Steps.clear();
    CloseFolders();
    return whole;
}
