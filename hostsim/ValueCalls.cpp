// The host's calls for fixed-point numbers, date-times, locales and four-character codes.

#include <cmath>
#include <limits>

#include "hostsdk/HostCalls.h"
#include "hostsim/HostObjects.h"
#include "hostsim/TextForms.h"

using namespace hostsim;

namespace {

// Turns the day count into year, month and day through CivilFromDays. Any count below 1 means no
// date and yields 0 for all three, which the date getters then return.
void Civil(const DateTimeObj* dt, int64_t& y, int64_t& m, int64_t& d) {
    if (dt->days < 1) {
        y = m = d = 0;  // no date
        return;
    }
    CivilFromDays(dt->days, y, m, d);
}

}  // namespace

extern "C" {

// Each call first passes its own name to Fails; when that answers true, it returns a neutral value
// at once without touching the object. The integer is held as a double, and precision is stored
// but not read by these calls.
fmx::FixPt* FM_FixPt_Constructor1(int32_t value, int32_t precision, fmx::ErrorRecord& error) {
    if (Fails("FM_FixPt_Constructor1", error)) return nullptr;
    return To(new FixPtObj{static_cast<double>(value), precision});
}

void FM_FixPt_Delete(fmx::FixPt* self, fmx::ErrorRecord& error) {
    if (Fails("FM_FixPt_Delete", error)) return;
    delete Of(self);
}

void FM_FixPt_AssignInt(fmx::FixPt* self, int32_t value, fmx::ErrorRecord& error) {
    if (Fails("FM_FixPt_AssignInt", error)) return;
    Of(self)->value = value;
}

void FM_FixPt_AssignDouble(fmx::FixPt* self, double value, fmx::ErrorRecord& error) {
    if (Fails("FM_FixPt_AssignDouble", error)) return;
    Of(self)->value = value;
}

// Truncates toward zero, so -2.9 gives -2. NaN gives 0, and values at or past the int32 limits are
// clamped instead of converted out of range, so 3e9 gives 2147483647.
int32_t FM_FixPt_AsLong(const fmx::FixPt* self, fmx::ErrorRecord& error) {
    if (Fails("FM_FixPt_AsLong", error)) return 0;
    double v = std::trunc(Of(self)->value);
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

double FM_FixPt_AsFloat(const fmx::FixPt* self, fmx::ErrorRecord& error) {
    if (Fails("FM_FixPt_AsFloat", error)) return 0;
    return Of(self)->value;
}

fmx::DateTime* FM_DateTime_Constructor1(fmx::ErrorRecord& error) {
    if (Fails("FM_DateTime_Constructor1", error)) return nullptr;
    return To(new DateTimeObj);
}

void FM_DateTime_Delete(fmx::DateTime* self, fmx::ErrorRecord& error) {
    if (Fails("FM_DateTime_Delete", error)) return;
    delete Of(self);
}

// Sets only the day count, so micros keeps its time; the parts are not range-checked here.
void FM_DateTime_SetNormalizedDate1(fmx::DateTime* self, int16_t month, int16_t day, int16_t year,
                                    fmx::ErrorRecord& error) {
    if (Fails("FM_DateTime_SetNormalizedDate1", error)) return;
    Of(self)->days = DaysFromCivil(year, month, day);
}

// Folds all parts into one signed microsecond count, so mixed signs work: hour 1 with minute -30
// gives 1800 seconds.
void FM_DateTime_SetNormalizedTime1(fmx::DateTime* self, int64_t hour, int16_t minute, int16_t second,
                                    int32_t microsecond, fmx::ErrorRecord& error) {
    if (Fails("FM_DateTime_SetNormalizedTime1", error)) return;
    constexpr int64_t kMaxHours = int64_t{1} << 30;  // keeps the sum inside 64 bits
    // 2^30 hours is about 3.9e18 microseconds, below the int64 limit of about 9.2e18. A larger
    // hour sets kErrorGeneral and leaves the old time.
    if (hour > kMaxHours || hour < -kMaxHours) {
        error.code = fmx::kErrorGeneral;
        return;
    }
    Of(self)->micros = ((hour * 60 + minute) * 60 + second) * kMicrosPerSecond + microsecond;
}

int16_t FM_DateTime_GetYear(const fmx::DateTime* self, fmx::ErrorRecord& error) {
    if (Fails("FM_DateTime_GetYear", error)) return 0;
    int64_t y, m, d;
    Civil(Of(self), y, m, d);
    return static_cast<int16_t>(y);
}

int16_t FM_DateTime_GetMonth(const fmx::DateTime* self, fmx::ErrorRecord& error) {
    if (Fails("FM_DateTime_GetMonth", error)) return 0;
    int64_t y, m, d;
    Civil(Of(self), y, m, d);
    return static_cast<int16_t>(m);
}

int16_t FM_DateTime_GetDay(const fmx::DateTime* self, fmx::ErrorRecord& error) {
    if (Fails("FM_DateTime_GetDay", error)) return 0;
    int64_t y, m, d;
    Civil(Of(self), y, m, d);
    return static_cast<int16_t>(d);
}

// The parts of the time carry its sign: -01:30:00 has hour -1 and minute -30.
int32_t FM_DateTime_GetHour(const fmx::DateTime* self, fmx::ErrorRecord& error) {
    // Division truncates toward zero, so 5400000000 microseconds gives hour 1 and its negative
    // gives -1.
    if (Fails("FM_DateTime_GetHour", error)) return 0;
    return static_cast<int32_t>(Of(self)->micros / (3600 * kMicrosPerSecond));
}

int16_t FM_DateTime_GetMinute(const fmx::DateTime* self, fmx::ErrorRecord& error) {
    if (Fails("FM_DateTime_GetMinute", error)) return 0;
    // -5400 seconds is -90 whole minutes, and -90 % 60 is -30 because % keeps the dividend's sign.
    return static_cast<int16_t>(Of(self)->micros / (60 * kMicrosPerSecond) % 60);
}

int16_t FM_DateTime_GetSec(const fmx::DateTime* self, fmx::ErrorRecord& error) {
    if (Fails("FM_DateTime_GetSec", error)) return 0;
    // The division drops the sub-second part, so 61.9 seconds gives 1.
    return static_cast<int16_t>(Of(self)->micros / kMicrosPerSecond % 60);
}

fmx::Locale* FM_Locale_Constructor1(int32_t type, fmx::ErrorRecord& error) {
    if (Fails("FM_Locale_Constructor1", error)) return nullptr;
    return To(new LocaleObj{type});
}

void FM_Locale_Delete(fmx::Locale* self, fmx::ErrorRecord& error) {
    if (Fails("FM_Locale_Delete", error)) return;
    delete Of(self);
}

// Copies source member by member over self; both must point to live locale objects.
void FM_Locale_operatorAS(fmx::Locale* self, const fmx::Locale* source, fmx::ErrorRecord& error) {
    if (Fails("FM_Locale_operatorAS", error)) return;
    *Of(self) = *Of(source);
}

fmx::QuadChar* FM_QuadChar_Constructor1(fmx::ErrorRecord& error) {
    if (Fails("FM_QuadChar_Constructor1", error)) return nullptr;
    return To(new QuadObj);
}

// Keeps the characters in argument order as bytes, and a negative char becomes its unsigned byte,
// so -1 becomes 255.
fmx::QuadChar* FM_QuadChar_Constructor2(char c0, char c1, char c2, char c3, fmx::ErrorRecord& error) {
    if (Fails("FM_QuadChar_Constructor2", error)) return nullptr;
    auto* q = new QuadObj;
    q->code = {static_cast<uint8_t>(c0), static_cast<uint8_t>(c1), static_cast<uint8_t>(c2),
               static_cast<uint8_t>(c3)};
    return To(q);
}

void FM_QuadChar_Delete(fmx::QuadChar* self, fmx::ErrorRecord& error) {
    if (Fails("FM_QuadChar_Delete", error)) return;
    delete Of(self);
}

uint8_t FM_QuadChar_operatorAR(const fmx::QuadChar* self, int32_t index, fmx::ErrorRecord& error) {
    if (Fails("FM_QuadChar_operatorAR", error)) return 0;
    // Any index outside 0 to 3 sets kErrorGeneral and returns 0, which only the error code tells
    // apart from a zero byte.
    if (index < 0 || index > 3) {
        error.code = fmx::kErrorGeneral;
        return 0;
    }
    return Of(self)->code[index];
}

void FM_QuadChar_SetMacType(fmx::QuadChar* self, uint32_t value, fmx::ErrorRecord& error) {
    if (Fails("FM_QuadChar_SetMacType", error)) return;
    // Most significant byte first, so 0x01020304 gives bytes 1, 2, 3, 4 at indexes 0 to 3.
    Of(self)->code = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

}  // extern "C"
