/*
 * Holds the preference store's two layers, local and system, each with its folder path, unread
 * lines, pending keys and the entries those keys held before they changed. stcLayerRef bundles
 * pointers to one layer's members, so the file code treats both layers alike. StoreText calls
 * NotePending before it changes anything, so Before keeps the earlier entries and ForgetPending
 * can put them back. SwapWith exchanges the whole state with another instance, which lets the file
 * work run on a copy.
 */
#include "files/clsPrefsLayers.h"

#include <utility>

#include "files/DebugLog.h"

clsPrefsLayers::clsPrefsLayers() {
    // NewestFileDate starts at a fixed early stamp rather than an all-zero date.
    DateTimeEncode(&NewestFileDate, 2000, 1, 1, 0, 0, 0);
}

// Member by member, with containers swapped through their own swap, so no entry is copied.
void clsPrefsLayers::SwapWith(clsPrefsLayers& other) noexcept {
    using std::swap;
    LocalLayer.VarContainer.swap(other.LocalLayer.VarContainer);
    SystemLayer.VarContainer.swap(other.SystemLayer.VarContainer);
    swap(LocalFolderPath, other.LocalFolderPath);
    swap(SystemFolderPath, other.SystemFolderPath);
    swap(NewestFileDate, other.NewestFileDate);
    swap(LocalFileSeen, other.LocalFileSeen);
    swap(SystemFileSeen, other.SystemFileSeen);
    swap(LastCheck, other.LastCheck);
    swap(HasChecked, other.HasChecked);
    LocalUnread.Items.swap(other.LocalUnread.Items);
    SystemUnread.Items.swap(other.SystemUnread.Items);
    LocalPending.Items.swap(other.LocalPending.Items);
    SystemPending.Items.swap(other.SystemPending.Items);
    LocalBefore.VarContainer.swap(other.LocalBefore.VarContainer);
    SystemBefore.VarContainer.swap(other.SystemBefore.VarContainer);
    swap(LocalLook, other.LocalLook);
    swap(SystemLook, other.SystemLook);
    swap(LocalUnreadable, other.LocalUnreadable);
    swap(SystemUnreadable, other.SystemUnreadable);
    swap(PendingWhileUnreadable, other.PendingWhileUnreadable);
    swap(LevelOnly, other.LevelOnly);
}

// dlNone and any unknown level have no word and give the empty string.
const char16_t* clsPrefsLayers::LevelWord(int level) {
    switch (level) {
        case dlError:
            return u"Error";
        case dlWarning:
            return u"Warning";
        case dlResult:
            return u"Result";
        case dlInfo:
            return u"Info";
        case dlFull:
            return u"Full";
        default:
            return u"";
    }
}

int clsPrefsLayers::LevelOfWord(const UniString& text) {
    // Trimmed and upper-cased before matching, so " info " matches INFO and gives 4, its index in
    // kWords; an unknown word gives -1.
    const UniString word = text.Trim().UpperCase();
    if (word == UniString(u"OFF")) return dlNone;
    static constexpr const char16_t* kWords[] = {u"NONE", u"ERROR", u"WARNING", u"RESULT", u"INFO", u"FULL"};
    for (int i = 0; i < 6; ++i)
        if (word == UniString(kWords[i])) return i;
    return -1;
}

clsPrefsLayers::stcLayerRef clsPrefsLayers::LocalRef() {
    return {&LocalLayer,  &LocalFolderPath, &LocalFileSeen, &LocalUnread,      &LocalPending,
            &LocalBefore, &LocalLook,       &LocalUnreadable, true};
}

clsPrefsLayers::stcLayerRef clsPrefsLayers::SystemRef() {
    return {&SystemLayer,  &SystemFolderPath, &SystemFileSeen,    &SystemUnread, &SystemPending,
            &SystemBefore, &SystemLook,       &SystemUnreadable, false};
}

clsSingleVar* clsPrefsLayers::FindVar(const UniString& key, bool* local) {
    clsMultiVar::iterator position;
    // The local layer is searched first, so a key held in both layers resolves to its local entry,
    // and *local says which layer it came from.
    bool inLocal = LocalLayer.Find(key, &position);
    if (local != nullptr) *local = inLocal;
    if (inLocal || SystemLayer.Find(key, &position)) return &*position;
    return nullptr;
}

void clsPrefsLayers::NotePending(bool local, const UniString& key) {
    // Records the first unreadable-folder reason at the first pending change, preferring the
    // system folder's, and keeps it for later changes.
    if (PendingWhileUnreadable.Length == 0)
        PendingWhileUnreadable = SystemUnreadable.Length > 0 ? SystemUnreadable : LocalUnreadable;
    UniStringList& pending = local ? LocalPending : SystemPending;
    UniString upper = key.Trim().UpperCase();
    // Keys are compared trimmed and upper-cased, and only a key's first change copies its earlier
    // entries: " debuglevel " and "DebugLevel" both note DEBUGLEVEL once.
    if (pending.IndexOf(upper, true) >= 0) return;
    // What the key held before, for a save that fails. Copied first and handed over once the key is
    // noted, so that a failed allocation leaves both as they were.
    clsMultiVar held;
    for (const clsSingleVar& var : (local ? LocalLayer : SystemLayer).VarContainer)
        if (var.NameKey == upper) held.VarContainer.push_back(var);
    pending.Add(upper);
    clsMultiVar& before = local ? LocalBefore : SystemBefore;
    before.VarContainer.splice(before.VarContainer.end(), held.VarContainer);
}

void clsPrefsLayers::StoreText(const UniString& key, const UniString& stored) {
    UniString value = stored;
    bool local = false;
    clsSingleVar* var = FindVar(key, &local);
    NotePending(local, key);
    // A key in neither layer goes to the system layer, since FindVar left local false and
    // NotePending noted it there.
    if (var == nullptr) {
        // A new key: the typed add, which stores a value enclosed in a matching pair of quotes
        // without that pair.
        SystemLayer.AddText(key, value, true);
        return;
    }
    // An existing key is turned into text in whichever layer it was found, keeping its position.
    var->Clear(false);
    var->Type = vtText;
    var->Text = std::move(value);
}

void clsPrefsLayers::ForgetPending(const stcLayerRef& ref) {
    // The while loop removes every entry of the key, duplicates included, before the earlier
    // entries are spliced back in.
    for (const UniString& key : ref.Pending->Items)
        while (ref.Layer->Find(key, nullptr)) ref.Layer->Remove(key);
    ref.Layer->VarContainer.splice(ref.Layer->VarContainer.end(), ref.Before->VarContainer);
    ref.Pending->Clear();
    ref.Before->Clear();
}

void clsPrefsLayers::TakeDebugLevel() {
    // The first word that gives a level, local layer first: a word without effect there (an unknown
    // word, a number) leaves the per-user layer's word in effect. Words that give none leave the level
    // as it is; no word at all is dlNone.
    bool present = false;
    for (clsMultiVar* layer : {&LocalLayer, &SystemLayer}) {
        clsMultiVar::iterator level;
        if (!layer->Find(UniString(u"DebugLevel"), &level)) continue;
        present = true;
        const int stored = LevelOfWord(level->GetAsText());
        // An unreadable word here lets the next layer's word decide.
        if (stored < 0) continue;
        gDebugLevel.store(stored);
        return;
    }
    // When a DebugLevel entry exists but none of its words is readable, the current level is left
    // as it is.
    if (!present) gDebugLevel.store(dlNone);
}
