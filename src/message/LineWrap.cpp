#include "message/LineWrap.h"

#include <algorithm>
#include <string_view>

#include "message/ISO2022JP.h"

namespace {

inline void Take(std::string& pending, std::size_t& start, std::size_t lineLength, std::size_t consumed,
                 std::string& line) {
    line.assign(pending, start, lineLength);
    start += consumed;
}

inline void TakeAll(std::string& pending, std::size_t& start, std::string& line) {
    line.assign(pending, start, std::string::npos);
    start = pending.size();
}

// Index of the last space in text[0, end), or npos.
inline std::size_t LastSpaceBefore(std::string_view text, std::size_t end) {
    return text.substr(0, end).rfind(' ');
}

}  // namespace

bool LineNeedsQuotedPrintable(const UniString& line, bool jis, bool whole, int growth) {
    // Mailbox stores turn a line that begins with "From " into ">From ". A line kept whole begins
    // where its source line does: quoted-printable carries it as "=46rom ", which reads back as it was.
    if (whole && line.Length >= 5 && line.Buffer[1] == u'F' && line.Buffer[2] == u'r' &&
        line.Buffer[3] == u'o' && line.Buffer[4] == u'm' && line.Buffer[5] == u' ')
        return true;
    int run = 0;
    int total = growth;
    bool doubleByte = false;
    for (int i = 1; i <= line.Length; ++i) {
        const char16_t unit = line.Buffer[i];
        if (unit == 0 || unit == u'\r' || unit == u'\n') return true;
        // "--=" begins every boundary line of the message: text that holds it goes escaped, so that
        // no line of it, whole or cut, can read as one.
        if (unit == u'-' && i + 2 <= line.Length && line.Buffer[i + 1] == u'-' && line.Buffer[i + 2] == u'=')
            return true;
        int cost;
        if (!jis) {
            // Bytes in the charset: at most three for a character above 127 (UTF-8).
            cost = unit < 0x80 ? 1 : 3;
        } else if (unit < 0x80) {
            cost = doubleByte ? 4 : 1;  // ESC ( B back to ASCII, then the byte
            doubleByte = false;
        } else {
            cost = doubleByte ? 2 : 5;  // ESC $ B into double bytes, then the pair
            doubleByte = true;
        }
        total += cost;
        if (whole && total + (doubleByte ? 3 : 0) >= kHardLineCut - 1) return true;
        if (unit == u' ') {
            run = 0;
            if (!whole) doubleByte = false;
            continue;
        }
        if (!jis) {
            ++run;
        } else {
            run += cost;
        }
        if (jis ? run + (doubleByte ? 3 : 0) >= kHardLineCut - 1 : run >= kHardLineCut) return true;
    }
    return false;
}

void WrapEncodedLine(std::string& pending, std::size_t& start, int width, std::string& line) {
    const std::size_t w = static_cast<std::size_t>(std::max(width, 1));
    const std::string_view text =
        start < pending.size() ? std::string_view(pending).substr(start) : std::string_view();
    const std::size_t n = text.size();
    if (n <= w) return TakeAll(pending, start, line);
    const std::size_t last = LastSpaceBefore(text, w);
    if (last != std::string_view::npos) return Take(pending, start, last, last + 1, line);
    const std::size_t next = text.find(' ', w);
    const std::size_t longest = std::max<std::size_t>(w, kHardLineCut);
    if (next != std::string_view::npos && next <= longest) return Take(pending, start, next, next + 1, line);
    // A run without a space: cut hard so that no line grows past the limit of the transport.
    if (n <= static_cast<std::size_t>(kHardLineCut)) return TakeAll(pending, start, line);
    Take(pending, start, kHardLineCut, kHardLineCut, line);
}

