/*
 * Builds texts that describe the system and the host. FormatWindowsVersionText joins a Windows
 * name chosen from the platform and version numbers, an edition from the product type and suite
 * bits, then the build and service pack. GetOSVersionText asks os::ProcessInfo for the kernel's
 * name, release and machine. ParseHostVersionText splits a version word such as "11.0v3" into
 * three numbers, and ParseHostVersion applies it to gHostVersion.
 */
#include "text/SystemTexts.h"

#include "os/ProcessInfo.h"

UniString gHostVersion;

namespace {

// Suffix for versions no branch names, such as "(Major: 6; Minor: 1)".
std::string MajorMinor(const stcOSVersionRecord& r) {
    return "(Major: " + std::to_string(r.MajorVersion) + "; Minor: " + std::to_string(r.MinorVersion) + ")";
}

std::string WindowsName(const stcOSVersionRecord& r) {
    // The service text's first character tells apart releases that share a version number; an
    // empty text reads as '\0' and picks the plain name.
    const bool hasService = !r.ServiceText.empty();
    const char first = hasService ? r.ServiceText[0] : '\0';
    if (r.PlatformId == 1) {
        if (r.MajorVersion == 4 && r.MinorVersion == 0)
            return (first == 'B' || first == 'C') ? "Windows 95 OSR2" : "Windows 95";
        if (r.MajorVersion == 4 && r.MinorVersion == 10) return first == 'A' ? "Windows 98 SE" : "Windows 98";
        if (r.MajorVersion == 4 && r.MinorVersion == 90) return "Windows ME";
        return "Unknown Windows 9x Version " + MajorMinor(r);
    }
    if (r.PlatformId == 2) {
        if (r.MajorVersion == 3) return "Windows NT 3";
        if (r.MajorVersion == 4) return "Windows NT 4";
        if (r.MajorVersion == 5 && r.MinorVersion == 0) return "Windows 2000";
        if (r.MajorVersion == 5 && r.MinorVersion == 1) return "Windows XP";
        return "Unknown Windows NT Version " + MajorMinor(r);
    }
    return "Unknown Windows Version " + MajorMinor(r);
}

// Edition suffix with its leading blank, for platform 2 only; product type 2 and any other type
// add nothing.
std::string ProductText(const stcOSVersionRecord& r) {
    if (r.PlatformId != 2) return {};
    if (r.ProductType == 1) return (r.SuiteMask & 0x0200) ? " Personal" : " Professional";
    if (r.ProductType == 3) {
        if (r.SuiteMask & 0x0080) return " DataCenter Server";
        if (r.SuiteMask & 0x0002) return " Advanced Server";
        return " Server";
    }
    return {};
}

}  // namespace

os::AnsiString FormatWindowsVersionText(const stcOSVersionRecord& r) {
    std::string text = WindowsName(r) + ProductText(r);
    text += " (Build " + std::to_string(r.BuildNumber) + ") Service Pack " +
            std::to_string(r.ServicePackMajor) + "." + std::to_string(r.ServicePackMinor);
    return os::AnsiString(std::move(text));
}

os::AnsiString GetOSVersionText() {
    std::string name, release, machine;
    if (!os::ProcessInfo::SystemName(&name, &release, &machine))
        return os::AnsiString("Unknown Operating System");
    return os::AnsiString(name + " " + release + " (" + machine + ")");
}

namespace {

// The text before the first `separator`, or all of it when there is none.
UniString UpTo(const UniString& text, char16_t separator) {
    // FindChar answers a 1-based position, 0 when absent, so at - 1 characters precede the
    // separator.
    int at = text.FindChar(separator);
    return at ? text.SubString(1, at - 1) : text;
}

// The text after the first `separator`, or all of it when there is none.
UniString After(const UniString& text, char16_t separator) {
    int at = text.FindChar(separator);
    return at ? text.SubString(at + 1) : text;
}

}  // namespace

UniString ParseHostVersionText(const UniString& version, int* major, int* minor, int* revision) {
    UniString s = version;
    int dot = s.FindChar(u'.');
    if (dot) {
        // Looks backwards from just before the dot for a blank, to drop any words in front. A dot
        // at position 1 has nothing before it. For "Host 11.0v3" the dot is at 8 and the blank at
        // 5, leaving "11.0v3".
        int blank = dot > 1 ? s.FindChar(u' ', false, dot - 1, -1) : 0;
        if (blank) s = s.SubString(blank + 1);
    }
    // Continuing the example: "11" gives 11, and the rest "0v3" gives minor 0 and revision 3, so
    // the answer is "11.0.3".
    int majorValue = UpTo(s, u'.').ToInt();
    s = After(s, u'.');
    int minorValue = UpTo(s, u'v').ToInt();
    s = After(s, u'v');
    int revisionValue = s.ToInt();
    if (major) *major = majorValue;
    if (minor) *minor = minorValue;
    if (revision) *revision = revisionValue;
    return UniString(majorValue) + UniString(u'.') + UniString(minorValue) + UniString(u'.') +
           UniString(revisionValue);
}

UniString ParseHostVersion(int* major, int* minor, int* revision) {
    return ParseHostVersionText(gHostVersion, major, minor, revision);
}
