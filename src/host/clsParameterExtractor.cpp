/*
 * Converts host parameter values into typed clsSingleVar values of the kind a calculation function
 * asks for, or refuses them. GetParameter checks the host type against the wanted kind. It then
 * copies text through TextToUniString's reusable buffer, reads numbers through the host's number
 * form, or turns dates, times and timestamps into TDateTime through the three Parse methods.
 * CopyFailed is shared by these paths: it is cleared at the start of each call and read back
 * afterwards, to tell a failed copy from a plain refusal. The one instance lives in
 * gParameterExtractor between CreateParameterExtractor and DestroyParameterExtractor.
 */
#include "host/clsParameterExtractor.h"

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "files/DebugLog.h"
#include "files/ShutdownHooks.h"
#include "host/HostValueConversions.h"
#include "text/TextToBoolean.h"
#include "text/UniStringList.h"
#include "text/clsSingleVar.h"

// Stays null until CreateParameterExtractor allocates it; DestroyParameterExtractor sets it back
// to null.
clsParameterExtractor* gParameterExtractor = nullptr;

namespace {

// The names in the debug line, each padded to one width.
const char16_t* const kKindNames[] = {u"Text    ", u"Integer ", u"Float   ",
                                      u"Boolean ", u"List    ", u"DateTime"};
const char16_t* const kTypeNames[] = {u"Invalid  ", u"Text     ", u"Number   ", u"Date     ",
                                      u"Time     ", u"TimeStamp", u"Binary   ", u"Boolean  "};

// Maps a code to its padded name, or to a fallback for codes outside the table; with count 8, code
// 9 gives "Unknown (9)".
UniString NameOf(int code, const char16_t* const* names, int count) {
    if (code >= 0 && code < count) return UniString(names[code]);
    return UniString(u"Unknown (") + UniString(code) + UniString(u")");
}

// The host types a kind takes.
bool IsTextForm(int type) {
    // Every host type except invalid and binary (container) values has a text form that a text or
    // list can be read from.
    return type == fmx::kDTText || type == fmx::kDTNumber || type == fmx::kDTDate || type == fmx::kDTTime ||
           type == fmx::kDTTimeStamp || type == fmx::kDTBoolean;
}
bool IsNumberForm(int type) {
    // Dates, times and timestamps are left out, so an integer, float or boolean is never read from
    // a date value.
    return type == fmx::kDTText || type == fmx::kDTNumber || type == fmx::kDTBoolean;
}

void SetInteger(clsSingleVar* out, int32_t value) {
    out->Clear(false);
    out->Type = vtInteger;
    out->Integer = value;
}

void SetDateTime(clsSingleVar* out, TDateTime value) {
    out->Clear(false);
    out->Type = vtDateTime;
    out->DateTime = value;
}

// The host gives hours as a 32-bit count (durations run past 24); the date-time helpers take 16 bits.
// An hour outside the clock is passed on as one the helpers refuse, never cut down into the clock.
int16_t ClockHour(int32_t hour) {
    // A duration of 25 hours gives -1, and so does any negative hour; 7 passes through as 7.
    return hour >= 0 && hour <= 23 ? static_cast<int16_t>(hour) : -1;
}

// Whether the value's text form was copied whole: the host's own failure to give it (out of memory,
// a failed call) counts as a failed copy, not as a crash of the caller.
bool CopyTextForm(clsParameterExtractor& extractor, const fmx::Data& value, UniString* out) {
    // TextToUniString clears CopyFailed on entry and sets it on its own failures, so the catches
    // here only cover GetAsText or the assignment throwing.
    try {
        *out = extractor.TextToUniString(value.GetAsText());
    } catch (const std::bad_alloc&) {
        extractor.CopyFailed = true;
    } catch (const fmx::HostException&) {
        extractor.CopyFailed = true;
    }
    // The result is read from CopyFailed, so a failure flagged inside TextToUniString and one
    // caught here both answer false.
    return !extractor.CopyFailed;
}

bool CopyListForm(clsParameterExtractor& extractor, const fmx::Data& value, UniStringList* out) {
    bool whole = false;
    try {
        // The copy counts as whole only when the conversion reports it and nothing threw; an
        // exception leaves whole false.
        whole = FMTextToUniStringList(value.GetAsText(), out);
    } catch (const std::bad_alloc&) {
    } catch (const fmx::HostException&) {
    }
    if (!whole) extractor.CopyFailed = true;
    return whole;
}

UniString Number(int value) {
    return UniString(value);
}

void LogValue(const char16_t* prefix, TDateTime value) {
    WriteDebugLog(dlFull, UniString(prefix) + UniString(DateTimeText(&value)));
}

}  // namespace

