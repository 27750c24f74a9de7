/*
 * Keeps the calling thread's last error as a Windows-style number, turns errno values into such
 * numbers, and gives an English message for one. FromErrno and Message meet through kErrnoFlag: an
 * errno with no entry in the table is carried as kErrnoFlag plus its value, and Message turns such
 * a code back into the errno and asks the C library for its text. Every message it gives ends with
 * a carriage return and line feed.
 */
#include "os/LastError.h"

#include <locale.h>
#include <cerrno>
#include <clocale>
#include <cstring>

namespace os {

namespace {

// One value per thread: a new thread starts at 0, and Set on one thread never changes what Get
// answers on another, so the value must be read on the thread that made the failing call.
thread_local std::uint32_t tLastError = 0;

// One errno value and the code FromErrno answers for it.
struct ErrnoEntry {
    int error;
    std::uint32_t code;
};

// Searched front to back and the first match wins. Several errno values share a code (ENFILE and
// EMFILE, ESHUTDOWN and EPIPE, EPERM, EACCES, EISDIR and EMLINK), so a code cannot be turned back
// into one errno. The codes of the 10000s are those whose texts in kMessages speak of sockets; an
// errno not listed here falls through to the kErrnoFlag form.
constexpr ErrnoEntry kErrnoTable[] = {
    {EPERM, LastError::kAccessDenied},
    {ENOENT, LastError::kFileNotFound},
    {EIO, LastError::kIoDevice},
    {ENXIO, LastError::kFileNotFound},
    {EBADF, 6},
    {ENOMEM, LastError::kNotEnoughMemory},
    {EACCES, LastError::kAccessDenied},
    {EBUSY, LastError::kBusy},
    {EEXIST, LastError::kFileExists},
    {EXDEV, LastError::kNotSameDevice},
    {ENODEV, LastError::kInvalidDrive},
    {ENOTDIR, LastError::kPathNotFound},
    {EISDIR, LastError::kAccessDenied},
    {EINVAL, LastError::kInvalidParameter},
    {ENFILE, LastError::kTooManyOpenFiles},
    {EMFILE, LastError::kTooManyOpenFiles},
    {ETXTBSY, LastError::kSharingViolation},
    {EFBIG, LastError::kFileTooLarge},
    {ENOSPC, LastError::kDiskFull},
    {EDQUOT, LastError::kDiskFull},
    {EROFS, LastError::kWriteProtect},
    {EMLINK, LastError::kAccessDenied},
    {ENAMETOOLONG, LastError::kFilenameTooLong},
    {ENOSYS, LastError::kInvalidFunction},
    {ENOTEMPTY, LastError::kDirNotEmpty},
    {ELOOP, LastError::kCantResolveFilename},
    {EOPNOTSUPP, LastError::kNotSupported},
    {ECANCELED, 995},
    {EINTR, 10004},
    {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, LastError::kDeviceGone},  // a file system whose server went away (FUSE)
    {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {EPIPE, 10058},
};

// One code and its fixed text; each code appears once in the table, so the first match is the only
// one.
struct MessageEntry {
    std::uint32_t code;
    const char* text;
};

// The messages, without their line end.
constexpr MessageEntry kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {32, "The process cannot access the file because it is being used by another process."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {55, "The specified network resource or device is no longer available."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {267, "The directory name is invalid."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1921, "The name of the file cannot be resolved by the system."},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10036, "A blocking operation is currently executing."},
    {10037, "An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10039, "A required address was omitted from an operation on a socket."},
    {10040,
     "A message sent on a datagram socket was larger than the internal message buffer or some other network "
     "limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
    {10041,
     "A protocol was specified in the socket function call that does not support the semantics of the "
     "socket type requested."},
    {10042,
     "An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt "
     "call."},
    {10043,
     "The requested protocol has not been configured into the system, or no implementation for it "
     "exists."},
    {10047, "An address incompatible with the requested protocol was used."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, "The requested address is not valid in its context."},
    {10050, "A socket operation encountered a dead network."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10052,
     "The connection has been broken due to keep-alive activity detecting a failure while the "
     "operation was in progress."},
    {10053, "An established connection was aborted by the software in your host machine."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10055,
     "An operation on a socket could not be performed because the system lacked sufficient buffer "
     "space or because a queue was full."},
    {10056, "A connect request was made on an already connected socket."},
    {10057,
     "A request to send or receive data was disallowed because the socket is not connected and (when "
     "sending on a datagram socket using a sendto call) no address was supplied."},
    {10058,
     "A request to send or receive data was disallowed because the socket had already been shut down "
     "in that direction with a previous shutdown call."},
    {10060,
     "A connection attempt failed because the connected party did not properly respond after a "
     "period of time, or established connection failed because connected host has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10064, "A socket operation failed because the destination host was down."},
    {10065, "A socket operation was attempted to an unreachable host."},
    {11001, "No such host is known."},
    {11002,
     "This is usually a temporary error during hostname resolution and means that the local server "
     "did not receive a response from an authoritative server."},
    {11004, "The requested name is valid, but no data of the requested type was found."},
};

// The C library's English text for an errno value, whatever the process locale is.
std::string ErrnoText(int error) {
    // A locale of its own rather than the process's, so the text stays English whatever setlocale
    // chose; when it cannot be made, the empty answer tells Message there is no text.
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c == static_cast<locale_t>(nullptr)) return {};
    // Copied into a std::string before freelocale, since the string strerror_l gives may be
    // overwritten or freed together with the locale.
    std::string text = strerror_l(error, c);
    freelocale(c);
    return text;
}

}  // namespace

std::uint32_t LastError::Get() noexcept {
    return tLastError;
}

void LastError::Set(std::uint32_t code) noexcept {
    tLastError = code;
}

// 0 answers kSuccess without a search. Otherwise ENOENT, for example, gives kFileNotFound from the
// table, while an errno absent from it, say 200, gives kErrnoFlag + 200, which Message can still
// describe.
std::uint32_t LastError::FromErrno(int error) noexcept {
    if (error == 0) return kSuccess;
    for (const auto& entry : kErrnoTable) {
        if (entry.error == error) return entry.code;
    }
    return kErrnoFlag + static_cast<std::uint32_t>(error);
}

// The fixed table goes first, so a code listed there always gets its fixed text even if it also
// lies in the errno range. When no text is found the answer is false and *text is left as it was.
bool LastError::Message(std::uint32_t code, std::string* text) {
    for (const auto& entry : kMessages) {
        if (entry.code == code) {
            *text = std::string(entry.text) + "\r\n";
            return true;
        }
    }
    // Only codes made by FromErrno's fallback: strictly above kErrnoFlag, since errno 0 was
    // answered as kSuccess, and below kErrnoFlag + 65536. For example kErrnoFlag + 200 asks the C
    // library for errno 200; a code outside the range that is not in kMessages gives false.
    if (code > kErrnoFlag && code < kErrnoFlag + 0x10000) {
        std::string message = ErrnoText(static_cast<int>(code - kErrnoFlag));
        if (message.empty()) return false;
        *text = message + ".\r\n";
        return true;
    }
    return false;
}

}  // namespace os
