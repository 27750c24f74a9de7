#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "text/DateTime.h"
#include "os/RecordedMutex.h"
#include "text/UniString.h"
#include "text/UniStringList.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// The plug-in's settings: two layers of named, typed values, each kept in text files of its own.
// The local layer comes from the folder that holds the plug-in file, the system layer from the
// per-user folder "QVX\Dovrane\1.1" in the local application-data folder. Every read looks in the
// local layer first, then in the system layer, then answers the caller's default. Getters first let
// the store read its files again when a main preference file changed (at most one look per 15
// seconds); setters change the layers in memory only and writers call SavePrefs afterwards.
//
// A key that contains "password" in any case holds its value scrambled, in memory and on disk; the
// getters answer it plain.
//
// Thread safety: every public operation holds one recursive lock for its whole run, a reload
// included, so the host's thread and the protocol worker may use the store at once. Getters answer
// copies (GetList a list of its own), which stay valid whatever the store does afterwards.
class clsPrefs {
public:
    // The interval between two looks at the preference files, in seconds.
    static constexpr std::int64_t kCheckIntervalSeconds = 15;
    // The name of the main preference file and the prefix of list files ("Dovrane " + key).
    static constexpr char16_t kProductName[] = u"Dovrane";
    static constexpr char16_t kMainFileName[] = u"Dovrane Prefs";

    // Finds the folder that holds the plug-in file: its full Windows-style path in *folder.
    using PluginFolderLocator = std::function<bool(UniString* folder)>;

    clsPrefs();
    ~clsPrefs();
    clsPrefs(const clsPrefs&) = delete;
    clsPrefs& operator=(const clsPrefs&) = delete;

    // --- Getters: each calls LoadPrefs first, then takes the first variable of the key, local layer
    // first. A variable of another kind is converted in place and stays converted.

    // The text of the key; for a password key the plain text. The default, as given, when absent.
    UniString GetText(const UniString& key, const UniString& defaultValue);
    // The integer of the key; the default when absent.
    int GetInteger(const UniString& key, int defaultValue);
    // A stored text that reads as a boolean word ("yes", "off", "1" ...) becomes the integer 1 or 0,
    // any other value an integer; the result is whether the integer is above 0. The default when
    // absent.
    bool GetBoolean(const UniString& key, bool defaultValue);
    // A copy of the key's list (a text becomes one item per line); null when the key is absent. The
    // caller owns the copy.
    std::shared_ptr<UniStringList> GetList(const UniString& key);
    // A copy of the key's variable (name, kind and value), unconverted; a password key comes back
    // as a text holding the plain value. A copy of the default when absent.
    clsSingleVar GetValue(const UniString& key, const clsSingleVar& defaultValue = clsSingleVar());
    // Whether either layer holds the key. Reads no file.
    bool Exists(const UniString& key);

    // --- Setters: each changes the first variable of the key (local layer first) in place, or
    // appends a new one to the system layer. Nothing is written until SavePrefs.

    // Stores a text; a password key is stored scrambled.
    void SetText(const UniString& key, const UniString& value);
    void SetInteger(const UniString& key, int value);
    // Stores the integer 1 or 0.
    void SetBoolean(const UniString& key, bool value);
    // Stores a list of the lines of the text (cut at CR, LF and CR LF).
    void SetList(const UniString& key, const UniString& text);

    // Why a key cannot be stored so that it comes back unchanged from the files (asList: as a list
    // preference, which becomes a file name); empty when it can. The key is taken trimmed, as the
    // store finds it. Pure; any thread.
    static UniString KeyProblem(const UniString& key, bool asList);

    // --- The files.

    // Reads the layers again when a main preference file is newer than the last one taken into
    // account, or one read before has gone; looks at the folders at most once per 15 seconds on a
    // monotonic clock. Errors go to the debug log only.
    void LoadPrefs();
    // Stores the debug level as "DebugLevel", then writes every layer into its folder: the list
    // files, then the main file, each replaced in one step (a temporary file renamed over it).
    // Errors go to the debug log only.
    void SavePrefs();
    // Makes LocalFolderPath the folder of the plug-in file; false when it cannot be found.
    bool GetLocalPrefsFolder();
    // Makes SystemFolderPath the per-user folder; with `create`, missing levels are made (0700).
    // False when the folder does not exist and is not made.
    bool GetSystemPrefsFolder(bool create);
    // Empties *out and fills it with one array variable per list file of the folder (named by the
    // file name, with the items "Type" and "PrefName", the key). The main file, folders, the logs and
    // the plug-in file are never listed. A null out does nothing.
    void ListLocalPrefFiles(clsMultiVar* out);
    void ListSystemPrefFiles(clsMultiVar* out);

    // Replaces how the plug-in file's folder is found (tests point it at a sandbox). Host's thread,
    // before the store is used.
    void SetPluginFolderLocator(PluginFolderLocator locator);

    // --- The state. Not guarded: read it only while no other thread uses the store (tests do).

    // Preferences of the plug-in's folder and of the per-user folder.
    clsMultiVar LocalLayer;
    clsMultiVar SystemLayer;
    // The two folders as full Windows-style paths; empty until found.
    UniString LocalFolderPath;
    UniString SystemFolderPath;
    // Modification time of the newest main file taken into account by the last load or save.
    TDateTime NewestFileDate;
    // Whether each main file existed at the last look.
    bool LocalFileSeen = false;
    bool SystemFileSeen = false;

private:
    // One layer and what belongs to it.
    struct stcLayerRef {
        clsMultiVar* Layer;
        UniString* FolderPath;
        bool* FileSeen;
        UniStringList* ListKeys;
        bool IsLocal;
    };

    stcLayerRef LocalRef();
    stcLayerRef SystemRef();

    // The first variable of the key, local layer first; null when absent.
    clsSingleVar* FindVar(const UniString& key);
    void LoadPrefsLocked();
    void SavePrefsLocked();
    void ListPrefFiles(const UniString& folderPath, clsMultiVar* out);
    // Writes the layer's list files and deletes the stale ones it knows of.
    void SaveListFiles(const stcLayerRef& ref);
    // Writes the layer's main file; answers whether a main file exists afterwards and its date.
    bool SaveMainFile(const stcLayerRef& ref, TDateTime* fileDate);
    // Reads the list files of the folder into the layer, replacing lists of the same keys.
    void LoadListFiles(const stcLayerRef& ref);
    // Reads the main file of an earlier version into *lines; true when one was found.
    bool MigrateFromEarlierVersion(UniStringList* lines);
    // LastCheck from a wall-clock stamp: the monotonic second at which that stamp was.
    void SetLastCheckFromStamp(const TDateTime& stamp);

    os::RecursiveMutex Lock;
    PluginFolderLocator LocatePluginFolder;
    // The monotonic second of the last look; HasChecked false before the first.
    std::int64_t LastCheck = 0;
    bool HasChecked = false;
    // Upper-cased keys whose list files each layer read at its last load or wrote at its last save.
    UniStringList LocalListKeys;
    UniStringList SystemListKeys;
};

// The one store of the process.
extern clsPrefs gPrefs;

// Whether a key holds a scrambled value: it contains "password" in any case. Pure; any thread.
bool IsPasswordKey(const UniString& key);
