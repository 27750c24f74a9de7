#pragma once

#include <cstdint>
#include <string>

#include "text/DateTime.h"
#include "text/UniString.h"
#include "text/UniStringList.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// The preference store's memory: the two layers of values, the changes this process made since its
// last save, and what the last look at the folders saw. It makes no file-system call: the store guards
// it with its lock, and the file work (clsPrefsFiles) runs on a copy of it, outside that lock, whose
// result the store takes back in one swap. Not thread-safe on its own.
class clsPrefsLayers {
public:
    // NewestFileDate starts at 2000-01-01 00:00:00.
    clsPrefsLayers();
    clsPrefsLayers(const clsPrefsLayers&) = default;
    clsPrefsLayers& operator=(const clsPrefsLayers&) = default;

    // Preferences of the plug-in's folder and of the per-user folder.
    clsMultiVar LocalLayer;
    clsMultiVar SystemLayer;
    // The two folders as full Windows-style paths; empty until found.
    UniString LocalFolderPath;
    UniString SystemFolderPath;
    // Modification time of the newest main file taken into account by the last load or save.
    TDateTime NewestFileDate = 0;
    // Whether each main file existed at the last look.
    bool LocalFileSeen = false;
    bool SystemFileSeen = false;

    // Exchanges every field with the other's; allocates nothing.
    void SwapWith(clsPrefsLayers& other) noexcept;

    // The debug level's word as it is stored ("Error" .. "Full"); empty for dlNone and unknown levels.
    static const char16_t* LevelWord(int level);
    // The level a stored word gives as a load reads it (trimmed, any case; "Off" is "None"); -1 for a
    // word that gives none.
    static int LevelOfWord(const UniString& text);

protected:
    friend class clsPrefs;

    // The lines of a main file that could not be read, in their order, kept to be written back
    // after the values (where no line of theirs can run into a value).
    using conUnreadLines = UniStringList;

    // What a look at a main file saw (existence, device, inode, size, modification and change times);
    // a main file whose look differs from the last load's or save's is read again.
    struct stcFileLook {
        bool Exists = false;
        std::uint64_t Device = 0, Inode = 0, Size = 0;
        std::int64_t Modified = 0, Changed = 0;
        bool operator==(const stcFileLook&) const = default;
    };

    // One layer and what belongs to it.
    struct stcLayerRef {
        clsMultiVar* Layer;
        UniString* FolderPath;
        bool* FileSeen;
        conUnreadLines* Unread;
        // Upper-cased keys this process changed in the layer since its last save.
        UniStringList* Pending;
        // The variables those keys had in the layer before this process changed them.
        clsMultiVar* Before;
        // The main file as last read, and why the folder could not be read (empty when it could).
        stcFileLook* Look;
        UniString* Unreadable;
        bool IsLocal;
    };

    stcLayerRef LocalRef();
    stcLayerRef SystemRef();

    // The first variable of the key, local layer first; null when absent. *local tells which layer
    // holds it (when given).
    clsSingleVar* FindVar(const UniString& key, bool* local = nullptr);
    // Notes that this process is about to change the key in one layer, keeping what it held first.
    void NotePending(bool local, const UniString& key);
    // Stores the text as it is held (a password already scrambled) in the key's first variable, or
    // in a new one at the end of the system layer; the key is noted as changed. A failed allocation
    // leaves the value it had.
    void StoreText(const UniString& key, const UniString& stored);
    // Gives the layer's changed keys back what they held before this process changed them, in memory
    // only.
    void ForgetPending(const stcLayerRef& ref);
    // Sets the debug level from "DebugLevel" of the layers, local first (dlNone when absent).
    void TakeDebugLevel();

    // The monotonic second of the last look; HasChecked false before the first.
    std::int64_t LastCheck = 0;
    bool HasChecked = false;
    // Unreadable lines of each main file, and the keys changed since the last save.
    conUnreadLines LocalUnread;
    conUnreadLines SystemUnread;
    UniStringList LocalPending;
    UniStringList SystemPending;
    clsMultiVar LocalBefore;
    clsMultiVar SystemBefore;
    // Each main file as the last load or save of its layer saw it.
    stcFileLook LocalLook, SystemLook;
    // Why each layer's folder could not be read at the last load (empty when it was): such a layer is
    // not loaded, the next look reads it again, and no save goes ahead until it has been read.
    UniString LocalUnreadable, SystemUnreadable;
    // Why a folder could not be read when this process changed a key (empty when both could): such
    // changes went by layers that may not hold what the files hold, and are not saved.
    UniString PendingWhileUnreadable;
    // The layers (system, local) whose only change is the debug level's word, stored by the save
    // unasked beside changes that were asked for: their failure is logged, not answered.
    bool LevelOnly[2] = {false, false};
};
