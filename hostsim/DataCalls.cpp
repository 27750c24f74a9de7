// The host's data-value calls and the conversions of a value between its native types.

#include <cmath>

#include "hostsdk/HostCalls.h"
#include "hostsim/HostObjects.h"
#include "hostsim/TextForms.h"

namespace hostsim {

namespace {

// Host error codes answered by the setters.
constexpr fmx::ErrorCode kCommandInvalid = 5;
// SetAsText returns these codes when parsing fails. A timestamp that fails to parse also gets
// kBadDate.
constexpr fmx::ErrorCode kBadDate = 500;
constexpr fmx::ErrorCode kBadTime = 501;

// Counts whole seconds from midnight of day 1, dropping fractions. For example, day 2 with 90
// seconds of micros gives 86400 + 90 = 86490.
int64_t TimeStampSeconds(const DateTimeObj& dt) {
    return (dt.days - 1) * 86400 + dt.micros / kMicrosPerSecond;
}

}  // namespace

// Number, boolean, date and time values are never empty, even when zero. A container is empty only
// with no streams and no file-reference text.
bool DataObj::IsEmpty() const {
    switch (type) {
        case fmx::kDTText:
            return text.empty();
        case fmx::kDTBinary:
            return binary.streams.empty() && text.empty();
        case fmx::kDTInvalid:
            return true;
        default:
            return false;
    }
}

// A boolean renders as "1" for any nonzero number. Invalid types give an empty text.
std::u16string TextFormOf(const DataObj& v) {
    switch (v.type) {
        case fmx::kDTText:
        case fmx::kDTBinary:
            return v.text;
        case fmx::kDTNumber:
            return Utf16(FormatNumber(v.number));
        case fmx::kDTBoolean:
            return v.number != 0 ? u"1" : u"0";
        case fmx::kDTDate:
            return Utf16(FormatDate(v.dateTime.days));
        case fmx::kDTTime:
            return Utf16(FormatTime(v.dateTime.micros));
        case fmx::kDTTimeStamp:
            return Utf16(FormatTimeStamp(v.dateTime.days, v.dateTime.micros));
        default:
            return u"";
    }
}

// A date gives its day count. A time gives fractional seconds. A timestamp gives whole seconds
// from day 1, so its sub-second part is lost. A container and an invalid value give 0.
double NumberFormOf(const DataObj& v) {
    switch (v.type) {
        case fmx::kDTText:
            return NumberFormOfText(Utf8(v.text));
        case fmx::kDTNumber:
        case fmx::kDTBoolean:
            return v.number;
        case fmx::kDTDate:
            return static_cast<double>(v.dateTime.days);
        case fmx::kDTTime:
            return static_cast<double>(v.dateTime.micros) / kMicrosPerSecond;
        case fmx::kDTTimeStamp:
            return static_cast<double>(TimeStampSeconds(v.dateTime));
        default:
            return 0;
    }
}

// Only days are set. A number is truncated toward zero, so 3.9 gives day 3. Text is tried as a
// date and then as a timestamp. If both fail, the default DateTimeObj comes back.
DateTimeObj DateFormOf(const DataObj& v) {
    DateTimeObj out;
    switch (v.type) {
        case fmx::kDTDate:
        case fmx::kDTTimeStamp:
            out.days = v.dateTime.days;
            break;
        case fmx::kDTNumber:
            out.days = static_cast<int64_t>(v.number);
            break;
        case fmx::kDTText: {
            std::string t = Utf8(v.text);
            if (auto d = ParseDate(t))
                out.days = *d;
            else if (auto ts = ParseTimeStamp(t))
                out.days = ts->first;
            break;
        }
        default:
            break;
    }
    return out;
}

// A number counts seconds. It is used only when finite and below 1e12 in magnitude, so scaling it
// to micros stays inside int64 for llround. Text is tried as a time and then as a timestamp.
DateTimeObj TimeFormOf(const DataObj& v) {
    DateTimeObj out;
    switch (v.type) {
        case fmx::kDTTime:
        case fmx::kDTTimeStamp:
            out.micros = v.dateTime.micros;
            break;
        case fmx::kDTNumber:
            if (std::isfinite(v.number) && std::fabs(v.number) < 1e12)
                out.micros = std::llround(v.number * kMicrosPerSecond);
            break;
        case fmx::kDTText: {
            std::string t = Utf8(v.text);
            if (auto m = ParseTime(t))
                out.micros = *m;
            else if (auto ts = ParseTimeStamp(t))
                out.micros = ts->second;
            break;
        }
        default:
            break;
    }
    return out;
}

// A time alone is placed on day 1. A number is floored to seconds from day 1, and a negative
// remainder borrows a day. For example, -1 gives days = 0 + 1 = 1 and negative micros, which
// becomes day 0 at its last second. Text is tried as a timestamp before a date.
DateTimeObj TimeStampFormOf(const DataObj& v) {
    DateTimeObj out;
    switch (v.type) {
        case fmx::kDTTimeStamp:
            out = v.dateTime;
            break;
        case fmx::kDTDate:
            out.days = v.dateTime.days;
            break;
        case fmx::kDTTime:
            out.days = 1;
            out.micros = v.dateTime.micros;
            break;
        case fmx::kDTNumber:
            if (std::isfinite(v.number) && std::fabs(v.number) < 1e12) {
                int64_t seconds = static_cast<int64_t>(std::floor(v.number));
                out.days = seconds / 86400 + 1;
                out.micros = (seconds % 86400) * kMicrosPerSecond;
                if (out.micros < 0) {
                    out.micros += kMicrosPerDay;
                    --out.days;
                }
            }
            break;
        case fmx::kDTText: {
            std::string t = Utf8(v.text);
            if (auto ts = ParseTimeStamp(t)) {
                out.days = ts->first;
                out.micros = ts->second;
            } else if (auto d = ParseDate(t))
                out.days = *d;
            break;
        }
        default:
            break;
    }
    return out;
}

}  // namespace hostsim

