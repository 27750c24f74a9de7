// The preference files: a main file as found in the plug-in's folder is loaded, one of its texts is
// changed and saved, and a new store loads it; both layers must come back as the first store loaded
// them, with that one change, whatever the file held.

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

// Every value of a is in b, in any order: list values kept in files of their own come back after
// the others. Lines that could not be read are written back after the values, where such lines may
// be read together as values of their own, so b may hold more. "DebugLevel" is left out: a save
// writes the level in effect.
bool KeptIn(const clsMultiVar& a, const clsMultiVar& b) {
    const UniString level("DEBUGLEVEL");
    std::vector<bool> used(b.VarContainer.size(), false);
    for (const clsSingleVar& var : a.VarContainer) {
        if (var.NameKey == level) continue;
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

// Changes the first plain text of the layer (a name that passes the name check, not the debug
// level) in the store and in the copy alike, so that the save rewrites the layer's main file; false
// when there is none.
bool ChangeOneText(clsPrefs* prefs, clsMultiVar* layer, clsMultiVar* copy) {
    for (const clsSingleVar& var : layer->VarContainer) {
        if (var.Type != vtText || var.Name.Trim().Length == 0 || IsPasswordKey(var.Name) ||
            var.NameKey == UniString("DEBUGLEVEL") ||
            CheckVariableName(nullptr, var.Name.Trim(), false).Length > 0)
            continue;
        const UniString name = var.Name;
        prefs->SetText(name, UniString("changed"));
        clsMultiVar::iterator position;
        if (copy->Find(name, &position)) position->Text = UniString("changed");
        return true;
    }
    return false;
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

    // The layers as loaded, with one text changed so that the save writes the main file again.
    gDebugLevel = dlNone;
    auto first = NewStore();
    first->LoadPrefs();
    clsMultiVar local(first->LocalLayer);
    clsMultiVar system(first->SystemLayer);
    ChangeOneText(first.get(), &first->LocalLayer, &local);
    first->SavePrefs();
    auto second = NewStore();
    second->LoadPrefs();

    UniStringList shown;
    WriteVariablesText(local, &shown, true, false);
    const std::string text = fuzz::Utf8(shown.Join(leCRLF, UniString("\n")));
    FUZZ_CHECK(KeptIn(local, second->LocalLayer), text);
    FUZZ_CHECK(KeptIn(system, second->SystemLayer), text);
    return 0;
}
