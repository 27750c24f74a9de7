#include "message/EmailValidationSetting.h"

#if __has_include("files/clsPrefs.h")
#include "files/clsPrefs.h"
#include "text/UniString.h"

bool IsEmailValidationDisabled() { return gPrefs.GetBoolean(UniString(u"DisableEmailValidation"), false); }
#else
// The preference store is not linked into this build yet: validation stays on.
bool IsEmailValidationDisabled() { return false; }
#endif
