/*
 * Answers the path of a named place as text, or an error text. DoFileGetPath trims and upper-cases
 * the Type parameter, then tests it in a fixed order: empty, the database, the host program, the
 * root volume, and last the kSysFolderTypes table through FindSysFolderType. Anything left over is
 * an unknown type. Each branch sets answer or error, and FileFuncAnswer joins the two into the one
 * result.
 */
#include "filefunctions/FileGetPath.h"

#include "filefunctions/FileFuncParams.h"
#include "files/XFileSpec.h"
#include "files/clsFuncDebug.h"
#include "text/Locations.h"

namespace {

// One special-folder type: the words that select it, the folder kind and the two error texts.
struct stcSysFolderType {
    // Up to three spellings that select the row, with unused slots set to nullptr. They are
    // compared with the upper-cased Type, so each must be written in upper case to ever match.
    const char16_t* Words[3];
    // The folder kind handed to XFileSpec::FindSysFolder.
    int Kind;
    // Answered when FindSysFolder fails. Invalid is answered when FindSysFolder succeeds but the
    // folder then fails IsValid.
    const char16_t* NotFound;
    const char16_t* Invalid;
};

// Searched front to back, so a word placed in two rows selects only the first. DB, DATABASE, FM,
// FILEMAKER and ROOT are tested before the table, so a row using them would never be reached.
const stcSysFolderType kSysFolderTypes[] = {
    {{u"SYSTEM", nullptr, nullptr},
     sfWindows,
     u"ERROR: File_GetPath: Could not get 'System' Path.",
     u"ERROR: File_GetPath: 'System' Path is invalid."},
    {{u"DESKTOP", nullptr, nullptr},
     sfDesktop,
     u"ERROR: File_GetPath: Could not get 'Desktop' Path.",
     u"ERROR: File_GetPath: 'Desktop' Path is invalid."},
    {{u"SYSDESKTOP", u"SYSTEMDESKTOP", u"SYSTEM DESKTOP"},
     sfCommonDesktop,
     u"ERROR: File_GetPath: Could not get 'SystemDesktop' Path.",
     u"ERROR: File_GetPath: 'SystemDesktop' Path is invalid."},
    {{u"TRASH", nullptr, nullptr},
     sfRecycleBin,
     u"ERROR: File_GetPath: Could not get 'Trash' Path.",
     u"ERROR: File_GetPath: 'Trash' Path is invalid."},
    {{u"STARTUP", nullptr, nullptr},
     sfStartup,
     u"ERROR: File_GetPath: Could not get 'Startup' Path.",
     u"ERROR: File_GetPath: 'Startup' Path is invalid."},
    {{u"PREFERENCES", u"PREFS", nullptr},
     sfLocalAppData,
     u"ERROR: File_GetPath: Could not get 'Preferences' Path.",
     u"ERROR: File_GetPath: 'Preferences' Path is invalid."},
    {{u"TEMPORARY", u"TEMP", nullptr},
     sfTemp,
     u"ERROR: File_GetPath: Could not get 'Temporary' Path.",
     u"ERROR: File_GetPath: 'Temporary' Path is invalid."},
    {{u"APPLICATIONS", u"APPS", nullptr},
     sfProgramFiles,
     u"ERROR: File_GetPath: Could not get 'Applicationss' Path.",
     u"ERROR: File_GetPath: 'Applications' Path is invalid."},
    {{u"DOCUMENTS", u"DOCS", nullptr},
     sfDocuments,
     u"ERROR: File_GetPath: Could not get 'Documents' Path.",
     u"ERROR: File_GetPath: 'Documents' Path is invalid."},
    {{u"CHEWABLE", nullptr, nullptr},
     sfTemp2,
     u"ERROR: File_GetPath: Could not get 'Chewable' Path.",
     u"ERROR: File_GetPath: 'Chewable' Path is invalid."},
};

// Answered when Type is empty after trimming, so a Type made only of spaces lands here too.
constexpr char16_t kEmptyTypeText[] =
    u"ERROR: File_GetPath: You must specify the Path Type to get ('Type' parameter).  Specify \"Database\", "
    u"\"FileMaker\", \"Root\", \"System\", \"Desktop\", \"Trash\", \"Startup\", \"Preferences\", "
    u"\"Temporary\", \"Applications\", or \"Documents\".";

constexpr char16_t kUnknownTypeText[] =
    u"ERROR: GetPath: Unknown Path Type.  Specify \"Database\", \"FileMaker\", \"Root\", \"System\", "
    u"\"Desktop\", \"Preferences\", \"Temporary\", \"Applications\", or \"Documents\".";

// Exact comparison with no case folding. Callers pass the already upper-cased Type.
bool Is(const UniString& type, const char16_t* word) {
    return type == UniString(word);
}

// Returns nullptr when no row has the word, which DoFileGetPath turns into the unknown-type error.
const stcSysFolderType* FindSysFolderType(const UniString& type) {
    for (const stcSysFolderType& entry : kSysFolderTypes) {
        for (const char16_t* word : entry.Words) {
            // nullptr slots are skipped, so rows with fewer spellings need no filler text.
            if (word != nullptr && Is(type, word)) return &entry;
        }
    }
    return nullptr;
}

}  // namespace

clsSingleVar DoFileGetPath(clsMultiVar* params) {
    clsFuncDebug debug(u"DoFileGetPath", dlFull);
    // Trimming before UpperCase turns " docs " into "DOCS", which finds the Documents row.
    UniString type = FileFuncParam(params, u"Type").Trim().UpperCase();
    UniString error;
    UniString answer;
    XFileSpec location;
    if (type.Length == 0) {
        error = UniString(kEmptyTypeText);
    } else if (Is(type, u"DB") || Is(type, u"DATABASE")) {
        location = GetDatabasePath();
        if (location.IsValid(nullptr, nullptr, false, false)) {
            answer = FileFuncPathText(location, false);
        }
        // Testing the text rather than IsValid also catches a valid location whose path text comes
        // out empty.
        if (answer.Length == 0) error = UniString(u"ERROR: File_GetPath: 'Database' Path is invalid.");
    } else if (Is(type, u"FM") || Is(type, u"FILEMAKER")) {
        // If the host location cannot be got, answer stays empty and the error below is set.
        if (My_GetAppLocationX(&location)) answer = FileFuncPathText(location, false);
        if (answer.Length == 0) error = UniString(u"ERROR: File_GetPath: 'FileMaker' Path is invalid.");
    } else if (Is(type, u"ROOT")) {
        // No error is set in this branch; the volume name is answered as returned.
        answer = XFileSpec::GetRootVolumeName();
    } else if (const stcSysFolderType* folder = FindSysFolderType(type)) {
        // FindSysFolder fills location with the folder of the row's kind.
        if (!location.FindSysFolder(folder->Kind)) {
            error = UniString(folder->NotFound);
        } else if (!location.IsValid(nullptr, nullptr, false, false)) {
            error = UniString(folder->Invalid);
        } else {
            answer = FileFuncPathText(location, true);
        }
    } else {
        error = UniString(kUnknownTypeText);
    }
    // Every branch leaves at least one of answer and error empty. Both are passed on for
    // FileFuncAnswer to build the result.
    return FileFuncAnswer(FileFuncText(answer), error);
}