clsParameterExtractor::~clsParameterExtractor() {
    delete[] Buffer;
}

bool clsParameterExtractor::GetParameter(const fmx::Data& value, clsSingleVar* out, int wanted,
                                         bool censorDebugText) {
    // Cleared first, so a refusal for any reason other than a failed copy leaves CopyFailed false.
    CopyFailed = false;
    if (out == nullptr) return false;
    int type = value.GetNativeType();
    if (DebugLevelWanted(dlFull)) {
        UniString shown(u"[CENSORED]");
        if (!censorDebugText) {
            fmx::TextHolder start;
            // Only the first 30 units of the text form are taken, so a long value never floods the
            // log.
            start->SetText(value.GetAsText(), 0, 30);
            shown = FMTextToUniString(*start);
        }
        // An out-of-range wanted kind or host type still logs, as "Unknown (n)", before the switch
        // refuses it.
        WriteDebugLog(dlFull, UniString(u"ParamExtractor: Wanted ") + NameOf(wanted, kKindNames, 6) +
                                  UniString(u"; Got ") + NameOf(type, kTypeNames, 8) +
                                  UniString(u"; As text (up to 30 chars): \"") + shown + UniString(u"\""));
    }
    switch (wanted) {
        case pkText: {
            if (!IsTextForm(type)) return false;
            // The text is copied before out is cleared, so a failed copy returns false with out
            // untouched.
            UniString text;
            if (!CopyTextForm(*this, value, &text)) return false;
            out->Clear(false);
            out->Type = vtText;
            out->Text = std::move(text);
            return true;
        }
        case pkInteger:
            if (!IsNumberForm(type)) return false;
            // AsLong takes the host's number form of text, number or boolean values.
            SetInteger(out, value.GetAsNumber().AsLong());
            return true;
        case pkFloat: {
            if (!IsNumberForm(type)) return false;
            double number = value.GetAsNumber().AsFloat();
            out->Clear(false);
            out->Type = vtNumber;
            out->Number = number;
            return true;
        }
        case pkBoolean: {
            if (!IsNumberForm(type)) return false;
            // A host number or boolean is stored unchanged, so 5 stays 5 rather than becoming 1.
            // Only text goes through TextToBoolean.
            if (type != fmx::kDTText) {
                SetInteger(out, value.GetAsNumber().AsLong());
                return true;
            }
            bool truth = false;
            UniString text;
            if (!CopyTextForm(*this, value, &text) || !TextToBoolean(text, &truth)) return false;
            SetInteger(out, truth ? 1 : 0);
            return true;
        }
        case pkList: {
            if (!IsTextForm(type)) return false;
            // The nothrow allocation turns running out of memory into a refusal with CopyFailed
            // set, not an exception.
            std::unique_ptr<UniStringList> list(new (std::nothrow) UniStringList);
            if (!list) {
                CopyFailed = true;
                return false;
            }
            // If the copy fails, the unique_ptr frees the partly filled list and out stays
            // untouched.
            if (!CopyListForm(*this, value, list.get())) return false;
            // release hands the list to out, so the unique_ptr no longer frees it.
            out->SetList(list.release(), true);
            return true;
        }
        case pkDateTime:
            // Only date, time and timestamp types are accepted; text is refused even when it reads
            // as a date.
            if (type == fmx::kDTDate) {
                SetDateTime(out, ParseDate(value.GetAsDate()));
            } else if (type == fmx::kDTTime) {
                SetDateTime(out, ParseTime(value.GetAsTime()));
            } else if (type == fmx::kDTTimeStamp) {
                SetDateTime(out, ParseDateTime(value.GetAsTimeStamp()));
            } else {
                return false;
            }
            return true;
        default:
            return false;
    }
}

