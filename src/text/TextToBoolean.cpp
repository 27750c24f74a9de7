/*
 * Recognises yes/no words first, then the empty text as false, then a non-negative number. Each
 * branch writes *out only when it returns true.
 */
#include "text/TextToBoolean.h"

bool TextToBoolean(const UniString& text, bool* out) {
    if (out == nullptr) return false;
    const UniString word = text.Trim().UpperCase();
    for (const char* yes : {"T", "TRUE", "Y", "YES", "ON"}) {
        if (word == UniString(yes)) {
            *out = true;
            return true;
        }
    }
    for (const char* no : {"F", "FALSE", "N", "NO", "OFF"}) {
        if (word == UniString(no)) {
            *out = false;
            return true;
        }
    }
    if (word.Length == 0) {
        *out = false;
        return true;
    }
    // Only texts with a digit reach ToInt, so a word such as "MAYBE" is rejected rather than read
    // as a number.
    if (word.ContainsDigit()) {
        const int value = word.ToInt();
        if (value >= 0) {
            *out = value > 0;
            return true;
        }
    }
    return false;
}
