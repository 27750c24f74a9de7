// The preference files: a main file as found in the plug-in's folder is loaded, saved and loaded by a
// new store; both layers must come back as the first store held them after its save.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "files/DebugLog.h"
#include "files/clsPrefs.h"
#include "os/Volumes.h"
#include "text/ValueTestSupport.h"

namespace {

std::string gRoot;

// Whether a list key can name a list file ("Dovrane " + key); a list under any other key is not
// kept by a save.
bool CanNameListFile(const UniString& key) {
    if (key.Trim().Length == 0) return false;
    for (int i = 1; i <= key.Length; ++i) {
        if (key[i] == 0 || key[i] == u'/' || key[i] == u'\\' || key[i] == u':') return false;
    }
    return true;
}

// The same values, in any order: list values are kept in files of their own and come back after
// the others.
bool SameLayer(const clsMultiVar& a, const clsMultiVar& b) {
    std::size_t kept = 0;
    for (const clsSingleVar& var : a.VarContainer) kept += var.Type != vtList || CanNameListFile(var.Name);
    if (kept != b.VarContainer.size()) return false;
    std::vector<bool> used(b.VarContainer.size(), false);
    for (const clsSingleVar& var : a.VarContainer) {
        if (var.Type == vtList && !CanNameListFile(var.Name)) continue;
        std::size_t i = 0;
        bool found = false;
        for (const clsSingleVar& other : b.VarContainer) {
            if (!used[i] && valuetest::SameValue(var, other)) {
                used[i] = found = true;
                break;
            }
            ++i;
        }
        if (!found) return false;
    }
    return true;
}

std::unique_ptr<clsPrefs> NewStore() {
    auto prefs = std::make_unique<clsPrefs>();
    prefs->SetPluginFolderLocator([](UniString* out) {
        *out = UniString("C:\\plugin");
        return true;
    });
    return prefs;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gRoot = fuzz::MakeSandbox("prefs");
    ::setenv("HOME", (gRoot + "/home").c_str(), 1);
    ::setenv("TMPDIR", (gRoot + "/tmp").c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR"}) {
        ::unsetenv(name);
    }
    std::filesystem::create_directories(gRoot + "/tmp");
    os::Volumes::Volume volume;
    volume.letter = 'C';
    volume.root = gRoot;
    os::Volumes::SetTable({volume});
    gDebugLevel = dlNone;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    std::error_code ignored;
    std::filesystem::remove_all(gRoot + "/plugin", ignored);
    std::filesystem::remove_all(gRoot + "/home", ignored);
    std::filesystem::create_directories(gRoot + "/plugin");
    std::filesystem::create_directories(gRoot + "/home");
    std::ofstream(gRoot + "/plugin/Dovrane Prefs", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    auto first = NewStore();
    first->LoadPrefs();
    first->SavePrefs();
    auto second = NewStore();
    second->LoadPrefs();

    UniStringList shown;
    WriteVariablesText(first->LocalLayer, &shown, true, false);
    const std::string text = fuzz::Utf8(shown.Join(leCRLF, UniString("\n")));
    FUZZ_CHECK(SameLayer(first->LocalLayer, second->LocalLayer), text);
    FUZZ_CHECK(SameLayer(first->SystemLayer, second->SystemLayer), text);
    return 0;
}
