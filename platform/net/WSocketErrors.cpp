/*
 * Turns the socket error numbers of the header into English text, and maps errno values and
 * name-resolver results onto those numbers. Plain numbers are found by a front-to-back scan of
 * kTexts. TLS numbers are decoded by range: a certificate-verification result goes to OpenSSL's
 * X509 text, and a TLS library reason is named from kAlertNames (reasons from 1000 on) or from
 * OpenSSL's SSL reason strings. The tables are constexpr and no function keeps state of its own.
 */
#include "net/WSocketErrors.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <cerrno>

namespace net {

namespace {

// One row of a code-to-text table, used for socket error numbers and, in kAlertNames, for TLS
// alert description numbers.
struct ErrorText {
    int code;
    const char* text;
};

// Searched only after both TLS ranges; the tlsFailed row gives 12000 its text, since the verify
// range starts above 12000.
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

// Several errno values share one socket code (EPERM with EACCES, ENFILE with EMFILE, EPIPE with
// ECONNRESET, ENOMEM with ENOBUFS); an unlisted value becomes wsaEINVAL.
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

// The names of the TLS alert descriptions.
constexpr ErrorText kAlertNames[] = {
    {0, "close notify"},
    {10, "unexpected message"},
    {20, "bad record mac"},
    {21, "decryption failed"},
    {22, "record overflow"},
    {30, "decompression failure"},
    {40, "handshake failure"},
    {41, "no certificate"},
    {42, "bad certificate"},
    {43, "unsupported certificate"},
    {44, "certificate revoked"},
    {45, "certificate expired"},
    {46, "certificate unknown"},
    {47, "illegal parameter"},
    {48, "unknown CA"},
    {49, "access denied"},
    {50, "decode error"},
    {51, "decrypt error"},
    {60, "export restriction"},
    {70, "protocol version"},
    {71, "insufficient security"},
    {80, "internal error"},
    {86, "inappropriate fallback"},
    {90, "user canceled"},
    {100, "no renegotiation"},
    {109, "missing extension"},
    {110, "unsupported extension"},
    {111, "certificate unobtainable"},
    {112, "unrecognized name"},
    {113, "bad certificate status response"},
    {114, "bad certificate hash value"},
    {115, "unknown PSK identity"},
    {116, "certificate required"},
    {120, "no application protocol"},
};

// The reason numbers from which the TLS library counts the alerts a peer sent.
constexpr int kAlertReasonOffset = 1000;
// reason already has tlsLibraryError subtracted. Example: 1040 gives alert 40, "TLS alert from the
// server: handshake failure"; 1099 matches no name and gives "alert #99".
std::string TlsLibraryErrorDesc(int reason) {
    if (reason >= kAlertReasonOffset) {
        const int alert = reason - kAlertReasonOffset;
        for (const auto& entry : kAlertNames) {
            if (entry.code == alert) return std::string("TLS alert from the server: ") + entry.text;
        }
        return "TLS alert from the server: alert #" + std::to_string(alert);
    }
    // Makes sure the SSL reason strings are loaded before one is looked up.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    // An unknown reason yields null, and the bare number is reported instead.
    const char* text = ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, reason));
    return text ? std::string("TLS error: ") + text : "TLS error #" + std::to_string(reason);
}

}  // namespace

// From 12000 (tlsFailed, equal to tlsVerifyFailed) through 14999, the last of the
// kTlsLibraryReasons numbers above tlsLibraryError.
bool IsTlsError(int code) {
    return code >= tlsFailed && code < tlsLibraryError + kTlsLibraryReasons;
}

// Strictly above tlsVerifyFailed, so 12000 stays the plain tlsFailed; 12001 to 12999 carry
// verification results 1 to 999.
bool IsTlsVerifyError(int code) {
    return code > tlsVerifyFailed && code < tlsVerifyFailed + 1000;
}

// The TLS ranges are checked before the table, so such codes never reach kTexts. Example: 12010
// gives the X509 text for result 10; 13040 hands reason 40 to TlsLibraryErrorDesc.
std::string WSocketErrorDesc(int code) {
    if (IsTlsVerifyError(code)) {
        return std::string("TLS certificate verification failed: ") +
               X509_verify_cert_error_string(code - tlsVerifyFailed);
    }
    if (code > tlsLibraryError && code < tlsLibraryError + kTlsLibraryReasons) {
        return TlsLibraryErrorDesc(code - tlsLibraryError);
    }
    for (const auto& entry : kTexts) {
        if (entry.code == code) return entry.text;
    }
    return "Unknown error #" + std::to_string(code);
}

// 0 means no error and stays 0 instead of becoming wsaEINVAL; the first matching row wins.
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
            // A system error whose errno is 0 names no cause, so it falls back to wsaNO_RECOVERY
            // like any unlisted result.
            return errnoValue ? WSocketErrorFromErrno(errnoValue) : wsaNO_RECOVERY;
        default:
            return wsaNO_RECOVERY;
    }
}

}  // namespace net
