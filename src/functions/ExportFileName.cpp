/*
 * Decodes an escaped file name, turns each "/", "\" and control unit into "_", swaps an empty, "."
 * or ".." result for "Untitled", then escapes it again.
 */
#include "functions/ExportFileName.h"

#include "files/NameEscapeText.h"

namespace {

UniString U(const char16_t* text) {
    return UniString(text);
}

bool IsUnsafe(char16_t unit) {
    return unit < 0x20 || unit == 0x7F || unit == u'/' || unit == u'\\';
}

}  // namespace

UniString PlainExportFileName(const UniString& name) {
    return DecodeNameEscapes(name, os::NameEscapes::kName);
}

UniString SafeExportFileName(const UniString& name) {
    UniString plain = PlainExportFileName(name);
    // UniString indexes from 1 to Length.
    for (int i = 1; i <= plain.Length; ++i) {
        if (IsUnsafe(plain[i])) plain[i] = u'_';
    }
    if (plain.Length == 0 || plain == U(u".") || plain == U(u"..")) plain = U(u"Untitled");
    return EncodeNameEscapes(plain, os::NameEscapes::kPercent);
}
