#pragma once

#include "text/UniString.h"

// The preference keys that the plug-in reads or writes, the kind of value each holds and the default
// its readers pass. The message writer, the e-mail functions, the configuration dialog and the host
// bridge take their key names and defaults from here, so that every reader of a key agrees on them.

// The placeholder server name that stands for "no server configured yet". The send functions treat
// it, in any case, as a missing server (IsPlaceholderHost).
inline constexpr char16_t kPlaceholderHost[] = u"mail.yourserver.com";
// The placeholder sender: a display name followed by an address in angle brackets.
inline constexpr char16_t kPlaceholderFrom[] = u"Your Name <yourname@yourserver.com>";

// True when the host text is the placeholder server name in any case. Pure; any thread.
inline bool IsPlaceholderHost(const UniString& host) {
    return host.UpperCase() == UniString(kPlaceholderHost).UpperCase();
}

// The kinds of preference values as their readers take them.
enum enumPrefKind {
    pkText = 0,     // GetText
    pkInteger = 1,  // GetInteger
    pkBoolean = 2,  // GetBoolean (stored as the integer 1 or 0)
    pkList = 3,     // GetList (one item per line, kept in a list file of its own)
    pkLevel = 4,    // the debug-level word kept by the store itself
};

// The key names.
namespace PrefKey {
inline constexpr char16_t Host[] = u"Host";
inline constexpr char16_t From[] = u"From";
inline constexpr char16_t AuthType[] = u"AuthType";
inline constexpr char16_t Username[] = u"Username";
inline constexpr char16_t Password[] = u"Password";
inline constexpr char16_t TLSType[] = u"TLSType";
inline constexpr char16_t CharSet[] = u"CharSet";
inline constexpr char16_t Subject[] = u"Subject";
inline constexpr char16_t ReplyTo[] = u"ReplyTo";
inline constexpr char16_t Port[] = u"Port";
inline constexpr char16_t Timeout[] = u"Timeout";
inline constexpr char16_t Priority[] = u"Priority";
inline constexpr char16_t LineBreak[] = u"LineBreak";
inline constexpr char16_t LastSimpleDialogLeft[] = u"LastSimpleDialogLeft";
inline constexpr char16_t LastSimpleDialogTop[] = u"LastSimpleDialogTop";
inline constexpr char16_t LastSimpleDialogWidth[] = u"LastSimpleDialogWidth";
inline constexpr char16_t LastSimpleDialogHeight[] = u"LastSimpleDialogHeight";
inline constexpr char16_t AddHelp[] = u"AddHelp";
inline constexpr char16_t UseNewFunctions[] = u"UseNewFunctions";
inline constexpr char16_t BreakOnBadRcpt[] = u"BreakOnBadRcpt";
inline constexpr char16_t DisableEmailValidation[] = u"DisableEmailValidation";
// Lets AUTH PLAIN and LOGIN send the password over a connection without TLS to a server that is not
// on this machine (refused otherwise). Not in the key table: absent means false.
inline constexpr char16_t AllowPlainTextAuth[] = u"AllowPlainTextAuth";
// TLS accepts the server's certificate without verifying it (off: verified). Not in the key table:
// absent means false.
inline constexpr char16_t TLSNoVerify[] = u"TLSNoVerify";
// A file of CA certificates in PEM that TLS trusts besides the system's ("" for none). Not in the
// key table: absent means none.
inline constexpr char16_t TLSCAFile[] = u"TLSCAFile";
inline constexpr char16_t EmailHeaders[] = u"EmailHeaders";
inline constexpr char16_t ContentTypes[] = u"ContentTypes";
inline constexpr char16_t TextHeader[] = u"TextHeader";
inline constexpr char16_t TextFooter[] = u"TextFooter";
inline constexpr char16_t HTMLHeader[] = u"HTMLHeader";
inline constexpr char16_t HTMLFooter[] = u"HTMLFooter";
inline constexpr char16_t Attachments[] = u"Attachments";
inline constexpr char16_t HTMLImages[] = u"HTMLImages";
inline constexpr char16_t DebugLevel[] = u"DebugLevel";
}  // namespace PrefKey

