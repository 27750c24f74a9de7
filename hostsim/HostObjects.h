#pragma once

// The host's objects as the host library holds them. The plug-in sees each only as an opaque fmx
// pointer; the casts below turn one into the other.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostsdk/HostTypes.h"
#include "hostsim/Api.h"

namespace hostsim {

using QuadCode = std::array<uint8_t, 4>;

struct TextObj {
    std::u16string units;
};

struct LocaleObj {
    int32_t type = 1;
};

struct QuadObj {
    QuadCode code{};
};

struct FixPtObj {
    double value = 0;
    int32_t precision = 16;
};

// A date and a time. days counts from 1 = 1 January 0001 (proleptic Gregorian); 0 means no date.
// micros is the time in microseconds: within one day for a timestamp, any value for a time alone.
struct DateTimeObj {
    int64_t days = 0;
    int64_t micros = 0;
};

struct Stream {
    QuadCode type{};
    std::vector<uint8_t> bytes;
};

struct BinaryObj {
    std::vector<Stream> streams;
    int Find(const QuadCode& type) const {
        for (size_t i = 0; i < streams.size(); ++i)
            if (streams[i].type == type) return static_cast<int>(i);
        return -1;
    }
};

// One value. Which member holds it depends on type: text (text; for a container its text form, the
// reference lines of a container that only refers to a file), number (number, boolean), dateTime
// (date, time, timestamp), binary (container).
struct DataObj {
    int32_t type = fmx::kDTText;
    std::u16string text;
    double number = 0;
    DateTimeObj dateTime;
    BinaryObj binary;
    LocaleObj locale;

    // Answers of the getters, owned by the value and replaced on the next call of the same getter.
    mutable TextObj textForm;
    mutable FixPtObj numberForm;
    mutable DateTimeObj dateForm, timeForm, timeStampForm;

    DataObj() = default;
    DataObj(const DataObj& other) { *this = other; }
    DataObj& operator=(const DataObj& other) {
        type = other.type;
        text = other.text;
        number = other.number;
        dateTime = other.dateTime;
        binary = other.binary;
        locale = other.locale;
        return *this;
    }
    HOSTSIM_API bool IsEmpty() const;
};

struct DataVectObj {
    std::vector<std::unique_ptr<DataObj>> values;
};

struct RowVectObj {
    std::vector<std::unique_ptr<DataVectObj>> rows;
};

struct ExprEnvObj {
    bool filled = false;  // set by the current-environment call-back
};

// The casts between the plug-in's view and the host's objects.
#define HOSTSIM_CASTS(Fmx, Obj)                      \
    inline Obj* Of(fmx::Fmx* p) {                    \
        return reinterpret_cast<Obj*>(p);            \
    }                                                \
    inline const Obj* Of(const fmx::Fmx* p) {        \
        return reinterpret_cast<const Obj*>(p);      \
    }                                                \
    inline fmx::Fmx* To(Obj* p) {                    \
        return reinterpret_cast<fmx::Fmx*>(p);       \
    }                                                \
    inline const fmx::Fmx* To(const Obj* p) {        \
        return reinterpret_cast<const fmx::Fmx*>(p); \
    }
HOSTSIM_CASTS(Text, TextObj)
HOSTSIM_CASTS(Locale, LocaleObj)
HOSTSIM_CASTS(QuadChar, QuadObj)
HOSTSIM_CASTS(FixPt, FixPtObj)
HOSTSIM_CASTS(DateTime, DateTimeObj)
HOSTSIM_CASTS(BinaryData, BinaryObj)
HOSTSIM_CASTS(Data, DataObj)
HOSTSIM_CASTS(DataVect, DataVectObj)
HOSTSIM_CASTS(RowVect, RowVectObj)
HOSTSIM_CASTS(ExprEnv, ExprEnvObj)
#undef HOSTSIM_CASTS

// The test hook: true when a failure was armed for this call; it then sets the record's code and the
// call does nothing but answer its default. Any thread.
bool Fails(const char* callName, fmx::ErrorRecord& error);

// Text form and conversions of a value (see TextForms.h for the forms).
HOSTSIM_API std::u16string TextFormOf(const DataObj& value);
HOSTSIM_API double NumberFormOf(const DataObj& value);
HOSTSIM_API DateTimeObj DateFormOf(const DataObj& value);
HOSTSIM_API DateTimeObj TimeFormOf(const DataObj& value);
HOSTSIM_API DateTimeObj TimeStampFormOf(const DataObj& value);

}  // namespace hostsim
