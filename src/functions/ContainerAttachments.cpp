#include "functions/ContainerAttachments.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "files/TempFileRemoval.h"
#include "files/XFileSpec.h"
#include "files/XFileStream.h"
#include "files/clsFuncDebug.h"
#include "functions/ContainerExport.h"
#include "functions/ContainerFileInfo.h"
#include "functions/ExportFileName.h"
#include "host/HostValueConversions.h"
#include "host/clsPluginVars.h"
#include "message/AttachmentSpec.h"
#include "message/clsSMTPEmail.h"
#include "os/PrivateFolder.h"
#include "text/clsMultiVar.h"

namespace {

constexpr char16_t kTempFolderName[] = u"Dovrane Temp";
constexpr char16_t kUntitled[] = u"Untitled";

UniString U(const char16_t* text) {
    return UniString(text);
}

// Each line of a text value that names an existing file, or is a container entry, goes to results.
// Answers the first line that names no file (empty when every line names one), so that such a line is
// never dropped in silence, and counts the lines that are not blank in `count`. With `named`, no file
// is looked for here: every line goes to results, and each path line's file to `named` (its Missing
// text is the line itself, for the caller to complete). When the first such line's file could not be
// looked at (an error other than "not found"), `lookError` gets the reason.
UniString AddPathLines(const fmx::Text& text, UniStringList* lines, UniStringList* results, int* count,
                       std::vector<stcNamedFile>* named, UniString* lookError) {
    // Lines that could not all be copied would drop attachments: the call fails for want of memory.
    if (!FMTextToUniStringList(text, lines)) throw std::bad_alloc();
    UniString missing;
    *count = 0;
    for (const UniString& item : lines->Items) {
        const UniString line = item.Trim();
        if (line.Length == 0) continue;
        ++*count;
        if (line.UpperCase().Find(U(u"CONTAINER:")) == 1) {
            results->Add(line);
            continue;
        }
        UniString path;
        SplitAttachmentSpec(line, nullptr, &path);
        if (named != nullptr) {
            named->push_back(stcNamedFile{path, line});
            results->Add(line);
            continue;
        }
        XFileSpec file;
        file.SetPath(path);
        if (file.XFileExists()) {
            results->Add(line);
        } else if (missing.Length == 0) {
            // A file the system could not look at is no missing file: the line fails with the reason.
            missing = line;
            if (file.LookUpFailed && lookError != nullptr) *lookError = file.GetErrorText();
        }
    }
    return missing;
}

// The attachment entry of a file under its own name (MakeAttachmentSpec).
UniString AttachmentEntry(const XFileSpec& file) {
    XFileSpec named(file);
    return MakeAttachmentSpec(named.GetFileOrDirName(psNative), ExactPathText(file));
}

// Makes the private folder `name` inside *folder when it is missing (mode 0700, owner checked, not a
// link) and selects it in *folder; an error text, empty on success. The system's reason is named,
// whatever it is but "not found": the folder itself may be fine.
UniString SelectPrivateFolder(XFileSpec* folder, const UniString& name) {
    const UniString path = AddPathSeparator(folder->GetPath(psWindows, true), psWindows) + name;
    const std::u16string native(path.Buffer + 1, path.Buffer + 1 + path.Length);
    UniString shortage;
    bool ready = os::PrivateFolder::Ensure(native);
    if (!ready) {
        shortage = XFileSpec::GetLookErrorText(name);
    } else if (!folder->SelectDirName(name)) {
        ready = false;
        if (folder->LookUpFailed) shortage = folder->GetErrorText();
    }
    if (!ready) {
        const UniString text = U(u"Could not create Dovrane Temp Folder for Container File.");
        return shortage.Length > 0 ? text + U(u" ") + shortage : text;
    }
    return UniString();
}

// The private export folder inside the temporary folder; an error text, empty on success.
UniString FindExportFolder(XFileSpec* folder) {
    if (!folder->FindSysFolder(sfTemp2) && !folder->FindSysFolder(sfTemp)) {
        return U(u"Could not get Temp Folder for Container File.");
    }
    return SelectPrivateFolder(folder, U(kTempFolderName));
}

// The attachment entry of a container's file once written: under the name the container records,
// or the file's own name for an unnamed one.
UniString ExportEntry(const XFileSpec& file, const UniString& name) {
    const UniString shown = PlainExportFileName(name);
    return shown == U(kUntitled) ? AttachmentEntry(file) : MakeAttachmentSpec(shown, ExactPathText(file));
}

// The entry that stands for a container's file until the send's worker has written it: unique in the
// process, and no path (its control characters make it no text a caller's entry would hold).
UniString PendingEntry(const UniString& fileName) {
    static std::atomic<int> counter{0};
    return U(u"Container file \x1F") + UniString(++counter) + U(u"\x1F ") + fileName;
}

// The send's own folder inside the export folder, made when missing; an error text, empty on
// success. The export folder is noted for the sweeps first, so that a folder made here is found again
// whatever happens next.
UniString FindSendFolder(const TempSendFolder& sendFolder, XFileSpec* folder) {
    UniString error = FindExportFolder(folder);
    if (error.Length > 0) return error;
    TempSendFolder::NoteExportFolder(ExactPathText(*folder));
    return SelectPrivateFolder(folder, sendFolder.Name());
}

// On the send's worker, under its status window, cancel and time-out: writes a container's data,
// taken from the host before, into a new file of the send's own folder, named `fileName` or a name
// made unique from it in that folder. A file that could not be written whole goes again. Answers the
// error text, empty on success, and in *entry the file's attachment entry (`name` is the name before
// the type's extension).
UniString WriteContainerFile(const TempSendFolder& sendFolder, const std::string& bytes,
                             const UniString& fileName, const UniString& name, UniString* entry) {
    clsFuncDebug debug(u"WriteContainerFile");
    XFileSpec folder;
    UniString error = FindSendFolder(sendFolder, &folder);
    if (error.Length > 0) return error;
    const UniString unique = folder.FindUniqueFileName(fileName, 0);
    XFileSpec file(folder);
    file.AddFileOrDirName(unique);
    XFileSpec maker(folder);
    if (!maker.XCreateFile(unique, 0, 0, false)) {
        const UniString reason = maker.GetErrorText();
        return U(u"File_Export: Could not create the Exported File in the Folder: ") +
               file.GetPath(psWindows, true) +
               (reason.Length > 0 ? U(u" (") + reason + U(u")") : UniString());
    }
    UniString failure;
    {
        XFileStream stream(16384);
        stream.RefuseSymlink = true;
        if (!stream.Open(file, omWrite, U(u"XFSDataFork"))) {
            failure = U(u"File_Export: Could not open file for writing: ") + stream.GetErrorText();
        } else {
            constexpr std::size_t kPiece = 1 << 20;
            for (std::size_t offset = 0; offset < bytes.size() && failure.Length == 0; offset += kPiece) {
                const int piece = static_cast<int>(std::min(kPiece, bytes.size() - offset));
                if (stream.WriteBytes(bytes.data() + offset, piece) != piece)
                    failure = U(u"File_Export: Error writing Data to File: ") + stream.GetErrorText();
            }
            if (!stream.Close() && failure.Length == 0)
                failure = U(u"File_Export: Error writing Data to File: ") + stream.GetErrorText();
        }
    }
    if (failure.Length > 0) {
        XFileSpec partial(file);
        partial.XRemoveFile();
        return failure;
    }
    *entry = ExportEntry(file, name);
    debug.Log(dlResult, *entry);
    return UniString();
}

}  // namespace

