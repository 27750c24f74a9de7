#pragma once

#include "text/UniStringList.h"

// Sorts the recipient addresses offered to the compose dialog into those that validate (normalised)
// and those that do not. Both lists are emptied first and keep the input's order; empty entries are
// skipped. In an entry, what stands up to an unmatched ">" and up to the first ";" after it is kept
// unchecked in front of the validated rest. With the preference "DisableEmailValidation" the valid
// list becomes a copy of the input. A null problem list does nothing; a null input or valid list puts
// "ERROR: CleanEmailAddresses: Memory not allocated!" in the problem list. Host's thread.
void CleanEmailAddresses(const UniStringList* input, UniStringList* valid, UniStringList* problems);
