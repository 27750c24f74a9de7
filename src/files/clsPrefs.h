#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/clsPrefsJournal.h"
#include "files/clsPrefsLocks.h"
#include "os/FolderLock.h"
#include "text/DateTime.h"
#include "os/RecordedMutex.h"
#include "text/UniString.h"
#include "text/UniStringList.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

class clsFuncDebug;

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
// Several processes may share the folders. A save takes the lock kept in each folder it writes (the
// layer's folder, and the folder of the main file's target where the main file is a symlink, so that
// every process writing those files takes the same locks, whatever its environment), reads the files
// again, puts in only what this process changed since its last save (set, changed and removed keys)
// and replaces each file in one step, so that no process loses another's settings. A load reads the
// main file and the list files under the same locks, shared, so that it sees one save or the other,
// never part of one; in a folder this process may not write it takes no lock (nobody who may not
// write a folder can open its lock file) and reads until two looks at the folder agree. A folder that
// cannot be read (its lock not had within the wait, a file that cannot be read) is not loaded: its
// layer stays as it was, ReadError tells why, the next call reads it again, and no change made
// meanwhile is saved. A main file is read again when it is not the one last read (its identity and
// times), whatever the clock says. A symlink in a folder of another user is followed only to what
// that user could read or write, so that nobody's link makes this process work with its own rights
// where the link's owner could not. A replacement keeps what the user made of the file: a symlink
// stays a link (its target is replaced), and the owner, group and mode stay; a new list file takes
// those of the layer's main file. Every file of a save is written in full
// before any is put in place; each file replaced or removed is kept aside until all of them are in
// place and on the disk, and put back when any step fails, so that a save that fails (a removal
// included) leaves the files and the layers as they were. A list file whose key the main file holds
// as a value that is no list is none of the layer's (a save that did not finish left it): it is not
// read, and a save writes such files before the main file and removes them before it, the other list
// files it removes after it, so that a save broken off at any step leaves the old value or the new.
// A key has one list file: a save removes those of other spellings of its name. A save with changes
// in both layers is one save: both folders are locked (the per-user folder first), and no step is
// committed until both layers are written, so that it is stored whole or not at all. A change goes to
// the layer a fresh reader would find the key in as the files are then: a key the plug-in folder's
// main file now holds is changed there. A save whose undo fails too answers for what a fresh reader
// reads of every changed key. Lines of a main file that cannot be parsed are
// kept as they are (after the values); a main file larger than the reader takes is kept as
// "Dovrane Prefs.bak" (then ".bak2" ...), a name no key reaches, before it is replaced; a main file
// that cannot be read at all fails the save.
//
// Thread safety: every public operation holds one recursive lock for its whole run, a reload
// included, so the host's thread and the protocol worker may use the store at once. Getters answer
// copies (GetList a list of its own), which stay valid whatever the store does afterwards.
class clsPrefs {
public:
    // The interval between two looks at the preference files, in seconds.
    static constexpr std::int64_t kCheckIntervalSeconds = 15;
    // How long a save waits for another process to finish its own save in the same folder.
    static constexpr int kFilesLockWaitMs = 10000;
    // The wait this store uses; tests may shorten it.
    int FilesLockWaitMs = kFilesLockWaitMs;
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
    // Stores a list of the lines of the text (cut at CR, LF and CR LF; a line end after the last line
    // adds no empty item).
    void SetList(const UniString& key, const UniString& text);

    // Why a key cannot be stored so that it comes back unchanged from the files (asList: as a list
    // preference, which becomes a file name); empty when it can. The key is taken trimmed, as the
    // store finds it. Pure; any thread.
    static UniString KeyProblem(const UniString& key, bool asList);
    // Why this process cannot change the key: the layer that holds it is the plug-in folder's (the
    // administrator's presets) and this process may not write that folder. Empty when it can.
    UniString WhyFixed(const UniString& key);

    // --- The files.

