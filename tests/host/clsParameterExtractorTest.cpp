/*
 * Tests clsParameterExtractor, which turns a host data value into a clsSingleVar of a requested
 * kind (text, integer, float, boolean, list or date-time). It refuses a value it cannot convert
 * and then leaves the output as it was. Text is copied through a buffer the extractor grows to the
 * longest text seen. One shared instance lives in gParameterExtractor from its creation until the
 * common shutdown. At the full debug level each conversion is logged with the wanted kind, the
 * host type and up to 30 characters of the value.
 */
#include "host/clsParameterExtractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "HostTestSandbox.h"
#include "files/ShutdownHooks.h"
#include "hostsim/HostObjects.h"
#include "text/UniStringList.h"
#include "text/clsSingleVar.h"

using namespace host_test;

namespace {

class ParameterExtractor : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // Each test works on the shared instance, kept in extractor_ so a test can check whether a
        // later creation gives back the same one.
        ASSERT_TRUE(CreateParameterExtractor());
        extractor_ = gParameterExtractor;
    }
    void TearDown() override {
        DestroyParameterExtractor();
        // The date tests install a fake clock; clearing it keeps other tests on the real one.
        SetWallClockSource(nullptr);
        HostTest::TearDown();
    }

    // A value the caller may check: untouched after a refusal.
    static clsSingleVar Sentinel() {
        clsSingleVar var;
        var.SetName(UniString(u"Kept"));
        var.Type = vtText;
        var.Text = UniString(u"sentinel");
        return var;
    }

    // The value of a field of the simulated host.
    static const fmx::Data& Field(const std::string& name) {
        // Looks the field up in the simulated host by the name it was given with SetValue in the
        // matrix test.
        return *hostsim::To(hostsim::Host::Instance().FindValue(name));
    }

    clsParameterExtractor* extractor_ = nullptr;
};

TEST_F(ParameterExtractor, KindsAcceptHostTypesByTheMatrix) {
    hostsim::Host& host = hostsim::Host::Instance();
    hostsim::DataObj invalid;
    // A value of the invalid type, refused for every kind.
    invalid.type = fmx::kDTInvalid;
    ASSERT_EQ(host.SetValue("T::Text", fmx::kDTText, "12"), "");
    ASSERT_EQ(host.SetValue("T::Number", fmx::kDTNumber, "3.75"), "");
    ASSERT_EQ(host.SetValue("T::Date", fmx::kDTDate, "01/02/1990"), "");
    ASSERT_EQ(host.SetValue("T::Time", fmx::kDTTime, "10:11:12"), "");
    ASSERT_EQ(host.SetValue("T::Stamp", fmx::kDTTimeStamp, "12/31/2026 13:05:09"), "");
    // A container holding a GIF stream, which no kind accepts.
    ASSERT_EQ(host.SetContainerFromStreams("T::Pic", {{"GIFf", "GIF89a"}}, "cat.gif"), "");
    ASSERT_EQ(host.SetValue("T::Flag", fmx::kDTBoolean, "1"), "");

    // One letter per kind (text, integer, float, boolean, list, date-time): the type of the value
    // given back (T text, I integer, N number, L list, D date-time), or "-" for a refusal.
    struct Case {
        const fmx::Data* value;
        const char* outcome;
    } cases[] = {
        {hostsim::To(&invalid), "------"}, {&Field("T::Text"), "TINIL-"}, {&Field("T::Number"), "TINIL-"},
        {&Field("T::Date"), "T---LD"},     {&Field("T::Time"), "T---LD"}, {&Field("T::Stamp"), "T---LD"},
        {&Field("T::Pic"), "------"},      {&Field("T::Flag"), "TINIL-"},
    };
    // Indexed by out.Type, so its order must follow enumVarType. "T---LD" for a date reads as
    // text, three refusals, a list and a date-time.
    const char kLetters[] = "-TINQALD";  // by enumVarType
    for (const auto& c : cases) {
        std::string outcome;
        // Relies on the kinds from pkText to pkDateTime being consecutive numbers.
        for (int kind = pkText; kind <= pkDateTime; ++kind) {
            clsSingleVar out = Sentinel();
            bool accepted = extractor_->GetParameter(*c.value, &out, kind);
            // The name survives both acceptance and refusal; only the value changes.
            EXPECT_TRUE(out.Name == UniString(u"Kept"));
            if (!accepted) {
                EXPECT_EQ(out.Type, vtText);
                EXPECT_TRUE(out.Text == UniString(u"sentinel"));
                outcome += '-';
            } else {
                outcome += kLetters[out.Type];
            }
        }
        EXPECT_EQ(outcome, c.outcome) << "type " << c.value->GetNativeType();
    }

    clsSingleVar out;
    ASSERT_TRUE(extractor_->GetParameter(Field("T::Number"), &out, pkText));
    EXPECT_EQ(Utf8(out.Text), "3.75");
    ASSERT_TRUE(extractor_->GetParameter(Field("T::Number"), &out, pkInteger));
    // 3.75 as an integer drops the fraction, giving 3 rather than 4.
    EXPECT_EQ(out.Integer, 3);
    ASSERT_TRUE(extractor_->GetParameter(Field("T::Number"), &out, pkFloat));
    EXPECT_EQ(out.Number, 3.75);
    // Text that holds digits converts to an integer, which the matrix counts as accepted.
    ASSERT_TRUE(extractor_->GetParameter(Field("T::Text"), &out, pkInteger));
    EXPECT_EQ(out.Integer, 12);
    ASSERT_TRUE(extractor_->GetParameter(Field("T::Stamp"), &out, pkText));
    EXPECT_EQ(Utf8(out.Text), "12/31/2026 13:05:09");
    // A timestamp as a list gives a list of one item.
    ASSERT_TRUE(extractor_->GetParameter(Field("T::Stamp"), &out, pkList));
    ASSERT_NE(out.List, nullptr);
    EXPECT_EQ(out.List->Items.size(), 1u);

    // A null output pointer is refused, and so is a kind outside the range (9 or -1); kept stays
    // the sentinel.
    EXPECT_FALSE(extractor_->GetParameter(Field("T::Text"), nullptr, pkText));
    clsSingleVar kept = Sentinel();
    EXPECT_FALSE(extractor_->GetParameter(Field("T::Text"), &kept, 9));
    EXPECT_FALSE(extractor_->GetParameter(Field("T::Text"), &kept, -1));
    EXPECT_TRUE(kept.Text == UniString(u"sentinel"));
}

