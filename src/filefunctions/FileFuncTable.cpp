/*
 * Holds the fixed table of seventeen File_ functions and derives what registration needs from each
 * row: the prefixed name, the prototype with optional help, and host flags chosen by the row's
 * kind. FindFileFunc maps a host function id back to its row for the callback. The three hidden
 * rows share mask bit 0x80 with File_GetPath, so that one bit enables all four.
 */
#include "filefunctions/FileFuncTable.h"

#include "hostsdk/HostTypes.h"

namespace {

// Prepended to both the registered name and the prototype, so no row's BaseName or Prototype may
// carry it itself.
constexpr char kPrefix[] = "Dovrane_";

// Help of File_GetPath only; its hidden variants have none.
constexpr char kGetPathHelp[] =
    "Type = Which Path Type you need. Specify \"Database\", \"FileMaker\", \"Root\", \"System\", "
    "\"Desktop\", \"Preferences\", \"Temporary\", \"Applications\", or \"Documents\".";

}  // namespace

// clang-format off
const stcFileFuncEntry kFileFuncTable[kFileFuncCount] = {
    {2010, "File_Copy", "File_Copy( Source ; Destination )", 2, 2, ffkNormal, 0x1,
     {"Source = The Path and File Name of the File you want to Copy.",
      "Destination = The Path to the Folder where you want the Copy. [You can optionally specify a File Name "
      "to Rename the File.]",
      nullptr}},
    {2020, "File_CreateFolder", "File_CreateFolder( Folder )", 1, 1, ffkNormal, 0x2,
     {"Folder = The Path and Folder Name of the Folder you want to create.", nullptr, nullptr}},
    {2030, "File_Delete", "File_Delete( File )", 1, 1, ffkNormal, 0x4,
     {"File = The Path and File Name of the File you want to Delete.", nullptr, nullptr}},
    {2035, "File_DeleteFolder", "File_DeleteFolder( Folder )", 1, 1, ffkNormal, 0x8,
     {"Folder = The Path of the Folder you want to Delete.", nullptr, nullptr}},
    {2040, "File_Exists", "File_Exists( File )", 1, 1, ffkNormal, 0x10,
     {"File = The Path and File Name of the File you want to Find.", nullptr, nullptr}},
    {2050, "File_Export", "File_Export( Container ; Path {; SaveAs} )", 1, -1, ffkNormal, 0x20,
     {"Container = The Container that contains the File you are Exporting.",
      "Path = The Path to the Folder where you want the Exported File.",
      "SaveAs = The File Name you want the Exported File to have."}},
    {2055, "File_FolderExists", "File_FolderExists( Folder )", 1, 1, ffkNormal, 0x40,
     {"Folder = The Path of the Folder you want to Find.", nullptr, nullptr}},
    {2065, "File_GetPath", "File_GetPath( Type )", 1, 1, ffkNormal, 0x80, {kGetPathHelp, nullptr, nullptr}},
    {2060, "File_GetPathToDB", "File_GetPathToDB", 0, 0, ffkHidden, 0x80, {nullptr, nullptr, nullptr}},
    {2070, "File_GetPathToFM", "File_GetPathToFM", 0, 0, ffkHidden, 0x80, {nullptr, nullptr, nullptr}},
    {2075, "File_GetRoot", "File_GetRoot", 0, 0, ffkHidden, 0x80, {nullptr, nullptr, nullptr}},
    {2080, "File_Import", "File_Import( File )", 0, -1, ffkNormal, 0x100,
     {"File = The Path and File Name of the File you want to Import.", nullptr, nullptr}},
    {2090, "File_Move", "File_Move( Source ; Destination )", 2, 2, ffkNormal, 0x200,
     {"Source = The Path and File Name of the File you want to Move.",
      "Destination = The Path to the Folder where you want the File. [You can optionally specify a File Name "
      "to Rename the File.]",
      nullptr}},
    {2100, "File_Rename", "File_Rename( File ; NewName )", 2, 2, ffkNormal, 0x400,
     {"File = The Path and File Name of the File you want to Rename.", "NewName = The New Name for the File.",
      nullptr}},
    {2115, "File_SelectFileWithDialog", "File_SelectFileWithDialog{( StartPath {; Prompt } )}", 0, -1, ffkDialog,
     0x800,
     {"StartPath = The Path to the Folder to display when the dialog first opens.",
      "Prompt = An optional Prompt or Message to display on the dialog.", nullptr}},
    {2116, "File_SelectFolderWithDialog", "File_SelectFolderWithDialog{( StartPath {; Prompt } )}", 0, -1,
     ffkDialog, 0x1000,
     {"StartPath = The Path to the Folder to display when the dialog first opens.",
      "Prompt = An optional Prompt or Message to display on the Dialog.", nullptr}},
    {2110, "File_Size", "File_Size( File )", 1, 1, ffkNormal, 0x2000,
     {"File = The Path and File Name of the File you need the size of.", nullptr, nullptr}},
};
// clang-format on

const stcFileFuncEntry* FindFileFunc(int16_t id) {
    // Linear scan of seventeen rows. The ids are distinct, so at most one matches, and an unknown
    // id answers null.
    for (const stcFileFuncEntry& entry : kFileFuncTable) {
        if (entry.Id == id) return &entry;
    }
    return nullptr;
}

std::string FileFuncName(const stcFileFuncEntry& entry) {
    return std::string(kPrefix) + entry.BaseName;
}

std::string FileFuncPrototype(const stcFileFuncEntry& entry, bool addHelp) {
    std::string prototype = std::string(kPrefix) + entry.Prototype;
    // With addHelp false or no first help line, the bare prefixed prototype is the answer.
    if (!addHelp || entry.HelpLines[0] == nullptr) return prototype;
    prototype += "\r\n/*";
    if (entry.HelpLines[1] == nullptr) {
        prototype += entry.HelpLines[0];
    } else {
        prototype += "\r\n";
        // Each line ends with CR LF. The loop stops at the first null or after all three lines, so
        // File_Copy gets two lines and File_Export three.
        for (const char* line : entry.HelpLines) {
            if (line == nullptr) break;
            prototype += line;
            prototype += "\r\n";
        }
    }
    prototype += "*/";
    return prototype;
}

uint32_t FileFuncFlags(const stcFileFuncEntry& entry, bool listInDialogs) {
    uint32_t listed = listInDialogs ? fmx::kFuncFlagDisplayInAllDialogs : 0;
    switch (entry.FlagsKind) {
        // Choosers open windows, so they never get the server-compatible bit.
        case ffkDialog:
            return listed;
        // Hidden rows are never listed, whatever listInDialogs says.
        case ffkHidden:
            return fmx::kFuncFlagServerCompatible;
        // ffkNormal and any other FlagsKind value end up here.
        default:
            return listed | fmx::kFuncFlagServerCompatible;
    }
}
