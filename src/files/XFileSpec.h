#pragma once

#include "text/DateTime.h"
#include "text/UniString.h"
#include "text/UniStringList.h"

class clsMultiVar;
struct stcXFSListFilesContext;
namespace gui {
class FileDialogControls;
}

// The path styles a location renders in.
enum enumXFSPathStyle { psInternal = 0, psMacOSX = 1, psMacOS9 = 2, psWindows = 3, psSlash = 4 };
// The style of an element's name on this system, for UnescapeElement and GetFileOrDirName: the
// element with its escapes undone ("%2F", the ":" that slash notation escapes, becomes ":"; "%5C" a
// backslash; "%25" a percent sign), as the Mac OS X style undoes them. GetPath does not render it.
constexpr int psNative = psMacOSX;

// The special folders FindSysFolder knows.
enum enumXFSSysFolder {
    sfWindows = 0,
    sfDesktop = 1,
    sfCommonDesktop = 2,
    sfRecycleBin = 3,
    sfStartup = 4,
    sfLocalAppData = 5,
    sfTemp = 6,
    sfProgramFiles = 7,
    sfDocuments = 8,
    sfTemp2 = 9,
};

// A file or folder location, held as a list of path elements in internal form: [~, ...] below the
// user's home folder, [Network, server, share, ...] on a server share, or [Volumes, volume, ...] on
// a volume of the volume list. It parses host references ("filewin:/C:/a.txt"), Windows, slash and
// colon paths and renders them in the styles of enumXFSPathStyle. Every operation that can fail
// answers false (or an empty text) and leaves an English message in ErrorText.
//
// A value type: copy it freely. One thread at a time may use a given XFileSpec; the volume list they
// share is guarded inside.
class XFileSpec {
public:
    // The path elements in internal form; null while no path is defined.
    UniStringList* PathList = nullptr;
    // The text of the last failure; empty after a success.
    UniString ErrorText;
    // Whether the last look-up (IsValid, and the operations that begin with it) failed because the
    // system had no descriptor or no memory left to look with: the entry may well exist, and
    // ErrorText names the shortage ("Too many open files: ", "Out of memory: " and the name). Also
    // set when the last parse of a path failed for want of memory.
    bool LookUpShortage = false;
    // Whether the last look-up failed with an error other than "not found" (the system's ENOENT or
    // ENOTDIR): a refusal, a shortage, a file system that answered EIO, ESTALE, ETIMEDOUT, ... The
    // entry may well exist; ErrorText names it and the system's reason. Never taken as a missing
    // entry. Set with LookUpShortage too.
    bool LookUpFailed = false;
    // The host reference prefix word the last parse found, without its colon, as given; empty when
    // the text had none.
    UniString Protocol;
    // The complete rendering per style (indexed by enumXFSPathStyle); empty until rendered.
    UniString CachedPath[5];
    // The file-type list of a file dialog running for this spec (not owned); null otherwise.
    UniStringList* DialogTypes = nullptr;
    // Kind of that dialog: 0 open, 1 save as.
    int DialogKind = 0;
    // That dialog hides its file-type box.
    bool DialogHideTypes = false;

    XFileSpec();
    // Copies the texts, the dialog type list pointer and the element list (deep).
    XFileSpec(const XFileSpec& other);
    XFileSpec& operator=(const XFileSpec& other);
    ~XFileSpec();

    // Forgets the path, the error text, the protocol and the renderings.
    void Clear();
    // Forgets the renderings; every change of the element list calls it.
    void ClearCache();

    // Parses a path into this spec (ParsePath on a copy).
    bool SetPath(UniString path);
    // Replaces the location by the parsed path. Errors: "No path or file name was specified.",
    // "Could not get Volume Names.", "Could not allocate memory for Path List.", "UNC Path does not
    // appear to be complete (missing server name and share name).", "Path does not start with / or ~".
    bool ParsePath(UniString path);
    // Parses a reference line the host wrote ("filewin:/C:/Data/50%25.pdf") as ParsePath does, except
    // that its path is taken literally: every name as it is written (no escapes, nothing trimmed),
    // only the colon of a drive as the first element ("/C:/", "C:/") removed.
    bool ParseReference(UniString line);
    // Whether a text begins with one of the host's reference prefix words ("file:", "imagewin:", ...),
    // in any case. Pure; any thread.
    static bool StartsWithHostPrefix(const UniString& text);
    // The location in a style; without the last element the containing folder. Empty on failure:
    // "A Path has not been defined.", "Cannot return Mac OS X style paths on Windows.", "Cannot
    // return Mac OS 9 style paths on Windows."; a style above 4 gives an empty text and no error.
    UniString GetPath(int style, bool withLastElement);
    // A copy of ErrorText.
    UniString GetErrorText() const;
    // A copy of Protocol.
    UniString GetProtocol() const;
    // Fills the list with the volume-form elements of the user's home folder (the desktop folder's
    // parent). Error: "Could not get User's Desktop Folder." (the list stays empty).
    void GetUserPath(UniStringList* elements);

    // A native path text (Windows, slash or colon notation) in internal slash notation.
    static UniString NormalizeNativePath(UniString text);
    // A raw element name in internal form: "%" as "%25", a backslash as "%5C", "/" as "%2F";
    // escapes already present stay.
    static UniString EscapeElement(UniString name);
    // Internal form to the text of a style.
    static UniString UnescapeElement(UniString text, int style);

