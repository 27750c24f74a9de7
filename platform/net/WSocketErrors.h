#pragma once

#include <string>

namespace net {

// Socket error numbers in the system's socket numbering, as the sockets report them.
enum WSocketErrorCode : int {
    wsaEINTR = 10004,
    wsaEBADF = 10009,
    wsaEACCES = 10013,
    wsaEFAULT = 10014,
    wsaEINVAL = 10022,
    wsaEMFILE = 10024,
    wsaEWOULDBLOCK = 10035,
    wsaEINPROGRESS = 10036,
    wsaEALREADY = 10037,
    wsaENOTSOCK = 10038,
    wsaEDESTADDRREQ = 10039,
    wsaEMSGSIZE = 10040,
    wsaEPROTOTYPE = 10041,
    wsaENOPROTOOPT = 10042,
    wsaEPROTONOSUPPORT = 10043,
    wsaESOCKTNOSUPPORT = 10044,
    wsaEOPNOTSUPP = 10045,
    wsaEPFNOSUPPORT = 10046,
    wsaEAFNOSUPPORT = 10047,
    wsaEADDRINUSE = 10048,
    wsaEADDRNOTAVAIL = 10049,
    wsaENETDOWN = 10050,
    wsaENETUNREACH = 10051,
    wsaENETRESET = 10052,
    wsaECONNABORTED = 10053,
    wsaECONNRESET = 10054,
    wsaENOBUFS = 10055,
    wsaEISCONN = 10056,
    wsaENOTCONN = 10057,
    wsaESHUTDOWN = 10058,
    wsaETOOMANYREFS = 10059,
    wsaETIMEDOUT = 10060,
    wsaECONNREFUSED = 10061,
    wsaELOOP = 10062,
    wsaENAMETOOLONG = 10063,
    wsaEHOSTDOWN = 10064,
    wsaEHOSTUNREACH = 10065,
    wsaHOST_NOT_FOUND = 11001,
    wsaTRY_AGAIN = 11002,
    wsaNO_RECOVERY = 11003,
    wsaNO_DATA = 11004,
    // TLS: the handshake or the TLS session failed.
    tlsFailed = 12000,
    // TLS: the server's certificate was refused; tlsVerifyFailed + the verification result number.
    tlsVerifyFailed = 12000,
    // TLS: the session failed for a reason the TLS library names; tlsLibraryError + the library's
    // reason number (from 1000 on: a fatal alert the server sent, 1000 + its description number).
    tlsLibraryError = 13000,
};
// How many reason numbers tlsLibraryError covers.
inline constexpr int kTlsLibraryReasons = 2000;

// Whether an error number is one of the TLS ones (a failed handshake, a refused certificate, a TLS
// session that failed). Pure.
bool IsTlsError(int code);
// Whether an error number is a refused server certificate. Pure.
bool IsTlsVerifyError(int code);

// An English description of a socket error number; "Unknown error" and the number for one it
// does not know. Pure; any thread.
std::string WSocketErrorDesc(int code);
// The socket error number for a system errno value (0 stays 0).
int WSocketErrorFromErrno(int err);
// The socket error number for a name-resolver result (getaddrinfo/getnameinfo); errnoValue is
// used for a system error.
int WSocketErrorFromResolver(int result, int errnoValue);

}  // namespace net
