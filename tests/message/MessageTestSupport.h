#pragma once

// Helpers shared by the message tests: Debian's Python as the oracle for codecs and e-mail formats.

#include <string>
#include <vector>

namespace message_test {

// Runs `script` with Debian's python3 (isolated mode); the script reads the bytes of `input` from the
// file named by sys.argv[1]. Answers what it printed on its standard output; fails the test when the
// interpreter exits with an error.
std::string RunPython(const std::string& script, const std::string& input);

// The lines, each followed by CR LF (JoinCRLF) or by LF (JoinLF).
std::string JoinCRLF(const std::vector<std::string>& lines);
std::string JoinLF(const std::vector<std::string>& lines);

}  // namespace message_test
