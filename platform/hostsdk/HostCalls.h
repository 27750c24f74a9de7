#pragma once

// The host library's calls, under their exported names. Every call takes an error record last;
// after it the caller checks the record (fmx::Check does, and every wrapper of Fmx.h calls it).
// Objects answered by a getter (a data value's text, a vector's element) belong to their owner and stay
// valid until the owner changes or is deleted. Unless a comment says otherwise, a call may be made on
// any thread for objects that thread owns; the registry, the environments and SQL belong to the
// host's thread.

#include <cstdint>

#include "hostsdk/HostTypes.h"

// The host library's file name, which is also its soname: code that looks host calls up by name at
// run time finds the loaded library under this name without loading it again.
#define FMX_HOST_LIBRARY "libfmxhost.so"

extern "C" {

// ---- Text: UTF-16 units with a length --------------------------------------------------------------
FMX_HOST_API fmx::Text* FM_Text_Constructor1(fmx::ErrorRecord& error);
FMX_HOST_API void FM_Text_Delete(fmx::Text* self, fmx::ErrorRecord& error);
// 8-bit text up to its 0 byte in a host encoding (0 native, 1 UTF-8, ...); null gives the empty text.
// Bytes that are not valid in the encoding become U+FFFD.
FMX_HOST_API void FM_Text_Assign(fmx::Text* self, const char* bytes, int32_t encoding,
                                 fmx::ErrorRecord& error);
// UTF-16 units up to the first 0 unit; null gives the empty text.
FMX_HOST_API void FM_Text_AssignUnicode(fmx::Text* self, const char16_t* units, fmx::ErrorRecord& error);
FMX_HOST_API uint32_t FM_Text_GetSize(const fmx::Text* self, fmx::ErrorRecord& error);
// Copies up to size units (kToEnd: to the end) from position into buffer; writes no terminator.
FMX_HOST_API void FM_Text_GetUnicode(const fmx::Text* self, char16_t* buffer, uint32_t position,
                                     uint32_t size, fmx::ErrorRecord& error);
// Replaces this text by the range of source; AppendText appends the range.
FMX_HOST_API void FM_Text_SetText(fmx::Text* self, const fmx::Text* source, uint32_t position, uint32_t size,
                                  fmx::ErrorRecord& error);
FMX_HOST_API void FM_Text_AppendText(fmx::Text* self, const fmx::Text* source, uint32_t position,
                                     uint32_t size, fmx::ErrorRecord& error);
// Position of the first occurrence of search at or after position; kNotFound when absent.
FMX_HOST_API uint32_t FM_Text_Find(const fmx::Text* self, const fmx::Text* search, uint32_t position,
                                   fmx::ErrorRecord& error);
FMX_HOST_API void FM_Text_DeleteText(fmx::Text* self, uint32_t position, uint32_t size,
                                     fmx::ErrorRecord& error);
// The range's bytes in a host encoding into buffer: never splits a character, never writes past
// bufferSize bytes, always ends the bytes with a 0 byte (when bufferSize > 0). A character the
// encoding cannot hold becomes "?". An unknown encoding number fails with code 2.
FMX_HOST_API void FM_Text_GetBytes(const fmx::Text* self, char* buffer, uint32_t bufferSize,
                                   uint32_t position, uint32_t size, int32_t encoding,
                                   fmx::ErrorRecord& error);

// ---- Data: one value with a native type and a locale ---------------------------------------------------
FMX_HOST_API fmx::Data* FM_Data_Constructor1(fmx::ErrorRecord& error);  // empty text
FMX_HOST_API void FM_Data_Delete(fmx::Data* self, fmx::ErrorRecord& error);
FMX_HOST_API int32_t FM_Data_GetNativeType(const fmx::Data* self, fmx::ErrorRecord& error);
FMX_HOST_API bool FM_Data_IsEmpty(const fmx::Data* self, fmx::ErrorRecord& error);
FMX_HOST_API const fmx::Locale* FM_Data_GetLocale(const fmx::Data* self, fmx::ErrorRecord& error);
// The value's text form, number form, date, time, timestamp and binary data (empty unless a container).
FMX_HOST_API const fmx::Text* FM_Data_GetAsText(const fmx::Data* self, fmx::ErrorRecord& error);
FMX_HOST_API const fmx::FixPt* FM_Data_GetAsNumber(const fmx::Data* self, fmx::ErrorRecord& error);
FMX_HOST_API const fmx::DateTime* FM_Data_GetAsDate(const fmx::Data* self, fmx::ErrorRecord& error);
FMX_HOST_API const fmx::DateTime* FM_Data_GetAsTime(const fmx::Data* self, fmx::ErrorRecord& error);
FMX_HOST_API const fmx::DateTime* FM_Data_GetAsTimeStamp(const fmx::Data* self, fmx::ErrorRecord& error);
FMX_HOST_API const fmx::BinaryData* FM_Data_GetBinaryData(const fmx::Data* self, fmx::ErrorRecord& error);
// Setters answer 0, or a host error code when the value cannot be had in the native type asked for
// (a text that is no date for type 3, ...). SetAsText with type 1 stores the text as it is.
FMX_HOST_API fmx::ErrorCode FM_Data_SetAsText(fmx::Data* self, const fmx::Text* text,
                                              const fmx::Locale* locale, int32_t nativeType,
                                              fmx::ErrorRecord& error);
// Type 2 number, 7 boolean (non-zero is true).
FMX_HOST_API fmx::ErrorCode FM_Data_SetAsNumber(fmx::Data* self, const fmx::FixPt* number, int32_t nativeType,
                                                fmx::ErrorRecord& error);
// Type 5 timestamp, 3 its date alone, 4 its time alone.
FMX_HOST_API fmx::ErrorCode FM_Data_SetAsTimeStamp(fmx::Data* self, const fmx::DateTime* timestamp,
                                                   int32_t nativeType, fmx::ErrorRecord& error);
// A container holding a copy of the streams.
FMX_HOST_API fmx::ErrorCode FM_Data_SetBinaryData(fmx::Data* self, const fmx::BinaryData* binary,
                                                  bool forceByteOrder, fmx::ErrorRecord& error);

// ---- Data vector: the parameters of a call ---------------------------------------------------------
FMX_HOST_API fmx::DataVect* FM_DataVect_Constructor1(fmx::ErrorRecord& error);
FMX_HOST_API void FM_DataVect_Delete(fmx::DataVect* self, fmx::ErrorRecord& error);
FMX_HOST_API uint32_t FM_DataVect_Size(const fmx::DataVect* self, fmx::ErrorRecord& error);
FMX_HOST_API bool FM_DataVect_IsEmpty(const fmx::DataVect* self, fmx::ErrorRecord& error);
// An index not below the size fails with code 2.
FMX_HOST_API const fmx::Data* FM_DataVect_At(const fmx::DataVect* self, uint32_t position,
                                             fmx::ErrorRecord& error);
FMX_HOST_API const fmx::Text* FM_DataVect_AtAsText(const fmx::DataVect* self, uint32_t position,
                                                   fmx::ErrorRecord& error);
FMX_HOST_API const fmx::BinaryData* FM_DataVect_AtAsBinaryData(const fmx::DataVect* self, uint32_t position,
                                                               fmx::ErrorRecord& error);
// Appends a copy of the value.
FMX_HOST_API void FM_DataVect_PushBack(fmx::DataVect* self, const fmx::Data* value, fmx::ErrorRecord& error);

// ---- Row vector: the rows of a file SQL result (looked up by name at run time by the plug-in) ------
FMX_HOST_API fmx::RowVect* FM_RowVect_Constructor1(fmx::ErrorRecord& error);
FMX_HOST_API void FM_RowVect_Delete(fmx::RowVect* self, fmx::ErrorRecord& error);
FMX_HOST_API uint32_t FM_RowVect_Size(const fmx::RowVect* self, fmx::ErrorRecord& error);
FMX_HOST_API bool FM_RowVect_IsEmpty(const fmx::RowVect* self, fmx::ErrorRecord& error);
FMX_HOST_API const fmx::DataVect* FM_RowVect_At(const fmx::RowVect* self, uint32_t row,
                                                fmx::ErrorRecord& error);

// ---- Expression environment: calculations, SQL and the function registry (host's thread) -----------
// A new environment is empty: evaluating in it fails with code 3 until the call block's
// current-environment call-back has filled it.
FMX_HOST_API fmx::ExprEnv* FM_ExprEnv_Constructor1(fmx::ErrorRecord& error);
FMX_HOST_API void FM_ExprEnv_Delete(fmx::ExprEnv* self, fmx::ErrorRecord& error);
FMX_HOST_API fmx::ErrorCode FM_ExprEnv_Evaluate(const fmx::ExprEnv* self, const fmx::Text* expression,
                                                fmx::Data* result, fmx::ErrorRecord& error);
// Runs one SQL statement on the front database; the result is one text, columns and rows separated
// by the two units. On an error the result holds the host's description of it.
FMX_HOST_API fmx::ErrorCode FM_ExprEnv_ExecuteSQL(const fmx::ExprEnv* self, const fmx::Text* expression,
                                                  fmx::Data* result, char16_t columnSeparator,
                                                  char16_t rowSeparator, fmx::ErrorRecord& error);
// Runs one SQL statement on the named database file (the front one for an empty name), with the
// parameter values bound to its "?" places; the rows arrive in result. On an error the first value of
// the first row holds the host's description of it. Looked up by name at run time by the plug-in.
FMX_HOST_API fmx::ErrorCode FM_ExprEnv_ExecuteFileSQL(const fmx::ExprEnv* self, const fmx::Text* expression,
                                                      const fmx::Text* fileName,
                                                      const fmx::DataVect* parameters, fmx::RowVect* result,
                                                      fmx::ErrorRecord& error);
// Registers a calculation function under the plug-in's identifier and a function id; a second
// registration of the same identifier and id, or of the same name, answers 1210.
FMX_HOST_API fmx::ErrorCode FM_ExprEnv_RegisterExternalFunction(
    const fmx::QuadChar* pluginId, int16_t functionId, const fmx::Text* name, const fmx::Text* prototype,
    int16_t minArgs, int16_t maxArgs, uint32_t flags, fmx::ExtComputeProc function, fmx::ErrorRecord& error);
// Withdraws a registration; an id that is not registered answers 113.
FMX_HOST_API fmx::ErrorCode FM_ExprEnv_UnRegisterExternalFunction(const fmx::QuadChar* pluginId,
                                                                  int16_t functionId,
                                                                  fmx::ErrorRecord& error);

// ---- Binary data: the typed streams of a container --------------------------------------------------
FMX_HOST_API fmx::BinaryData* FM_BinaryData_Constructor1(fmx::ErrorRecord& error);
FMX_HOST_API void FM_BinaryData_Delete(fmx::BinaryData* self, fmx::ErrorRecord& error);
FMX_HOST_API void FM_BinaryData_operatorAS(fmx::BinaryData* self, const fmx::BinaryData* source,
                                           fmx::ErrorRecord& error);
FMX_HOST_API int32_t FM_BinaryData_GetCount(const fmx::BinaryData* self, fmx::ErrorRecord& error);
// Index of the stream of that type; -1 when there is none.
FMX_HOST_API int32_t FM_BinaryData_GetIndex(const fmx::BinaryData* self, const fmx::QuadChar* type,
                                            fmx::ErrorRecord& error);
// Type and size of stream index; an index out of range fails with code 2.
FMX_HOST_API void FM_BinaryData_GetType(const fmx::BinaryData* self, int32_t index, fmx::QuadChar* type,
                                        fmx::ErrorRecord& error);
FMX_HOST_API uint32_t FM_BinaryData_GetSize(const fmx::BinaryData* self, int32_t index,
                                            fmx::ErrorRecord& error);
// Copies amount bytes from offset of stream index into buffer; answers 0, or 14 when the range or the
// index lies outside the data (the buffer is then not touched).
FMX_HOST_API fmx::ErrorCode FM_BinaryData_GetData(const fmx::BinaryData* self, int32_t index, uint32_t offset,
                                                  uint32_t amount, void* buffer, fmx::ErrorRecord& error);
// Appends a stream; answers 0, or 12 when a stream of that type is already there.
FMX_HOST_API fmx::ErrorCode FM_BinaryData_Add(fmx::BinaryData* self, const fmx::QuadChar* type,
                                              uint32_t amount, const void* buffer, fmx::ErrorRecord& error);
// Removes the stream of that type; answers whether there was one.
FMX_HOST_API bool FM_BinaryData_Remove(fmx::BinaryData* self, const fmx::QuadChar* type,
                                       fmx::ErrorRecord& error);

// ---- Fixed-point numbers -----------------------------------------------------------------------
FMX_HOST_API fmx::FixPt* FM_FixPt_Constructor1(int32_t value, int32_t precision, fmx::ErrorRecord& error);
FMX_HOST_API void FM_FixPt_Delete(fmx::FixPt* self, fmx::ErrorRecord& error);
FMX_HOST_API void FM_FixPt_AssignInt(fmx::FixPt* self, int32_t value, fmx::ErrorRecord& error);
FMX_HOST_API void FM_FixPt_AssignDouble(fmx::FixPt* self, double value, fmx::ErrorRecord& error);
// The integer part, cut toward zero and held within the 32-bit range.
FMX_HOST_API int32_t FM_FixPt_AsLong(const fmx::FixPt* self, fmx::ErrorRecord& error);
FMX_HOST_API double FM_FixPt_AsFloat(const fmx::FixPt* self, fmx::ErrorRecord& error);

// ---- Date-times: a date and a time (a time alone may lie outside one day) ---------------------------
FMX_HOST_API fmx::DateTime* FM_DateTime_Constructor1(fmx::ErrorRecord& error);
FMX_HOST_API void FM_DateTime_Delete(fmx::DateTime* self, fmx::ErrorRecord& error);
// Month and day outside their ranges carry into the year and month (13/1/2026 is 1/1/2027).
FMX_HOST_API void FM_DateTime_SetNormalizedDate1(fmx::DateTime* self, int16_t month, int16_t day,
                                                 int16_t year, fmx::ErrorRecord& error);
// Seconds and minutes outside their ranges carry into the hours; the hours do not carry into the date.
FMX_HOST_API void FM_DateTime_SetNormalizedTime1(fmx::DateTime* self, int64_t hour, int16_t minute,
                                                 int16_t second, int32_t microsecond,
                                                 fmx::ErrorRecord& error);
FMX_HOST_API int16_t FM_DateTime_GetYear(const fmx::DateTime* self, fmx::ErrorRecord& error);
FMX_HOST_API int16_t FM_DateTime_GetMonth(const fmx::DateTime* self, fmx::ErrorRecord& error);
FMX_HOST_API int16_t FM_DateTime_GetDay(const fmx::DateTime* self, fmx::ErrorRecord& error);
FMX_HOST_API int32_t FM_DateTime_GetHour(const fmx::DateTime* self, fmx::ErrorRecord& error);
FMX_HOST_API int16_t FM_DateTime_GetMinute(const fmx::DateTime* self, fmx::ErrorRecord& error);
FMX_HOST_API int16_t FM_DateTime_GetSec(const fmx::DateTime* self, fmx::ErrorRecord& error);

// ---- Locales --------------------------------------------------------------------------------------
// Type 1 is the host's system locale.
FMX_HOST_API fmx::Locale* FM_Locale_Constructor1(int32_t type, fmx::ErrorRecord& error);
FMX_HOST_API void FM_Locale_Delete(fmx::Locale* self, fmx::ErrorRecord& error);
FMX_HOST_API void FM_Locale_operatorAS(fmx::Locale* self, const fmx::Locale* source, fmx::ErrorRecord& error);

// ---- Four-character codes ---------------------------------------------------------------------------
FMX_HOST_API fmx::QuadChar* FM_QuadChar_Constructor1(fmx::ErrorRecord& error);  // four 0 bytes
FMX_HOST_API fmx::QuadChar* FM_QuadChar_Constructor2(char c0, char c1, char c2, char c3,
                                                     fmx::ErrorRecord& error);
FMX_HOST_API void FM_QuadChar_Delete(fmx::QuadChar* self, fmx::ErrorRecord& error);
// Character 0 to 3; another index fails with code 2.
FMX_HOST_API uint8_t FM_QuadChar_operatorAR(const fmx::QuadChar* self, int32_t index,
                                            fmx::ErrorRecord& error);
// Sets the code from a 32-bit value whose most significant byte is the first character.
FMX_HOST_API void FM_QuadChar_SetMacType(fmx::QuadChar* self, uint32_t value, fmx::ErrorRecord& error);

}  // extern "C"

namespace fmx {
// Pointer types of the calls that the plug-in looks up by name at run time.
using RowVectConstructor1Proc = decltype(&FM_RowVect_Constructor1);
using RowVectSizeProc = decltype(&FM_RowVect_Size);
using RowVectIsEmptyProc = decltype(&FM_RowVect_IsEmpty);
using RowVectAtProc = decltype(&FM_RowVect_At);
using RowVectDeleteProc = decltype(&FM_RowVect_Delete);
using ExecuteFileSQLProc = decltype(&FM_ExprEnv_ExecuteFileSQL);
}  // namespace fmx
