#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "files/clsPrefsJournal.h"
#include "files/clsPrefsLayers.h"
#include "files/clsPrefsLocks.h"
#include "os/FolderLock.h"

class clsFuncDebug;

// The preference store's file work: every file-system call of a load or a save is made here, on a
// copy of the store's layers, by one thread at a time (the store runs it on a thread of its own and
// takes the layers back when it ends). What a load and a save do is told in clsPrefs.h.
class clsPrefsFiles : public clsPrefsLayers {
public:
    // Finds the folder that holds the plug-in file: its full Windows-style path in *folder.
    using PluginFolderLocator = std::function<bool(UniString* folder)>;

    // The name of the main preference file and the prefix of list files ("Dovrane " + key).
    static constexpr char16_t kProductName[] = u"Dovrane";
    static constexpr char16_t kMainFileName[] = u"Dovrane Prefs";
    // The interval between two looks at the preference files, in seconds.
    static constexpr std::int64_t kCheckIntervalSeconds = 15;

    clsPrefsFiles() = default;
    clsPrefsFiles(const clsPrefsFiles&) = delete;
    clsPrefsFiles& operator=(const clsPrefsFiles&) = delete;

    // How the plug-in file's folder is found (null: the plug-in's own location).
    PluginFolderLocator LocatePluginFolder;
    // How long a load or save waits for another process's save in the same folder.
    int FilesLockWaitMs = 10000;
    // Where the work stands (enumSavePhase), shared with the store: the store gives up waiting, or a
    // save, its files all written and in place, goes on to commit them; whichever comes first
    // decides. A save given up on puts back what it put in place before it ends; one given up on
    // before its first step touches no file. Null: never given up.
    std::atomic<int>* Phase = nullptr;
    // Which folder the work is in now, shared with the store so that it names the folder that stops
    // answering. Null: not told.
    enum enumWorkFolder { wfNone = 0, wfSystem = 1, wfLocal = 2 };
    std::atomic<int>* Folder = nullptr;

    // The look at the folders and the load (the interval of kCheckIntervalSeconds kept).
    void Load();
    // The save; answers the error (empty on success).
    UniString Save();
    // Why this process cannot change the key (see clsPrefs::WhyFixed).
    UniString WhyFixed(const UniString& key);

    bool GetLocalPrefsFolder();
    bool GetSystemPrefsFolder(bool create);
    void ListLocalPrefFiles(clsMultiVar* out) { ListPrefFiles(LocalFolderPath, out); }
    void ListSystemPrefFiles(clsMultiVar* out) { ListPrefFiles(SystemFolderPath, out); }
    // The main file's native path in the folder (Windows-style), for answers; empty when it has none.
    static std::string MainFileOf(const UniString& folderPath);

private:
    // Tells the store which folder the work is in from now on.
    void WorkIn(const stcLayerRef& ref) const noexcept;
    // Whether the save may commit (the store has not given up on it); from then on it cannot.
    bool MayCommit();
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
    // Answers 0, or the error number when the folder could not be listed; EIO, with *failure naming the
    // file and the system's text, when a list file this process may read could not be read (a fault or
    // a shortage: the list is there, and a read without it would read another value).
    int LoadListFiles(const stcLayerRef& ref, clsMultiVar* layer, bool asFresh, UniString* failure);
    // Reads the main file of an earlier version into *lines; true when one was found.
    // *failure gets why a folder or file that is there could not be read.
    bool MigrateFromEarlierVersion(UniStringList* lines, UniString* failure);
    // Carries an earlier version's values into the system folder when its main file still does not
    // exist there: under the product folder's lock, which keeps processes starting at once apart,
    // and the system folder's, which keeps saves out. True when they were written.
    // *failure gets why a carry-over that was due could not be made (it is then tried again).
    bool MigrateUnderLock(clsFuncDebug& debug, UniString* failure);
    // Takes the product folder's lock (ProductLock) within the wait; *resolved gets the folder's path
    // with its links resolved. False when the folder is not there (*failure empty) or the lock could
    // not be had (*failure says why, logged after intro).
    bool LockProductFolder(clsFuncDebug& debug, const UniString& intro, std::string* resolved, UniString* failure);
    // Removes the mark of a carry-over that was broken off after the system folder's main file was
    // written, when that file is there.
    void ClearFinishedCarryOverMark(clsFuncDebug& debug);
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
    // What a look at the file sees now (errno tells why it saw none).
    static stcFileLook LookAt(const std::string& file);

    // The locks of the folders being read or saved (the system layer's, the local layer's); held only
    // while that lasts.
    clsPrefsLocks FilesLocks;
    clsPrefsLocks LocalLocks;
    // The product folder's lock, held while the first start carries an earlier version's values
    // over.
    os::FolderLock ProductLock;
    // Whether a look has found the system folder's main file and looked for a carry-over's mark.
    bool CarryOverMarkLooked = false;
    // The steps of the save in progress (the system layer's, the local layer's).
    clsPrefsJournal Journal;
    clsPrefsJournal LocalJournal;
    // For each layer (system, local) written in the save in progress: after an undo that failed,
    // whether a fresh reader reads every changed key as the layer holds it, told by the steps still in
    // effect.
    std::function<bool()> ReadsNewOf[2];
};
