#include "files/clsPrefsJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/PrefsFileIO.h"

using namespace prefsio;

UniString clsPrefsJournal::Stage(const std::string& target, const std::string& bytes, const struct stat* like) {
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return ErrorText(errno);
    if (exists && !S_ISREG(old.st_mode)) return NotRegularText(target);
    const std::string folder = FolderOf(target);
    // The process's id in the name tells a later save whether its maker still runs.
    std::string temp = folder + "/" + kTempPrefix + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600, created exclusively
    if (fd < 0) return ErrorText(errno);
    int error = 0;
    if (!WriteAll(fd, bytes)) error = errno;
    if (error == 0 && exists) error = KeepOwnerAndMode(fd, old);
    if (error == 0 && !exists && like != nullptr) error = KeepOwnerAndMode(fd, *like);
    if (error == 0 && !exists && like == nullptr) GiveToFolderOwner(fd, folder);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return ErrorText(error);
    }
    Files.push_back({temp, target});
    return UniString();
}

UniString clsPrefsJournal::Put(std::size_t index) {
    stcStagedFile& file = Files[index];
    std::string kept;
    struct stat info {};
    if (::lstat(file.Target.c_str(), &info) == 0) {
        const int keepError = KeepBeside(file.Target, &kept);
        if (keepError != 0) return ErrorText(keepError);
    }
    if (::rename(file.Temp.c_str(), file.Target.c_str()) != 0) {
        const int error = errno;
        if (!kept.empty()) ::unlink(kept.c_str());
        return ErrorText(error);
    }
    file.Temp.clear();
    Steps.push_back({file.Target, kept});
    return UniString();
}

UniString clsPrefsJournal::Remove(const std::string& file) {
    std::string kept;
    int failure = KeptName(file, &kept);
    if (failure == 0 && ::rename(file.c_str(), kept.c_str()) == 0) {
        Steps.push_back({file, kept});
        return UniString();
    }
    if (failure == 0) failure = errno;
    if (failure == ENOENT) return UniString();
    return UniString(u"Could not remove ") + FromUtf8(file.substr(file.find_last_of('/') + 1)) + UniString(u": ") +
           ErrorText(failure);
}

void clsPrefsJournal::NoteMade(const std::string& file) {
    Steps.push_back({file, std::string()});
}

UniString clsPrefsJournal::Sync() const {
    std::vector<std::string> touched;
    for (const stcStep& step : Steps) touched.push_back(step.Path);
    const int error = SyncFolders(touched);
    return error != 0 ? ErrorText(error) : UniString();
}

void clsPrefsJournal::DropTemps() {
    for (const stcStagedFile& file : Files)
        if (!file.Temp.empty()) ::unlink(file.Temp.c_str());
    Files.clear();
}

std::vector<std::string> clsPrefsJournal::Commit() {
    DropTemps();
    std::vector<std::string> left;
    for (const stcStep& step : Steps)
        if (!step.Kept.empty() && ::unlink(step.Kept.c_str()) != 0) left.push_back(step.Kept);
    Steps.clear();
    return left;
}

bool clsPrefsJournal::Stuck(const std::string& path) const {
    return std::find(StuckPaths.begin(), StuckPaths.end(), path) != StuckPaths.end();
}

bool clsPrefsJournal::Undo() {
    DropTemps();
    StuckPaths.clear();
    bool whole = true;
    for (auto step = Steps.rbegin(); step != Steps.rend(); ++step) {
        const int result = step->Kept.empty() ? ::unlink(step->Path.c_str())
                                              : ::rename(step->Kept.c_str(), step->Path.c_str());
        if (result != 0 && !(step->Kept.empty() && errno == ENOENT)) {
            whole = false;
            StuckPaths.push_back(step->Path);
        }
    }
    if (!Steps.empty() && Sync().Length > 0) whole = false;
    Steps.clear();
    return whole;
}
