#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "text/UniString.h"

// The steps of one save of preference files, so that a save is all or nothing: every file is staged
// (written in full to a temporary file beside the file it replaces) before any is put in place; each
// file put in place or removed keeps the earlier file under a name beside it until the save commits,
// and Undo puts them all back, newest first. Every step works by name in its folder as opened once
// (a link walked into the path after the folder was checked leads nowhere). Used by one save at a
// time under the folders' locks; not thread-safe. Errors are answered as the system's text of the
// call that failed.
//
// Where a save stands is shared with the caller that waits for it; each move is one compare-and-swap,
// so that the thread making the save and the caller that gives up on it see the same outcome. Nothing
// is put in place or moved away once the caller gave up before the first such step; once one may be
// in effect (made, or under way on a folder that answers late), a caller that gives up can no longer
// tell what a reader reads until the save's calls return.
enum enumSavePhase : int {
    // Nothing put in place or moved away yet.
    spRunning,
    // The caller gave up first: no file is touched from then on.
    spGivenUp,
    // A step that a reader sees may be in effect.
    spChanging,
    // The caller gave up after that: the steps are undone when their calls return.
    spGivenUpChanging,
    // Every file is in place and on the disk: the save stands, whatever happens after.
    spCommitting,
};

class clsPrefsJournal {
public:
    clsPrefsJournal() = default;
    clsPrefsJournal(const clsPrefsJournal&) = delete;
    clsPrefsJournal& operator=(const clsPrefsJournal&) = delete;
    ~clsPrefsJournal();
    // Writes the bytes to a temporary file in the folder of `target` (a path whose links are already
    // resolved and checked). The file keeps the owner, group and mode of the file it will replace; a
    // new file takes those of `like` when given, else it is 0600 and the folder owner's. Answers the
    // error; then nothing is left behind. The staged files are numbered from 0 in the order staged.
    UniString Stage(const std::string& target, const std::string& bytes, const struct stat* like);
    // Puts staged file `index` in place, keeping the file it replaces.
    UniString Put(std::size_t index);
    // Moves the file away, kept until the save commits; a file that is not there is no error. The
    // folder's links are resolved and checked here.
    UniString Remove(const std::string& file);
    // Where the save stands (null: nobody gives up on it). Put and Remove refuse once the caller gave
    // up before the first of them.
    std::atomic<int>* Phase = nullptr;
    // The answer of a step refused because the caller gave up.
    static constexpr char16_t kGivenUpText[] = u"The preference folder did not answer in time; the save was given up.";
    // Notes a file the save made beside the others (undone by removing it). Answers the error when
    // its folder could not be opened to undo it.
    UniString NoteMade(const std::string& file);
    // Makes the steps durable (the folders synced).
    UniString Sync() const;
    // Removes the temporary files not put in place.
    void DropTemps();
    // The save is done: drops the kept files. Answers the kept files that could not be removed.
    std::vector<std::string> Commit();
    // Undoes every step, newest first, and drops the temporary files. False when a step could not be
    // put back (the files may then hold part of the save).
    bool Undo();
    // The number of files staged.
    std::size_t Staged() const { return Files.size(); }
    // After an Undo that failed: whether the step on `path` (a file put in place or removed) is still
    // in effect.
    bool Stuck(const std::string& path) const;

private:
    // One file of a save, written beside the file it replaces and not yet in place (Temp empty once
    // it is).
    struct stcStagedFile {
        int Folder;
        std::string Temp;
        std::string Target;
    };
    // A file put in place or moved away, with the name its earlier file is kept under (empty: there
    // was none), both in the folder open as Folder.
    struct stcStep {
        int Folder;
        std::string Path;
        std::string Kept;
    };
    // The folder of a resolved and checked path, opened once per save: *fd, or the error.
    UniString OpenFolder(const std::string& resolved, int* fd);
    // Whether a step a reader sees may be made: the caller has not given up before the first one.
    bool MayChange();
    // Closes the folders once no step needs them.
    void CloseFolders();
    std::vector<std::pair<std::string, int>> Folders;
    std::vector<stcStagedFile> Files;
    std::vector<stcStep> Steps;
    // The paths whose steps the last Undo could not take back.
    std::vector<std::string> StuckPaths;
};
