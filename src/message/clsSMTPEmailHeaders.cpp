// The header block of the message: the date text, the unique id, the Message-ID and the header lines.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "files/clsFuncDebug.h"
#include "message/CharsetConversion.h"
#include "message/EmailAddress.h"
#include "message/HeaderText.h"
#include "message/MessageIdentity.h"
#include "message/clsSMTPEmail.h"

namespace {

// Header names the extra headers may not repeat (compared upper-cased).
constexpr const char* kReservedHeaders[] = {
    "TO",
    "FROM",
    "SUBJECT",
    "DATE",
    "MESSAGE-ID",
    "CC",
    "BCC",
    "CONTENT-TYPE",
    "CONTENT-TRANSFER-ENCODING",
    "X-PRIORITY",
    "X-MAILER",
    "TEXT-CONTENT-TYPE",
    "TEXT-CONTENT-TRANSFER-ENCODING",
    "HTML-CONTENT-TYPE",
    "HTML-CONTENT-TRANSFER-ENCODING",
    "REPLY-TO",
    // The one Mime-Version line is written with the value GetMimeVersion chose.
    "MIME-VERSION",
};

// The most octets a header line may hold before its CR LF.
constexpr std::size_t kHeaderLineLimit = 998;

// The longest part of a record ID that a Message-ID carries.
constexpr std::size_t kRecordIDLength = 200;

bool IsReservedHeader(const UniString& name) {
    const UniString upper = name.UpperCase();
    for (const char* reserved : kReservedHeaders) {
        if (upper == UniString(reserved)) return true;
    }
    return false;
}

// A header name as it may stand before ": ": printable ASCII without a colon or blank, short enough
// for its line.
bool IsFieldName(const UniString& name) {
    if (name.Length == 0 || name.Length > kHeaderNameLength) return false;
    for (int i = 1; i <= name.Length; ++i) {
        const char16_t unit = name[i];
        if (unit <= 32 || unit >= 127 || unit == u':') return false;
    }
    return true;
}

}  // namespace

UniString clsSMTPEmail::CheckExtraHeaders() {
    UniStringList extra;
    GetExtraHeaders(&extra);
    for (const UniString& item : extra.Items) {
        const UniString name = BlankControlChars(item.BeforeFirst(u'=')).Trim();
        if (name.Length <= kHeaderNameLength || IsReservedHeader(name)) continue;
        if (BlankControlChars(item.AfterFirst(u'=')).Trim().Length == 0) continue;
        return UniString(u"Email header name is too long (at most 200 characters): ") + name.SubString(1, 40) +
               UniString(u"...");
    }
    return UniString();
}

std::string clsSMTPEmail::FormatEmailDate(TDateTime dateTime) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    DateTimeDecodeDate(&dateTime, &year, &month, &day);
    DateTimeDecodeTime(&dateTime, &hour, &minute, &second);
    const int weekday = DateTimeDayOfWeek(&dateTime);
    const int offset = GetUTCOffsetSeconds();
    const int magnitude = std::abs(offset);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u %c%02d%02d", kDays[weekday % 7], day,
                  kMonths[(month >= 1 && month <= 12) ? month - 1 : 0], year, hour, minute, second,
                  offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
    return std::string(text);
}

std::string clsSMTPEmail::MakeUniqueID() {
    std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    DateTimeDecodeDate(&MessageDate, &year, &month, &day);
    DateTimeDecodeTime(&MessageDate, &hour, &minute, &second);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u", year, month, day, hour, minute, second);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%6.6u", stamp, TakeUniqueIdNumber(stamp));
    return std::string(text);
}

std::string clsSMTPEmail::MakeMessageID() {
    std::string id = "<";
    id += UniqueID;
    if (RecordID.Length > 0) {
        // The record ID as the id's dot-atom may hold it (printable ASCII but blanks, quotes, brackets
        // and "@", and no "." beside another or at the end; others become "_"), and short enough for
        // the Message-ID line.
        id += ".";
        const std::string record = BlankControlChars(RecordID).ToAnsiString(ucsUTF8).Bytes();
        const std::size_t length = std::min(record.size(), kRecordIDLength);
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(record[i]);
            const bool loneDot = c == '.' && id.back() != '.' && i + 1 < length;
            id += (c <= 32 || c >= 127 || (c == '.' && !loneDot) ||
                   std::string_view("\"<>@()[]\\,;:").find(static_cast<char>(c)) != std::string_view::npos)
                      ? '_'
                      : static_cast<char>(c);
        }
    }
    id += "@";
    id += MessageIDDomainOrFallback(MessageIDDomain);
    id += ">";
    return std::string(std::move(id));
}