// The defaults the readers pass.
namespace PrefDefault {
inline constexpr const char16_t* Host = kPlaceholderHost;
inline constexpr const char16_t* From = kPlaceholderFrom;
inline constexpr char16_t AuthType[] = u"None";
inline constexpr char16_t Username[] = u"";
inline constexpr char16_t Password[] = u"";
inline constexpr char16_t TLSType[] = u"None";
inline constexpr char16_t CharSet[] = u"";
inline constexpr char16_t Subject[] = u"";
inline constexpr char16_t ReplyTo[] = u"";
inline constexpr int Port = 25;
inline constexpr int Timeout = 30;  // seconds
inline constexpr int Priority = 3;
inline constexpr int LineBreak = 80;
inline constexpr int LastSimpleDialogLeft = 0;
inline constexpr int LastSimpleDialogTop = 0;
inline constexpr int LastSimpleDialogWidth = 0;
inline constexpr int LastSimpleDialogHeight = 0;
inline constexpr bool AddHelp = true;
inline constexpr bool UseNewFunctions = true;
inline constexpr bool BreakOnBadRcpt = true;
inline constexpr bool DisableEmailValidation = false;
inline constexpr bool AllowPlainTextAuth = false;
inline constexpr bool TLSNoVerify = false;
inline constexpr char16_t TLSCAFile[] = u"";
}  // namespace PrefDefault

// One row of the key table.
struct stcPrefKeyInfo {
    const char16_t* Key;
    enumPrefKind Kind;
    const char16_t* DefaultText;  // pkText: the default; other kinds: empty
    int DefaultInteger;           // pkInteger and pkBoolean (1 or 0): the default; other kinds: 0
};

// Every key, in the order of the configuration's documentation. Lists and the debug level have no
// default (an absent list reads as null).
inline constexpr stcPrefKeyInfo kPrefKeyTable[] = {
    {PrefKey::Host, pkText, kPlaceholderHost, 0},
    {PrefKey::From, pkText, kPlaceholderFrom, 0},
    {PrefKey::AuthType, pkText, PrefDefault::AuthType, 0},
    {PrefKey::Username, pkText, PrefDefault::Username, 0},
    {PrefKey::Password, pkText, PrefDefault::Password, 0},
    {PrefKey::TLSType, pkText, PrefDefault::TLSType, 0},
    {PrefKey::CharSet, pkText, PrefDefault::CharSet, 0},
    {PrefKey::Subject, pkText, PrefDefault::Subject, 0},
    {PrefKey::ReplyTo, pkText, PrefDefault::ReplyTo, 0},
    {PrefKey::Port, pkInteger, u"", PrefDefault::Port},
    {PrefKey::Timeout, pkInteger, u"", PrefDefault::Timeout},
    {PrefKey::Priority, pkInteger, u"", PrefDefault::Priority},
    {PrefKey::LineBreak, pkInteger, u"", PrefDefault::LineBreak},
    {PrefKey::LastSimpleDialogLeft, pkInteger, u"", PrefDefault::LastSimpleDialogLeft},
    {PrefKey::LastSimpleDialogTop, pkInteger, u"", PrefDefault::LastSimpleDialogTop},
    {PrefKey::LastSimpleDialogWidth, pkInteger, u"", PrefDefault::LastSimpleDialogWidth},
    {PrefKey::LastSimpleDialogHeight, pkInteger, u"", PrefDefault::LastSimpleDialogHeight},
    {PrefKey::AddHelp, pkBoolean, u"", PrefDefault::AddHelp ? 1 : 0},
    {PrefKey::UseNewFunctions, pkBoolean, u"", PrefDefault::UseNewFunctions ? 1 : 0},
    {PrefKey::BreakOnBadRcpt, pkBoolean, u"", PrefDefault::BreakOnBadRcpt ? 1 : 0},
    {PrefKey::DisableEmailValidation, pkBoolean, u"", PrefDefault::DisableEmailValidation ? 1 : 0},
    {PrefKey::EmailHeaders, pkList, u"", 0},
    {PrefKey::ContentTypes, pkList, u"", 0},
    {PrefKey::TextHeader, pkList, u"", 0},
    {PrefKey::TextFooter, pkList, u"", 0},
    {PrefKey::HTMLHeader, pkList, u"", 0},
    {PrefKey::HTMLFooter, pkList, u"", 0},
    {PrefKey::Attachments, pkList, u"", 0},
    {PrefKey::HTMLImages, pkList, u"", 0},
    {PrefKey::DebugLevel, pkLevel, u"", 0},
};