TEST_F(ParameterExtractor, EmptyTextAndListsCutAtCarriageReturn) {
    clsSingleVar out;
    fmx::DataHolder empty = MakeValue(fmx::kDTText, u"");
    // Empty text is accepted as empty text, and as a list with no items rather than one empty
    // item.
    ASSERT_TRUE(extractor_->GetParameter(*empty, &out, pkText));
    EXPECT_EQ(out.Type, vtText);
    EXPECT_EQ(out.Text.Length, 0);
    ASSERT_TRUE(extractor_->GetParameter(*empty, &out, pkList));
    EXPECT_EQ(out.Type, vtList);
    ASSERT_NE(out.List, nullptr);
    EXPECT_TRUE(out.List->Items.empty());

    // Lines are cut at carriage returns; the trailing one leaves an empty third item, so there are
    // three items, not two.
    fmx::DataHolder lines = MakeValue(fmx::kDTText, u"a@x\rb@y\r");
    ASSERT_TRUE(extractor_->GetParameter(*lines, &out, pkList));
    ASSERT_EQ(out.List->Items.size(), 3u);
    EXPECT_EQ(Utf8(out.List->Items[1]), "b@y");
}

TEST_F(ParameterExtractor, BooleansFromTextAndNumbers) {
    hostsim::DataObj five;
    five.type = fmx::kDTBoolean;
    // A native boolean whose number is 5; the check at the end shows it keeps 5.
    five.number = 5;
    struct Case {
        fmx::DataHolder value;
        bool accepted;
        int32_t integer;
    };
    std::vector<Case> cases;
    // Numbers keep their value (5, -1). Text gives only 0 or 1: "5", " yes ", "On" and "2nd" give
    // 1; "off", "", "abc1" and "0x1" give 0; "-1", "-3" and "maybe" are refused.
    cases.push_back({MakeValue(fmx::kDTNumber, u"5"), true, 5});
    cases.push_back({MakeValue(fmx::kDTText, u"5"), true, 1});
    cases.push_back({MakeValue(fmx::kDTNumber, u"-1"), true, -1});
    cases.push_back({MakeValue(fmx::kDTText, u"-1"), false, 0});
    cases.push_back({MakeValue(fmx::kDTText, u" yes "), true, 1});
    cases.push_back({MakeValue(fmx::kDTText, u"On"), true, 1});
    cases.push_back({MakeValue(fmx::kDTText, u"off"), true, 0});
    cases.push_back({MakeValue(fmx::kDTText, u""), true, 0});
    cases.push_back({MakeValue(fmx::kDTText, u"2nd"), true, 1});
    cases.push_back({MakeValue(fmx::kDTText, u"abc1"), true, 0});
    cases.push_back({MakeValue(fmx::kDTText, u"0x1"), true, 0});
    cases.push_back({MakeValue(fmx::kDTText, u"maybe"), false, 0});
    cases.push_back({MakeValue(fmx::kDTText, u"-3"), false, 0});
    for (const auto& c : cases) {
        clsSingleVar out = Sentinel();
        EXPECT_EQ(extractor_->GetParameter(*c.value, &out, pkBoolean), c.accepted)
            << hostsim::Utf8(Units(c.value->GetAsText()));
        if (c.accepted) {
            // Accepted booleans come back as integers; refused ones leave the sentinel's text
            // type.
            EXPECT_EQ(out.Type, vtInteger);
            EXPECT_EQ(out.Integer, c.integer) << hostsim::Utf8(Units(c.value->GetAsText()));
        } else {
            EXPECT_EQ(out.Type, vtText);
        }
    }
    clsSingleVar out;
    ASSERT_TRUE(extractor_->GetParameter(*hostsim::To(&five), &out, pkBoolean));
    EXPECT_EQ(out.Integer, 5);
}

