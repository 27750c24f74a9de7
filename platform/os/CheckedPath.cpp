#include "os/CheckedPath.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace os {

namespace {

// The folder that holds a native path ("/" for a top-level entry).
std::string FolderOf(const std::string& native) {
    const std::size_t slash = native.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : native.substr(0, slash);
}

// Whether the user's rights on the object, as its mode bits tell them, hold `need` (4 read, 2 write,
// 1 search).
bool UserMay(uid_t user, const struct stat& info, mode_t need) {
    if (user == 0) return true;
    if (info.st_uid == user) return ((info.st_mode >> 6) & need) != 0;
    bool inGroup = false;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        int count = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 && count > 64) {
            groups.resize(static_cast<std::size_t>(count));
            ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
        }
        for (int i = 0; i < count && i < static_cast<int>(groups.size()); ++i) inGroup = inGroup || groups[i] == info.st_gid;
    }
    if (inGroup) return ((info.st_mode >> 3) & need) != 0;
    return (info.st_mode & need) != 0;
}

// The path's elements, "." and empty ones left out.
std::vector<std::string> Elements(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

// Adds an owner to those whose links were followed, unless it is this process's user or root.
void AddPlanter(std::vector<uid_t>* planters, uid_t owner) {
    if (owner == ::geteuid() || owner == 0) return;
    if (std::find(planters->begin(), planters->end(), owner) == planters->end()) planters->push_back(owner);
}

}  // namespace

int CheckedPath::Resolve(const std::string& path, bool write, std::string* resolved) {
    if (path.empty() || path[0] != '/') return EINVAL;
    // Each element in turn from the root; a symlink's target takes its place in the elements left.
    std::vector<std::string> left = Elements(path);
    std::reverse(left.begin(), left.end());
    std::string done;
    std::vector<uid_t> planters;
    int hops = 0;
    bool missing = false;
    while (!left.empty()) {
        const std::string part = left.back();
        left.pop_back();
        if (part == "..") {
            done = done.empty() ? std::string() : FolderOf(done);
            if (done == "/") done.clear();
            continue;
        }
        const std::string next = done + "/" + part;
        struct stat info {};
        if (missing || ::lstat(next.c_str(), &info) != 0) {
            if (!missing && errno != ENOENT) return errno;
            missing = true;
            done = next;
            continue;
        }
        if (!S_ISLNK(info.st_mode)) {
            done = next;
            continue;
        }
        if (++hops > 40) return ELOOP;
        // Who could have put the link there: the folder's owner, and the link's own (a link in a
        // shared folder such as /tmp).
        struct stat folder {};
        if (::stat(done.empty() ? "/" : done.c_str(), &folder) != 0) return errno;
        AddPlanter(&planters, folder.st_uid);
        AddPlanter(&planters, info.st_uid);
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        if (static_cast<std::size_t>(length) >= target.size()) return ENAMETOOLONG;
        target.resize(static_cast<std::size_t>(length));
        if (target.empty()) return ENOENT;
        if (target[0] == '/') done.clear();
        std::vector<std::string> parts = Elements(target);
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) left.push_back(*part);
    }
    *resolved = done.empty() ? std::string("/") : done;
    if (planters.empty()) return 0;
    // What the link leads to, and the folder it is in (where a file is replaced or made).
    struct stat object {};
    struct stat parent {};
    const bool exists = ::stat(resolved->c_str(), &object) == 0;
    const bool parentKnown = ::stat(FolderOf(*resolved).c_str(), &parent) == 0;
    for (uid_t planter : planters) {
        bool may = exists ? UserMay(planter, object, write ? 2 : 4) : true;
        if (may && write && (!exists || !S_ISDIR(object.st_mode))) may = parentKnown && UserMay(planter, parent, 2);
        // Every folder on the way must let the user through.
        for (std::string folder = FolderOf(*resolved); may; folder = FolderOf(folder)) {
            struct stat step {};
            may = ::stat(folder.c_str(), &step) == 0 && UserMay(planter, step, 1);
            if (folder == "/") break;
        }
        if (!may) return kRefused;
    }
    return 0;
}

int CheckedPath::OpenResolved(const std::string& resolved, int flags, mode_t mode) {
    if (resolved.empty() || resolved[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    const std::vector<std::string> parts = Elements(resolved);
    if (parts.empty()) return ::open("/", flags | O_CLOEXEC, mode);
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; folder >= 0 && i < parts.size(); ++i) {
        // ".." is no element of a resolved path: the walk goes down only.
        const bool last = i + 1 == parts.size();
        const int next = parts[i] == ".." ? (errno = EINVAL, -1)
                         : last ? ::openat(folder, parts[i].c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                                : ::openat(folder, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        errno = error;
        folder = next;
    }
    return folder;
}

int CheckedPath::Open(const std::string& path, bool write, int flags, mode_t mode) {
    std::string resolved;
    const int error = Resolve(path, write, &resolved);
    if (error != 0) {
        errno = error == kRefused ? EACCES : error;
        return -1;
    }
    return OpenResolved(resolved, flags, mode);
}

int CheckedPath::OpenFolderOf(const std::string& path, bool write, std::string* name) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> parts = Elements(path);
    std::string folder = path;
    if (!parts.empty() && parts.back() != "..") {
        *name = parts.back();
        // The elements before it (".." among them resolves as in any path).
        folder.clear();
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder += "/" + parts[i];
        if (folder.empty()) folder = "/";
    } else {
        // A path ending in "..": the element it stands for once resolved.
        std::string resolved;
        const int error = Resolve(path, false, &resolved);
        if (error != 0) {
            errno = error == kRefused ? EACCES : error;
            return -1;
        }
        if (resolved == "/") {
            errno = EINVAL;
            return -1;
        }
        *name = resolved.substr(resolved.find_last_of('/') + 1);
        folder = FolderOf(resolved);
    }
    return Open(folder, write, O_PATH | O_DIRECTORY);
}

}  // namespace os