UniString ContainerToAttachmentFiles(const fmx::Data& value, UniStringList* results,
                                     std::vector<stcNamedFile>* named, bool* fileError,
                                     const std::shared_ptr<TempSendFolder>& sendFolder) {
    if (fileError != nullptr) *fileError = false;
    auto failedOnFiles = [fileError](UniString text) {
        if (fileError != nullptr) *fileError = true;
        return text;
    };
    clsFuncDebug debug(u"ContainerToAttachmentFiles");
    if (results == nullptr) return U(u"Results List is NULL!");
    results->Clear();
    if (value.IsEmpty()) return UniString();

    UniString path, fileName;
    bool byReference = false;
    UniString error = GetContainerFileInfo(value, nullptr, &path, &fileName, &byReference, true);
    if (error.UpperCase() == U(u"NO PATH FOUND.")) {
        // Paths given as text.
        if (value.GetNativeType() != fmx::kDTText) return error;
        std::unique_ptr<UniStringList> lines(new (std::nothrow) UniStringList);
        if (!lines) return U(u"Could not allocate memory for Container File.");
        int count = 0;
        std::vector<stcNamedFile> files;
        UniString lookError;
        const UniString missing = AddPathLines(value.GetAsText(), lines.get(), results, &count,
                                               named != nullptr ? &files : nullptr, &lookError);
        if (lookError.Length > 0) {
            results->Clear();
            return failedOnFiles(U(u"Could not look at Attachment: ") + lookError);
        }
        // A single line that names no file is no path; a text of several lines fails on the first line
        // that names none.
        if (count <= 1 && results->Items.empty()) return error;
        if (named != nullptr) {
            for (stcNamedFile& file : files) {
                file.Missing = count <= 1 ? error : U(u"Attachment does not exist: ") + file.Missing;
                named->push_back(std::move(file));
            }
            return UniString();
        }
        if (missing.Length > 0) {
            results->Clear();
            return U(u"Attachment does not exist: ") + missing;
        }
        return UniString();
    }
    if (error.Length > 0) return error;

    if (byReference) {
        XFileSpec file;
        file.SetPath(path);
        file.AddFileOrDirName(fileName);
        if (named != nullptr) {
            named->push_back(stcNamedFile{ExactPathText(file),
                                          U(u"Could not find By Reference Container File '") + fileName + U(u"': "),
                                          true});
        } else if (!file.XFileExists()) {
            const UniString text = U(file.LookUpFailed ? u"Could not look at By Reference Container File '"
                                                       : u"Could not find By Reference Container File '") +
                                   fileName + U(u"': ") + file.GetErrorText();
            return file.LookUpFailed ? failedOnFiles(text) : text;
        }
        results->Add(AttachmentEntry(file));
        return UniString();
    }

    // Data held in the container: exported to a file of its own. For a send, only the bytes are taken
    // here; the send's worker writes the file (no file call on the host's thread).
    if (named != nullptr) {
        const UniString recorded = fileName.Trim();
        const UniString name = SafeExportFileName(recorded.Length > 0 ? recorded : U(kUntitled));
        const UniString trimmedName = name.Trim();
        if (trimmedName.Length == 0 || trimmedName == U(u".") || trimmedName == U(u"..")) {
            return U(u"The container's file name gives no usable file name: ") + recorded;
        }
        if (!sendFolder) return U(u"Could not allocate memory for Container File.");
        UniString exportName = name;
        auto bytes = std::make_shared<std::string>();
        error = TakeEmbeddedData(value, &exportName, bytes.get());
        if (error.Length > 0) return U(u"File_Export: ") + error;
        const UniString pending = PendingEntry(exportName);
        stcNamedFile file{pending, UniString()};
        // The send's folder stays while the worker may still write to it.
        file.Write = [bytes, exportName, name, sendFolder](UniString* entry) {
            try {
                return WriteContainerFile(*sendFolder, *bytes, exportName, name, entry);
            } catch (const std::bad_alloc&) {
                return U(u"Could not allocate memory for Container File.");
            }
        };
        named->push_back(std::move(file));
        results->Add(pending);
        return UniString();
    }
    XFileSpec folder;
    error = FindExportFolder(&folder);
    if (error.Length > 0) return failedOnFiles(error);
    // The message trims each entry, so the name loses the blanks around it here: the file written is
    // the file sent. A name holding "=" is kept; its entry is then the written file's path alone.
    const UniString recorded = fileName.Trim();
    const UniString name = SafeExportFileName(recorded.Length > 0 ? recorded : U(kUntitled));
    clsMultiVar options;
    options.AddText(U(u"Path"), folder.GetPath(psInternal, true), true);
    options.AddText(U(u"SaveAs"), name, true);
    options.AddInteger(U(u"MakeUnique"), 1, true);
    // The export reads its SaveAs as a text value, which loses the quotes around it: a name of quotes
    // only would leave no file name, and the export would name the folder.
    clsMultiVar::iterator savedAs;
    const UniString saved = options.Find(U(u"SaveAs"), &savedAs) ? savedAs->GetAsText().Trim() : UniString();
    if (saved.Length == 0 || saved == U(u".") || saved == U(u"..")) {
        return U(u"The container's file name gives no usable file name: ") + recorded;
    }
    clsSingleVar result;
    const UniString answer = DoFileExport(&result, value, &options).Text;
    if (answer.Find(U(u"ERROR: ")) == 1) return failedOnFiles(answer.SubString(8));

    clsMultiVar::iterator saveAs;
    XFileSpec file(folder);
    file.AddFileOrDirName(options.Find(U(u"SaveAs"), &saveAs) ? saveAs->GetAsText() : name);
    const UniString filePath = ExactPathText(file);
    if (gPluginVars != nullptr) {
        if (gPluginVars->TempFileList == nullptr) gPluginVars->TempFileList = new UniStringList;
        gPluginVars->TempFileList->Add(filePath);
    }
    const UniString shown = PlainExportFileName(name);
    results->Add(shown == U(kUntitled) ? AttachmentEntry(file) : MakeAttachmentSpec(shown, filePath));
    debug.Log(dlResult, results->Items.back());
    return UniString();
}

void CleanupAfterSend() {
    clsFuncDebug debug(u"CleanupAfterSend");
    if (gPluginVars == nullptr) return;
    if (gPluginVars->Email != nullptr) gPluginVars->Email->ClearAll(nullptr);
    // The send folders that answers kept for their callers go with the next send that went out.
    TempSendFolder::ReleaseHeld();
    // The files exported into the temporary folder itself leave the list as they are handed to their
    // removal (on a thread of its own: a temporary folder that stops answering never holds the host).
    if (gPluginVars->TempFileList != nullptr && !gPluginVars->TempFileList->Items.empty()) {
        std::vector<UniString> paths;
        paths.swap(gPluginVars->TempFileList->Items);
        TempFileRemoval::RemoveAside(paths);
    }
}
