#pragma once

#include <string>

// The address proper of a sender or recipient text, as the message's own address reader finds it
// (SplitEmailAddress, each byte read as the ISO-8859-1 character of its code): the text is trimmed
// of the bytes 0 to 32 at both ends, and the angle address loses its brackets; a text without an
// address outside quoted strings and comments comes back trimmed. Pure; any thread.
std::string ExtractAngleAddress(const std::string& text);

// The text without the bytes 0 to 32 at both ends. Pure; any thread.
std::string TrimControlAndBlank(const std::string& text);
