#pragma once

#include <string>

// Where the message writer takes the numbers that make its unique ids. The plug-in's process-wide
// pseudo-random generator (0 to 32767) is installed here at start-up; until then a generator of this
// file's own, seeded from the clock, the process id and the system's entropy, stands in. Any thread.
using MessageRandomSource = int (*)();
// Installs the generator; null restores the stand-in.
void SetMessageRandomSource(MessageRandomSource source);
// One number from 0 to 32767.
int NextMessageRandom();

// The six-digit number (0 to 999999) of a unique id made at `stamp` (its YYYYMMDDhhmmss text): a
// random draw offset by this process's own number, then moved on while this process has already
// handed out that stamp and number, so that no two ids of one process are equal and two processes
// that draw the same sequence in the same second still differ. Any thread.
unsigned TakeUniqueIdNumber(const std::string& stamp);

// The domain after the "@" of a Message-ID: `domain` when it is a host name a strict server takes
// (IsDomainName) or an address literal, else this machine's name when it is such a host name, else
// "localhost.localdomain". Any thread.
std::string MessageIDDomainOrFallback(const std::string& domain);
