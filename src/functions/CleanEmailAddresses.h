#pragma once

#include "text/UniStringList.h"

// Sorts the recipient addresses offered to the compose dialog into those that validate (normalised)
// and those that do not. Both lists are emptied first and keep the input's order; empty entries are
// skipped. Each entry is checked whole by CleanOneEmailAddress, as SendMessage checks its recipient,
// also with the preference "DisableEmailValidation" (which that check reads): an entry goes to the
// valid list exactly when a send would accept it, and a refused one goes to the problem list as the
// check gives it back. A null problem list does nothing; a null input or valid list puts
// "ERROR: CleanEmailAddresses: Memory not allocated!" in the problem list. Host's thread.
void CleanEmailAddresses(const UniStringList* input, UniStringList* valid, UniStringList* problems);
