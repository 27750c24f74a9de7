#pragma once

#include <cstdint>

#include "hostsdk/Fmx.h"
#include "text/DateTime.h"
#include "text/UniString.h"

class clsSingleVar;

// The kind of value a calculation function asks of one of its parameters.
enum enumParameterKind : int {
    pkText = 0,
    pkInteger = 1,
    pkFloat = 2,
    pkBoolean = 3,
    pkList = 4,
    pkDateTime = 5,
};

// Turns the host values passed to the calculation functions into typed values of the kind a caller
// wants, or refuses them. Host texts are copied through one reusable UTF-16 buffer that grows to the
// longest text seen and is never made smaller. Host operations that fail raise the host interface's
// exceptions, which leave every member. Used on the host's thread only; no lock.
class clsParameterExtractor {
public:
    // Owned; absent until the first non-empty text is copied; holds Capacity + 1 units when present.
    char16_t* Buffer = nullptr;
    // Units the buffer takes besides its terminating unit; 0 whenever no buffer is held.
    int32_t Capacity = 0;
    // Set when the last GetParameter refused its value, or the last TextToUniString answered empty
    // text, because the value could not be copied whole (memory ran out, or the host failed to give
    // its text form); cleared when either begins.
    bool CopyFailed = false;

    clsParameterExtractor() = default;
    ~clsParameterExtractor();
    clsParameterExtractor(const clsParameterExtractor&) = delete;
    clsParameterExtractor& operator=(const clsParameterExtractor&) = delete;

    // Reads `value` as the `wanted` kind into *out: true when accepted (out cleared keeping its name,
    // then set), false when refused (out untouched): a null out, an invalid or container value, a
    // combination the kind does not take, a boolean text TextToBoolean does not recognise, a list that
    // cannot be allocated, a kind outside 0..5, or a text or list that cannot be copied whole
    // (CopyFailed is then set: no part of such a value is ever answered). Texts give vtText, numbers
    // vtInteger or vtNumber through the host's number form, booleans vtInteger (a host number taken
    // unchanged), lists vtList of the text form cut at CR, dates, times and timestamps vtDateTime. At debug
    // level Full one line naming the wanted kind, the host type and the first 30 units of the text form is
    // written first; with `censorDebugText` "[CENSORED]" stands in place of those units.
    bool GetParameter(const fmx::Data& value, clsSingleVar* out, int wanted, bool censorDebugText = false);

    // A copy of the host text made through the buffer, up to its first U+0000 unit. When the buffer
    // cannot grow, the empty text, and no buffer is held afterwards; when the copy cannot be made
    // whole, the empty text too. Both set CopyFailed.
    UniString TextToUniString(const fmx::Text& text);

    // The host date at the current local time of day; the current date and time when the parts form
    // no valid date. Two lines at debug level Full.
    TDateTime ParseDate(const fmx::DateTime& date);
    // Today at the host's clock time; the current date and time when the time lies outside the clock
    // (a duration of 24 hours or more, a negative one). Two lines at debug level Full.
    TDateTime ParseTime(const fmx::DateTime& time);
    // The host's date at its clock time; the current date and time for a time outside the clock, the
    // time alone (day 0) for a valid time with an invalid date. Two lines at debug level Full.
    TDateTime ParseDateTime(const fmx::DateTime& timestamp);
};

// The one extractor; null until CreateParameterExtractor succeeds and after DestroyParameterExtractor.
extern clsParameterExtractor* gParameterExtractor;

// Makes sure gParameterExtractor exists; false when it cannot be allocated. Creating it registers
// DestroyParameterExtractor as the first step of ShutdownCommon. Host's thread.
bool CreateParameterExtractor();

// Deletes the extractor, if any, with its buffer and sets gParameterExtractor to null. Host's thread
// (the shutdown step).
void DestroyParameterExtractor();
