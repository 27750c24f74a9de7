#include "message/QuotedPrintable.h"

#include <array>
#include <new>

#include "message/clsSMTPEmailPart.h"

namespace {

// What becomes of one byte.
enum : unsigned char {
    kPass = 0,        // copied unchanged
    kEscape = 1,      // "=" and two hexadecimal digits
    kUnderscore = 2,  // "_" (a space in the Q form)
};

struct stcQPTables {
    std::array<unsigned char, 256> Body{};
    std::array<unsigned char, 256> Q{};
};

constexpr stcQPTables MakeTables() {
    stcQPTables t{};
    for (int b = 0; b < 256; ++b) {
        const bool high = b >= 128 || b == '=';
        // Only printable ASCII, space and TAB stand for themselves; every other control character
        // (a 0 byte, a CR or LF that is not a line end, a form feed, DEL) is escaped.
        const bool control = (b < 32 && b != '\t') || b == 127;
        t.Body[b] = high || control ? kEscape : kPass;
        // An encoded word may hold only printable ASCII other than "?" and space.
        const bool qEscape = high || b == '?' || b == '_' || b < 32 || b == 127;
        t.Q[b] = b == ' ' ? kUnderscore : (qEscape ? kEscape : kPass);
    }
    return t;
}

constexpr stcQPTables kTables = MakeTables();
constexpr char kHexDigits[] = "0123456789ABCDEF";

inline void AppendEscape(unsigned char b, std::string& out) {
    const char escape[3] = {'=', kHexDigits[b >> 4], kHexDigits[b & 15]};
    out.append(escape, 3);
}

}  // namespace

void AppendQuotedPrintable(std::string_view bytes, bool qForm, std::string& out) {
    const auto& table = qForm ? kTables.Q : kTables.Body;
    std::size_t end = bytes.size();
    // Body form: trailing white space of the encoded line is escaped, so nothing can strip it.
    std::size_t trailing = end;
    if (!qForm) {
        while (trailing > 0 && (bytes[trailing - 1] == ' ' || bytes[trailing - 1] == '\t')) --trailing;
    }
    out.reserve(out.size() + end + end / 2);
    std::size_t run = 0;  // start of a run of bytes that pass unchanged
    for (std::size_t i = 0; i < end; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const unsigned char action = i >= trailing ? static_cast<unsigned char>(kEscape) : table[b];
        if (action == kPass) continue;
        out.append(bytes.data() + run, i - run);
        if (action == kEscape)
            AppendEscape(b, out);
        else
            out.push_back('_');
        run = i + 1;
    }
    out.append(bytes.data() + run, end - run);
}

std::string QuotedPrintableEncode(clsSMTPEmailPart* part, std::string_view bytes, bool qForm) {
    if (!part) return std::string(bytes);
    // A work buffer that cannot be made fails the text; it is never sent unencoded.
    if (!part->GetWorkBuffer()) throw std::bad_alloc();
    std::string out;
    AppendQuotedPrintable(bytes, qForm, out);
    return out;
}
