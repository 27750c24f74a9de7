#pragma once

#include <string>
#include <string_view>

class clsSMTPEmailPart;

// Quoted-printable for body lines and the "Q" form of encoded words. Pure, table-driven; any thread.

// Appends the encoding of `bytes` to `out`. Bytes of 128 or more, "=", control characters other
// than TAB, and DEL become "=" and two upper-case hexadecimal digits. Body form: every other byte
// passes, except white space at the very end of the input (the end of an encoded line), which is
// escaped so no gateway can strip it. Q form: a space becomes "_"; "?", "_" and TAB are escaped too.
void AppendQuotedPrintable(std::string_view bytes, bool qForm, std::string& out);

// The encoding of `bytes` as AppendQuotedPrintable gives it. The part is the encoders' scratch
// object; without a work buffer the bytes come back unchanged. No soft line breaks are inserted.
std::string QuotedPrintableEncode(clsSMTPEmailPart* part, std::string_view bytes, bool qForm);
