/*
 * The classes are never instantiated in C++: their pointers come from the host, and each method
 * body is one of the macros below. The macros are undefined again before Owned, so that includers
 * never see them. Owned and the holder aliases give a scoped lifetime to what a Create answers;
 * objects reached through a getter stay outside that lifetime.
 */
#pragma once

// Thin C++ wrappers over the host's calls, in namespace fmx. Each member makes one host call with a
// fresh error record and then raises fmx::OutOfMemory (code 1) or fmx::HostException (code 2).
// Objects come from Owned<T> (which calls the host's constructor and delete calls) or from a getter of
// another object; none is made by value. Thread rules are those of HostCalls.h.

#include <cstdint>
#include <utility>

#include "hostsdk/CallBlock.h"
#include "hostsdk/HostCalls.h"
#include "hostsdk/HostTypes.h"

namespace fmx {

// Expands to a whole function body. It declares fmx_err_ for the call's error argument, evaluates
// the call, lets Check raise on a recorded error, then returns the result. Because it declares
// locals, it is used once per scope and only as the end of the body.
#define FMX_CALL(expr)      \
    ErrorRecord fmx_err_;   \
    auto fmx_res_ = (expr); \
    Check(fmx_err_);        \
    return fmx_res_
// Like FMX_CALL, but a null pointer from the host also raises HostException(kErrorGeneral) even
// when the error record was clear, so a Create never answers null.
#define FMX_CALL_PTR(expr)                             \
    ErrorRecord fmx_err_;                              \
    auto* fmx_res_ = (expr);                           \
    Check(fmx_err_);                                   \
    if (!fmx_res_) throw HostException(kErrorGeneral); \
    return fmx_res_
// Like FMX_CALL_PTR, then dereferences, so getters answer a reference that is never bound to null.
#define FMX_CALL_REF(expr)                             \
    ErrorRecord fmx_err_;                              \
    auto* fmx_res_ = (expr);                           \
    Check(fmx_err_);                                   \
    if (!fmx_res_) throw HostException(kErrorGeneral); \
    return *fmx_res_
// No result, only the error check; the method then returns normally.
#define FMX_CALL_VOID(expr) \
    ErrorRecord fmx_err_;   \
    (expr);                 \
    Check(fmx_err_)

// Deletes the default constructor, copy constructor and destructor. No C++ object, copy or delete
// expression of these classes compiles, so they are reached only through host pointers, and
// Destroy is the way to free one.
#define FMX_OPAQUE(T)     \
    T() = delete;         \
    T(const T&) = delete; \
    ~T() = delete

class Text {
public:
    FMX_OPAQUE(Text);
    static Text* Create() { FMX_CALL_PTR(FM_Text_Constructor1(fmx_err_)); }
    // Never throws: the error record is discarded unchecked, which lets Owned's noexcept
    // destructor and reset call it.
    static void Destroy(Text* p) noexcept {
        ErrorRecord e;
        FM_Text_Delete(p, e);
    }

    void Assign(const char* bytes, int32_t encoding = kEncodingNative) {
        FMX_CALL_VOID(FM_Text_Assign(this, bytes, encoding, fmx_err_));
    }
    void AssignUnicode(const char16_t* units) { FMX_CALL_VOID(FM_Text_AssignUnicode(this, units, fmx_err_)); }
    uint32_t GetSize() const { FMX_CALL(FM_Text_GetSize(this, fmx_err_)); }
    void GetUnicode(char16_t* buffer, uint32_t position, uint32_t size) const {
        FMX_CALL_VOID(FM_Text_GetUnicode(this, buffer, position, size, fmx_err_));
    }
    // The defaults copy the whole of source, from position 0 to kToEnd; AppendText takes the same
    // range.
    void SetText(const Text& source, uint32_t position = 0, uint32_t size = kToEnd) {
        FMX_CALL_VOID(FM_Text_SetText(this, &source, position, size, fmx_err_));
    }
    void AppendText(const Text& source, uint32_t position = 0, uint32_t size = kToEnd) {
        FMX_CALL_VOID(FM_Text_AppendText(this, &source, position, size, fmx_err_));
    }
    uint32_t Find(const Text& search, uint32_t position = 0) const {
        FMX_CALL(FM_Text_Find(this, &search, position, fmx_err_));
    }
    void DeleteText(uint32_t position, uint32_t size = kToEnd) {
        FMX_CALL_VOID(FM_Text_DeleteText(this, position, size, fmx_err_));
    }
    // Both the range within the text and the size of the caller's buffer go to the host.
    void GetBytes(char* buffer, uint32_t bufferSize, uint32_t position, uint32_t size,
                  int32_t encoding) const {
        FMX_CALL_VOID(FM_Text_GetBytes(this, buffer, bufferSize, position, size, encoding, fmx_err_));
    }
};

class Locale {
public:
    FMX_OPAQUE(Locale);
    static Locale* Create(int32_t type = 1) { FMX_CALL_PTR(FM_Locale_Constructor1(type, fmx_err_)); }
    static void Destroy(Locale* p) noexcept {
        ErrorRecord e;
        FM_Locale_Delete(p, e);
    }

