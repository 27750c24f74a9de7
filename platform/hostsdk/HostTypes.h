#pragma once

// Basic types of the host's plug-in interface as the plug-in sees them: the host objects (opaque,
// reached only through the host's calls), the error record every call takes last, the exceptions
// raised from it, and the callback types the host calls.

#include <cstdint>
#include <exception>
#include <new>
#include <string>

// Marks the host library's exported calls; the plug-in is built with hidden visibility.
#define FMX_HOST_API __attribute__((visibility("default")))

namespace fmx {

// The host objects. The plug-in never creates or copies one by value: each is made by its host
// constructor call and freed by its host delete call (see Owned in Fmx.h).
class Text;
class Data;
class DataVect;
class RowVect;
class ExprEnv;
class BinaryData;
class FixPt;
class DateTime;
class Locale;
class QuadChar;

// A host error code answered by host operations: 0 is success.
using ErrorCode = int16_t;

// The error record passed as the last argument of every host call. The caller starts it as version 1,
// code 0; the host sets code 1 for exhausted memory and 2 for any other failure of the call itself.
// Other codes are ignored by the plug-in.
struct ErrorRecord {
    int32_t version = 1;
    int32_t code = 0;
};

inline constexpr int32_t kErrorNone = 0;
inline constexpr int32_t kErrorOutOfMemory = 1;
inline constexpr int32_t kErrorGeneral = 2;

// Native types of a host data value.
enum DataType : int32_t {
    kDTInvalid = 0,
    kDTText = 1,
    kDTNumber = 2,
    kDTDate = 3,
    kDTTime = 4,
    kDTTimeStamp = 5,
    kDTBinary = 6,
    kDTBoolean = 7,
};

// Host text encoding numbers understood by every host: 0 is the system's native 8-bit encoding
// (UTF-8 on this platform) and 1 is UTF-8. The host converts further numbers (see its own table).
inline constexpr int32_t kEncodingNative = 0;
inline constexpr int32_t kEncodingUTF8 = 1;

// Positions and sizes of texts are in UTF-16 units; this size means "to the end".
inline constexpr uint32_t kToEnd = 0xFFFFFFFFu;
// The answer of a text search that found nothing.
inline constexpr uint32_t kNotFound = 0xFFFFFFFFu;

// Raised by the wrappers when a host call reports code 1 in its error record.
class OutOfMemory : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "host: out of memory"; }
};

// Raised by the wrappers when a host call reports code 2 in its error record.
class HostException : public std::exception {
public:
    explicit HostException(int32_t code) : code_(code) {}
    int32_t Code() const noexcept { return code_; }
    const char* what() const noexcept override { return "host: the call failed"; }

private:
    int32_t code_;
};

// Raises the exception that an error record's code asks for; other codes are ignored.
inline void Check(const ErrorRecord& error) {
    if (error.code == kErrorOutOfMemory) throw OutOfMemory();
    if (error.code == kErrorGeneral) throw HostException(error.code);
}

// A registered calculation function: (function id, environment, parameters, result) -> host error
// code. The host calls it on its own thread while it evaluates a calculation.
using ExtComputeProc = ErrorCode (*)(int16_t functionId, const ExprEnv& environment,
                                     const DataVect& parameters, Data& result);

// Flags of a registered function: 0x0001 the host may evaluate it on a server, 0xFF00 listed in all of
// the host's calculation dialogs.
inline constexpr uint32_t kFuncFlagServerCompatible = 0x0001;
inline constexpr uint32_t kFuncFlagDisplayInAllDialogs = 0xFF00;
// A maximum parameter count that sets no upper bound.
inline constexpr int16_t kNoMaximum = -1;

}  // namespace fmx
