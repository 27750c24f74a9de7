// Host data values: native types, text and number forms, date-time parts, containers and vectors.

#include <gtest/gtest.h>
#include <climits>

#include "HostTestSupport.h"
#include "hostsim/HostObjects.h"

using namespace hostsim_test;

namespace {

class DataCalls : public ::testing::Test {
protected:
    void SetUp() override { hostsim::Host::Instance().Reset(); }
};

// Builds "Y-M-D H:M:S" with no zero padding, so negative parts keep their signs: the time "-1:30"
// shows as "0-0-0 -1:-30:0".
std::string Parts(const fmx::DateTime& dt) {
    return std::to_string(dt.GetYear()) + "-" + std::to_string(dt.GetMonth()) + "-" +
           std::to_string(dt.GetDay()) + " " + std::to_string(dt.GetHour()) + ":" +
           std::to_string(dt.GetMinute()) + ":" + std::to_string(dt.GetSec());
}

}  // namespace

TEST_F(DataCalls, TextFormsOfEveryNativeType) {
    struct Case {
        int32_t type;
        const char* input;
        const char* textForm;
        const char* parts;  // of the value's own date, time or timestamp; empty when it has none
    };
    // Traced cases: "1,234.50 kg" drops the grouping comma and the unit and reads 1234.5; "abc"
    // reads 0; boolean "5" shows "1". Times above 24 hours and negative times are kept as they
    // are. "08:00:00.5" keeps its fraction in the text, but GetSec gives whole seconds. The
    // timestamp's double space collapses to one.
    const Case cases[] = {
        {fmx::kDTText, "plain", "plain", ""},
        {fmx::kDTNumber, "1,234.50 kg", "1234.5", ""},
        {fmx::kDTNumber, "-.25", "-0.25", ""},
        {fmx::kDTNumber, "abc", "0", ""},
        {fmx::kDTBoolean, "5", "1", ""},
        {fmx::kDTDate, "1/2/2026", "01/02/2026", "2026-1-2 0:0:0"},
        {fmx::kDTTime, "13:05:09", "13:05:09", "0-0-0 13:5:9"},
        {fmx::kDTTime, "25:00:00", "25:00:00", "0-0-0 25:0:0"},
        {fmx::kDTTime, "-1:30", "-01:30:00", "0-0-0 -1:-30:0"},
        {fmx::kDTTime, "08:00:00.5", "08:00:00.5", "0-0-0 8:0:0"},
        {fmx::kDTTimeStamp, "12/31/2026  23:59:59", "12/31/2026 23:59:59", "2026-12-31 23:59:59"},
    };
    for (const auto& c : cases) {
        fmx::DataHolder data;
        ASSERT_EQ(SetFromText(*data, c.input, c.type), 0) << c.input;
        EXPECT_EQ(data->GetNativeType(), c.type) << c.input;
        EXPECT_EQ(Utf8Of(data->GetAsText()), c.textForm) << c.input;
        // Picks the getter that matches the native type; only dates, times and timestamps have
        // parts to compare.
        const fmx::DateTime* own = c.type == fmx::kDTDate        ? &data->GetAsDate()
                                   : c.type == fmx::kDTTime      ? &data->GetAsTime()
                                   : c.type == fmx::kDTTimeStamp ? &data->GetAsTimeStamp()
                                                                 : nullptr;
        if (own) {
            EXPECT_EQ(Parts(*own), c.parts) << c.input;
        }
    }
}

TEST_F(DataCalls, RefusedTextsLeaveTheValue) {
    struct Case {
        int32_t type;
        const char* input;
        fmx::ErrorCode code;
    };
    // Refused inputs include 30 February, a year-first date, minute 61, hour 24 inside a
    // timestamp, a timestamp with no time, and kDTBinary + 5, which the host answers with 5.
    const Case cases[] = {
        {fmx::kDTDate, "02/30/2026", 500},      {fmx::kDTDate, "2026-01-02", 500},
        {fmx::kDTTime, "12:61:00", 501},        {fmx::kDTTimeStamp, "01/02/2026 24:00:00", 500},
        {fmx::kDTTimeStamp, "01/02/2026", 500}, {fmx::kDTBinary + 5, "x", 5},
    };
    for (const auto& c : cases) {
        fmx::DataHolder data;
        // Each value first holds "kept", so the check after a refusal shows that the refused text
        // left the earlier value untouched.
        ASSERT_EQ(SetFromText(*data, "kept", fmx::kDTText), 0);
        EXPECT_EQ(SetFromText(*data, c.input, c.type), c.code) << c.input;
        EXPECT_EQ(Utf8Of(data->GetAsText()), "kept") << c.input;
    }
}

