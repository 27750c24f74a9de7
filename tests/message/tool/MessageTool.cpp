// message_tool: builds one message from a description file and prints its lines as they go to SMTP
// DATA, each followed by CR LF, the end line "." included.
//
// Usage: message_tool DESCRIPTION
//
// The description is UTF-8, one "key: value" per line; keys that name a list may repeat. In values,
// \r, \n, \t and \\ stand for CR, LF, TAB and a backslash, and \xHH for the byte HH (\x00 too).
//   from, subject, replyto, recordid, xmailer, charset, priority, localhost (the Message-ID domain)
//   to, cc, bcc                 one address per line; an empty value adds an empty item
//   text, textheader, textfooter, textrelated, html, htmlheader, htmlfooter, htmlrelated
//                               one line of that list per line
//   hostbody                    the whole text body as the host passes it to the e-mail functions:
//                               one text, cut into lines as a list parameter is
//   attach, image               one spec per line: name=path or a path
//   header                      one extra header: Name=Value
//   linebreak                   the "LineBreak" preference
//   pref                        Key=Value, a text preference
//   preflist                    Key=Item, one item of a list preference
//   repeat                      generate the message this many times; the last one is printed
// Recipients are cleaned as the e-mail functions clean them; an invalid one stops the tool. The
// sender and reply address go in as given: the message's own check before the send cleans them.
//
// Exit codes: 0 printed; 1 usage or unreadable description; 2 an invalid address or a failed check
// before the send (the text on stderr); 3 the message could not be generated whole (the generation
// error on stderr, the lines printed anyway).

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "files/clsPrefs.h"
#include "host/HostValueConversions.h"
#include "message/EmailAddress.h"
#include "message/clsSMTPEmail.h"

namespace {

std::string Unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 3 < value.size() && value[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(value[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(value[i + 3]))) {
            out += static_cast<char>(std::stoi(value.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            out += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The description's texts are UTF-8, where a lone surrogate (which a host's UTF-16 text may hold) is
// written as its own three bytes ED A0..BF xx: those are taken back as that unit, the rest as UTF-8.
UniString U(const std::string& utf8) {
    std::u16string units;
    std::size_t start = 0;
    auto flush = [&](std::size_t end) {
        if (end <= start) return;
        const UniString part(utf8.c_str() + start, ucsUTF8, static_cast<int>(end - start));
        if (part.Length > 0) units.append(part.Buffer + 1, static_cast<std::size_t>(part.Length));
    };
    for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(utf8[i]), b1 = static_cast<unsigned char>(utf8[i + 1]),
                   b2 = static_cast<unsigned char>(utf8[i + 2]);
        if (b0 == 0xED && b1 >= 0xA0 && b1 <= 0xBF && (b2 & 0xC0) == 0x80) {
            flush(i);
            units.push_back(static_cast<char16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F)));
            i += 2;
            start = i + 1;
        }
    }
    flush(utf8.size());
    return UniString(units.c_str(), static_cast<int>(units.size()));
}

std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}

UniStringList* Ensure(std::unique_ptr<UniStringList>& list) {
    if (!list) list = std::make_unique<UniStringList>();
    return list.get();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: message_tool DESCRIPTION\n";
        return 1;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    // Preferences come from the description only: no preference file is read.
    gPrefs.SetPluginFolderLocator([](UniString*) { return false; });

    clsSMTPEmail email;
    email.ClearAll(nullptr);
    UniStringList body;
    std::map<std::string, std::string> prefLists;
    int repeat = 1;
    std::string raw;
    while (std::getline(file, raw)) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (raw.empty() || raw[0] == '#') continue;
        const std::size_t colon = raw.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = raw.substr(0, colon);
        std::string value = raw.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        value = Unescape(value);
        const UniString text = U(value);
        auto clean = [&](const UniString& address) -> UniString {
            if (address.Trim().Length == 0) return UniString();
            UniString valid, invalid;
            CleanOneEmailAddress(address, &valid, &invalid);
            if (valid.Length == 0) {
                std::cerr << "invalid address: " << Utf8(invalid) << "\n";
                std::exit(2);
            }
            return valid;
        };
        if (key == "from") {
            email.OwnFrom = text;
        } else if (key == "to") {
            Ensure(email.ToList)->Add(clean(text));
        } else if (key == "cc") {
            Ensure(email.CCList)->Add(clean(text));
        } else if (key == "bcc") {
            Ensure(email.BCCList)->Add(clean(text));
        } else if (key == "subject") {
            email.SetSubject(text);
        } else if (key == "replyto") {
            email.OwnReplyTo = text;
        } else if (key == "recordid") {
            email.RecordID = text;
        } else if (key == "xmailer") {
            email.SetDefaultXMailer(text);
        } else if (key == "charset") {
            email.OwnCharSet = text;
        } else if (key == "priority") {
            email.Priority = text.ToInt();
        } else if (key == "localhost") {
            email.SetLocalHostName(value);
        } else if (key == "text") {
            body.Add(text);
        } else if (key == "hostbody") {
            fmx::TextHolder host;
            AssignUniStringToFMText(text, *host);
            FMTextToUniStringList(*host, &body);
        } else if (key == "textheader") {
            Ensure(email.TextHeader)->Add(text);
        } else if (key == "textfooter") {
            Ensure(email.TextFooter)->Add(text);
        } else if (key == "textrelated") {
            Ensure(email.TextRelated)->Add(text);
        } else if (key == "html") {
            Ensure(email.HTMLBody)->Add(text);
        } else if (key == "htmlheader") {
            Ensure(email.HTMLHeader)->Add(text);
        } else if (key == "htmlfooter") {
            Ensure(email.HTMLFooter)->Add(text);
        } else if (key == "htmlrelated") {
            Ensure(email.HTMLRelated)->Add(text);
        } else if (key == "attach") {
            email.AddAttachment(text);
        } else if (key == "image") {
            Ensure(email.HTMLImages)->Add(text.Trim());
        } else if (key == "header") {
            Ensure(email.ExtraHeaders)->Add(text);
        } else if (key == "linebreak") {
            gPrefs.SetInteger(UniString(u"LineBreak"), text.ToInt());
        } else if (key == "pref") {
            gPrefs.SetText(text.BeforeFirst(u'='), text.AfterFirst(u'='));
        } else if (key == "preflist") {
            std::string& items = prefLists[Utf8(text.BeforeFirst(u'='))];
            if (!items.empty()) items += "\r\n";
            items += Utf8(text.AfterFirst(u'='));
        } else if (key == "repeat") {
            repeat = text.ToInt();
        } else {
            std::cerr << "unknown key: " << key << "\n";
            return 1;
        }
    }
    for (const auto& [key, items] : prefLists) gPrefs.SetList(U(key), U(items));
    // The body goes in as the e-mail functions hand it over, which also sets the encoding flag.
    email.AddTextBody(&body);

    std::string message;
    for (int run = 0; run < std::max(repeat, 1); ++run) {
        const UniString error = email.PrepareToSend();
        if (error.Length > 0) {
            std::cerr << Utf8(error) << "\n";
            return 2;
        }
        message.clear();
        for (;;) {
            const std::string line = email.GetNextLine();
            message += line;
            message += "\r\n";
            if (line == ".") break;
        }
    }
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fflush(stdout);
    if (email.GetGenerationError().Length > 0) {
        std::cerr << Utf8(email.GetGenerationError()) << "\n";
        return 3;
    }
    return 0;
}
