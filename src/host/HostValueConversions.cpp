#include "host/HostValueConversions.h"

#include <memory>
#include <new>
#include <string>

#include "files/DebugLog.h"
#include "text/DateTime.h"
#include "text/UniStringList.h"
#include "text/clsSingleVar.h"

namespace {

// All units of the host text, or false when no buffer can be obtained for them.
bool CopyUnits(const fmx::Text& text, std::u16string* units) {
    uint32_t size = text.GetSize();
    try {
        units->assign(size, u'\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (size > 0) text.GetUnicode(units->data(), 0, size);
    return true;
}

// The units from `begin` to `end`, cut at the first U+0000 unit.
UniString LineOf(const char16_t* begin, const char16_t* end) {
    const char16_t* stop = begin;
    while (stop != end && *stop != u'\0') ++stop;
    return UniString(begin, static_cast<int>(stop - begin));
}

// Appends the line's units up to its first U+0000 unit.
void AppendLine(std::u16string& joined, const UniString& line) {
    for (int i = 1; i <= line.Length; ++i) {
        char16_t unit = line.Buffer[i];
        if (unit == u'\0') break;
        joined.push_back(unit);
    }
}

void StoreText(const UniString& text, fmx::Data& out, const fmx::Locale& locale) {
    fmx::TextHolder hostText;
    AssignUniStringToFMText(text, *hostText);
    out.SetAsText(*hostText, locale, fmx::kDTText);
}

const char16_t kNoValidResult[] = u"ERROR: PluginFunctionCallback: Function did not return a valid result.";

}  // namespace

UniString FMTextToUniString(const fmx::Text& text) {
    std::u16string units;
    if (!CopyUnits(text, &units)) throw std::bad_alloc();
    if (units.empty()) return UniString();
    return LineOf(units.data(), units.data() + units.size());
}

bool FMTextHoldsZeroUnit(const fmx::Text& text) {
    std::u16string units;
    if (!CopyUnits(text, &units)) throw std::bad_alloc();
    return units.find(u'\0') != std::u16string::npos;
}

bool FMTextToUniStringList(const fmx::Text& text, UniStringList* out) {
    if (out == nullptr) return true;
    out->Clear();
    std::u16string units;
    // Without a buffer for the text no line can be read.
    if (!CopyUnits(text, &units)) return false;
    if (units.empty()) return true;
    // A line whose copy came out shorter than its units (a text that could not be allocated is empty)
    // fails the whole list: no caller gets a list with a line missing or cut.
    auto addLine = [out](const char16_t* begin, const char16_t* end) {
        const UniString line = LineOf(begin, end);
        int expected = 0;
        while (begin + expected != end && begin[expected] != u'\0') ++expected;
        if (line.Length != expected) return false;
        out->Add(line);
        return true;
    };
    try {
        const char16_t* start = units.data();
        const char16_t* end = start + units.size();
        for (const char16_t* p = start;; ++p) {
            if (p == end) {
                // The text after the last CR; empty when the text ended with CR.
                if (!addLine(start, p)) break;
                return true;
            }
            if (*p == u'\r') {
                if (!addLine(start, p)) break;
                start = p + 1;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    out->Clear();
    return false;
}

void UniStringListToFMText(const UniStringList* list, fmx::Text& out) {
    if (list == nullptr || list->Items.empty()) return;
    if (list->Items.size() == 1 && list->Items[0].Length == 0) return;
    std::u16string joined;
    for (size_t i = 0; i < list->Items.size(); ++i) {
        if (i > 0) joined.push_back(u'\r');
        AppendLine(joined, list->Items[i]);
    }
    fmx::TextHolder piece;
    piece->AssignUnicode(joined.c_str());
    out.AppendText(*piece);
}

void SingleVarToFMData(const clsSingleVar& value, fmx::Data& out, const fmx::Locale& locale) {
    switch (value.Type) {
        case vtText:
        case vtQuotedText:
        case vtArray: {
            UniString text = value.GetAsText();
            if (text.Length > 0) StoreText(text, out, locale);
            return;
        }
        case vtInteger: {
            fmx::FixPtHolder number(value.Integer, 16);
            out.SetAsNumber(*number, fmx::kDTNumber);
            return;
        }
        case vtNumber: {
            fmx::FixPtHolder number(0, 16);
            number->AssignDouble(value.Number);
            out.SetAsNumber(*number, fmx::kDTNumber);
            return;
        }
        case vtList: {
            fmx::TextHolder joined;
            UniStringListToFMText(value.List, *joined);
            out.SetAsText(*joined, locale, fmx::kDTText);
            return;
        }
        case vtDateTime: {
            uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
            DateTimeDecodeDate(&value.DateTime, &year, &month, &day);
            DateTimeDecodeTime(&value.DateTime, &hour, &minute, &second);
            fmx::DateTimeHolder stamp;
            stamp->SetNormalizedDate(static_cast<int16_t>(month), static_cast<int16_t>(day),
                                     static_cast<int16_t>(year));
            stamp->SetNormalizedTime(hour, static_cast<int16_t>(minute), static_cast<int16_t>(second), 0);
            out.SetAsTimeStamp(*stamp, fmx::kDTTimeStamp);
            return;
        }
        default:
            WriteDebugLog(dlError, kNoValidResult);
            StoreText(UniString(kNoValidResult), out, locale);
            return;
    }
}
