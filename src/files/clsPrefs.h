#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/clsPrefsFiles.h"
#include "files/clsPrefsLayers.h"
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
// Thread safety: the store's lock guards its memory only (clsPrefsLayers) and is never held across a
// file-system call. A load or a save runs on a copy of the layers, on a thread of the store's own
// (one at a time), and its result is swapped in under the lock when it ends. The calling thread waits
// for it at most FolderWaitMs (of the order of the send's Timeout): a preference folder that stops
// answering (a network home whose server went away) holds that thread, not the caller. A getter
// whose look is due while such work is still under way answers what the store holds, at once; so a
// thread left behind in a preference look holds nothing the host's thread needs. A save given up on
// before it put any file in place stores nothing (it touches no file from then on). One given up on
// after that answers that the setting may or may not have been saved: what a reader reads then
// depends on calls still under way, and on whether the process lives until they return (the files
// it put in place are put back when they do); the next look after they return reads the folder. In
// both cases its changes are dropped from memory at once, and until its thread ends every later save
// of this process is refused; saves of other processes wait for its folder lock (FilesLockWaitMs)
// and are refused. A save that failed in any other way (a failed allocation included) keeps none of
// its changes either. A forked copy of the process never waits for work of the process it was forked
// from, and makes its own file work on the calling thread (it may lack room for a new thread).
// Getters answer copies (GetList a list of its own), which stay valid whatever the store does
// afterwards.
class clsPrefs : public clsPrefsLayers {
public:
    // The interval between two looks at the preference files, in seconds.
    static constexpr std::int64_t kCheckIntervalSeconds = 15;
    // How long a save waits for another process to finish its own save in the same folder.
    static constexpr int kFilesLockWaitMs = 10000;
    // The wait this store uses; tests may shorten it.
    int FilesLockWaitMs = kFilesLockWaitMs;
    // The name of the main preference file and the prefix of list files ("Dovrane " + key).
    static constexpr const char16_t* kProductName = clsPrefsFiles::kProductName;
    static constexpr const char16_t* kMainFileName = clsPrefsFiles::kMainFileName;

    // Finds the folder that holds the plug-in file: its full Windows-style path in *folder.
    using PluginFolderLocator = clsPrefsFiles::PluginFolderLocator;

    clsPrefs();
    ~clsPrefs();
    clsPrefs(const clsPrefs&) = delete;
    // Ends the store's idle file thread and waits until it has ended (a thread still busy with work
    // given up on is left to end by itself). The plug-in's shutdown; the next file work starts another.
    void EndFileThread();
    // Forgets what the store read and where (its layers, its folders, the last work's failure), as a
    // new store knows nothing: the plug-in's shutdown, so that the next start-up of a file that stayed
    // loaded reads its folders anew.
    void ForgetForNextStart();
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

    // Why the last look or save found the preference folder not answering, or empty.
    UniString NotAnswering();
    // The longest a caller waits for the file work: FolderWaitOverrideMs when set, else the
    // preference "Timeout" (seconds, read as the send reads it; 30 when absent or not a wait) but
    // never more than 30 seconds (the Timeout governs the network; a host's thread waits no longer
    // for a folder) nor less than the lock wait and a second.
    int FolderWaitMs();
    static constexpr int kLongestFolderWaitSeconds = 30;
    // Whether the last SavePrefs was given up on after a file of it may have been put in place: its
    // answer then says that the setting may or may not have been saved.
    bool LastSaveUncertain();
    // Tests may set a wait of their own (0: none).
    int FolderWaitOverrideMs = 0;

    // The state (clsPrefsLayers' public fields) is not guarded: read it only while no other thread
    // uses the store (tests do).

private:
    enum class enumWork { Load, Save };
    // Runs a load or a save on a copy of the layers on the file thread and takes its result back;
    // answers the save's error, or why the work could not be done in time.
    UniString RunFileWork(enumWork work);
    // The look that getters make: a load when one is due and no file work is under way.
    void LookIfDue();
    // In a forked copy of the process: lets go of the file thread and the work of the process it was
    // forked from (they do not run here, and are never waited for); the copy's own file work then runs
    // on the calling thread. Under Lock.
    void LeaveParentWork();
    bool WorkInline = false;
    bool SaveUncertain = false;
    // The file work under way (null when none); owned with its thread.
    std::shared_ptr<struct stcPrefsJob> Running;
    // The thread that runs the file work (null until the first, and after one was left behind), and
    // the process it was made in.
    std::shared_ptr<struct stcFileThread> FileThread;
    int FileThreadPid = 0;
    // Counts the changes made by setters, so that a load that ran beside one does not undo it.
    std::uint64_t SetCount = 0;
    // Why the last file work was given up or could not start (empty when it ended in time).
    UniString WorkFailed;
    os::RecursiveMutex Lock;
    clsPrefsFiles::PluginFolderLocator LocatePluginFolder;
};

// The one store of the process.
extern clsPrefs& gPrefs;

// Whether a key holds a scrambled value: it contains "password" in any case. Pure; any thread.
bool IsPasswordKey(const UniString& key);
