#pragma once

#include <string>

namespace os {

// The three escapes by which a name's "%", backslash and "/" are written where the unit itself would
// be read as something else: "%25", "%5C" and "%2F" (hex digits in either case when read, upper case
// when written). This one table serves every place that writes or reads them; the callers choose which
// units a text escapes and what each escape reads as, so that which text is escaped and which is
// literal is decided where the text comes from. Pure; any thread.
class NameEscapes {
public:
    // The units of the table, as a set.
    enum : unsigned { kPercent = 1, kBackslash = 2, kSlash = 4, kAll = 7 };

    // What each escape reads as when decoded; 0 keeps that escape as it is written.
    struct Reading {
        char16_t percent;
        char16_t backslash;
        char16_t slash;
    };
    // The name itself: "%", backslash, "/".
    static constexpr Reading kName{u'%', u'\\', u'/'};

    // The unit of the table (kPercent, kBackslash or kSlash) whose escape begins at `at`, 0 when none
    // does.
    static unsigned At(const std::u16string& text, std::size_t at);
    // The escape of one unit of the table.
    static std::u16string Of(unsigned unit);
    // The text with each unit of `units` written as its escape. With `keepEscapes` an escape already
    // in the text stays (its hex digits upper-cased), so that escaping twice changes nothing.
    static std::u16string Encode(const std::u16string& text, unsigned units, bool keepEscapes = false);
    // The text with each escape read as `reading` gives it, in one pass: what a decode writes is
    // never read again.
    static std::u16string Decode(const std::u16string& text, const Reading& reading);
};

}  // namespace os
