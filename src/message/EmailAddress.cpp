#include "message/EmailAddress.h"
#include "os/Lasting.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

#include "message/EmailValidationSetting.h"
#include "message/EncodedWord.h"
#include "message/HeaderText.h"
#include "message/clsSMTPEmail.h"
#include "text/clsRegEx.h"

namespace {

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
enum enumAddressPattern { apDisplayName, apLocalPart, apDomain, apCount };

struct stcAddressPatterns {
    clsRegEx Compiled[apCount];
    stcAddressPatterns() {
        const char16_t* const patterns[apCount] = {kDisplayNamePattern, kLocalPartPattern, kDomainPattern};
        // A compile that ran out of memory fails the check; the patterns are compiled again next time.
        for (int i = 0; i < apCount; ++i)
            if (!Compiled[i].SetRegEx(UniString(patterns[i]), rsPerl, false) && Compiled[i].OutOfMemory)
                throw std::bad_alloc();
    }
};

const clsRegEx& AddressPattern(enumAddressPattern which) {
    // Lasting: a worker left behind may check an address while the process's exit runs.
    static os::Lasting<const stcAddressPatterns> patterns;
    return patterns.Get().Compiled[which];
}

bool HasControlChar(const UniString& text) {
    for (int i = 0; i < text.Length; ++i) {
        const char16_t unit = text.Buffer[i + 1];
        if (unit < 32 || unit == 127) return true;
    }
    return false;
}

inline bool IsBlank(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}

// A blank, any other Unicode space or a line separator: some readers take each for white space, so
// none of them may be what ends an address before a dot or after a separator.
inline bool IsSpaceLike(char16_t unit) {
    return IsBlank(unit) || unit == 0x85 || unit == 0xA0 || unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) ||
           unit == 0x2028 || unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

// A character of an atom: an ASCII letter or digit, or one of !#$%&'*+-/=?^_`{|}~.
inline bool IsAtomChar(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
           (unit < 128 && std::u16string_view(u"!#$%&'*+-/=?^_`{|}~").find(unit) != std::u16string_view::npos);
}

// Length of the domain that begins at `from` in a path: an address literal in square brackets that
// holds something and none of the characters that would end or part a path for some reader (a
// blank, quote, backslash, bracket, parenthesis, "," or ";"), or atoms with single dots between them;
// 0 when there is none.
int PathDomainLength(const UniString& path, int from) {
    if (from > path.Length) return 0;
    if (path[from] == u'[') {
        for (int i = from + 1; i <= path.Length; ++i) {
            if (path[i] == u']') return i > from + 1 ? i - from + 1 : 0;
            if (IsBlank(path[i]) || std::u16string_view(u"[\\\"<>(),;").find(path[i]) != std::u16string_view::npos)
                return 0;
        }
        return 0;
    }
    int i = from;
    for (;;) {
        const int label = i;
        while (i <= path.Length && IsAtomChar(path[i])) ++i;
        if (i == label) return 0;
        if (i > path.Length || path[i] != u'.') return i - from;
        ++i;
    }
}

// Whether an address proper goes into MAIL FROM or RCPT TO as one path that a server reads as we do:
// an optional source route ("@relay.org,@other.org:"), a local part that is one whole quoted string
// or atom characters and dots (so no blank, quote, "<", ">", "(", ")", ",", ";", ":" or "@"), then
// optionally "@" and a domain (see PathDomainLength); the local part at most kMaxLocalPartLength
// characters and the whole at most kMaxAddressProperLength.
bool IsOnePath(const UniString& path) {
    if (path.Length == 0 || path.Length > kMaxAddressProperLength) return false;
    int i = 1;
    if (path[1] == u'@') {
        for (;;) {
            const int length = PathDomainLength(path, i + 1);
            if (length == 0) return false;
            i += 1 + length;
            if (i > path.Length) return false;
            if (path[i] == u':') break;
            if (path[i] != u',' || i == path.Length || path[i + 1] != u'@') return false;
            ++i;
        }
        ++i;
    }
    const int localStart = i;
    if (i <= path.Length && path[i] == u'"') {
        for (++i; i <= path.Length && path[i] != u'"'; ++i)
            if (path[i] == u'\\') ++i;
        if (i > path.Length) return false;
        ++i;
    } else {
        while (i <= path.Length && (IsAtomChar(path[i]) || path[i] == u'.')) ++i;
    }
    const int localLength = i - localStart;
    if (localLength == 0 || localLength > kMaxLocalPartLength) return false;
    if (i > path.Length) return true;
    if (path[i] != u'@') return false;
    const int domainLength = PathDomainLength(path, i + 1);
    return domainLength > 0 && i + domainLength == path.Length;
}

// Whether an unchecked text can go out as it stands: the part the envelope sends (SplitEmailAddress's
// angle address) is ASCII, as the client does not speak SMTPUTF8, reads back as itself, as the SMTP
// layer reads it again, and is one path (IsOnePath); and the text names that one mailbox whole as
// ReadMailbox reads it: no second angle address, no "@" outside quoted strings and comments beside
// the address's own run, no dot beyond blanks or comments that would continue the address, and
// nothing after a "," or ";" that follows it (a separator left at the end is no second mailbox).
bool IsSendableUnchecked(const UniString& text) {
    if (text.Length > kMaxEmailAddressLength) return false;
    UniString angle, again;
    SplitEmailAddress(text, nullptr, &angle, nullptr);
    if (HasNonAsciiChar(angle)) return false;
    SplitEmailAddress(angle, nullptr, &again, nullptr);
    // A source route stands only in angle brackets, where a reader of the header looks for one.
    const UniString path = WithoutAngleBrackets(angle);
    if (!(again == angle) || !IsOnePath(path) || (path[1] == u'@' && !(angle[1] == u'<'))) return false;
    const stcMailboxReading reading = ReadMailbox(text);
    if (reading.Opens > 1 || reading.Continued || reading.ListFollows) return false;
    if (reading.RunStart == 0) return true;
    for (int i = 1; i <= text.Length; ++i) {
        if (reading.Inside(i) || (i >= reading.RunStart && i <= reading.RunEnd)) continue;
        if (text[i] == u'@') return false;
    }
    return true;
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
    // Enclosed in quotes, its own quotes and backslashes escaped, so that it is one quoted string.
    const bool shared = expression.ShareRegEx(AddressPattern(apDisplayName));
    const bool plain = shared && expression.Match(name);
    if (expression.OutOfMemory) throw std::bad_alloc();
    if (shared && !plain && !BeginsWith(name, u'"') && !BeginsWith(name, u'('))
        name = UniString(u"\"") + EscapeChars(name, u"\"\\") + UniString(u"\"");
    return name;
}

// The text with whatever quoted string or comments it leaves open closed at its end, as the reader
// takes them to run there; a backslash left alone at the end is paired first, so that it escapes
// nothing that is added.
UniString CloseOpeners(const UniString& text) {
    const stcMailboxReading reading = ReadMailbox(text);
    UniString closed = text;
    if (reading.EndsInBackslash) closed += UniString(u'\\');
    if (reading.OpenQuote) closed += UniString(u'"');
    for (int depth = reading.OpenDepth; depth > 0; --depth) closed += UniString(u')');
    return closed;
}

// Text after the address: what it leaves open is closed where the reader ends it, and it is written
// as a comment in parentheses, the only form a reader accepts after an angle address.
UniString NormalizeComment(const UniString& text) {
    UniString comment = text.Trim();
    if (comment.Length == 0) return comment;
    comment = CloseOpeners(comment);
    if (BeginsWith(comment, u'(')) return comment;
    return UniString(u"(") + EscapeChars(comment, u"()\\") + UniString(u")");
}

// Whether the text is one quoted string: a double quote, then characters and backslash pairs, and
// the closing quote as its last character.
bool IsOneQuotedString(const UniString& text) {
    if (text.Length < 2 || text[1] != u'"') return false;
    for (int i = 2; i <= text.Length; ++i) {
        if (text[i] == u'\\') {
            ++i;
        } else if (text[i] == u'"') {
            return i == text.Length;
        }
    }
    return false;
}

// Matches `text` against one of the compiled patterns. False with *error set when the pattern did not
// compile. Memory that runs out is the check's failure (std::bad_alloc), never a mismatch that would
// call the address invalid.
bool MatchPattern(clsRegEx& expression, enumAddressPattern pattern, const UniString& text, bool* matched,
                  UniString* error) {
    if (!expression.ShareRegEx(AddressPattern(pattern))) {
        if (expression.OutOfMemory) throw std::bad_alloc();
        *error = UniString(u"ERROR: CleanOneEmailAddress: ") + expression.GetErrorText();
        return false;
    }
    *matched = expression.Match(text);
    if (!*matched && expression.OutOfMemory) throw std::bad_alloc();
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
// The text with every TAB inside a quoted display name (a quoted-string before the angle address)
// made a blank: a name pasted from a spreadsheet or a field may hold one, and a header carries it as
// the blank it stands for. A quoted local part keeps its TAB, and is refused for it.
UniString BlankQuotedTabs(const UniString& text) {
    if (text.FindChar(u'\t') <= 0) return text;
    UniString out = text;
    bool quoted = false;
    std::vector<int> tabs;
    for (int i = 1; i <= out.Length; ++i) {
        const char16_t unit = out[i];
        if (quoted && unit == u'\\' && i < out.Length) {
            if (out[++i] == u'\t') tabs.push_back(i);
        } else if (unit == u'"') {
            quoted = !quoted;
        } else if (quoted && unit == u'\t') {
            tabs.push_back(i);
        } else if (!quoted && unit == u'<') {
            for (int at : tabs) out[at] = u' ';
            return out;
        }
    }
    return text;
}

void CleanOnce(const UniString& address, UniString* valid, UniString* invalid) {
    if (valid) valid->Clear();
    if (invalid) invalid->Clear();
    const UniString trimmed = BlankQuotedTabs(address).Trim();
    if (trimmed.Length == 0) return;
    auto refuse = [&](const UniString& text) {
        if (invalid) *invalid = text;
    };
    // Nothing may carry a line break or another control character into a header or a command.
    if (HasControlChar(trimmed)) return refuse(trimmed);
    if (IsEmailValidationDisabled()) {
        // Unchecked, but one mailbox, read the same wherever it goes, and ASCII in the commands.
        if (!IsSendableUnchecked(trimmed)) return refuse(trimmed);
        if (valid) *valid = trimmed;
        return;
    }
    if (trimmed.Length > kMaxEmailAddressLength) return refuse(trimmed);

    clsRegEx expression;
    UniString error;
    bool matched = false;
    // One mailbox, read once: its name, the address proper with the brackets it was given, the rest.
    const stcMailboxReading reading = ReadMailbox(trimmed);
    if (!reading.IsOneMailbox()) return refuse(trimmed);
    // (An angle address that is not closed runs to the end of the text.)
    UniString name = trimmed.SubString(1, reading.RunStart - 1);
    UniString local = trimmed.SubString(reading.RunStart, reading.At - reading.RunStart);
    UniString domain = trimmed.SubString(reading.At + 1, reading.RunEnd - reading.At);
    UniString rest = trimmed.SubString(reading.RunEnd + 1);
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
    if (!BeginsWith(local, u'"')) {
        if (!MatchPattern(expression, apLocalPart, local, &matched, &error)) return refuse(error);
        if (!matched) return refuse(trimmed);
    } else if (!IsOneQuotedString(local) || HasNonAsciiChar(local)) {
        // A quoted local part is taken as written, but only whole and in ASCII (no SMTPUTF8 here).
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

    // The address goes into the commands as it stands: one path, within the lengths of SMTP.
    if (!IsOnePath(local + UniString(u"@") + domain)) return refuse(trimmed);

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
    // The normal form must name the same mailbox when it is read again.
    const stcMailboxReading again = ReadMailbox(result);
    if (!again.IsOneMailbox() ||
        !(result.SubString(again.AddressStart, again.AddressEnd - again.AddressStart + 1) ==
          local + UniString(u"@") + domain))
        return refuse(trimmed);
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

bool stcMailboxReading::IsOneMailbox() const {
    if (AtSigns != 1 || At == 0 || Continued || ListFollows) return false;
    if (Opens == 0) return Closes <= 1;
    return Opens == 1 && (Closes == 0 || (Closes == 1 && AngleClose > 0));
}

namespace {

// Whether, after the address's run, a "," or ";" outside quoted strings and comments is followed by
// anything but blanks (any Unicode space), comments and further separators: the text is then a
// list.
bool ListFollows(const UniString& text, const stcMailboxReading& r) {
    bool separated = false;
    for (int i = r.RunEnd + 1; i <= text.Length; ++i) {
        const char16_t unit = text[i];
        const unsigned char kind = r.Kind[static_cast<std::size_t>(i)];
        if (kind == stcMailboxReading::kCommented || (kind == stcMailboxReading::kOutside && IsSpaceLike(unit)))
            continue;
        if (kind == stcMailboxReading::kOutside && (unit == u',' || unit == u';'))
            separated = true;
        else if (separated)
            return true;
    }
    return false;
}

}  // namespace

stcMailboxReading ReadMailbox(const UniString& text) {
    stcMailboxReading r;
    r.Kind.assign(static_cast<std::size_t>(text.Length) + 1, stcMailboxReading::kOutside);
    bool quoted = false;
    int depth = 0;
    for (int i = 1; i <= text.Length; ++i) {
        const char16_t unit = text[i];
        unsigned char& kind = r.Kind[static_cast<std::size_t>(i)];
        if (quoted || depth > 0) {
            kind = quoted ? stcMailboxReading::kQuoted : stcMailboxReading::kCommented;
            if (unit == u'\\') {
                if (i == text.Length) r.EndsInBackslash = true;
                else r.Kind[static_cast<std::size_t>(++i)] = kind;
            } else if (quoted) {
                quoted = unit != u'"';
            } else if (unit == u'(') {
                ++depth;
            } else if (unit == u')') {
                --depth;
            }
        } else if (unit == u'"') {
            kind = stcMailboxReading::kQuoted;
            quoted = true;
        } else if (unit == u'(') {
            kind = stcMailboxReading::kCommented;
            depth = 1;
        } else if (unit == u'@') {
            ++r.AtSigns;
        } else if (unit == u'<') {
            if (++r.Opens == 1) r.AngleOpen = i;
        } else if (unit == u'>') {
            ++r.Closes;
            if (r.AngleOpen > 0 && r.AngleClose == 0) r.AngleClose = i;
        }
    }
    r.OpenQuote = quoted;
    r.OpenDepth = depth;
    auto outside = [&](int i) { return r.Kind[static_cast<std::size_t>(i)] == stcMailboxReading::kOutside; };
    if (r.Opens > 0) {
        const int last = r.AngleClose > 0 ? r.AngleClose - 1 : text.Length;
        for (int i = r.AngleOpen + 1; i <= last && r.At == 0; ++i)
            if (text[i] == u'@' && outside(i)) r.At = i;
        r.RunStart = r.AngleOpen;
        r.RunEnd = r.AngleClose > 0 ? r.AngleClose : text.Length;
        r.AddressStart = r.AngleOpen + 1;
        r.AddressEnd = last;
        while (r.AddressStart <= r.AddressEnd && IsBlank(text[r.AddressStart])) ++r.AddressStart;
        while (r.AddressEnd >= r.AddressStart && IsBlank(text[r.AddressEnd])) --r.AddressEnd;
        r.ListFollows = ListFollows(text, r);
        return r;
    }
    for (int i = 1; i <= text.Length && r.At == 0; ++i)
        if (text[i] == u'@' && outside(i)) r.At = i;
    if (r.At == 0) return r;
    int start = r.At;
    while (start > 1 && r.Kind[static_cast<std::size_t>(start - 1)] != stcMailboxReading::kCommented &&
           !(outside(start - 1) && IsBlank(text[start - 1])))
        --start;
    int end = r.At;
    while (end < text.Length && outside(end + 1) && !IsBlank(text[end + 1]) && text[end + 1] != u',' &&
           text[end + 1] != u';') {
        ++end;
        if (text[end] == u'>') break;
    }
    r.RunStart = r.AddressStart = start;
    r.RunEnd = r.AddressEnd = end;
    if (text[start] == u'[') ++r.AddressStart;
    // A "]" closes the domain's address literal ("a@[127.0.0.1]") unless a "[" opened the run too.
    const bool literal = r.At < text.Length && text[r.At + 1] == u'[' && text[start] != u'[';
    if (end > r.At && (text[end] == u'>' || (text[end] == u']' && !literal))) --r.AddressEnd;
    // Blanks and comments do not end an address beside a dot: "first. last@x.org", "a .b@x.org" and
    // "a@x (c).org" are one address each to every reader, so a run cut there is not the whole of it.
    int before = start - 1;
    while (before >= 1 && (r.Kind[static_cast<std::size_t>(before)] == stcMailboxReading::kCommented ||
                           (outside(before) && IsSpaceLike(text[before]))))
        --before;
    int after = end + 1;
    if (text[end] != u'>')
        while (after <= text.Length && (r.Kind[static_cast<std::size_t>(after)] == stcMailboxReading::kCommented ||
                                        (outside(after) && IsSpaceLike(text[after]))))
            ++after;
    // A word is an atom or a quoted string: it joins the run across a dot on the run's side.
    auto word = [&](int i) {
        return r.Kind[static_cast<std::size_t>(i)] == stcMailboxReading::kQuoted ||
               (outside(i) && !IsSpaceLike(text[i]) && std::u16string_view(u"()<>[]:;@\\,.\"").find(text[i]) ==
                                                       std::u16string_view::npos);
    };
    const bool joinedBefore =
        before >= 1 && ((outside(before) && text[before] == u'.') || (text[start] == u'.' && word(before)));
    const bool joinedAfter = text[end] != u'>' && after <= text.Length &&
                             ((outside(after) && text[after] == u'.') || (text[end] == u'.' && word(after)));
    r.Continued = joinedBefore || joinedAfter;
    r.ListFollows = ListFollows(text, r);
    return r;
}

std::vector<bool> QuotedOrCommentedChars(const UniString& text) {
    const stcMailboxReading reading = ReadMailbox(text);
    std::vector<bool> inside(reading.Kind.size(), false);
    for (std::size_t i = 1; i < inside.size(); ++i) inside[i] = reading.Kind[i] != stcMailboxReading::kOutside;
    return inside;
}

void SplitEmailAddress(const UniString& address, UniString* name, UniString* angle, UniString* rest) {
    const UniString trimmed = address.Trim();
    if (name) name->Clear();
    if (angle) *angle = trimmed;
    if (rest) rest->Clear();
    const stcMailboxReading reading = ReadMailbox(trimmed);
    if (reading.Opens == 0 && reading.At == 0) return;
    const UniString before = trimmed.SubString(1, reading.RunStart - 1).Trim();
    const UniString proper =
        trimmed.SubString(reading.AddressStart, std::max(0, reading.AddressEnd - reading.AddressStart + 1));
    const bool bracketed =
        reading.Opens > 0 || reading.RunStart < reading.AddressStart || reading.AddressEnd < reading.RunEnd;
    if (name) *name = before;
    if (angle) *angle = bracketed || before.Length > 0 ? UniString(u"<") + proper + UniString(u">") : proper;
    if (rest) *rest = trimmed.SubString(reading.RunEnd + 1).Trim();
}

UniString WithoutAngleBrackets(const UniString& angle) {
    if (angle.Length >= 2 && angle[1] == u'<' && angle[angle.Length] == u'>')
        return angle.SubString(2, angle.Length - 2);
    return angle;
}
