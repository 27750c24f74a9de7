#include "message/EmailAddress.h"

#include "message/EmailValidationSetting.h"
#include "message/EncodedWord.h"
#include "message/clsSMTPEmail.h"
#include "text/clsRegEx.h"

namespace {

// Whole address: group 1 display-name candidate, 3 local part, 4 domain, 5 the rest.
const char16_t kWholeAddressPattern[] = uR"re(^((["(].*[")])?.*?)(\S+)@(\S+)(.*)$)re";
// Display name or comment: letters and spaces, optionally in double quotes or parentheses.
const char16_t kDisplayNamePattern[] = uR"re(^["(]?[A-Za-z ]*[")]?$)re";
// Local part: atoms with single dots between them.
const char16_t kLocalPartPattern[] =
    uR"re(^[-A-Za-z0-9!#$%&'*+/=?^_`{|}~](\.?[-A-Za-z0-9!#$%&'*+/=?^_`{|}~])*$)re";
// Domain: labels of letters, digits and hyphens, ending in a dot and a label of letters.
const char16_t kDomainPattern[] = uR"re(^[-A-Za-z0-9](\.?[-A-Za-z0-9])*\.[A-Za-z]+$)re";

// The patterns above, compiled once for the process on first use (the first use from any thread
// compiles, the others wait for it). Each check shares the compiled form in its own clsRegEx, which
// holds that check's results; the compiled form itself is only read.
enum enumAddressPattern { apWholeAddress, apDisplayName, apLocalPart, apDomain, apCount };

struct stcAddressPatterns {
    clsRegEx Compiled[apCount];
    stcAddressPatterns() {
        const char16_t* const patterns[apCount] = {kWholeAddressPattern, kDisplayNamePattern, kLocalPartPattern,
                                                   kDomainPattern};
        for (int i = 0; i < apCount; ++i) Compiled[i].SetRegEx(UniString(patterns[i]), rsPerl, false);
    }
};

const clsRegEx& AddressPattern(enumAddressPattern which) {
    static const stcAddressPatterns patterns;
    return patterns.Compiled[which];
}

bool HasControlChar(const UniString& text) {
    for (int i = 0; i < text.Length; ++i) {
        const char16_t unit = text.Buffer[i + 1];
        if (unit < 32 || unit == 127) return true;
    }
    return false;
}

// Whether the part of an address that the envelope sends (SplitEmailAddress's angle address) holds a
// character above 127.
bool EnvelopePartHasNonAscii(const UniString& text) {
    UniString angle;
    SplitEmailAddress(text, nullptr, &angle, nullptr);
    return HasNonAsciiChar(angle);
}

inline bool BeginsWith(const UniString& text, char16_t unit) {
    return text.Length > 0 && text.Buffer[1] == unit;
}
inline bool EndsWith(const UniString& text, char16_t unit) {
    return text.Length > 0 && text.Buffer[text.Length] == unit;
}

// A display name or comment: balanced, and put in double quotes unless it is letters and spaces
// or already begins with a quote or parenthesis.
UniString NormalizeName(const UniString& text) {
    UniString name = text.Trim();
    if (name.Length == 0) return name;
    name = BalanceEnclosingChars(name, u'"', u'"');
    name = BalanceEnclosingChars(name, u'(', u')');
    clsRegEx expression;
    if (expression.ShareRegEx(AddressPattern(apDisplayName)) && !expression.Match(name) &&
        !BeginsWith(name, u'"') && !BeginsWith(name, u'('))
        name = UniString(u"\"") + name + UniString(u"\"");
    return name;
}

// Text after the address: balanced like a name, and written as a comment in parentheses, the only
// form a reader accepts after an angle address.
UniString NormalizeComment(const UniString& text) {
    UniString comment = text.Trim();
    if (comment.Length == 0) return comment;
    comment = BalanceEnclosingChars(comment, u'"', u'"');
    comment = BalanceEnclosingChars(comment, u'(', u')');
    if (BeginsWith(comment, u'(')) return comment;
    return UniString(u"(") + comment + UniString(u")");
}

// Matches `text` against one of the compiled patterns. False with *error set when the pattern did not
// compile.
bool MatchPattern(clsRegEx& expression, enumAddressPattern pattern, const UniString& text, bool* matched,
                  UniString* error) {
    if (!expression.ShareRegEx(AddressPattern(pattern))) {
        *error = UniString(u"ERROR: CleanOneEmailAddress: ") + expression.GetErrorText();
        return false;
    }
    *matched = expression.Match(text);
    return true;
}

// Finds a local part in double quotes (which may hold blanks, "<" and "@") directly followed by "@"
// (the one in angle or square brackets when there are several) and cuts the text around it as the
// whole-address pattern does: what comes before it (a bracket that opens the address goes with the
// local part), the quoted local part, the domain up to the next blank and the rest. False when
// there is none.
bool CutAtQuotedLocalPart(const UniString& text, UniString* name, UniString* local, UniString* domain,
                          UniString* rest) {
    int found = 0, foundClose = 0, foundStart = 0;
    for (int open = 1; open <= text.Length; ++open) {
        if (text[open] != u'"') continue;
        int close = open + 1;
        while (close <= text.Length && text[close] != u'"') close += text[close] == u'\\' ? 2 : 1;
        if (close > text.Length) break;
        if (close < text.Length && text[close + 1] == u'@') {
            int before = open - 1;
            while (before >= 1 && (text[before] == u' ' || text[before] == u'\t')) --before;
            const bool bracketed = before >= 1 && (text[before] == u'<' || text[before] == u'[');
            if (found == 0 || bracketed) {
                found = open;
                foundClose = close;
                foundStart = bracketed ? before : open;
            }
            if (bracketed) break;
        }
        open = close;
    }
    if (found == 0) return false;
    *name = text.SubString(1, foundStart - 1);
    *local = text.SubString(foundStart, foundClose - foundStart + 1);
    int end = foundClose + 2;
    while (end <= text.Length && text[end] != u' ' && text[end] != u'\t') ++end;
    *domain = text.SubString(foundClose + 2, end - foundClose - 2);
    *rest = text.SubString(end);
    return true;
}

}  // namespace

namespace {

// Whether the enclosing characters of the text pair up, a character after a backslash not counted:
// an even number of them when `open` and `close` are the same; otherwise every `close` after an
// `open` of its own and no `open` left unclosed.
bool EnclosingCharsBalance(const UniString& text, char16_t open, char16_t close) {
    int depth = 0;
    for (int i = 1; i <= text.Length; ++i) {
        const char16_t unit = text.Buffer[i];
        if (unit == u'\\') {
            ++i;
        } else if (open == close && unit == open) {
            depth ^= 1;
        } else if (unit == open) {
            ++depth;
        } else if (unit == close && --depth < 0) {
            return false;
        }
    }
    return depth == 0;
}

}  // namespace

UniString BalanceEnclosingChars(const UniString& text, char16_t open, char16_t close) {
    const UniString trimmed = text.Trim();
    // A name written with its brackets in pairs, "Pat (the boss)" or "(c) Pat", stays as written.
    if (trimmed.Length == 0 || EnclosingCharsBalance(trimmed, open, close)) return trimmed;
    if (trimmed.Length == 1 && open == close && trimmed.Buffer[1] == open) return trimmed + UniString(close);
    const bool opens = BeginsWith(trimmed, open);
    const bool closes = EndsWith(trimmed, close);
    if (opens && !closes) return trimmed + UniString(close);
    if (!opens && closes) return UniString(open) + trimmed;
    return trimmed;
}

namespace {

// One cleaning pass (see CleanOneEmailAddress).
void CleanOnce(const UniString& address, UniString* valid, UniString* invalid) {
    if (valid) valid->Clear();
    if (invalid) invalid->Clear();
    const UniString trimmed = address.Trim();
    if (trimmed.Length == 0) return;
    auto refuse = [&](const UniString& text) {
        if (invalid) *invalid = text;
    };
    // Nothing may carry a line break or another control character into a header or a command.
    if (HasControlChar(trimmed)) return refuse(trimmed);
    if (IsEmailValidationDisabled()) {
        // Unchecked, but still ASCII where it goes into a command: the client does not speak SMTPUTF8.
        if (EnvelopePartHasNonAscii(trimmed)) return refuse(trimmed);
        if (valid) *valid = trimmed;
        return;
    }
    if (trimmed.Length > kMaxEmailAddressLength) return refuse(trimmed);

    clsRegEx expression;
    UniString error;
    bool matched = false;
    UniString name, local, domain, rest;
    const std::vector<bool> inside = QuotedOrCommentedChars(trimmed);
    int open = 0, close = 0;
    if (FindAngleAddress(trimmed, &open, &close)) {
        // The address is the last angle address outside quotes and comments; whatever "<" a quoted
        // name or a comment holds is part of it. Its "@" is the last one outside a quoted local part.
        int at = 0;
        for (int i = open + 1; i < close; ++i)
            if (trimmed[i] == u'@' && !inside[i]) at = i;
        if (at == 0) return refuse(trimmed);
        name = trimmed.SubString(1, open - 1);
        local = trimmed.SubString(open, at - open);
        domain = trimmed.SubString(at + 1, close - at);
        rest = trimmed.SubString(close + 1);
    } else {
        // A quoted local part stays whole, blanks and all; the pattern would cut it at its last blank.
        if (!CutAtQuotedLocalPart(trimmed, &name, &local, &domain, &rest)) {
            if (!MatchPattern(expression, apWholeAddress, trimmed, &matched, &error)) return refuse(error);
            if (!matched) return refuse(trimmed);
            name = expression.GetMatch(1);
            local = expression.GetMatch(3);
            domain = expression.GetMatch(4);
            rest = expression.GetMatch(5);
        }
        // An "@" inside a quoted name or a comment belongs to the name, not to an address.
        const int at = name.Length + local.Length + 1;
        if (at > trimmed.Length || trimmed[at] != u'@' || inside[at]) return refuse(trimmed);
        if (const int bracket = local.FindChar(u'<'); bracket > 0) {
            name += local.SubString(1, bracket - 1);
            local = local.SubString(bracket);
        }
    }
    if (const int at = domain.FindChar(u'>'); at > 0) {
        rest = domain.SubString(at + 1) + rest;
        domain = domain.SubString(1, at);
    }
    name = NormalizeName(name);

    char16_t openBracket = 0, closeBracket = 0;
    local = local.Trim();
    if (local.Length == 0) return refuse(trimmed);
    if (BeginsWith(local, u'<') || BeginsWith(local, u'[')) {
        openBracket = local.Buffer[1];
        local = local.SubString(2).Trim();
        if (local.Length == 0) return refuse(trimmed);
    }
    local = BalanceEnclosingChars(local, u'"', u'"');
    if (!BeginsWith(local, u'"')) {
        if (!MatchPattern(expression, apLocalPart, local, &matched, &error)) return refuse(error);
        if (!matched) return refuse(trimmed);
    } else if (HasNonAsciiChar(local)) {
        // A quoted local part is taken as written, but only in ASCII (no SMTPUTF8 here).
        return refuse(trimmed);
    }

    domain = domain.Trim();
    if (domain.Length == 0) return refuse(trimmed);
    if (EndsWith(domain, u'>') || EndsWith(domain, u']')) {
        closeBracket = domain.Buffer[domain.Length];
        domain = domain.SubString(1, domain.Length - 1).Trim();
        if (domain.Length == 0) return refuse(trimmed);
    }
    if (!MatchPattern(expression, apDomain, domain, &matched, &error)) return refuse(error);
    if (!matched) return refuse(trimmed);

    rest = NormalizeComment(rest);

    if (openBracket)
        closeBracket = openBracket == u'<' ? u'>' : u']';
    else if (closeBracket)
        openBracket = closeBracket == u'>' ? u'<' : u'[';

    UniString result;
    if (name.Length > 0)
        result = name + UniString(u" <");
    else if (rest.Length > 0)
        result = UniString(u"<");
    else if (openBracket)
        result = UniString(openBracket);
    result += local + UniString(u"@") + domain;
    if (rest.Length > 0)
        result += UniString(u"> ") + rest;
    else if (name.Length > 0)
        result += UniString(u">");
    else if (closeBracket)
        result += UniString(closeBracket);
    if (valid) *valid = result;
}

}  // namespace

void CleanOneEmailAddress(const UniString& address, UniString* valid, UniString* invalid) {
    UniString good, bad;
    CleanOnce(address, &good, &bad);
    // A normal form must read back as itself; one that does not (a comment or name holding what
    // looks like another address) is ambiguous, and refused rather than changed on every pass.
    if (good.Length > 0) {
        UniString again, refused;
        CleanOnce(good, &again, &refused);
        if (!(again == good)) {
            good.Clear();
            bad = address.Trim();
        }
    }
    if (valid) *valid = good;
    if (invalid) *invalid = bad;
}

std::vector<bool> QuotedOrCommentedChars(const UniString& text) {
    constexpr int kMaxUnclosed = 32;
    std::vector<bool> inside(static_cast<std::size_t>(text.Length) + 1, false);
    int unclosed = 0;
    int start = 1;
    while (start <= text.Length) {
        bool quoted = false;
        int depth = 0;
        int opener = 0;  // where the quoted string or outermost comment being read began
        int i = start;
        for (; i <= text.Length; ++i) {
            const char16_t unit = text[i];
            if (quoted || depth > 0) {
                inside[i] = true;
                if (unit == u'\\' && i < text.Length) {
                    inside[++i] = true;
                } else if (quoted) {
                    quoted = unit != u'"';
                } else if (unit == u'(') {
                    ++depth;
                } else if (unit == u')') {
                    --depth;
                }
            } else if (unit == u'"' || unit == u'(') {
                inside[i] = true;
                opener = i;
                quoted = unit == u'"';
                depth = quoted ? 0 : 1;
            }
        }
        if (!quoted && depth == 0) break;
        // Not closed: its opening character is an ordinary one, and what follows it is read again.
        for (int j = opener; j <= text.Length; ++j) inside[j] = false;
        if (++unclosed > kMaxUnclosed) break;
        start = opener + 1;
    }
    return inside;
}

bool FindAngleAddress(const UniString& text, int* open, int* close) {
    const std::vector<bool> inside = QuotedOrCommentedChars(text);
    int foundOpen = 0, foundClose = 0, candidate = 0;
    for (int i = 1; i <= text.Length; ++i) {
        if (inside[i]) continue;
        if (text[i] == u'<') {
            candidate = i;
        } else if (text[i] == u'>' && candidate > 0) {
            foundOpen = candidate;
            foundClose = i;
            candidate = 0;
        }
    }
    if (open) *open = foundOpen;
    if (close) *close = foundClose;
    return foundOpen > 0;
}

void SplitEmailAddress(const UniString& address, UniString* name, UniString* angle, UniString* rest) {
    const UniString trimmed = address.Trim();
    if (name) name->Clear();
    if (angle) *angle = trimmed;
    if (rest) rest->Clear();
    int open = 0, close = 0;
    if (!FindAngleAddress(trimmed, &open, &close)) {
        // Without an angle address the first ">" outside quotes and comments still ends the address.
        const std::vector<bool> inside = QuotedOrCommentedChars(trimmed);
        for (int i = 1; i < trimmed.Length; ++i) {
            if (trimmed[i] != u'>' || inside[i]) continue;
            if (angle) *angle = trimmed.SubString(1, i);
            if (rest) *rest = trimmed.SubString(i + 1).Trim();
            break;
        }
        return;
    }
    if (name) *name = trimmed.SubString(1, open - 1).Trim();
    if (angle) *angle = trimmed.SubString(open, close - open + 1);
    if (rest) *rest = trimmed.SubString(close + 1).Trim();
}