    // Assignment goes through the host's copy call; with the copy constructor deleted, a copy is
    // made by Create followed by this assignment.
    Locale& operator=(const Locale& source) {
        FMX_CALL_VOID(FM_Locale_operatorAS(this, &source, fmx_err_));
        return *this;
    }
};

class QuadChar {
public:
    FMX_OPAQUE(QuadChar);
    static QuadChar* Create() { FMX_CALL_PTR(FM_QuadChar_Constructor1(fmx_err_)); }
    static QuadChar* Create(char c0, char c1, char c2, char c3) {
        FMX_CALL_PTR(FM_QuadChar_Constructor2(c0, c1, c2, c3, fmx_err_));
    }
    static void Destroy(QuadChar* p) noexcept {
        ErrorRecord e;
        FM_QuadChar_Delete(p, e);
    }

    // Answers the byte at index of the four-character code.
    uint8_t operator[](int32_t index) const { FMX_CALL(FM_QuadChar_operatorAR(this, index, fmx_err_)); }
    void SetMacType(uint32_t value) { FMX_CALL_VOID(FM_QuadChar_SetMacType(this, value, fmx_err_)); }
};

class FixPt {
public:
    FMX_OPAQUE(FixPt);
    // Value and precision go straight to the host's constructor, and precision defaults to 16.
    static FixPt* Create(int32_t value = 0, int32_t precision = 16) {
        FMX_CALL_PTR(FM_FixPt_Constructor1(value, precision, fmx_err_));
    }
    static void Destroy(FixPt* p) noexcept {
        ErrorRecord e;
        FM_FixPt_Delete(p, e);
    }

    void AssignInt(int32_t value) { FMX_CALL_VOID(FM_FixPt_AssignInt(this, value, fmx_err_)); }
    void AssignDouble(double value) { FMX_CALL_VOID(FM_FixPt_AssignDouble(this, value, fmx_err_)); }
    int32_t AsLong() const { FMX_CALL(FM_FixPt_AsLong(this, fmx_err_)); }
    double AsFloat() const { FMX_CALL(FM_FixPt_AsFloat(this, fmx_err_)); }
};

class DateTime {
public:
    FMX_OPAQUE(DateTime);
    static DateTime* Create() { FMX_CALL_PTR(FM_DateTime_Constructor1(fmx_err_)); }
    static void Destroy(DateTime* p) noexcept {
        ErrorRecord e;
        FM_DateTime_Delete(p, e);
    }

    void SetNormalizedDate(int16_t month, int16_t day, int16_t year) {
        FMX_CALL_VOID(FM_DateTime_SetNormalizedDate1(this, month, day, year, fmx_err_));
    }
    // The hour is 64-bit, unlike the other fields.
    void SetNormalizedTime(int64_t hour, int16_t minute, int16_t second, int32_t microsecond = 0) {
        FMX_CALL_VOID(FM_DateTime_SetNormalizedTime1(this, hour, minute, second, microsecond, fmx_err_));
    }
    int16_t GetYear() const { FMX_CALL(FM_DateTime_GetYear(this, fmx_err_)); }
    int16_t GetMonth() const { FMX_CALL(FM_DateTime_GetMonth(this, fmx_err_)); }
    int16_t GetDay() const { FMX_CALL(FM_DateTime_GetDay(this, fmx_err_)); }
    int32_t GetHour() const { FMX_CALL(FM_DateTime_GetHour(this, fmx_err_)); }
    int16_t GetMinute() const { FMX_CALL(FM_DateTime_GetMinute(this, fmx_err_)); }
    int16_t GetSec() const { FMX_CALL(FM_DateTime_GetSec(this, fmx_err_)); }
};

class BinaryData {
public:
    FMX_OPAQUE(BinaryData);
    static BinaryData* Create() { FMX_CALL_PTR(FM_BinaryData_Constructor1(fmx_err_)); }
    static void Destroy(BinaryData* p) noexcept {
        ErrorRecord e;
        FM_BinaryData_Delete(p, e);
    }