    // Reads the layers again when a main preference file is newer than the last one taken into
    // account, or one read before has gone; looks at the folders at most once per 15 seconds on a
    // monotonic clock. Errors go to the debug log only.
    void LoadPrefs();
    // LoadPrefs, then why a preference folder could not be read (a lock that could not be had, a
    // file that could not be read): empty when both were read. Getters then answer what the store
    // held before, and saves are refused until the folder is read.
    UniString ReadError();
    // Stores the debug level as "DebugLevel", then, for each layer with changes, under the lock kept
    // in its folder, reads the layer again and writes this process's changes into the folder: the
    // list files of the changed keys and the main file, each replaced in one step (a temporary file
    // renamed over it). Answers empty on success, else why a change could not be saved (the system's
    // text of the call that failed where there is one; a file that would pass the size the reader
    // takes, or a lock that cannot be had, is refused); the changes that were not saved are dropped,
    // so that the layers hold what the files hold. A fault inside the save drops them too. Errors
    // are logged as well.
    UniString SavePrefs();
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
    void LoadPrefsLocked();
    UniString SavePrefsLocked();
    // Reads both layers again and writes the changed ones; answers the first error.
    UniString SaveUnderLock(bool systemOk, bool localOk, clsFuncDebug& debug);
    // Forgets the layer's unsaved changes: the changed keys get back what they held, and the layer
    // then holds what its folder holds now (when the folder can be read).
    // Without reread, the layer keeps what it held otherwise.
    void DropPending(const stcLayerRef& ref, clsFuncDebug& debug, bool reread = true);
    // After a save that was broken off (an exception, or a fault the crash guard caught): removes its
    // temporary files, gives back the folder's lock and drops the unsaved changes of both layers.
    void AbandonSave();
    static void AbandonSaveAfterFault(void* prefs);
    // Stores the debug level in the layers where the word they hold (read as the load reads it) says
    // another level, noting a change.
    void StoreDebugLevel();
    // Sets the debug level from "DebugLevel" of the layers, local first (dlNone when absent).
    void TakeDebugLevel();
    // Answers 0, or the error number when the folder could not be read.
    int ListPrefFiles(const UniString& folderPath, clsMultiVar* out);
    // What reading a folder gave: read (the main file missing included), a main file too large to be
    // read (the list files were read), or a main file that exists but cannot be read.
    enum class enumFolderRead { Read, TooLarge, Failed };
    // Reads the layer's folder as it is now (main file, then list files) into *layer and *unread;
    // for Failed, *reason (when given) gets the system's text and the list files are not read.
    // asFresh: the list files of the keys this process changed are read too.
    enumFolderRead ReadFolder(const stcLayerRef& ref, clsMultiVar* layer, conUnreadLines* unread,
                              UniString* reason, clsFuncDebug& debug, bool asFresh = false);
    // Parses the lines of a main file into *layer. The lines of an item that cannot be read are set
    // aside in *unread, logged with their numbers, and the reading goes on after them.
    void ParseMainLines(const UniStringList& lines, const std::string& file, clsMultiVar* layer,
                        conUnreadLines* unread, clsFuncDebug& debug);
    // Puts the layer's changed keys, as the layer holds them now, into *fresh and makes *fresh the
    // layer.
    void ReplaceLayer(const stcLayerRef& ref, clsMultiVar* fresh, conUnreadLines* unread);
    // Writes the list files of the layer's changed keys and its main file (kept aside first when it
    // was too large to be read) and removes the list files no longer needed, then syncs the folders;
    // answers the error, after which no file has changed. valueKeys: the upper-cased keys the main
    // file held as values that are no list, before this process's changes went in.
    // *undoFailed (when given) tells whether undoing a failed save failed as well, and then
    // *readsNew whether a fresh reader reads every changed key as the layer holds it.
    // Without commit, a layer written whole keeps its steps (to be committed or undone with the
    // other layer's) and stays recorded for the crash guard.
    UniString WriteLayer(const stcLayerRef& ref, bool mainTooLarge, const UniStringList& valueKeys,
                         clsFuncDebug& debug, bool* undoFailed = nullptr, bool* readsNew = nullptr,
                         bool commit = true);
    // One layer's part of a save: takes its folders' locks, reads the folder again, puts in this
    // process's changes and writes them without committing; answers the error (the steps undone).
    UniString WriteLayerLocked(const stcLayerRef& ref, clsFuncDebug& debug, bool* undoFailed);
    // Commits the steps of a layer written without commit.
    void CommitLayer(const stcLayerRef& ref, clsFuncDebug& debug);
    // Undoes the steps of a layer written without commit; false when a step could not be put back.
    bool UndoLayer(const stcLayerRef& ref);
    // A layer without changes takes in what its folder holds now.
    void RefreshLayer(const stcLayerRef& ref, clsFuncDebug& debug);
    // Moves a change to the layer a fresh reader finds its key in, as the plug-in folder holds it now:
    // a key changed in the system layer that the plug-in folder now holds goes to the local layer; a
    // key changed in the local layer that the plug-in folder no longer holds goes to the system layer.
    // Answers why the plug-in folder could not be read (then nothing may be saved); empty when it was.
    UniString PlaceChanges(clsFuncDebug& debug);
    // Moves the key's change from one layer to the other.
    void MoveChange(const UniString& key, bool toLocal);
    // Reads the list files of the folder into the layer, replacing lists of the same keys; the keys
    // this process changed (unless asFresh: then read as a fresh reader reads them), and the keys the
    // layer holds as values that are no list, are left as they are.
    // Answers 0, or the error number when the folder could not be listed.
    int LoadListFiles(const stcLayerRef& ref, clsMultiVar* layer, bool asFresh = false);
    // Reads the main file of an earlier version into *lines; true when one was found.
    // *failure gets why a folder or file that is there could not be read.
    bool MigrateFromEarlierVersion(UniStringList* lines, UniString* failure);
    // Carries an earlier version's values into the system folder when its main file still does not
    // exist there: under the product folder's lock, which keeps processes starting at once apart,
    // and the system folder's, which keeps saves out. True when they were written.
    // *failure gets why a carry-over that was due could not be made (it is then tried again).
    bool MigrateUnderLock(clsFuncDebug& debug, UniString* failure);
    // Takes the locks of the layer's folders (the folder, and that of the main file's target): shared
    // for a reader, exclusive for a writer; answers why they could not be had (empty on success).
    UniString LockFolders(const stcLayerRef& ref, bool shared);
    // Gives back the locks of both layers, or of one.
    void UnlockFolders();
    void UnlockFolders(const stcLayerRef& ref);
    // The locks and the steps of a layer's save.
    clsPrefsLocks& LocksOf(const stcLayerRef& ref) { return ref.IsLocal ? LocalLocks : FilesLocks; }
    clsPrefsJournal& JournalOf(const stcLayerRef& ref) { return ref.IsLocal ? LocalJournal : Journal; }
    // ReadFolder under the folders' shared locks, unless this process holds them already. A folder
    // read without its lock (one this process may not write) is read until two looks at it agree.
    enumFolderRead ReadFolderShared(const stcLayerRef& ref, clsMultiVar* layer, conUnreadLines* unread,
                                    UniString* reason, clsFuncDebug& debug, bool asFresh = false);
    // Removes the temporary files of a save broken off and undoes its steps (both layers'); false
    // when a step could not be put back.
    bool UndoSave();
    // UndoSave after a fault inside the steps of a save. It is recorded after the folders' locks, so
    // the crash guard runs it before it gives them back.
    static void UndoSaveAfterFault(void* prefs);
    // Whether this process holds the locks of the layer's folders.
    bool HoldsFolderLocks(const stcLayerRef& ref);
    // After a save whose undo failed: whether a fresh reader of the folder reads every changed key of
    // the layer as this process holds it (then the save counts as done); *read false when the folder
    // could not be read.
    bool FolderHoldsPending(const stcLayerRef& ref, clsFuncDebug& debug, bool* read);
    // LastCheck from a wall-clock stamp: the monotonic second at which that stamp was.
    void SetLastCheckFromStamp(const TDateTime& stamp);

    os::RecursiveMutex Lock;
    PluginFolderLocator LocatePluginFolder;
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
    // The locks of the folders being read or saved (the system layer's, the local layer's); held only
    // while that lasts.
    clsPrefsLocks FilesLocks;
    clsPrefsLocks LocalLocks;
    // The product folder's lock, held while the first start carries an earlier version's values
    // over.
    os::FolderLock ProductLock;
    // The steps of the save in progress (the system layer's, the local layer's).
    clsPrefsJournal Journal;
    clsPrefsJournal LocalJournal;
    // For each layer (system, local) written in the save in progress: after an undo that failed,
    // whether a fresh reader reads every changed key as the layer holds it, told by the steps still in
    // effect.
    std::function<bool()> ReadsNewOf[2];
    // What a look at the file sees now (errno tells why it saw none).
    static stcFileLook LookAt(const std::string& file);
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

// The one store of the process.
extern clsPrefs& gPrefs;

// Whether a key holds a scrambled value: it contains "password" in any case. Pure; any thread.
bool IsPasswordKey(const UniString& key);
