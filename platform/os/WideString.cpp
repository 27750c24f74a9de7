/*
 * Decodes an AnsiString's UTF-8 bytes into UTF-16 units.
 */
#include "os/WideString.h"

#include "os/AnsiString.h"
#include "os/SystemCodePage.h"

namespace os {

WideString::WideString(const AnsiString& ansi) : units_(SystemCodePage::ToWide(ansi.Bytes())) {}

}  // namespace os
