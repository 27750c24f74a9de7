#include "files/clsPrefs.h"

#include "files/clsFuncDebug.h"
#include "text/PasswordScrambler.h"
#include "text/TextToBoolean.h"

clsPrefs gPrefs;

namespace {

// The scrambled form of a password as the layers and files hold it.
UniString Scramble(const UniString& plain) {
    return UniString(ScramblePassword(plain.ToAnsiString(ucsSystem)));
}

UniString Unscramble(const UniString& scrambled) {
    return UniString(UnscramblePassword(scrambled.ToAnsiString(ucsSystem)));
}

}  // namespace

bool IsPasswordKey(const UniString& key) {
    return key.Find(UniString(u"password"), true) > 0;
}

clsPrefs::clsPrefs() {
    clsFuncDebug debug(u"clsPrefs Constructor");
    DateTimeEncode(&NewestFileDate, 2000, 1, 1, 0, 0, 0);
}

clsPrefs::~clsPrefs() {
    clsFuncDebug debug(u"clsPrefs Destructor");
}

void clsPrefs::SetPluginFolderLocator(PluginFolderLocator locator) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LocatePluginFolder = std::move(locator);
}

clsSingleVar* clsPrefs::FindVar(const UniString& key) {
    clsMultiVar::iterator position;
    if (LocalLayer.Find(key, &position)) return &*position;
    if (SystemLayer.Find(key, &position)) return &*position;
    return nullptr;
}

UniString clsPrefs::GetText(const UniString& key, const UniString& defaultValue) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LoadPrefsLocked();
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return defaultValue;
    if (var->Type != vtText) var->ConvertTo(vtText);
    UniString text = var->GetText();
    return IsPasswordKey(key) ? Unscramble(text) : text;
}

int clsPrefs::GetInteger(const UniString& key, int defaultValue) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LoadPrefsLocked();
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return defaultValue;
    var->ConvertTo(vtInteger);
    return var->Integer;
}

bool clsPrefs::GetBoolean(const UniString& key, bool defaultValue) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LoadPrefsLocked();
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return defaultValue;
    if (var->Type == vtText) {
        bool value = defaultValue;
        if (TextToBoolean(var->Text, &value)) {
            var->Clear(false);
            var->Type = vtInteger;
            var->Integer = value ? 1 : 0;
        }
    }
    if (var->Type != vtInteger) var->ConvertTo(vtInteger);
    return var->Integer > 0;
}

std::shared_ptr<UniStringList> clsPrefs::GetList(const UniString& key) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LoadPrefsLocked();
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return nullptr;
    var->ConvertTo(vtList);
    auto copy = std::make_shared<UniStringList>();
    if (var->List != nullptr) copy->Assign(var->List);
    return copy;
}

clsSingleVar clsPrefs::GetValue(const UniString& key, const clsSingleVar& defaultValue) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LoadPrefsLocked();
    clsSingleVar result(defaultValue);
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return result;
    result.Assign(*var);
    if (IsPasswordKey(key)) {
        UniString plain = Unscramble(var->GetAsText());
        result.Clear(false);
        result.Type = vtText;
        result.Text = plain;
    }
    return result;
}

bool clsPrefs::Exists(const UniString& key) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return FindVar(key) != nullptr;
}

void clsPrefs::SetText(const UniString& key, const UniString& value) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    UniString stored = IsPasswordKey(key) ? Scramble(value) : value;
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) {
        SystemLayer.AddText(key, stored, true);
        return;
    }
    var->Clear(false);
    var->Type = vtText;
    var->Text = stored;
}

void clsPrefs::SetInteger(const UniString& key, int value) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) {
        SystemLayer.AddInteger(key, value, true);
        return;
    }
    var->Clear(false);
    var->Type = vtInteger;
    var->Integer = value;
}

void clsPrefs::SetBoolean(const UniString& key, bool value) {
    SetInteger(key, value ? 1 : 0);
}

void clsPrefs::SetList(const UniString& key, const UniString& text) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) {
        SystemLayer.AddListText(key, text, true);
        return;
    }
    auto* list = new UniStringList;
    list->AppendText(text);
    var->SetList(list, true);
}

void clsPrefs::LoadPrefs() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    LoadPrefsLocked();
}

void clsPrefs::SavePrefs() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    SavePrefsLocked();
}