// Milliseconds the fake wall clock answers; tests move it to control "now".
int64_t gClockMs = 0;
int64_t TestClock() {
    return gClockMs;
}

TEST_F(ParameterExtractor, DatesTimesAndTimestamps) {
    gClockMs = 1767225600000 + 123456789;  // a day and a time of day with milliseconds
    SetWallClockSource(&TestClock);
    TDateTime now = 0;
    DateTimeNow(&now);
    // The time of day of now as a fraction of a day, the part a converted date is expected to
    // carry.
    double fraction = now - std::floor(now);

    clsSingleVar out;
    fmx::DataHolder date = MakeValue(fmx::kDTDate, u"01/02/1990");
    ASSERT_TRUE(extractor_->GetParameter(*date, &out, pkDateTime));
    EXPECT_EQ(out.Type, vtDateTime);
    EXPECT_EQ(std::floor(out.DateTime), 32875);  // 1990-01-02
    EXPECT_NEAR(out.DateTime - std::floor(out.DateTime), fraction, 1e-9);
    TDateTime first = out.DateTime;
    // A second later the same date converts one second later, so the clock is read on each
    // conversion.
    gClockMs += 1000;
    ASSERT_TRUE(extractor_->GetParameter(*date, &out, pkDateTime));
    EXPECT_EQ(DateTimeToSeconds64(&out.DateTime) - DateTimeToSeconds64(&first), 1);

    fmx::DataHolder time = MakeValue(fmx::kDTTime, u"10:11:12");
    ASSERT_TRUE(extractor_->GetParameter(*time, &out, pkDateTime));
    DateTimeNow(&now);
    // A time converts to today's date with that time of day.
    EXPECT_EQ(std::floor(out.DateTime), std::floor(now));
    EXPECT_EQ(Utf8(UniString(DateTimeTimeText(&out.DateTime))), "10:11:12");

    // Times outside the clock give the moment itself.
    for (const char16_t* outside : {u"25:00:00", u"-1:00:00", u"65537:00:00"}) {
        fmx::DataHolder duration = MakeValue(fmx::kDTTime, outside);
        ASSERT_TRUE(extractor_->GetParameter(*duration, &out, pkDateTime));
        EXPECT_DOUBLE_EQ(out.DateTime, now) << hostsim::Utf8(outside);
    }

    fmx::DataHolder stamp = MakeValue(fmx::kDTTimeStamp, u"12/31/2026 13:05:09");
    ASSERT_TRUE(extractor_->GetParameter(*stamp, &out, pkDateTime));
    // A timestamp keeps both its date and its time.
    EXPECT_EQ(Utf8(UniString(DateTimeText(&out.DateTime))), "12/31/2026 13:05:09");

    clsSingleVar kept = Sentinel();
    fmx::DataHolder text = MakeValue(fmx::kDTText, u"12/31/2026 13:05:09");
    // Text shaped like a timestamp is still refused as a date-time.
    EXPECT_FALSE(extractor_->GetParameter(*text, &kept, pkDateTime));
}

