/*
 * Converts a UTF-16 string's units to system-code-page bytes through SystemCodePage.
 */
#include "os/AnsiString.h"

#include "os/SystemCodePage.h"
#include "os/WideString.h"

namespace os {

AnsiString::AnsiString(const WideString& wide) : bytes_(SystemCodePage::FromWide(wide.Units())) {}

}  // namespace os
