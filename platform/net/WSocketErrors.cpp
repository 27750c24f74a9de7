#include "net/WSocketErrors.h"

#include <netdb.h>
#include <openssl/x509.h>
#include <cerrno>

namespace net {

namespace {

struct ErrorText {
    int code;
    const char* text;
};

constexpr ErrorText kTexts[] = {
    {wsaEINTR, "Interrupted function call"},
    {wsaEBADF, "Bad file descriptor"},
    {wsaEACCES, "Permission denied"},
    {wsaEFAULT, "Bad address"},
    {wsaEINVAL, "Invalid argument"},
    {wsaEMFILE, "Too many open files"},
    {wsaEWOULDBLOCK, "Resource temporarily unavailable"},
    {wsaEINPROGRESS, "Operation now in progress"},
    {wsaEALREADY, "Operation already in progress"},
    {wsaENOTSOCK, "Socket operation on non-socket"},
    {wsaEDESTADDRREQ, "Destination address required"},
    {wsaEMSGSIZE, "Message too long"},
    {wsaEPROTOTYPE, "Protocol wrong type for socket"},
    {wsaENOPROTOOPT, "Bad protocol option"},
    {wsaEPROTONOSUPPORT, "Protocol not supported"},
    {wsaESOCKTNOSUPPORT, "Socket type not supported"},
    {wsaEOPNOTSUPP, "Operation not supported"},
    {wsaEPFNOSUPPORT, "Protocol family not supported"},
    {wsaEAFNOSUPPORT, "Address family not supported by protocol family"},
    {wsaEADDRINUSE, "Address already in use"},
    {wsaEADDRNOTAVAIL, "Cannot assign requested address"},
    {wsaENETDOWN, "Network is down"},
    {wsaENETUNREACH, "Network is unreachable"},
    {wsaENETRESET, "Network dropped connection on reset"},
    {wsaECONNABORTED, "Software caused connection abort"},
    {wsaECONNRESET, "Connection reset by peer"},
    {wsaENOBUFS, "No buffer space available"},
    {wsaEISCONN, "Socket is already connected"},
    {wsaENOTCONN, "Socket is not connected"},
    {wsaESHUTDOWN, "Cannot send after socket shutdown"},
    {wsaETOOMANYREFS, "Too many references"},
    {wsaETIMEDOUT, "Connection timed out"},
    {wsaECONNREFUSED, "Connection refused"},
    {wsaELOOP, "Cannot translate name"},
    {wsaENAMETOOLONG, "Name too long"},
    {wsaEHOSTDOWN, "Host is down"},
    {wsaEHOSTUNREACH, "No route to host"},
    {wsaHOST_NOT_FOUND, "Host not found"},
    {wsaTRY_AGAIN, "Non-authoritative host not found"},
    {wsaNO_RECOVERY, "This is a non-recoverable error"},
    {wsaNO_DATA, "Valid name, no data record of requested type"},
    {tlsFailed, "TLS negotiation failed"},
};

struct ErrnoMap {
    int err;
    int code;
};

constexpr ErrnoMap kErrno[] = {
    {EINTR, wsaEINTR},
    {EBADF, wsaEBADF},
    {EACCES, wsaEACCES},
    {EPERM, wsaEACCES},
    {EFAULT, wsaEFAULT},
    {EINVAL, wsaEINVAL},
    {EMFILE, wsaEMFILE},
    {ENFILE, wsaEMFILE},
    {EAGAIN, wsaEWOULDBLOCK},
    {EINPROGRESS, wsaEINPROGRESS},
    {EALREADY, wsaEALREADY},
    {ENOTSOCK, wsaENOTSOCK},
    {EDESTADDRREQ, wsaEDESTADDRREQ},
    {EMSGSIZE, wsaEMSGSIZE},
    {EPROTOTYPE, wsaEPROTOTYPE},
    {ENOPROTOOPT, wsaENOPROTOOPT},
    {EPROTONOSUPPORT, wsaEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, wsaESOCKTNOSUPPORT},
    {EOPNOTSUPP, wsaEOPNOTSUPP},
    {EPFNOSUPPORT, wsaEPFNOSUPPORT},
    {EAFNOSUPPORT, wsaEAFNOSUPPORT},
    {EADDRINUSE, wsaEADDRINUSE},
    {EADDRNOTAVAIL, wsaEADDRNOTAVAIL},
    {ENETDOWN, wsaENETDOWN},
    {ENETUNREACH, wsaENETUNREACH},
    {ENETRESET, wsaENETRESET},
    {ECONNABORTED, wsaECONNABORTED},
    {ECONNRESET, wsaECONNRESET},
    {EPIPE, wsaECONNRESET},
    {ENOBUFS, wsaENOBUFS},
    {ENOMEM, wsaENOBUFS},
    {EISCONN, wsaEISCONN},
    {ENOTCONN, wsaENOTCONN},
    {ESHUTDOWN, wsaESHUTDOWN},
    {ETOOMANYREFS, wsaETOOMANYREFS},
    {ETIMEDOUT, wsaETIMEDOUT},
    {ECONNREFUSED, wsaECONNREFUSED},
    {ELOOP, wsaELOOP},
    {ENAMETOOLONG, wsaENAMETOOLONG},
    {EHOSTDOWN, wsaEHOSTDOWN},
    {EHOSTUNREACH, wsaEHOSTUNREACH},
};

}  // namespace

std::string WSocketErrorDesc(int code) {
    if (code > tlsVerifyFailed && code < tlsVerifyFailed + 1000) {
        return std::string("TLS certificate verification failed: ") +
               X509_verify_cert_error_string(code - tlsVerifyFailed);
    }
    for (const auto& entry : kTexts) {
        if (entry.code == code) return entry.text;
    }
    return "Unknown error #" + std::to_string(code);
}

int WSocketErrorFromErrno(int err) {
    if (err == 0) return 0;
    for (const auto& entry : kErrno) {
        if (entry.err == err) return entry.code;
    }
    return wsaEINVAL;
}

int WSocketErrorFromResolver(int result, int errnoValue) {
    switch (result) {
        case 0:
            return 0;
        case EAI_NONAME:
            return wsaHOST_NOT_FOUND;
        case EAI_AGAIN:
            return wsaTRY_AGAIN;
#ifdef EAI_NODATA
        case EAI_NODATA:
            return wsaNO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
            return wsaNO_DATA;
#endif
        case EAI_MEMORY:
            return wsaENOBUFS;
        case EAI_FAMILY:
            return wsaEAFNOSUPPORT;
        case EAI_SYSTEM:
            return errnoValue ? WSocketErrorFromErrno(errnoValue) : wsaNO_RECOVERY;
        default:
            return wsaNO_RECOVERY;
    }
}

}  // namespace net