TEST_F(ParameterExtractor, BufferGrowsToTheLongestText) {
    // There is no buffer before any text arrives, and empty text does not make one.
    EXPECT_EQ(extractor_->Buffer, nullptr);
    EXPECT_TRUE(extractor_->TextToUniString(*MakeText(u"")) == UniString());
    EXPECT_EQ(extractor_->Buffer, nullptr);
    std::u16string hundred(100, u'x');
    EXPECT_EQ(extractor_->TextToUniString(*MakeText(hundred)).Length, 100);
    // Capacity grows to exactly the 100 units needed.
    EXPECT_EQ(extractor_->Capacity, 100);
    char16_t* buffer = extractor_->Buffer;
    EXPECT_TRUE(extractor_->TextToUniString(*MakeText(u"ten units!")) == UniString(u"ten units!"));
    EXPECT_EQ(extractor_->Capacity, 100);
    // Shorter text reuses the same buffer at the same capacity.
    EXPECT_EQ(extractor_->Buffer, buffer);
    EXPECT_EQ(extractor_->TextToUniString(*MakeText(hundred + u"y")).Length, 101);
    // One unit more grows it to 101, with no spare room.
    EXPECT_EQ(extractor_->Capacity, 101);

    // One instance until the common shutdown deletes it; the next use makes a fresh one.
    EXPECT_TRUE(CreateParameterExtractor());
    // A second create reports success and gives back the same instance.
    EXPECT_EQ(gParameterExtractor, extractor_);
    ShutdownCommon();
    EXPECT_EQ(gParameterExtractor, nullptr);
    EXPECT_TRUE(CreateParameterExtractor());
    // The new instance starts with capacity 0.
    EXPECT_EQ(gParameterExtractor->Capacity, 0);
    extractor_ = gParameterExtractor;
}

TEST_F(ParameterExtractor, DebugLinesOnlyAtFull) {
    SetDebugLevel(dlInfo);
    clsSingleVar out;
    fmx::DataHolder text = MakeValue(fmx::kDTText, u"0123456789012345678901234567890123456789");
    fmx::DataHolder date = MakeValue(fmx::kDTDate, u"01/02/1990");
    // At Info level conversions log nothing.
    extractor_->GetParameter(*text, &out, pkText);
    extractor_->GetParameter(*date, &out, pkDateTime);
    EXPECT_TRUE(LogLines().empty());

    SetDebugLevel(dlFull);
    gClockMs = 1767225600000 + 36000000;
    SetWallClockSource(&TestClock);
    fmx::DataHolder number = MakeValue(fmx::kDTNumber, u"7");
    extractor_->GetParameter(*text, &out, pkBoolean);
    // An unknown kind is still logged, shown as "Unknown (9)".
    extractor_->GetParameter(*number, &out, 9);
    // The extra true hides the value: the line shows [CENSORED] in place of the text.
    extractor_->GetParameter(*text, &out, pkText, true);
    extractor_->GetParameter(*date, &out, pkDateTime);
    std::vector<std::string> lines = LogLines();
    // Four calls give six lines: one per call, plus two ParseDate lines for the date.
    ASSERT_EQ(lines.size(), 6u);
    // The 40-character text is cut to its first 30 characters.
    EXPECT_EQ(lines[0],
              "Full: ParamExtractor: Wanted Boolean ; Got Text     ; As text (up to 30 chars): "
              "\"012345678901234567890123456789\"");
    EXPECT_EQ(lines[1],
              "Full: ParamExtractor: Wanted Unknown (9); Got Number   ; As text (up to 30 chars): \"7\"");
    EXPECT_EQ(
        lines[2],
        "Full: ParamExtractor: Wanted Text    ; Got Text     ; As text (up to 30 chars): \"[CENSORED]\"");
    EXPECT_EQ(
        lines[3],
        "Full: ParamExtractor: Wanted DateTime; Got Date     ; As text (up to 30 chars): \"01/02/1990\"");
    EXPECT_EQ(lines[4], "Full: ParmExtractor: ParseDate: Year: 1990; Month: 1; Day: 2");
    // Only the first 43 characters are compared: the level tag, the prefix, and the date with its
    // space. The rest of the line is not checked.
    EXPECT_EQ(lines[5].substr(0, 6 + 26 + 11), "Full: ParmExtractor: ParseDate: 01/02/1990 ");
}

}  // namespace
