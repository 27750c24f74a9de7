#pragma once

// True when the user switched address validation off (the boolean preference
// "DisableEmailValidation", default false). Any thread.
bool IsEmailValidationDisabled();
