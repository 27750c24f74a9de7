#pragma once

#include "text/UniStringList.h"

// Sorts the recipient entries offered in the compose dialog's To menu into those that give a valid
// recipient and those that do not. Both lists are emptied first and keep the input's order; blank
// entries are skipped. Each entry is read as the menu reads it (sub-menu names before a ">", then a
// caption and, after the first ";", a value): the text the menu hands back (the value, or the
// caption when the value is empty) is checked by CleanOneEmailAddress, as SendMessage checks its
// recipient, also with the preference "DisableEmailValidation" (which that check reads). The valid
// list gets the path and caption as written followed by the normal form, when the menu reads that
// back as the same recipient. Everything else goes to the problem list: the invalid output with the
// path and caption before it, or the entry as given when it makes no menu item or a ">" or ";" that
// parts it lies inside a quoted string or comment. A null problem list does nothing; a null input
// or valid list puts "ERROR: CleanEmailAddresses: Memory not allocated!" in the problem list. Host's
// thread.
void CleanEmailAddresses(const UniStringList* input, UniStringList* valid, UniStringList* problems);