TEST_F(DataCalls, NumbersAndTheirForms) {
    fmx::FixPtHolder number(0, 16);
    fmx::DataHolder data;
    struct Case {
        double value;
        const char* text;
        int32_t asLong;
    };
    // AsLong drops the fraction toward zero (-2.7 gives -2) and clamps values outside the 32-bit
    // range to INT_MAX or INT_MIN. The text form writes large numbers in full, with no exponent,
    // and writes -0 as "0".
    const Case cases[] = {
        {0.1, "0.1", 0},
        {-2.7, "-2.7", -2},
        {1e21, "1000000000000000000000", INT_MAX},
        {-3e10, "-30000000000", INT_MIN},
        {-0.0, "0", 0},
        {42, "42", 42},
    };
    for (const auto& c : cases) {
        number->AssignDouble(c.value);
        ASSERT_EQ(data->SetAsNumber(*number), 0);
        EXPECT_EQ(Utf8Of(data->GetAsText()), c.text);
        EXPECT_EQ(data->GetAsNumber().AsLong(), c.asLong) << c.text;
    }
    // Zero is stored as an ordinary number, which is not the same as the empty value of a new
    // DataHolder.
    number->AssignInt(0);
    data->SetAsNumber(*number);
    EXPECT_FALSE(data->IsEmpty());  // a number 0 is a value
    // A second argument chooses the stored type: a number may be stored as a boolean, which shows
    // zero as "0", but not as a date.
    ASSERT_EQ(data->SetAsNumber(*number, fmx::kDTBoolean), 0);
    EXPECT_EQ(data->GetNativeType(), fmx::kDTBoolean);
    EXPECT_EQ(Utf8Of(data->GetAsText()), "0");
    EXPECT_EQ(data->SetAsNumber(*number, fmx::kDTDate), 5);
}

TEST_F(DataCalls, DateTimesNormaliseAndStoreInTheirType) {
    fmx::DateTimeHolder dt;
    // With arguments in the order month, day, year, month 13 of 2026 carries into January 2027.
    dt->SetNormalizedDate(13, 1, 2026);
    EXPECT_EQ(Parts(*dt), "2027-1-1 0:0:0");
    // Day 0 is the last day of the month before, which is 29 February in the leap year 2024.
    dt->SetNormalizedDate(3, 0, 2024);
    EXPECT_EQ(Parts(*dt), "2024-2-29 0:0:0");
    dt->SetNormalizedTime(23, 59, 60, 0);  // the seconds carry into the hours, not into the date
    EXPECT_EQ(Parts(*dt), "2024-2-29 24:0:0");

    fmx::DataHolder data;
    ASSERT_EQ(data->SetAsTimeStamp(*dt), 0);  // a timestamp carries the day over
    EXPECT_EQ(Utf8Of(data->GetAsText()), "03/01/2024 00:00:00");
    // The same date-time stored as a date keeps only 29 February, and stored as a time it keeps
    // the unnormalised 24:00:00.
    ASSERT_EQ(data->SetAsTimeStamp(*dt, fmx::kDTDate), 0);
    EXPECT_EQ(Utf8Of(data->GetAsText()), "02/29/2024");
    ASSERT_EQ(data->SetAsTimeStamp(*dt, fmx::kDTTime), 0);
    EXPECT_EQ(Utf8Of(data->GetAsText()), "24:00:00");
    // A text type is refused with 5.
    EXPECT_EQ(data->SetAsTimeStamp(*dt, fmx::kDTText), 5);

    ASSERT_EQ(SetFromText(*data, "01/02/2026 13:05:09", fmx::kDTText), 0);  // a text read as a timestamp
    EXPECT_EQ(Parts(data->GetAsTimeStamp()), "2026-1-2 13:5:9");
}

TEST_F(DataCalls, EmptinessAndLocales) {
    fmx::DataHolder data;
    EXPECT_TRUE(data->IsEmpty());
    EXPECT_EQ(data->GetNativeType(), fmx::kDTText);
    // The number given to LocaleHolder is the locale's type. The test reads the host's own objects
    // through hostsim::Of to check that the value stored type 7.
    fmx::LocaleHolder locale(7);
    ASSERT_EQ(data->SetAsText(*MakeText("x"), *locale), 0);
    EXPECT_FALSE(data->IsEmpty());
    EXPECT_EQ(hostsim::Of(data.get())->locale.type, 7);
    // The copy starts as type 1, so seeing 7 afterwards shows that the assignment copied the
    // value's locale.
    fmx::LocaleHolder copy(1);
    *copy = data->GetLocale();
    EXPECT_EQ(hostsim::Of(copy.get())->type, 7);
    fmx::FixPtHolder number(3);
    ASSERT_EQ(data->SetAsNumber(*number), 0);  // a value keeps its locale when it changes
    EXPECT_EQ(hostsim::Of(data.get())->locale.type, 7);
}