    BinaryData& operator=(const BinaryData& source) {
        FMX_CALL_VOID(FM_BinaryData_operatorAS(this, &source, fmx_err_));
        return *this;
    }
    int32_t GetCount() const { FMX_CALL(FM_BinaryData_GetCount(this, fmx_err_)); }
    int32_t GetIndex(const QuadChar& type) const { FMX_CALL(FM_BinaryData_GetIndex(this, &type, fmx_err_)); }
    void GetType(int32_t index, QuadChar& type) const {
        FMX_CALL_VOID(FM_BinaryData_GetType(this, index, &type, fmx_err_));
    }
    uint32_t GetSize(int32_t index) const { FMX_CALL(FM_BinaryData_GetSize(this, index, fmx_err_)); }
    // These answer the host's own error code and also raise through Check when the error record is
    // set, so a caller sees failures both ways.
    ErrorCode GetData(int32_t index, uint32_t offset, uint32_t amount, void* buffer) const {
        FMX_CALL(FM_BinaryData_GetData(this, index, offset, amount, buffer, fmx_err_));
    }
    ErrorCode Add(const QuadChar& type, uint32_t amount, const void* buffer) {
        FMX_CALL(FM_BinaryData_Add(this, &type, amount, buffer, fmx_err_));
    }
    bool Remove(const QuadChar& type) { FMX_CALL(FM_BinaryData_Remove(this, &type, fmx_err_)); }
};

class Data {
public:
    FMX_OPAQUE(Data);
    static Data* Create() { FMX_CALL_PTR(FM_Data_Constructor1(fmx_err_)); }
    static void Destroy(Data* p) noexcept {
        ErrorRecord e;
        FM_Data_Delete(p, e);
    }

    int32_t GetNativeType() const { FMX_CALL(FM_Data_GetNativeType(this, fmx_err_)); }
    bool IsEmpty() const { FMX_CALL(FM_Data_IsEmpty(this, fmx_err_)); }
    // The returned references come from the host, not from an Owned holder.
    const Locale& GetLocale() const { FMX_CALL_REF(FM_Data_GetLocale(this, fmx_err_)); }
    const Text& GetAsText() const { FMX_CALL_REF(FM_Data_GetAsText(this, fmx_err_)); }
    const FixPt& GetAsNumber() const { FMX_CALL_REF(FM_Data_GetAsNumber(this, fmx_err_)); }
    const DateTime& GetAsDate() const { FMX_CALL_REF(FM_Data_GetAsDate(this, fmx_err_)); }
    const DateTime& GetAsTime() const { FMX_CALL_REF(FM_Data_GetAsTime(this, fmx_err_)); }
    const DateTime& GetAsTimeStamp() const { FMX_CALL_REF(FM_Data_GetAsTimeStamp(this, fmx_err_)); }
    const BinaryData& GetBinaryData() const { FMX_CALL_REF(FM_Data_GetBinaryData(this, fmx_err_)); }
    // The native type defaults to the one matching each setter: kDTText here, kDTNumber and
    // kDTTimeStamp below.
    ErrorCode SetAsText(const Text& text, const Locale& locale, int32_t nativeType = kDTText) {
        FMX_CALL(FM_Data_SetAsText(this, &text, &locale, nativeType, fmx_err_));
    }
    ErrorCode SetAsNumber(const FixPt& number, int32_t nativeType = kDTNumber) {
        FMX_CALL(FM_Data_SetAsNumber(this, &number, nativeType, fmx_err_));
    }
    ErrorCode SetAsTimeStamp(const DateTime& timestamp, int32_t nativeType = kDTTimeStamp) {
        FMX_CALL(FM_Data_SetAsTimeStamp(this, &timestamp, nativeType, fmx_err_));
    }
    ErrorCode SetBinaryData(const BinaryData& binary, bool forceByteOrder = true) {
        FMX_CALL(FM_Data_SetBinaryData(this, &binary, forceByteOrder, fmx_err_));
    }
};

class DataVect {
public:
    FMX_OPAQUE(DataVect);
    static DataVect* Create() { FMX_CALL_PTR(FM_DataVect_Constructor1(fmx_err_)); }
    static void Destroy(DataVect* p) noexcept {
        ErrorRecord e;
        FM_DataVect_Delete(p, e);
    }

    uint32_t Size() const { FMX_CALL(FM_DataVect_Size(this, fmx_err_)); }
    bool IsEmpty() const { FMX_CALL(FM_DataVect_IsEmpty(this, fmx_err_)); }
    const Data& At(uint32_t position) const { FMX_CALL_REF(FM_DataVect_At(this, position, fmx_err_)); }
    const Text& AtAsText(uint32_t position) const {
        FMX_CALL_REF(FM_DataVect_AtAsText(this, position, fmx_err_));
    }
    const BinaryData& AtAsBinaryData(uint32_t position) const {
        FMX_CALL_REF(FM_DataVect_AtAsBinaryData(this, position, fmx_err_));
    }
    void PushBack(const Data& value) { FMX_CALL_VOID(FM_DataVect_PushBack(this, &value, fmx_err_)); }
};

class RowVect {
public:
    FMX_OPAQUE(RowVect);
    static RowVect* Create() { FMX_CALL_PTR(FM_RowVect_Constructor1(fmx_err_)); }
    static void Destroy(RowVect* p) noexcept {
        ErrorRecord e;
        FM_RowVect_Delete(p, e);
    }

