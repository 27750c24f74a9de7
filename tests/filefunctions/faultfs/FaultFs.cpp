// A FUSE file system over a folder that refuses or fails the calls it is told to, for tests of how
// file operations behave where a real file system lacks a feature or fails.
//
//   faultfs <backing folder> <mount point> [fault...]
//
// Faults: no-rename-flags (a rename with flags: EINVAL), no-link (EPERM), deny-unlink (EPERM),
// chmod-enosys (ENOSYS), close-eio (flush: EIO), size=<bytes> (a write past it: EFBIG),
// read-eio=<bytes> (a read past it: EIO), rename-eio-after=<n> (every rename after the first n: EIO),
// racer (another writer makes the target of a plain rename, holding "racer", just before it runs
// where no entry has that name yet, and leaves "racer-made" in the root),
// ignore-case (names are found whatever their case, as on FAT). Runs in the foreground until unmounted.

#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int gRoot = -1;
bool gNoRenameFlags = false, gNoLink = false, gDenyUnlink = false, gChmodEnosys = false, gCloseEio = false,
     gIgnoreCase = false;
off_t gSizeLimit = -1;
off_t gReadLimit = -1;
long gRenamesLeft = -1;
bool gRacer = false;

// The backing path relative to the root ("." for the root itself); with ignore-case, each element is
// the existing entry whose name matches it ignoring case, when there is one.
std::string Rel(const char* path) {
    std::string rel = path[1] == '\0' ? std::string(".") : std::string(path + 1);
    if (!gIgnoreCase || rel == ".") return rel;
    std::string found, folder = ".";
    std::size_t at = 0;
    while (at <= rel.size()) {
        std::size_t slash = rel.find('/', at);
        if (slash == std::string::npos) slash = rel.size();
        std::string element = rel.substr(at, slash - at);
        int fd = ::openat(gRoot, folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            DIR* dir = ::fdopendir(fd);
            if (dir != nullptr) {
                while (dirent* entry = ::readdir(dir)) {
                    if (::strcasecmp(entry->d_name, element.c_str()) == 0) {
                        element = entry->d_name;
                        break;
                    }
                }
                ::closedir(dir);
            } else {
                ::close(fd);
            }
        }
        found += (found.empty() ? "" : "/") + element;
        folder = found;
        at = slash + 1;
    }
    return found;
}

int Err(int result) {
    return result < 0 ? -errno : 0;
}

int GetAttr(const char* path, struct stat* info, fuse_file_info*) {
    return Err(::fstatat(gRoot, Rel(path).c_str(), info, AT_SYMLINK_NOFOLLOW));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    int fd = ::openat(gRoot, Rel(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return -errno;
    }
    while (dirent* entry = ::readdir(dir)) fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    ::closedir(dir);
    return 0;
}

int Open(const char* path, fuse_file_info* info) {
    int fd = ::openat(gRoot, Rel(path).c_str(), info->flags & ~O_NOFOLLOW);
    if (fd < 0) return -errno;
    info->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* info) {
    // With ignore-case, a name that matches an existing entry is that entry.
    int fd = ::openat(gRoot, Rel(path).c_str(), (info->flags & ~O_NOFOLLOW) | O_CREAT, mode);
    if (fd < 0) return -errno;
    info->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    if (gReadLimit >= 0 && offset + static_cast<off_t>(size) > gReadLimit) return -EIO;
    ssize_t got = ::pread(static_cast<int>(info->fh), buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    if (gSizeLimit >= 0 && offset + static_cast<off_t>(size) > gSizeLimit) {
        if (offset >= gSizeLimit) return -EFBIG;
        size = static_cast<size_t>(gSizeLimit - offset);
    }
    ssize_t put = ::pwrite(static_cast<int>(info->fh), buffer, size, offset);
    return put < 0 ? -errno : static_cast<int>(put);
}

int Flush(const char*, fuse_file_info*) {
    return gCloseEio ? -EIO : 0;
}

int Release(const char*, fuse_file_info* info) {
    ::close(static_cast<int>(info->fh));
    return 0;
}

int Fsync(const char*, int, fuse_file_info* info) {
    return Err(::fsync(static_cast<int>(info->fh)));
}

int Unlink(const char* path) {
    if (gDenyUnlink) return -EPERM;
    return Err(::unlinkat(gRoot, Rel(path).c_str(), 0));
}

int Rename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0 && gNoRenameFlags) return -EINVAL;
    if (gRenamesLeft == 0) return -EIO;
    if (gRenamesLeft > 0) --gRenamesLeft;
    // The backing folder is case-sensitive: a case-only rename goes by the name asked for.
    const std::string target = gIgnoreCase ? std::string(to[1] == '\0' ? "." : to + 1) : Rel(to);
    if (flags != 0) return Err(::renameat2(gRoot, Rel(from).c_str(), gRoot, target.c_str(), flags));
    if (gRacer) {
        const int fd = ::openat(gRoot, target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            if (::write(fd, "racer", 5) != 5) {
            }
            ::close(fd);
            // Told to the test beside the files: the writer got the name.
            const int told = ::openat(gRoot, "racer-made", O_WRONLY | O_CREAT, 0644);
            if (told >= 0) ::close(told);
        }
    }
    return Err(::renameat(gRoot, Rel(from).c_str(), gRoot, target.c_str()));
}

