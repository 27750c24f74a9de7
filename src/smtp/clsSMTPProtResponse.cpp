/*
 * Turns the server's received lines into queued replies and turns server text into bounded,
 * printable text for error messages. AssembleSMTPReplyLine either opens a reply at the queue's
 * back (through AppendNewReply) or extends the open one there. It strips each line's code and
 * separator, stores the rest in Lines, and adds it to Size. Text joins the stored lines;
 * TextOrUnknown and ServerErrorText pass that through QuoteServerText, which first escapes with
 * PrintableServerText and then cuts at kMaxQuotedServerText.
 */
#include "smtp/clsSMTPProtResponse.h"

#include <cstdint>
#include <new>

#include "files/clsFuncDebug.h"
#include "protocol/GenProtLog.h"

namespace {

// A null source gives a null copy, and so does a failed allocation, so copying a reply never
// throws bad_alloc.
std::unique_ptr<TStringList> CopyLines(const std::unique_ptr<TStringList>& lines) {
    if (!lines) return nullptr;
    try {
        return std::make_unique<TStringList>(*lines);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<TStringList> NewLines() {
    try {
        return std::make_unique<TStringList>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// If NewLines fails, the reply still goes in with a null list; its lines are then dropped, but its
// code and completion are still tracked.
void AppendNewReply(deqSMTPProtResponseDeque& queue, clsFuncDebug& debug) {
    debug.Log(dlFull, u"Creating a new Response.");
    clsSMTPProtResponse reply;
    reply.Lines = NewLines();
    queue.push_back(std::move(reply));
    debug.Log(dlFull, UniString(u"Response Queue new size: ") + UniString(static_cast<int>(queue.size())));
}

}  // namespace

clsSMTPProtResponse::clsSMTPProtResponse(const clsSMTPProtResponse& other)
    : Complete(other.Complete), Lines(CopyLines(other.Lines)), Code(other.Code), Size(other.Size) {}

clsSMTPProtResponse& clsSMTPProtResponse::operator=(const clsSMTPProtResponse& other) {
    if (this == &other) return *this;
    // The old list is freed before the copy is made, so both are never held at once.
    Lines.reset();
    Complete = other.Complete;
    Code = other.Code;
    Size = other.Size;
    Lines = CopyLines(other.Lines);
    return *this;
}

std::string clsSMTPProtResponse::Text() const {
    std::string text;
    if (!Lines) return text;
    for (const std::string& line : *Lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string clsSMTPProtResponse::TextOrUnknown() const {
    return Lines ? QuoteServerText(Text()) : std::string("Unknown error.");
}

namespace {

// The length of the printable UTF-8 sequence at text[at] (a character from U+00A0 on, shortest form,
// no surrogate); 0 when the bytes there are not one.
std::size_t PrintableUtf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t value = 0;
    // Leads C0, C1 and F5 to FF can only start overlong or out-of-range forms, so they are
    // rejected at once.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off at the end of the text
    // is escaped, not read past the end.
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    // The 2-byte floor of 0xA0 also shuts out the C1 controls: C2 85 decodes to 0x85, gets length
    // 0, and is shown as \xC2\x85.
    const std::uint32_t least = length == 2 ? 0xA0 : length == 3 ? 0x800 : 0x10000;
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string PrintableServerText(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
            ++at;
        } else if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            shown += "\r\n";  // the line ends between the lines of a reply
            at += 2;
        } else if (const std::size_t length = PrintableUtf8Length(text, at); length > 0) {
            shown.append(text, at, length);
            at += length;
        } else {
            // Example: a bell byte 0x07 becomes the four characters \x07.
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0x0F];
            ++at;
        }
    }
    return shown;
}

std::string QuoteServerText(const std::string& raw) {
    const std::string text = PrintableServerText(raw);
    if (text.size() <= kMaxQuotedServerText) return text;
    std::size_t cut = kMaxQuotedServerText;
    // Step back over UTF-8 continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // Nor inside an escaped byte.
    for (std::size_t back = 1; back <= 3 && back <= cut; ++back) {
        // Example: \x1B at positions 1022 to 1025 puts the cut at 1024; back 2 finds \x at 1022,
        // so the cut moves there.
        if (text.compare(cut - back, 2, "\\x") == 0) {
            cut -= back;
            break;
        }
    }
    std::string quoted = text.substr(0, cut) + kQuotedTextCutMark;
    // The cut text still ends with CR LF, as multi-line replies do.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) quoted += "\r\n";
    return quoted;
}

std::string clsSMTPProtResponse::ServerErrorText() const {
    return "SMTP Server Error: " + TextOrUnknown();
}

bool AssembleSMTPReplyLine(deqSMTPProtResponseDeque& queue, std::string& line, std::string& error) {
    clsFuncDebug debug(u"SMTPProt::ReceivedNewLine");
    if (line.empty()) {
        debug.Log(dlFull, u"Line is blank?  exiting...");
        return false;
    }

    bool newReply = true;
    if (!queue.empty()) {
        debug.Log(dlFull, UniString(u"Response Queue is not empty; size: ") +
                              UniString(static_cast<int>(queue.size())));
        if (!queue.back().Complete) {
            debug.Log(dlFull, u"Last Response is not yet complete.");
            newReply = false;
        }
    }
    if (newReply) AppendNewReply(queue, debug);

    int code = -1;
    // After the erase, line[0] is the separator.
    if (line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2])) {
        code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        line.erase(0, 3);
    }

    if (code == -1) {
        // A reply that starts without a code is closed with no lines and Code 0, and the caller
        // hears of it through error.
        if (newReply) {
            error = "SMTP Server did not respond with a proper status code. It returned: " +
                    QuoteServerText(line);
            debug.Log(dlFull, AnsiText(error));
            queue.back().Complete = true;
            return true;
        }
        // Inside an open reply, a line without a code takes that reply's code; the added "-" makes
        // it a continuation, and it is stored whole.
        code = queue.back().Code;
        line.insert(0, 1, '-');
    }

    // Example: the open reply has "250-a", then "354 go" arrives; the 250 reply is closed and a
    // new reply with code 354 holds "go".
    if (!newReply && queue.back().Code != code) {
        debug.Log(dlFull,
                  u"The last response wasn't complete, but this response's status code doesn't match the "
                  u"last one ... so I guess the last one was complete.");
        queue.back().Complete = true;
        AppendNewReply(queue, debug);
    }

    clsSMTPProtResponse& reply = queue.back();
    reply.Code = code;
    // Any separator other than "-" ends the reply, and so does a bare "250", which stores one
    // empty line.
    const bool continuation = !line.empty() && line[0] == '-';
    if (!line.empty()) line.erase(0, 1);
    if (reply.Lines) {
        reply.Lines->push_back(line);
        // The 2 bytes are the CR LF that Text() adds, so Size equals the length of Text().
        reply.Size += line.size() + 2;
    }
    if (!continuation) {
        debug.Log(dlFull, u"Got full response.");
        reply.Complete = true;
        return true;
    }
    return false;
}