std::string clsSMTPEmail::FormatAddress(clsSMTPEmailPart* part, const UniString& address, int used) {
    // The pieces are found among the characters; each is converted on its own, and a name or comment
    // with a character the message's charset lacks goes out in UTF-8.
    UniString name, angle, rest;
    SplitEmailAddress(BlankControlChars(address), &name, &angle, &rest);
    const UniString charset = GetCharSet();
    std::string out;
    // The columns taken on the line that `out` ends.
    auto column = [&out, used] {
        const std::size_t lineEnd = out.rfind("\r\n");
        return lineEnd == std::string::npos ? out.size() + static_cast<std::size_t>(used)
                                            : out.size() - lineEnd - 2;
    };
    const std::string angleBytes = ConvertToCharSetOrUTF8(part, angle, charset, nullptr);
    if (name.Length > 0) {
        out += EncodeDisplayName(part, name, charset, used);
        // A name that ends near the line's limit (its escapes make a quoted name grow) leaves the
        // address, and the "," that may follow it, to a line of their own.
        out += column() + 1 + angleBytes.size() + 1 > kHeaderLineLimit ? "\r\n " : " ";
    }
    out += angleBytes;
    if (rest.Length > 0) {
        out += " ";
        // The comment goes on the line the address ends: its columns count.
        out += EncodeHeaderComment(part, rest, charset, static_cast<int>(column()));
    }
    return std::string(std::move(out));
}

void clsSMTPEmail::CreateHeaders() {
    clsFuncDebug debug(u"CreateHeaders");
    if (!HeaderList) HeaderList = std::make_unique<TStringList>();
    TStringList& lines = *HeaderList;
    lines.clear();
    clsSMTPEmailPart scratch;
    clsSMTPEmailPart* part = &scratch;

    lines.push_back(std::string("Message-ID: " + MessageID));

    const UniString xMailer = GetXMailer();
    if (xMailer.Length > 0) {
        lines.push_back(std::string("X-Mailer: " + EncodeHeaderValue(part, xMailer, GetCharSet(), 10)));
    }

    switch (GetPriority()) {
        case 1:
            lines.push_back(std::string("X-Priority: 1 (Highest)"));
            break;
        case 2:
            lines.push_back(std::string("X-Priority: 2 (High)"));
            break;
        case 4:
            lines.push_back(std::string("X-Priority: 4 (Low)"));
            break;
        case 5:
            lines.push_back(std::string("X-Priority: 5 (Lowest)"));
            break;
        default:
            break;
    }

    // A version no header line can carry as it stands (8-bit, or too long) gives way to "1.0".
    std::string mimeBytes;
    if (!StructuredHeaderValue(GetMimeVersion(), 14, &mimeBytes) || mimeBytes.empty()) mimeBytes = "1.0";
    lines.push_back(std::string("Mime-Version: " + mimeBytes));

    lines.push_back(std::string("Date: " + FormatEmailDate(MessageDate)));

    // Addresses of a To or CC line, each on its own continuation line; empty items add nothing,
    // not even a separator.
    auto addressLine = [this, part](const char* label, const UniStringList* list) {
        std::string line = label;
        bool any = false;
        for (const UniString& item : list->Items) {
            if (item.Trim().Length == 0) continue;
            if (any) line += ",\r\n    ";
            line += FormatAddress(part, item, any ? 4 : static_cast<int>(std::string(label).size()));
            any = true;
        }
        return std::string(std::move(line));
    };
    if (!IsBlankList(ToList.get())) {
        lines.push_back(addressLine("To: ", ToList.get()));
    } else {
        // An empty group: its display name, the colon that makes it a group, no member.
        lines.push_back(std::string("To: \"undisclosed recipients\":;"));
    }
    if (!IsBlankList(CCList.get())) lines.push_back(addressLine("CC: ", CCList.get()));

    const UniString from = GetFrom();
    if (from.Length > 0) lines.push_back(std::string("From: " + FormatAddress(part, from, 6)));
    const UniString replyTo = GetReplyTo();
    if (replyTo.Trim().Length > 0) {
        lines.push_back(std::string("Reply-To: " + FormatAddress(part, replyTo, 10)));
    }
    const UniString subject = GetSubject();
    if (subject.Length > 0) {
        lines.push_back(std::string("Subject: " + EncodeHeaderValue(part, subject, GetCharSet(), 9)));
    }

    UniStringList extra;
    GetExtraHeaders(&extra);
    for (const UniString& item : extra.Items) {
        const UniString name = BlankControlChars(item.BeforeFirst(u'=')).Trim();
        if (name.Length == 0 || IsReservedHeader(name)) continue;
        const UniString value = BlankControlChars(item.AfterFirst(u'=')).Trim();
        if (value.Length == 0) continue;
        if (!IsFieldName(name)) {
            debug.Log(dlWarning, UniString("Extra header skipped, not a header name: ") + name);
            continue;
        }
        const std::string nameBytes = name.ToAnsiString(ucsSystem).Bytes();
        lines.push_back(std::string(
            nameBytes + ": " +
            EncodeHeaderValue(part, value, GetCharSet(), static_cast<int>(nameBytes.size()) + 2)));
    }
}