    // Element operations.
    // The last element unescaped for style; empty when there is none below the root part.
    UniString GetFileOrDirName(int style);
    // Drops the last element unless only the root part is left.
    void SelectParentDir();
    // Appends name (escaped) as the last element; nothing without an element list.
    void AddFileOrDirName(UniString name);
    // Appends name when this spec is an existing folder holding a folder of that name.
    bool SelectDirName(UniString name);
    // A name in internal form that nothing in this folder carries yet: name itself, else the base
    // name with 1, 2, 3 ... (zero-padded to `digits` places when digits > 0) before its extension;
    // empty when the number outgrows `digits`.
    UniString FindUniqueFileName(UniString name, int digits);
    // Whether the path exists, or can be created because its parent folder exists. isFolder and
    // isFile may be null. Errors: "Could not find a Back Slash!", "Parent Folder is not a Folder (it's
    // a File): ", "One of the Parent Folders does not exist: ", "One of the Parent Folders is not a
    // Folder (it's a File): " with a name. When the system could not look (any error but "not
    // found"), at any step: "Permission denied: ", "Too many open files: ", "Out of memory: " or
    // "File system error for: " with the name, "; WinError: " and the system's message (LookUpFailed
    // set; the shortages set LookUpShortage too), whatever fullPathOnly says.
    bool IsValid(bool* isFolder, bool* isFile, bool fullPathOnly, bool uncRetried);

    // File-system operations. Each sets ErrorText, or empties it on success; a childName names an
    // entry inside this location's folder ("." and ".." are refused with "Invalid File Name: "), an
    // empty childName the location itself. None of them overwrites an existing file.
    // Sets this location to a special folder. Error: "Unknown System Folder Type or Could not get System
    // Folder.", or the parse error of the folder's path.
    bool FindSysFolder(int kind);
    bool XFileExists(UniString childName = UniString());
    bool XDirExists(UniString childName = UniString());
    // Creates an empty file in one exclusive step; creator and fileType are accepted and not stored.
    // With `shared`, a file of the user's whose mode the umask decides; otherwise private (0600).
    bool XCreateFile(UniString childName, unsigned creator, unsigned fileType, bool okIfExists,
                     bool shared = false);
    // Creates a folder; without a child name missing parent folders too.
    bool XCreateDir(UniString childName = UniString());
    bool XRemoveFile(UniString childName = UniString());
    // Removes an empty folder.
    bool XRemoveDir(UniString childName = UniString());
    // Renames a file inside its folder, never over an existing entry.
    bool XRenameFile(UniString newName, UniString childName = UniString());
    // Copies or moves a file into a destination folder or to a new path, never over an existing file.
    bool XCopyFile(XFileSpec* destination, UniString childName = UniString(),
                   UniString destinationName = UniString());
    bool XMoveFile(XFileSpec* destination, UniString childName = UniString(),
                   UniString destinationName = UniString());

    // Listing, sizes and dates (defined with the listing code).
    int XFileSize(UniString childName);
    TDateTime XGetModDate(UniString childName);
    bool XListFiles(UniStringList* names, int style);
    bool XListFiles(clsMultiVar* items, bool recursive, int fields);
    static void XListFilesLevel(stcXFSListFilesContext* context);

    // File dialogs (defined with the dialog code).
    static void GenerateFileTypeList(UniStringList* fileTypes);
    bool SelectFileNameDlg(int kind, UniStringList* fileTypes, int* filterIndex, bool hideFileTypes,
                           UniString prompt);
    bool SelectDirNameDlg(UniString prompt);
    // The file dialog's show event (both kinds): hides the dialog's type box when DialogHideTypes is
    // set. Null sender: nothing.
    void OnDialogShow(gui::FileDialogControls* sender);
    // The save dialog's type-change event: the name typed so far gets the first extension of the
    // chosen type unless it already has one of that type's extensions. Null sender, an open dialog or
    // a type of every file (".*") or without extensions: nothing.
    void OnDialogTypeChange(gui::FileDialogControls* sender);

    // Volumes and system error texts; any thread.
    // Refreshes the volume list (entries name=letter, entry 0 the root volume) at most every 15
    // seconds and copies it into out when given; above 0 when volumes are listed, 0 otherwise.
    static int GetVolumeNames(UniStringList* out);
    // The label of drive C, or "C"; renewed at most every 15 seconds.
    static UniString GetRootVolumeName();
    // The message of the calling thread's last system error: "No Error" for 0; "Could not get Win
    // Error or Unknown Win Error; ErrorCode: 0x" and eight hex digits for a number without text.
    static UniString GetWinErrorText();
    // When the calling thread's last system error is a shortage that says nothing of the entry a call
    // worked on: "Too many open files" or "Out of memory", "; WinError: " and the system's message.
    // Empty for any other error.
    static UniString GetShortageText();
    // For the calling thread's last system error, when it is not "not found" (nor success): its
    // reason ("Permission denied", "Too many open files", "Out of memory" or "File system error for"),
    // ": ", the name, "; WinError: " and the system's message. Empty otherwise.
    static UniString GetLookErrorText(const UniString& name);

private:
    // ParsePath and ParseReference: `literal` takes the path's names as they are written.
    bool ParseText(UniString path, bool literal);
};

// The path with the style's separator at its end.
UniString AddPathSeparator(UniString path, int style);
// The extension of a name, dot included; empty when it has none.
UniString GetFileExtension(UniString name);
// The last element of a native or internal path text, in internal form.
UniString GetFileNameFromPath(UniString path);
// Frees the volume list at shutdown; a later query builds it again.
void CleanUpXFileSpec();

// Where relative host references are resolved: the database file in front (an empty XFileSpec when the
// host cannot tell) and the host application's program file. The plug-in's wiring installs them at
// load; until then (and with null) the first answers an empty XFileSpec and the second false. Host's
// thread.
using XFSDatabasePathHook = XFileSpec (*)();
using XFSAppLocationHook = bool (*)(XFileSpec* out);
void SetXFileSpecLocationHooks(XFSDatabasePathHook databasePath, XFSAppLocationHook appLocation);
