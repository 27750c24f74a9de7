// Path parsing: any text parses or fails with an error text, renders in every style, and a path that
// names a place on a volume maps to a native path inside that volume's root, never above it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "files/DebugLog.h"
#include "files/XFileSpec.h"
#include "os/Volumes.h"

namespace {

std::string gRoot;

// Whether a native path lies in the folder `root` (or is it).
bool Inside(const std::string& path, const std::string& root) {
    return path == root || path.rfind(root + "/", 0) == 0;
}

// Whether a native path has a "." or ".." element.
bool HasDotElement(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string element = path.substr(start, end - start);
        if (element == "." || element == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gRoot = fuzz::MakeSandbox("path");
    std::filesystem::create_directories(gRoot + "/c/Users/pat/Desktop");
    std::filesystem::create_directories(gRoot + "/d");
    ::setenv("HOME", (gRoot + "/c/Users/pat").c_str(), 1);
    ::setenv("TMPDIR", (gRoot + "/c").c_str(), 1);
    os::Volumes::SetTable({{'C', std::nullopt, os::Volumes::Kind::Fixed, 1, gRoot + "/c"},
                           {'D', "Data", os::Volumes::Kind::Fixed, 1, gRoot + "/d"}});
    gDebugLevel = dlNone;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const UniString text = fuzz::TextOf(data, size);
    XFileSpec spec;
    if (!spec.SetPath(text)) {
        FUZZ_CHECK(spec.GetErrorText().Length > 0, "a failed parse without an error text");
    }
    for (int style = psInternal; style <= psSlash; ++style) (void)spec.GetPath(style, style % 2 == 0);
    const UniString windows = spec.GetPath(psWindows, true);

    // Both the rendering and the raw text as Windows paths: inside a root, or refused.
    for (const UniString& path : {windows, text}) {
        if (path.Length == 0) continue;
        const std::u16string units(path.Buffer + 1, static_cast<std::size_t>(path.Length));
        std::string native;
        if (!os::Volumes::ToNative(units, &native)) continue;
        FUZZ_CHECK(Inside(native, gRoot + "/c") || Inside(native, gRoot + "/d"), native + " is outside every root");
        FUZZ_CHECK(!HasDotElement(native.substr(gRoot.size())), native + " keeps a dot element");
    }
    return 0;
}