void WrapQuotedPrintableLine(std::string& pending, std::size_t& start, int width, std::string& line) {
    // At least one escape per line, so that every line makes progress.
    const std::size_t w = static_cast<std::size_t>(std::max(width, 3));
    // Mailbox stores turn a line that begins with "From " into ">From ": the "F" goes escaped.
    if (pending.compare(start, 5, "From ") == 0) {
        if (start >= 2) {
            start -= 2;
            pending.replace(start, 3, "=46");
        } else {
            pending.replace(start, 1, "=46");
        }
    }
    const std::string_view text =
        start < pending.size() ? std::string_view(pending).substr(start) : std::string_view();
    const std::size_t n = text.size();
    if (n <= w) return TakeAll(pending, start, line);
    const std::size_t last = LastSpaceBefore(text, w);
    if (last != std::string_view::npos) {
        // The space at the cut goes back in front of the soft line break.
        Take(pending, start, last, last + 1, line);
        line.append(" =");
        return;
    }
    // Soft line break inside a run, never inside an "=XX" escape.
    std::size_t cut = w;
    if (text[cut - 1] == '=')
        cut -= 1;
    else if (cut >= 2 && text[cut - 2] == '=')
        cut -= 2;
    if (cut == 0) cut = std::min<std::size_t>(text[0] == '=' ? 3 : 1, n);
    Take(pending, start, cut, cut, line);
    if (start < pending.size()) line.push_back('=');
}

void WrapJISLine(std::string& pending, std::size_t& start, int width, std::string& line) {
    const std::size_t w = static_cast<std::size_t>(std::max(width, 1));
    const std::string_view text =
        start < pending.size() ? std::string_view(pending).substr(start) : std::string_view();
    const std::size_t n = text.size();
    if (n <= w) return TakeAll(pending, start, line);

    // Scan for a break: a space outside a double-byte run, the last one that ends a line of at most
    // `width` bytes (the space included), else the first one after. Escape sequences and double-byte
    // characters are never split.
    bool doubleByte = false;
    std::size_t breakAt = std::string_view::npos;
    std::size_t i = 0;
    while (i < n) {
        if (!doubleByte) {
            if (text.substr(i, 3) == kJISDoubleByteEscape) {
                doubleByte = true;
                i += 3;
                continue;
            }
            if (text[i] == ' ') {
                if (i + 1 <= w) {
                    breakAt = i;
                    ++i;
                    continue;
                }
                if (breakAt == std::string_view::npos) breakAt = i;
                break;
            }
        } else if (text.substr(i, 3) == kJISSingleByteEscape) {
            doubleByte = false;
            i += 3;
            continue;
        }
        if (i >= w && breakAt != std::string_view::npos) break;
        i += doubleByte ? 2 : 1;
    }
    const std::size_t limit = kHardLineCut;
    if (breakAt != std::string_view::npos && breakAt + 1 <= std::max(w, limit))
        return Take(pending, start, breakAt + 1, breakAt + 1, line);
    if (n <= limit) return TakeAll(pending, start, line);

    // Too long for one line: cut after the last whole character that fits, closing a double-byte
    // run on this line and reopening it on the next.
    doubleByte = false;
    std::size_t cut = 0;
    bool doubleAtCut = false;
    for (i = 0; i < n;) {
        std::size_t step;
        bool after = doubleByte;
        if (!doubleByte && text.substr(i, 3) == kJISDoubleByteEscape) {
            step = 3;
            after = true;
        } else if (doubleByte && text.substr(i, 3) == kJISSingleByteEscape) {
            step = 3;
            after = false;
        } else {
            step = doubleByte ? 2 : 1;
        }
        if (i + step > limit) break;
        i = std::min(i + step, n);
        doubleByte = after;
        cut = i;
        doubleAtCut = doubleByte;
    }
    Take(pending, start, cut, cut, line);
    if (doubleAtCut && start < pending.size()) {
        line.append(kJISSingleByteEscape);
        // The three bytes before the remainder are spent: reopen the run there.
        start -= kJISDoubleByteEscape.size();
        pending.replace(start, kJISDoubleByteEscape.size(), kJISDoubleByteEscape);
    }
}

int UsableLineLength(int lineLength, bool flowed, bool quotedPrintable, bool jis) {
    constexpr int kDefault = 80;
    constexpr int kMost = 1000;
    int least = 1;
    if (jis && flowed) {
        least = 13;
    } else if (quotedPrintable) {
        least = 7;
    } else if (flowed) {
        least = 5;
    }
    if (lineLength < least) return kDefault;
    return lineLength > kMost ? kMost : lineLength;
}
