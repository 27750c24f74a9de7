/*
 * Finds the address proper in a sender or recipient text: it trims it, widens each byte to one
 * UTF-16 unit, lets the message's address splitter pick the angle address, and narrows that
 * address back to bytes.
 */
#include "smtp/ExtractAngleAddress.h"

#include "message/EmailAddress.h"

std::string TrimControlAndBlank(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32) ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32) --last;
    return text.substr(first, last - first);
}

std::string ExtractAngleAddress(const std::string& text) {
    // Each byte is the character of that code (ISO-8859-1), so the reader sees the text as written.
    const std::string s = TrimControlAndBlank(text);
    std::u16string units(s.begin(), s.end());
    // Through a signed char, the range constructor would turn bytes above 127 into large units;
    // the cast keeps each unit between 0 and 255.
    for (std::size_t i = 0; i < s.size(); ++i) units[i] = static_cast<unsigned char>(s[i]);
    UniString angle;
    SplitEmailAddress(UniString(units.data(), static_cast<int>(units.size())), nullptr, &angle, nullptr);
    const UniString bare = WithoutAngleBrackets(angle);
    std::string address;
    // Masking keeps each unit's low byte, which undoes the widening above.
    for (int i = 1; i <= bare.Length; ++i) address += static_cast<char>(bare[i] & 0xFF);
    return address;
}
