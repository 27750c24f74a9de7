#pragma once

#include <cstdint>
#include <string>

#include "os/AnsiString.h"
#include "text/UniString.h"

// Texts that describe the running system and the host: the operating system's version text and the
// host's version numbers.

// The extended version record of a Windows system, as the version text is built from it.
struct stcOSVersionRecord {
    uint32_t MajorVersion = 0;
    uint32_t MinorVersion = 0;
    uint32_t BuildNumber = 0;
    uint32_t PlatformId = 0;  // 1 Windows 9x, 2 Windows NT
    std::string ServiceText;  // the service-pack string
    uint16_t ServicePackMajor = 0;
    uint16_t ServicePackMinor = 0;
    uint16_t SuiteMask = 0;
    uint8_t ProductType = 0;  // 1 workstation, 2 domain controller, 3 server
};

// The version text of a Windows system from its version record, for example
// "Windows XP Professional (Build 2600) Service Pack 3.0". Pure; any thread.
os::AnsiString FormatWindowsVersionText(const stcOSVersionRecord& record);

// The version text of the running system: the kernel's name, release and machine, such as
// "Linux 6.1.0-18-amd64 (x86_64)"; "Unknown Operating System" when the system cannot tell.
// Any thread.
os::AnsiString GetOSVersionText();

// The host's version text as the host passed it with its start-up call; empty before that. The host
// bridge sets it on the host's thread at start-up.
extern UniString gHostVersion;

// The host's version numbers from the word of gHostVersion that holds the first "." (such as "11.0v3":
// major 11, minor 0, revision 3). Each pointer may be null. Returns the three numbers joined by ".".
// A part without digits reads 0. Host's thread.
UniString ParseHostVersion(int* major, int* minor, int* revision);

// The same for a given version text. Pure; any thread.
UniString ParseHostVersionText(const UniString& version, int* major, int* minor, int* revision);
