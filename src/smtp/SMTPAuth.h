#pragma once

#include <string>
#include <vector>

// The texts of the SMTP AUTH mechanisms. Pure functions without state; any thread may call them.
// The credentials are used as the bytes they hold: nothing is trimmed, converted or validated.

// The base64 text of the PLAIN message: an empty authorization identity (the server derives it
// from the user name), a NUL byte, user, a NUL byte, password.
std::string SMTPPlainAuthText(const std::string& user, const std::string& password);

// HMAC-MD5 (RFC 2104) of the challenge with the password as key, as 32 lower-case hexadecimal
// digits. A password longer than 64 bytes is replaced by its MD5 digest first.
std::string SMTPHmacMD5Hex(const std::string& password, const std::string& challenge);

// The CRAM-MD5 answer line: the base64 text of user, a blank and the HMAC-MD5 digits of the
// challenge; challengeText is the server's reply text (base64, line ends and blanks around it allowed).
std::string SMTPCramMD5Answer(const std::string& user, const std::string& password,
                              const std::string& challengeText);

// The base64 text of one LOGIN answer (the user name or the password); empty for an empty text.
std::string SMTPLoginAnswer(const std::string& text);

// The mechanisms that the lines of a 250 reply to EHLO (without their codes) list on their AUTH
// line, upper-cased, in their order; empty when no line after the first (the server's name) is one.
// The keyword is matched in any case and the names are split at blanks and tabs.
std::vector<std::string> SMTPOfferedAuthMechanisms(const std::vector<std::string>& ehloLines);