    uint32_t Size() const { FMX_CALL(FM_RowVect_Size(this, fmx_err_)); }
    bool IsEmpty() const { FMX_CALL(FM_RowVect_IsEmpty(this, fmx_err_)); }
    // Each row comes back as a DataVect, so a row-vector result is read as At(row) followed by
    // At(position) on that row.
    const DataVect& At(uint32_t row) const { FMX_CALL_REF(FM_RowVect_At(this, row, fmx_err_)); }
};

class ExprEnv {
public:
    FMX_OPAQUE(ExprEnv);
    static ExprEnv* Create() { FMX_CALL_PTR(FM_ExprEnv_Constructor1(fmx_err_)); }
    static void Destroy(ExprEnv* p) noexcept {
        ErrorRecord e;
        FM_ExprEnv_Delete(p, e);
    }

    ErrorCode Evaluate(const Text& expression, Data& result) const {
        FMX_CALL(FM_ExprEnv_Evaluate(this, &expression, &result, fmx_err_));
    }
    // The column and row separators are single UTF-16 units passed straight to the host.
    ErrorCode ExecuteSQL(const Text& expression, Data& result, char16_t columnSeparator,
                         char16_t rowSeparator) const {
        FMX_CALL(FM_ExprEnv_ExecuteSQL(this, &expression, &result, columnSeparator, rowSeparator, fmx_err_));
    }
    // Takes a file name and a parameter vector, and fills rows rather than one Data.
    ErrorCode ExecuteFileSQL(const Text& expression, const Text& fileName, const DataVect& parameters,
                             RowVect& result) const {
        FMX_CALL(FM_ExprEnv_ExecuteFileSQL(this, &expression, &fileName, &parameters, &result, fmx_err_));
    }
    // Static: registration names the plug-in by its QuadChar id and the function by functionId,
    // apart from any environment object. UnRegisterExternalFunction takes the same pair.
    static ErrorCode RegisterExternalFunction(const QuadChar& pluginId, int16_t functionId, const Text& name,
                                              const Text& prototype, int16_t minArgs, int16_t maxArgs,
                                              uint32_t flags, ExtComputeProc function) {
        FMX_CALL(FM_ExprEnv_RegisterExternalFunction(&pluginId, functionId, &name, &prototype, minArgs,
                                                     maxArgs, flags, function, fmx_err_));
    }
    static ErrorCode UnRegisterExternalFunction(const QuadChar& pluginId, int16_t functionId) {
        FMX_CALL(FM_ExprEnv_UnRegisterExternalFunction(&pluginId, functionId, fmx_err_));
    }
};

#undef FMX_CALL
#undef FMX_CALL_VOID
#undef FMX_CALL_REF
#undef FMX_CALL_PTR
#undef FMX_OPAQUE

// Owns one host object: makes it with the host's constructor call (the arguments go to T::Create, so
// Owned<Locale>(1) or Owned<QuadChar>('Q','V','X','e')) and frees it with the host's delete call.
// Movable, not copyable. Construction raises the host exceptions; destruction never throws.
template <class T>
class Owned {
public:
    // Forwards any arguments to T::Create, so Owned<Text> with no arguments makes a fresh object.
    // explicit keeps a single argument, such as a Locale type, from converting implicitly.
    template <class... Args>
    explicit Owned(Args&&... args) : p_(T::Create(std::forward<Args>(args)...)) {}
    // The moved-from holder is left null, which its destructor and reset skip.
    Owned(Owned&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        // Without this check, assigning a holder to itself would free its object and then take
        // back the now-null pointer, leaving it empty.
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    // get, * and -> do not check for null; after a move or reset, only get is meaningful.
    T* get() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    T* operator->() const noexcept { return p_; }
    // Frees the object now; the holder then holds nothing.
    void reset() noexcept {
        // std::exchange clears p_ before Destroy runs, so a second reset, or the destructor after
        // one, frees nothing twice.
        if (p_) T::Destroy(std::exchange(p_, nullptr));
    }

private:
    // Non-null from construction on, since FMX_CALL_PTR makes Create throw rather than answer
    // null; it becomes null only by a move or reset.
    T* p_;
};

using TextHolder = Owned<Text>;
using DataHolder = Owned<Data>;
using DataVectHolder = Owned<DataVect>;
using RowVectHolder = Owned<RowVect>;
using ExprEnvHolder = Owned<ExprEnv>;
using BinaryDataHolder = Owned<BinaryData>;
using FixPtHolder = Owned<FixPt>;
using DateTimeHolder = Owned<DateTime>;
using LocaleHolder = Owned<Locale>;
using QuadCharHolder = Owned<QuadChar>;

}  // namespace fmx