UniString clsParameterExtractor::TextToUniString(const fmx::Text& text) {
    // Each call starts clean, so CopyFailed reflects only this copy.
    CopyFailed = false;
    uint32_t size = text.GetSize();
    // Capping the size leaves room for the terminating unit and keeps length non-negative after
    // the cast.
    if (size > 0x7FFFFFFEu) size = 0x7FFFFFFEu;  // no host text is this long; keeps the count signed
    int32_t length = static_cast<int32_t>(size);
    // The buffer only grows. With Capacity 10 and a 25-unit text, a 26-unit buffer replaces the
    // old one and Capacity becomes 25. A later 8-unit text reuses it.
    if (Capacity < length) {
        delete[] Buffer;
        Buffer = new (std::nothrow) char16_t[static_cast<size_t>(length) + 1];
        // The old buffer is already deleted, so a failed allocation leaves no buffer and Capacity
        // 0.
        Capacity = Buffer != nullptr ? length : 0;
        if (Buffer == nullptr) {
            CopyFailed = true;
            return UniString();
        }
    }
    // An empty text when no buffer has ever been made answers the empty text without flagging a
    // failure.
    if (Buffer == nullptr) return UniString();
    if (length > 0) text.GetUnicode(Buffer, 0, static_cast<uint32_t>(length));
    // The terminator lets the length below stop at the end of the copied units.
    Buffer[length] = u'\0';
    // Counting to the first U+0000 cuts a text with an embedded zero unit at that point.
    const int units = static_cast<int>(std::char_traits<char16_t>::length(Buffer));
    try {
        return UniString(Buffer, units);
    } catch (const std::bad_alloc&) {
        CopyFailed = true;
        return UniString();
    }
}

TDateTime clsParameterExtractor::ParseDate(const fmx::DateTime& date) {
    int16_t year = date.GetYear();
    int16_t month = date.GetMonth();
    int16_t day = date.GetDay();
    bool trace = DebugLevelWanted(dlFull);
    if (trace) {
        WriteDebugLog(dlFull, UniString(u"ParmExtractor: ParseDate: Year: ") + Number(year) +
                                  UniString(u"; Month: ") + Number(month) + UniString(u"; Day: ") +
                                  Number(day));
    }
    TDateTime value = 0;
    DateTimeFromDate(&value, year, month, day);
    if (trace) LogValue(u"ParmExtractor: ParseDate: ", value);
    return value;
}

TDateTime clsParameterExtractor::ParseTime(const fmx::DateTime& time) {
    int32_t hour = time.GetHour();
    int16_t minute = time.GetMinute();
    int16_t second = time.GetSec();
    bool trace = DebugLevelWanted(dlFull);
    if (trace) {
        WriteDebugLog(dlFull, UniString(u"ParmExtractor: ParseTime: Hour: ") + Number(hour) +
                                  UniString(u"; Minute: ") + Number(minute) + UniString(u"; Second: ") +
                                  Number(second));
    }
    TDateTime value = 0;
    // An hour outside 0..23 reaches DateTimeFromTime as -1 rather than being wrapped into the day.
    DateTimeFromTime(&value, ClockHour(hour), minute, second);
    if (trace) LogValue(u"ParmExtractor: ParseTime: ", value);
    return value;
}

TDateTime clsParameterExtractor::ParseDateTime(const fmx::DateTime& timestamp) {
    int16_t year = timestamp.GetYear();
    int16_t month = timestamp.GetMonth();
    int16_t day = timestamp.GetDay();
    int32_t hour = timestamp.GetHour();
    int16_t minute = timestamp.GetMinute();
    int16_t second = timestamp.GetSec();
    bool trace = DebugLevelWanted(dlFull);
    if (trace) {
        WriteDebugLog(dlFull, UniString(u"ParmExtractor: ParseDateTime: Year: ") + Number(year) +
                                  UniString(u"; Month: ") + Number(month) + UniString(u"; Day: ") +
                                  Number(day) + UniString(u"; Hour: ") + Number(hour) +
                                  UniString(u"; Minute: ") + Number(minute) + UniString(u"; Second: ") +
                                  Number(second));
    }
    TDateTime value = 0;
    // ClockHour's -1 becomes 65535 in this cast, which lies outside any clock hour.
    DateTimeEncode(&value, static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                   static_cast<uint16_t>(day), static_cast<uint16_t>(ClockHour(hour)),
                   static_cast<uint16_t>(minute), static_cast<uint16_t>(second));
    if (trace) LogValue(u"ParmExtractor: ParseDateTime: ", value);
    return value;
}

bool CreateParameterExtractor() {
    // A second call keeps the existing extractor and does not register the shutdown step again.
    if (gParameterExtractor != nullptr) return true;
    gParameterExtractor = new (std::nothrow) clsParameterExtractor;
    if (gParameterExtractor == nullptr) return false;
    // Registered only once the allocation has succeeded, so shutdown never runs on a failed
    // creation.
    RegisterShutdownStep(ssParameterExtractor, &DestroyParameterExtractor);
    return true;
}

void DestroyParameterExtractor() {
    delete gParameterExtractor;
    // Setting it to null lets a repeated call delete nothing and lets CreateParameterExtractor
    // make a fresh one.
    gParameterExtractor = nullptr;
}
