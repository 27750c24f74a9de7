#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/UniString.h"

// Longest address (in UTF-16 units, after trimming) that CleanOneEmailAddress examines.
constexpr int kMaxEmailAddressLength = 1000;
// Longest local part and longest address proper (local part, "@" and domain, or a whole path with its
// source route) that may go into MAIL FROM or RCPT TO: SMTP allows 64 octets for the one and 256 for
// the path with its angle brackets.
constexpr int kMaxLocalPartLength = 64;
constexpr int kMaxAddressProperLength = 254;

// Checks one address as a user typed it (display name, address in angle or square brackets,
// comment) and writes its normal form to *valid: the display name (letters and spaces as written,
// anything else in double quotes), the address (in angle brackets when a name or comment is
// present) and a comment in parentheses, or the trimmed address (or an
// "ERROR: CleanOneEmailAddress: " text) to *invalid; the other output is left empty, and both stay
// empty for a blank address. A null output is skipped. The address is read by ReadMailbox, and a
// text that names anything but one mailbox whole (stcMailboxReading::IsOneMailbox: a list, a second
// address, an "@" in the name, an address only inside a quoted string or comment, a bare address
// that a dot beyond blanks or comments continues) is invalid: blanks, comments and separators are
// never read as ending an address early. The local part and the domain must match their patterns
// as whole texts, so neither holds a character above 127 or a line separator. With the preference
// "DisableEmailValidation" the trimmed address is valid as it stands, unless it holds a control
// character, its address proper (what SplitEmailAddress gives as the angle address) a character
// above 127, does not read back as itself or is not one path of the SMTP commands (IsOnePath in the
// source: no blank, "<", ">", "(", ")", ",", ";", ":" outside a source route or quote outside a
// whole quoted local part), or it names more than one mailbox or not the whole of one (as above):
// the envelope takes one address of a text, so a list is refused. An address holding a control
// character (CR, LF, TAB, ...), an address proper with a character above 127 (a quoted local part
// too), a local part longer than kMaxLocalPartLength, an address proper longer than
// kMaxAddressProperLength, or a text longer than kMaxEmailAddressLength is invalid, in either mode,
// and so is one whose normal form would not clean to itself, so that cleaning a valid result again
// gives the same result. Writes no log line. Any thread.
void CleanOneEmailAddress(const UniString& address, UniString* valid, UniString* invalid);

// The trimmed text with a missing `open` or `close` character added. A text whose enclosing
// characters already pair up (an even number when `open` equals `close`, else each `close` after an
// `open` of its own; a character after a backslash does not count) is returned as it is. Otherwise a
// lone character equal to both becomes a pair; a text that begins with `open` but does not end with
// `close` gets `close` appended, one that ends with `close` but does not begin with `open` gets
// `open` in front.
UniString BalanceEnclosingChars(const UniString& text, char16_t open, char16_t close);

// How a mailbox text reads: which characters are quoted or commented, and where its address stands.
// Positions are 1-based; 0 means none.
struct stcMailboxReading {
    // Per character (entry 0 unused): kOutside, kQuoted (a quoted string, its quotes included) or
    // kCommented (a comment, nested ones and its parentheses included).
    std::vector<unsigned char> Kind;
    // Counts of "@", "<" and ">" outside quoted strings and comments.
    int AtSigns = 0, Opens = 0, Closes = 0;
    // The first "<" outside quotes and comments, and the first ">" outside them after it (0 when the
    // address runs to the end of the text).
    int AngleOpen = 0, AngleClose = 0;
    // The "@" of the address proper: the first outside quotes and comments in the angle address, or
    // in the text when it has no "<".
    int At = 0;
    // The address proper from its local part to its domain, without angle or square brackets, and,
    // without "<", the whole run around the "@" that holds it (brackets included).
    int AddressStart = 0, AddressEnd = 0, RunStart = 0, RunEnd = 0;
    // What the text leaves open at its end: a quoted string, comments to this depth, and a backslash
    // inside either with nothing after it to escape.
    bool OpenQuote = false, EndsInBackslash = false;
    int OpenDepth = 0;
    // An address without "<" whose run a dot continues beyond blanks or comments on either side
    // ("first. last@x.org", "a@x (c).org"): every reader takes the dot and what it joins as part of
    // the address, so the run is not the whole address.
    bool Continued = false;
    // After the address, outside quoted strings and comments, a "," or ";" followed by anything but
    // blanks, comments and further separators ("a@x.co,uk", "<a@x.org>, b"): the text is a list.
    bool ListFollows = false;

    static constexpr unsigned char kOutside = 0, kQuoted = 1, kCommented = 2;

    bool Inside(int i) const { return Kind[static_cast<std::size_t>(i)] != kOutside; }
    // Whether the text names exactly one mailbox, whole: one "@" outside quotes and comments, and at
    // most one angle address that holds it, with no other "<" or ">" beside it (one stray ">" before a
    // bare address aside), no dot continuing it (Continued) and no list after it (ListFollows).
    bool IsOneMailbox() const;
};

// The one reader of a mailbox text, on characters. It knows quoted strings, comments (nested) and
// backslash pairs inside both; a quote inside a comment and a parenthesis inside a quoted string are
// text. A quoted string or comment that is never closed runs to the end of the text. Without "<"
// outside quotes and comments, the address is the run of characters around the first "@" outside them
// up to a blank or a comment (a quoted string is part of it, blanks and all), the domain stopping at
// "," or ";" and after a ">"; a "]" that ends it closes a "[" before it, or else the domain's
// address literal ("a@[127.0.0.1]"). Reads in one pass, with no limit of depth. Any thread.
stcMailboxReading ReadMailbox(const UniString& text);

// Which characters of a mailbox text lie inside a quoted string or a comment, as ReadMailbox reads
// them: text.Length + 1 entries, entry 0 unused. Any thread.
std::vector<bool> QuotedOrCommentedChars(const UniString& text);

// Cuts an address into its display name, its address proper and the rest after it, all as ReadMailbox
// reads the text, so that the header and the envelope name the same mailbox: the name is the
// trimmed text before the address; the angle address is the address proper in angle brackets when
// the text gave it brackets ("<" or "[") or a name, else bare; the rest is the trimmed text after it.
// A text without "@" or "<" outside quotes and comments is all angle address. It works on
// characters, so that no byte of a converted character is taken for a quote or a backslash. Null
// outputs are skipped. Any thread.
void SplitEmailAddress(const UniString& address, UniString* name, UniString* angle, UniString* rest);

// An angle address as SplitEmailAddress gives it, without its angle brackets (a bare one as it is).
// Any thread.
UniString WithoutAngleBrackets(const UniString& angle);