using namespace hostsim;

extern "C" {

// The caller owns the object and must release it with FM_Data_Delete.
fmx::Data* FM_Data_Constructor1(fmx::ErrorRecord& error) {
    if (Fails("FM_Data_Constructor1", error)) return nullptr;
    return To(new DataObj);
}

void FM_Data_Delete(fmx::Data* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_Delete", error)) return;
    delete Of(self);
}

int32_t FM_Data_GetNativeType(const fmx::Data* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_GetNativeType", error)) return fmx::kDTInvalid;
    return Of(self)->type;
}

bool FM_Data_IsEmpty(const fmx::Data* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_IsEmpty", error)) return true;
    return Of(self)->IsEmpty();
}

const fmx::Locale* FM_Data_GetLocale(const fmx::Data* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_GetLocale", error)) return nullptr;
    return To(&Of(self)->locale);
}

// Each getter recomputes its cached form from the current value into a member of the value and
// returns a pointer to it. A pointer from an earlier call therefore shows the newest conversion.
const fmx::Text* FM_Data_GetAsText(const fmx::Data* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_GetAsText", error)) return nullptr;
    const DataObj* v = Of(self);
    v->textForm.units = TextFormOf(*v);
    return To(&v->textForm);
}

const fmx::FixPt* FM_Data_GetAsNumber(const fmx::Data* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_GetAsNumber", error)) return nullptr;
    const DataObj* v = Of(self);
    v->numberForm.value = NumberFormOf(*v);
    return To(&v->numberForm);
}

const fmx::DateTime* FM_Data_GetAsDate(const fmx::Data* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_GetAsDate", error)) return nullptr;
    const DataObj* v = Of(self);
    v->dateForm = DateFormOf(*v);
    return To(&v->dateForm);
}

const fmx::DateTime* FM_Data_GetAsTime(const fmx::Data* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_GetAsTime", error)) return nullptr;
    const DataObj* v = Of(self);
    v->timeForm = TimeFormOf(*v);
    return To(&v->timeForm);
}

const fmx::DateTime* FM_Data_GetAsTimeStamp(const fmx::Data* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_GetAsTimeStamp", error)) return nullptr;
    const DataObj* v = Of(self);
    v->timeStampForm = TimeStampFormOf(*v);
    return To(&v->timeStampForm);
}

// Returns a pointer into the value itself, not a copy. Any setter that resets the value replaces
// what it points at.
const fmx::BinaryData* FM_Data_GetBinaryData(const fmx::Data* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_GetBinaryData", error)) return nullptr;
    return To(&Of(self)->binary);
}

// The new value is built apart and assigned only at the end. A failed parse or an unsupported type
// therefore leaves self unchanged. The locale comes from the argument, not from self.
fmx::ErrorCode FM_Data_SetAsText(fmx::Data* self, const fmx::Text* text, const fmx::Locale* locale,
                                 int32_t nativeType, fmx::ErrorRecord& error) {
    if (Fails("FM_Data_SetAsText", error)) return 0;
    DataObj v;
    v.locale = *Of(locale);
    const std::u16string& units = Of(text)->units;
    std::string utf8 = Utf8(units);
    v.type = nativeType;
    switch (nativeType) {
        case fmx::kDTText:
            v.text = units;
            break;
        case fmx::kDTBinary:
            v.text = units;
            break;  // a container that refers to a file
        case fmx::kDTNumber:
            v.number = NumberFormOfText(utf8);
            break;
        case fmx::kDTBoolean:
            v.number = NumberFormOfText(utf8) != 0 ? 1 : 0;
            break;
        case fmx::kDTDate: {
            auto d = ParseDate(utf8);
            if (!d) return kBadDate;
            v.dateTime.days = *d;
            break;
        }
        case fmx::kDTTime: {
            auto m = ParseTime(utf8);
            if (!m) return kBadTime;
            v.dateTime.micros = *m;
            break;
        }
        case fmx::kDTTimeStamp: {
            auto ts = ParseTimeStamp(utf8);
            if (!ts) return kBadDate;
            v.dateTime = {ts->first, ts->second};
            break;
        }
        default:
            return kCommandInvalid;
    }
    *Of(self) = v;
    return 0;
}

// Only the number and boolean types are accepted, and a boolean becomes 1 or 0. The reset clears
// every other field, and only the locale is carried over.
fmx::ErrorCode FM_Data_SetAsNumber(fmx::Data* self, const fmx::FixPt* number, int32_t nativeType,
                                   fmx::ErrorRecord& error) {
    if (Fails("FM_Data_SetAsNumber", error)) return 0;
    DataObj* v = Of(self);
    double value = Of(number)->value;
    switch (nativeType) {
        case fmx::kDTNumber:
            break;
        case fmx::kDTBoolean:
            value = value != 0 ? 1 : 0;
            break;
        default:
            return kCommandInvalid;
    }
    LocaleObj locale = v->locale;
    *v = DataObj();
    v->locale = locale;
    v->type = nativeType;
    v->number = value;
    return 0;
}

// A timestamp is brought into micros in [0, kMicrosPerDay) by carrying whole days. For example,
// micros of -1 becomes kMicrosPerDay - 1 on the day before. A date drops micros and a time zeroes
// days, but neither is normalized.
fmx::ErrorCode FM_Data_SetAsTimeStamp(fmx::Data* self, const fmx::DateTime* timestamp, int32_t nativeType,
                                      fmx::ErrorRecord& error) {
    if (Fails("FM_Data_SetAsTimeStamp", error)) return 0;
    DateTimeObj dt = *Of(timestamp);
    DataObj* v = Of(self);
    switch (nativeType) {
        case fmx::kDTTimeStamp: {
            int64_t carry = dt.micros / kMicrosPerDay;
            dt.micros %= kMicrosPerDay;
            if (dt.micros < 0) {
                dt.micros += kMicrosPerDay;
                --carry;
            }
            dt.days += carry;
            break;
        }
        case fmx::kDTDate:
            dt.micros = 0;
            break;
        case fmx::kDTTime:
            dt.days = 0;
            break;
        default:
            return kCommandInvalid;
    }
    LocaleObj locale = v->locale;
    *v = DataObj();
    v->locale = locale;
    v->type = nativeType;
    v->dateTime = dt;
    return 0;
}

fmx::ErrorCode FM_Data_SetBinaryData(fmx::Data* self, const fmx::BinaryData* binary, bool /*forceByteOrder*/,
                                     fmx::ErrorRecord& error) {
    if (Fails("FM_Data_SetBinaryData", error)) return 0;
    DataObj* v = Of(self);
    // The copy must be taken before the reset below, which would otherwise clear a source that is
    // this value's own binary. forceByteOrder has no effect.
    BinaryObj copy = *Of(binary);  // the source may belong to this value
    LocaleObj locale = v->locale;
    *v = DataObj();
    v->locale = locale;
    v->type = fmx::kDTBinary;
    v->binary = std::move(copy);
    return 0;
}

}  // extern "C"