TEST_F(DataCalls, BinaryDataStreams) {
    fmx::BinaryDataHolder binary;
    fmx::QuadCharHolder jpeg('J', 'P', 'E', 'G'), size('S', 'I', 'Z', 'E'), fnam('F', 'N', 'A', 'M');
    const char bytes[] = "0123456789";
    EXPECT_EQ(binary->Add(*jpeg, 10, bytes), 0);
    EXPECT_EQ(binary->Add(*size, 4, "\0\x32\0\x32"), 0);
    EXPECT_EQ(binary->Add(*jpeg, 1, bytes), 12);  // one stream per type
    // Streams are counted and indexed in the order they were added; only the refused second JPEG
    // add is missing, and an absent type gives index -1.
    EXPECT_EQ(binary->GetCount(), 2);
    EXPECT_EQ(binary->GetIndex(*size), 1);
    EXPECT_EQ(binary->GetIndex(*fnam), -1);
    EXPECT_EQ(binary->GetSize(0), 10u);

    fmx::QuadCharHolder type;
    // A stream's type reads back as four characters. Stream index 2 is past the two streams and
    // throws, and so does character index 4.
    binary->GetType(1, *type);
    EXPECT_EQ(std::string({char((*type)[0]), char((*type)[1]), char((*type)[2]), char((*type)[3])}), "SIZE");
    EXPECT_THROW(binary->GetType(2, *type), fmx::HostException);
    EXPECT_THROW((*type)[4], fmx::HostException);

    char piece[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(binary->GetData(0, 7, 3, piece), 0);  // the last three bytes
    EXPECT_EQ(std::string(piece, 4), "789x");
    EXPECT_EQ(binary->GetData(0, 8, 3, piece), 14);  // past the end: nothing copied
    EXPECT_EQ(std::string(piece, 4), "789x");
    // Stream index 5 does not exist and gets the same 14 as a range past the end.
    EXPECT_EQ(binary->GetData(5, 0, 1, piece), 14);

    fmx::DataHolder container;
    // A container value takes binary as its native type. Assigning from GetBinaryData gives the
    // holder a separate copy, so removing from it leaves the container's two streams in place.
    ASSERT_EQ(container->SetBinaryData(*binary), 0);
    EXPECT_EQ(container->GetNativeType(), fmx::kDTBinary);
    EXPECT_FALSE(container->IsEmpty());
    fmx::BinaryDataHolder copy;
    *copy = container->GetBinaryData();
    // Remove answers whether a stream of that type was there, so a second removal of JPEG answers
    // false.
    EXPECT_TRUE(copy->Remove(*jpeg));
    EXPECT_FALSE(copy->Remove(*jpeg));
    EXPECT_EQ(copy->GetCount(), 1);
    EXPECT_EQ(container->GetBinaryData().GetCount(), 2);  // the container kept its own copy

    type->SetMacType(0x504E4766);  // the most significant byte is the first character
    EXPECT_EQ((*type)[0], 'P');
    EXPECT_EQ((*type)[3], 'f');
}

TEST_F(DataCalls, VectorsHoldCopies) {
    fmx::DataVectHolder vector;
    EXPECT_TRUE(vector->IsEmpty());
    fmx::DataHolder data;
    SetFromText(*data, "first", fmx::kDTText);
    // PushBack stores a copy: data is overwritten with a date afterwards, yet element 0 still
    // reads "first".
    vector->PushBack(*data);
    SetFromText(*data, "02/03/2026", fmx::kDTDate);
    vector->PushBack(*data);
    EXPECT_EQ(vector->Size(), 2u);
    EXPECT_EQ(Utf8Of(vector->AtAsText(0)), "first");
    EXPECT_EQ(vector->At(1).GetNativeType(), fmx::kDTDate);
    // A text element read as binary data gives zero streams, not an exception.
    EXPECT_EQ(vector->AtAsBinaryData(0).GetCount(), 0);
    // An index at or past Size throws, both for At and AtAsText.
    EXPECT_THROW(vector->At(2), fmx::HostException);
    EXPECT_THROW(vector->AtAsText(2), fmx::HostException);

    fmx::RowVectHolder rows;
    // A new row vector is empty, and At(0) on it throws.
    EXPECT_TRUE(rows->IsEmpty());
    EXPECT_EQ(rows->Size(), 0u);
    EXPECT_THROW(rows->At(0), fmx::HostException);
}
