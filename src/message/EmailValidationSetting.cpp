/*
 * Reads the boolean preference "DisableEmailValidation" through gPrefs, taking false when it is
 * unset.
 */
#include "message/EmailValidationSetting.h"

#include "files/clsPrefs.h"
#include "text/UniString.h"

bool IsEmailValidationDisabled() {
    return gPrefs.GetBoolean(UniString(u"DisableEmailValidation"), false);
}