int Link(const char* from, const char* to) {
    if (gNoLink) return -EPERM;
    return Err(::linkat(gRoot, Rel(from).c_str(), gRoot, Rel(to).c_str(), 0));
}

int Chmod(const char* path, mode_t mode, fuse_file_info*) {
    if (gChmodEnosys) return -ENOSYS;
    return Err(::fchmodat(gRoot, Rel(path).c_str(), mode, 0));
}

int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
    return Err(::fchownat(gRoot, Rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, fuse_file_info* info) {
    if (info != nullptr) return Err(::ftruncate(static_cast<int>(info->fh), size));
    int fd = ::openat(gRoot, Rel(path).c_str(), O_WRONLY);
    if (fd < 0) return -errno;
    int result = Err(::ftruncate(fd, size));
    ::close(fd);
    return result;
}

int Utimens(const char* path, const timespec times[2], fuse_file_info*) {
    return Err(::utimensat(gRoot, Rel(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int Mkdir(const char* path, mode_t mode) {
    return Err(::mkdirat(gRoot, Rel(path).c_str(), mode));
}

int Rmdir(const char* path) {
    return Err(::unlinkat(gRoot, Rel(path).c_str(), AT_REMOVEDIR));
}

// The backing files' own inode numbers, so that two names of one file show as one file.
void* Init(fuse_conn_info*, fuse_config* config) {
    config->use_ino = 1;
    return nullptr;
}

int StatFs(const char*, struct statvfs* info) {
    return Err(::fstatvfs(gRoot, info));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    gRoot = ::open(argv[1], O_RDONLY | O_DIRECTORY);
    if (gRoot < 0) return 2;
    for (int i = 3; i < argc; ++i) {
        const std::string fault = argv[i];
        if (fault == "no-rename-flags") gNoRenameFlags = true;
        else if (fault == "no-link") gNoLink = true;
        else if (fault == "deny-unlink") gDenyUnlink = true;
        else if (fault == "chmod-enosys") gChmodEnosys = true;
        else if (fault == "close-eio") gCloseEio = true;
        else if (fault == "ignore-case") gIgnoreCase = true;
        else if (fault == "racer") gRacer = true;
        else if (fault.rfind("size=", 0) == 0) gSizeLimit = std::atoll(fault.c_str() + 5);
        else if (fault.rfind("read-eio=", 0) == 0) gReadLimit = std::atoll(fault.c_str() + 9);
        else if (fault.rfind("rename-eio-after=", 0) == 0) gRenamesLeft = std::atol(fault.c_str() + 17);
        else return 2;
    }
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.unlink = Unlink;
    ops.rename = Rename;
    ops.link = Link;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.truncate = Truncate;
    ops.utimens = Utimens;
    ops.mkdir = Mkdir;
    ops.rmdir = Rmdir;
    ops.statfs = StatFs;
    ops.init = Init;
    // Single-threaded, in the foreground, every entry looked up afresh (no kernel caching of names).
    std::vector<char*> args = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-s"),
                               const_cast<char*>("-o"), const_cast<char*>("entry_timeout=0,attr_timeout=0,negative_timeout=0,default_permissions")};
    return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
