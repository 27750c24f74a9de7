#pragma once

#include <deque>
#include <memory>
#include <string>

#include "message/TStringList.h"

// One assembled SMTP server reply: its three-digit code and its text lines without the code and the
// separator. A plain value; one thread at a time (the SMTP worker owns its reply queue).
class clsSMTPProtResponse {
public:
    // The reply's last line has arrived.
    bool Complete = false;
    // The text lines (owned); null when the list could not be made.
    std::unique_ptr<TStringList> Lines;
    // The reply code; 0 in a reply that began without a code.
    int Code = 0;
    // The bytes of text the reply holds, each line counted with its line end; what bounds a reply.
    std::size_t Size = 0;

    clsSMTPProtResponse() = default;
    ~clsSMTPProtResponse() = default;
    // Copies Complete, Code and Size and makes a new list with the other reply's lines; a null list stays
    // null, and a list that cannot be made becomes null.
    clsSMTPProtResponse(const clsSMTPProtResponse& other);
    clsSMTPProtResponse& operator=(const clsSMTPProtResponse& other);
    clsSMTPProtResponse(clsSMTPProtResponse&&) noexcept = default;
    clsSMTPProtResponse& operator=(clsSMTPProtResponse&&) noexcept = default;

    // Whether the reply has a line list (even an empty one).
    bool HasText() const noexcept { return Lines != nullptr; }
    // Every line followed by CR LF; empty for a reply without a list.
    std::string Text() const;
    // The reply's text, or "Unknown error." for a reply without a line list.
    std::string TextOrUnknown() const;
    // "SMTP Server Error: " followed by TextOrUnknown.
    std::string ServerErrorText() const;
};

// The longest server text an error text quotes; a longer one is cut and marked.
inline constexpr std::size_t kMaxQuotedServerText = 1024;
// What marks a quoted server text that was cut.
inline constexpr char kQuotedTextCutMark[] = " [...]";

// Server bytes as text that can be shown: printable ASCII, printable UTF-8 characters and CR LF pairs
// are kept, every other byte (controls, a lone CR or LF, bytes that are not UTF-8) becomes \xNN.
// Pure; any thread.
std::string PrintableServerText(const std::string& text);
// Server text as an error text quotes it: PrintableServerText, unchanged up to kMaxQuotedServerText
// bytes, otherwise cut there (never inside a UTF-8 sequence) and marked with kQuotedTextCutMark,
// keeping a final CR LF. Pure; any thread.
std::string QuoteServerText(const std::string& text);

// The SMTP worker's queue of assembled replies: appended at the back, taken from the front.
using deqSMTPProtResponseDeque = std::deque<clsSMTPProtResponse>;

// Adds one received line (without its line end) to the replies in queue. A reply is any number of
// lines of three digits, "-" and text, ended by a line of three digits, another separator and text;
// a line without a code inside an open reply is kept whole as a continuation.
//
// On return line holds the text that was stored (code and separator removed), which is what the
// transcript shows. Returns true when a reply was completed that a waiting command must hear of
// (the DataReceived event). A first line without a code sets error to "SMTP Server did not respond
// with a proper status code. It returned: " + the line, closes an empty reply and returns true;
// error is not touched otherwise; the line in that text is cut as QuoteServerText cuts. An empty
// line changes nothing. Each stored line adds its length and 2 to the reply's Size. Worker thread
// only.
bool AssembleSMTPReplyLine(deqSMTPProtResponseDeque& queue, std::string& line, std::string& error);
