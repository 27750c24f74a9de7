#include "message/EncodedWord.h"

#include <new>

#include "message/CharsetConversion.h"
#include "message/HeaderText.h"
#include "message/ISO2022JP.h"
#include "message/QuotedPrintable.h"
#include "message/clsSMTPEmailPart.h"
#include "text/Base64.h"

bool HasHighBitByte(std::string_view bytes) noexcept {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 128) return true;
    return false;
}

std::string EncodeHeaderWord(clsSMTPEmailPart* part, std::string_view text, const UniString& charSet,
                             bool base64) {
    // As in every header value, no control character may end the line or start a header of its own.
    std::string clean(text);
    for (char& c : clean) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';
    }
    text = clean;
    if (!HasHighBitByte(text)) return clean;
    std::string converted;
    // ISO-2022-JP text arrives as Shift-JIS (the host converts to that); finish it here, whatever
    // the case or surrounding blanks of the name.
    const UniString trimmed = charSet.Trim();
    const bool jis = NormalizeCharSetName(trimmed) == UniString(u"ISO-2022-JP");
    if (jis) {
        converted = ShiftJISToISO2022JP(part, text);
        text = converted;
    }
    const std::string name = CharSetLabel(trimmed);
    std::string word;
    word.reserve(name.size() + 7 +
                 (base64 ? Base64EncodedSize(static_cast<int>(text.size())) : text.size() * 3));
    word.append("=?").append(name).append(base64 ? "?B?" : "?Q?");
    if (base64) {
        const std::size_t at = word.size();
        word.resize(at + Base64EncodedSize(static_cast<int>(text.size())) + 1);
        const int written = Base64EncodeBuffer(text.data(), static_cast<int>(text.size()), word.data() + at);
        word.resize(at + written);
    } else if (part) {
        // A work buffer that cannot be made fails the word; it is never written unencoded.
        if (!part->GetWorkBuffer()) throw std::bad_alloc();
        AppendQuotedPrintable(text, true, word);
    } else {
        word.append(text);
    }
    word.append("?=");
    return word;
}
