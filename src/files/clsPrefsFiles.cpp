#include "files/clsPrefs.h"

// The preference files. This first body keeps the layers in memory only.

clsPrefs::stcLayerRef clsPrefs::LocalRef() { return {&LocalLayer, &LocalFolderPath, &LocalFileSeen, &LocalListKeys, true}; }

clsPrefs::stcLayerRef clsPrefs::SystemRef() {
    return {&SystemLayer, &SystemFolderPath, &SystemFileSeen, &SystemListKeys, false};
}

void clsPrefs::LoadPrefsLocked() {}
void clsPrefs::SavePrefsLocked() {}
bool clsPrefs::GetLocalPrefsFolder() { return false; }
bool clsPrefs::GetSystemPrefsFolder(bool) { return false; }
void clsPrefs::ListLocalPrefFiles(clsMultiVar* out) {
    if (out != nullptr) out->Clear();
}
void clsPrefs::ListSystemPrefFiles(clsMultiVar* out) {
    if (out != nullptr) out->Clear();
}
