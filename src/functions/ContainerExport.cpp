#include "functions/ContainerExport.h"

#include <algorithm>
#include <memory>
#include <new>

#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "files/XFileStream.h"
#include "files/clsFuncDebug.h"
#include "functions/ContainerFileInfo.h"
#include "functions/ExportFileName.h"
#include "host/HostValueConversions.h"
#include "os/FileSystem.h"
#include "os/WriteSignalHold.h"
#include "text/UniStringList.h"
#include "text/enumLineEnd.h"

namespace {

constexpr int kFileBufferSize = 16384;
constexpr uint32_t kPieceSize = 4096;
constexpr int kPictHeaderSize = 512;

UniString U(const char16_t* text) {
    return UniString(text);
}

// One stream type the export knows: the extensions (upper-cased, dot included) that a name may already
// carry when the stream is chosen automatically or by request, and what is appended otherwise.
struct stcStreamType {
    const char16_t* Type;
    const char16_t* AutoKeep[3];
    const char16_t* RequestKeep[3];
    const char16_t* Append;
    bool Requestable;  // has an extension rule when asked for by "ReqType"
    bool Pict;         // written after a header area of zeros
};

constexpr stcStreamType kJpeg = {u"JPEG", {u".JPG", u".JPE", u".JPEG"}, {u".JPG", u".JPEG"}, u".jpg", true,
                                 false};
// In the order of preference of the automatic choice; JPEG is taken only when none of these is present.
constexpr stcStreamType kPreferredTypes[] = {
    {u"GIFf", {u".GIF"}, {u".GIF"}, u".gif", true, false},
    {u"EPS ", {u".EPS"}, {u".EPS"}, u".eps", true, false},
    {u"PICT", {u".PCT", u".PICT"}, {u".PCT", u".PICT"}, u".pct", true, true},
    {u"PNG ", {u".PNG"}, {u".PNG"}, u".png", true, false},
    {u"PNGf", {u".PNG"}, {}, u".png", false, false},
    {u"BMP ", {u".BMP"}, {u".BMP"}, u".bmp", true, false},
    {u"PDF ", {u".PDF"}, {u".PDF"}, u".pdf", true, false},
    {u"snd ", {u".SND"}, {u".SND"}, u".snd", true, false},
    {u"XMLO", {u".XML"}, {u".XML"}, u".xml", true, false},
    {u"FILE", {}, {}, u"", false, false},
};

// The extension to append to a name whose upper-cased extension is `extension`.
UniString ExtensionToAppend(const stcStreamType& type, const UniString& extension, bool requested) {
    for (const char16_t* keep : requested ? type.RequestKeep : type.AutoKeep) {
        if (keep != nullptr && extension == U(keep)) return UniString();
    }
    return U(type.Append);
}

// The four characters of a stream type as a text (each byte as the character of that value).
UniString TypeText(const fmx::QuadChar& type) {
    char16_t units[4];
    for (int i = 0; i < 4; ++i) units[i] = type[i];
    return UniString(units, 4);
}

// A text option, empty when absent.
UniString TextOption(clsMultiVar* options, const char16_t* name) {
    clsMultiVar::iterator it;
    return options->Find(U(name), &it) ? it->GetAsText() : UniString();
}

// A flag option: an integer above 0.
bool FlagOption(clsMultiVar* options, const char16_t* name) {
    clsMultiVar::iterator it;
    return options->Find(U(name), &it) && it->Type == vtInteger && it->Integer > 0;
}

// The stream chosen for an embedded export.
struct stcChoice {
    int32_t Index = -1;
    UniString Append;
    bool Pict = false;
};

// Chooses by the order of preference; an error text, empty on success.
UniString ChooseAutomatically(const fmx::BinaryData& data, const UniString& extension, stcChoice* choice) {
    fmx::QuadCharHolder type;
    bool jpegSeen = false;
    const int32_t count = data.GetCount();
    for (int32_t i = 0; i < count; ++i) {
        data.GetType(i, *type);
        const UniString text = TypeText(*type);
        if (text == U(kJpeg.Type)) {
            jpegSeen = true;
            continue;
        }
        for (const stcStreamType& known : kPreferredTypes) {
            if (text == U(known.Type)) {
                choice->Index = i;
                choice->Append = ExtensionToAppend(known, extension, false);
                choice->Pict = known.Pict;
                return UniString();
            }
        }
    }
    if (jpegSeen) {
        choice->Index = data.GetIndex(*fmx::QuadCharHolder('J', 'P', 'E', 'G'));
        choice->Append = ExtensionToAppend(kJpeg, extension, false);
        if (choice->Index >= 0) return UniString();
    }
    return U(u"No known Container Type existed in the container.");
}

// Chooses the stream of the requested type (at least four characters); an error text, empty on success.
UniString ChooseRequested(const fmx::BinaryData& data, const UniString& requested, const UniString& extension,
                          stcChoice* choice) {
    const std::string bytes = requested.SubString(1, 4).ToAnsiString(ucsISO_8859_1).Bytes();
    if (bytes.size() == 4) {
        fmx::QuadCharHolder type(bytes[0], bytes[1], bytes[2], bytes[3]);
        choice->Index = data.GetIndex(*type);
    }
    if (choice->Index < 0) return U(u"The Requested Container Type was not found in the container.");
    auto rule = [&](const stcStreamType& known) {
        if (known.Requestable && requested == U(known.Type)) {
            choice->Append = ExtensionToAppend(known, extension, true);
            choice->Pict = known.Pict;
            return true;
        }
        return false;
    };
    if (!rule(kJpeg)) {
        for (const stcStreamType& known : kPreferredTypes)
            if (rule(known)) break;
    }
    return UniString();
}

// The platform's form of a location's path.
std::u16string WidePath(XFileSpec& location) {
    const UniString path = XFSAccessPath(location, true);
    return std::u16string(path.Buffer + 1, path.Buffer + 1 + path.Length);
}

// The export of one call: the folder, the name, and the steps of each shape of container.
class clsFileExport {
public:
    clsFileExport(const fmx::Data& container, clsMultiVar* options, clsFuncDebug& debug, clsReadyAnswer* ready,
                  bool usersFile)
        : Container(container), Options(options), Debug(debug), Ready(ready), UsersFile(usersFile) {}

    // Runs the export; fills Error (without its prefix) or Success.
    void Run();

    UniString Error;
    UniString Success;

    // After a failed export (an error, or a failure thrown before the export was done): the file it
    // created, with whatever part of the data reached it, goes; a file another writer has put at its
    // name meanwhile stays.
    void RemovePartialFile() {
        if (Done || !Created) return;
        Created = false;
        Stream.reset();
        if (!os::FileSystem::DeleteOwnFile(CreatedPath, CreatedFile))
            Debug.Log(dlWarning, U(u"Could not remove the partial file: ") + TargetPath());
    }

private:
    // The file of the current name in the folder.
    XFileSpec Target() const {
        XFileSpec target(Folder);
        target.AddFileOrDirName(SaveAs);
        return target;
    }
    UniString TargetPath() const { return AnswerPathText(Target()); }
    // With "MakeUnique", a name nothing in the folder carries yet, written back into the options.
    void MakeUniqueName();
    // Creates the target as a new file; false with Error set.
    bool CreateTarget();
    // Opens the created target for writing; false with Error set.
    bool OpenTarget();
    void ExportText();
    void ExportByReference(const UniString& recordedPath, const UniString& recordedName);
    void ExportEmbedded();

    // Makes the answer of success, naming the target, ready before the action that makes the file.
    void PrepareSuccess(const char16_t* text);
    // The export is done: its answer stands.
    void Finish();

    const fmx::Data& Container;
    clsMultiVar* Options;
    clsFuncDebug& Debug;
    clsReadyAnswer* Ready;
    bool UsersFile;  // the file is the user's (its mode decided by the umask), not a private one
    bool Done = false;
    std::u16string CreatedPath;
    XFileSpec Folder;
    UniString SaveAs;
    bool MakeUnique = false;
    // The target was created by this export (and goes again when the export fails), and which file
    // that is.
    bool Created = false;
    os::FileSystem::Identity CreatedFile;
    std::unique_ptr<XFileStream> Stream;
};

void clsFileExport::MakeUniqueName() {
    if (!MakeUnique) return;
    SaveAs = Folder.FindUniqueFileName(SaveAs, 0);
    Debug.Log(dlInfo, U(u"Unique FileName: ") + SaveAs);
    Options->SetText(U(u"SaveAs"), SaveAs);
}

bool clsFileExport::CreateTarget() {
    XFileSpec target = Target();
    if (target.XFileExists()) {
        Error = U(u"A File with the specified File Name already exists in the Folder: ") + TargetPath();
        return false;
    }
    // Its name for a removal, taken before the file is made.
    CreatedPath = WidePath(target);
    // Created new, never over a file that appeared since the check.
    XFileSpec folder(Folder);
    bool made = false;
    try {
        made = folder.XCreateFile(SaveAs, 0, 0, false, UsersFile);
        // Told apart from any file that may later take its name; unknown, it is never removed.
        if (made) Created = os::FileSystem::GetIdentity(CreatedPath, &CreatedFile);
    } catch (...) {
        // A failure thrown while the file was being made (a failed allocation): the file made new
        // at the name goes again.
        try {
            os::FileSystem::Identity found;
            if (os::FileSystem::GetIdentity(CreatedPath, &found)) os::FileSystem::DeleteOwnFile(CreatedPath, found);
        } catch (...) {
        }
        throw;
    }
    if (!made) {
        Error = U(u"Could not create the Exported File in the Folder: ") + TargetPath();
        return false;
    }
    return true;
}

void clsFileExport::PrepareSuccess(const char16_t* text) {
    Success = U(text) + TargetPath();
    if (Ready == nullptr) return;
    clsSingleVar answer;
    answer.Type = vtText;
    answer.Text = Success;
    Ready->Store(answer);
}

void clsFileExport::Finish() {
    Done = true;
    if (Ready != nullptr) Ready->Acted();
}

bool clsFileExport::OpenTarget() {
    Stream.reset(new (std::nothrow) XFileStream(kFileBufferSize));
    if (!Stream) {
        Error = U(u"Could not create File Stream.");
        return false;
    }
    Stream->RefuseSymlink = true;
    if (!Stream->Open(Target(), omWrite, U(u"XFSDataFork"))) {
        Error = U(u"Could not open file for writing: ") + Stream->GetErrorText();
        return false;
    }
    return true;
}

void clsFileExport::Run() {
    if (Container.IsEmpty()) {
        Error = U(u"Container is Empty.");
        return;
    }
    const UniString path = TextOption(Options, u"Path");
    if (path.Length == 0) {
        Error = U(u"You must specify the Path to export the file to ('Path' parameter).");
        return;
    }
    Folder.SetPath(path);
    Debug.Log(dlInfo, U(u"Path: ") + Folder.GetPath(psInternal, true));
    if (!Folder.XDirExists()) {
        if (!FlagOption(Options, u"CreatePath")) {
            Error = U(u"Folder does not exist: ") + Folder.GetPath(psWindows, true);
            return;
        }
        // That one folder: its parent must exist.
        XFileSpec parent(Folder);
        const UniString name = Folder.GetFileOrDirName(psInternal);
        parent.SelectParentDir();
        if (name.Length == 0 || !parent.XCreateDir(name)) {
            Error = U(u"Could not create Folder '") + Folder.GetPath(psWindows, true) + U(u"': ") +
                    parent.GetErrorText();
            return;
        }
    }
    SaveAs = TextOption(Options, u"SaveAs");
    Debug.Log(dlInfo, U(u"FileName: ") + SaveAs);
    MakeUnique = FlagOption(Options, u"MakeUnique");

    UniString recordedPath, recordedName;
    bool byReference = false;
    const UniString infoError =
        GetContainerFileInfo(Container, nullptr, &recordedPath, &recordedName, &byReference, true);
    if (infoError.UpperCase() == U(u"NO PATH FOUND.")) {
        ExportText();
        return;
    }
    if (infoError.Length > 0) {
        Error = U(u"There was an error getting the file info from the container: ") + infoError;
        return;
    }
    if (byReference) {
        ExportByReference(recordedPath, recordedName);
        return;
    }
    if (SaveAs.Length == 0) SaveAs = recordedName;
    SaveAs = SafeExportFileName(SaveAs);
    Debug.Log(dlInfo, U(u"FileName: ") + SaveAs);
    ExportEmbedded();
}

void clsFileExport::ExportText() {
    std::unique_ptr<UniStringList> lines(new (std::nothrow) UniStringList);
    if (!lines) {
        Error = U(u"Could not allocate memory for Text Export.");
        return;
    }
    // A text that could not be copied whole is never exported in part.
    if (!FMTextToUniStringList(Container.GetAsText(), lines.get())) throw std::bad_alloc();
    SaveAs = SafeExportFileName(SaveAs);
    if (GetFileExtension(SaveAs).Length == 0) SaveAs += U(u".txt");
    MakeUniqueName();
    PrepareSuccess(u"Exported Text to ");
    if (!CreateTarget() || !OpenTarget()) return;
    UniString failure = lines->SaveToStream(Stream.get(), ucsUTF8, false, leCRLF);
    if (!Stream->Close() && failure.Length == 0) failure = Stream->GetErrorText();
    if (failure.Length > 0) {
        Error = U(u"Could not write the Text to File: ") + failure;
        return;
    }
    Finish();
}

void clsFileExport::ExportByReference(const UniString& recordedPath, const UniString& recordedName) {
    XFileSpec source;
    source.SetPath(recordedPath);
    source.AddFileOrDirName(recordedName);
    if (!source.XFileExists()) {
        Error = U(u"The Referenced File in the Container does not exist.");
        return;
    }
    if (SaveAs.Length == 0) SaveAs = recordedName;
    SaveAs = SafeExportFileName(SaveAs);
    Debug.Log(dlInfo, U(u"FileName: ") + SaveAs);
    MakeUniqueName();
    XFileSpec target = Target();
    if (target.GetPath(psInternal, true) == source.GetPath(psInternal, true)) {
        Success = U(u"The By Reference File already existed in the export location: ") + TargetPath();
        return;
    }
    PrepareSuccess(u"Copied By Reference File to ");
    if (!source.XCopyFile(&target)) {
        Error =
            U(u"Could not copy By Reference File to '") + TargetPath() + U(u"': ") + source.GetErrorText();
        return;
    }
    Finish();
}

void clsFileExport::ExportEmbedded() {
    UniString requested = TextOption(Options, u"ReqType");
    if (requested.Length > 0) {
        if (requested.Length < 4) requested += UniString::Fill(u' ', 4 - requested.Length);
        Debug.Log(dlInfo, U(u"ReqType: ") + requested);
    }
    fmx::BinaryDataHolder data;
    *data = Container.GetBinaryData();
    const UniString extension = GetFileExtension(SaveAs).UpperCase();
    stcChoice choice;
    Error = requested.Length > 0 ? ChooseRequested(*data, requested, extension, &choice)
                                 : ChooseAutomatically(*data, extension, &choice);
    if (Error.Length > 0) return;
    SaveAs += choice.Append;
    MakeUniqueName();
    PrepareSuccess(u"Exported file to: ");
    if (!CreateTarget()) return;
    std::unique_ptr<uint8_t[]> buffer;
    try {
        if (!OpenTarget()) return;
        buffer.reset(new (std::nothrow) uint8_t[kPieceSize]);
        if (!buffer) {
            Error = U(u"Could not allocate memory for data buffer.");
            return;
        }
        const int header = choice.Pict ? kPictHeaderSize : 0;
        if (!Stream->SetSize(header, 0)) {
            Error = U(u"Could not set File Size: ") + Stream->GetErrorText();
            return;
        }
        if (!Stream->Seek(header, 0)) {
            Error = U(u"Could not set File Position: ") + Stream->GetErrorText();
            return;
        }
        const uint32_t size = data->GetSize(choice.Index);
        for (uint32_t offset = 0; offset < size; offset += kPieceSize) {
            const uint32_t piece = std::min(kPieceSize, size - offset);
            const fmx::ErrorCode code = data->GetData(choice.Index, offset, piece, buffer.get());
            if (code != 0) {
                Error = U(u"Error reading Data from the Container: ") + UniString(static_cast<int>(code));
                return;
            }
            if (Stream->WriteBytes(buffer.get(), static_cast<int>(piece)) != static_cast<int>(piece)) {
                Error = U(u"Error writing Data to File: ") + Stream->GetErrorText();
                return;
            }
        }
        if (!Stream->Close()) {
            Error = U(u"Error writing Data to File: ") + Stream->GetErrorText();
            return;
        }
    } catch (...) {
        Error = U(u"Error writing Data to File.");
        return;
    }
    Finish();
}

}  // namespace

clsSingleVar DoFileExport(clsSingleVar* result, const fmx::Data& container, clsMultiVar* options,
                          clsReadyAnswer* ready, bool usersFile) {
    clsFuncDebug debug(u"DoFileExport");
    clsMultiVar noOptions;
    clsFileExport exporter(container, options != nullptr ? options : &noOptions, debug, ready, usersFile);
    // The export writes on the caller's thread, which may be the host's: a write past the file-size
    // limit fails as such instead of ending the process.
    os::WriteSignalHold hold;
    try {
        exporter.Run();
    } catch (...) {
        // A failure thrown before the export was done (a failed allocation) leaves no file behind.
        exporter.RemovePartialFile();
        throw;
    }
    exporter.RemovePartialFile();
    clsSingleVar local;
    clsSingleVar* out = result != nullptr ? result : &local;
    out->Clear(false);
    out->Type = vtText;
    out->Text = exporter.Error.Length > 0 ? U(u"ERROR: File_Export: ") + exporter.Error : exporter.Success;
    if (exporter.Error.Length > 0) debug.Log(dlError, out->Text);
    return *out;
}

UniString TakeEmbeddedData(const fmx::Data& container, UniString* name, std::string* bytes) {
    clsFuncDebug debug(u"TakeEmbeddedData");
    bytes->clear();
    fmx::BinaryDataHolder data;
    *data = container.GetBinaryData();
    stcChoice choice;
    UniString error = ChooseAutomatically(*data, GetFileExtension(*name).UpperCase(), &choice);
    if (error.Length > 0) return error;
    *name += choice.Append;
    const std::size_t header = choice.Pict ? kPictHeaderSize : 0;
    const uint32_t size = data->GetSize(choice.Index);
    // No message carries it (the send's own check refuses such a file): never copied.
    if (header + size >= (std::size_t{1} << 31))
        return U(u"Attachment is too large to send (2 GiB or more): ") + *name;
    bytes->assign(header + size, '\0');
    for (uint32_t offset = 0; offset < size; offset += kPieceSize) {
        const uint32_t piece = std::min(kPieceSize, size - offset);
        const fmx::ErrorCode code =
            data->GetData(choice.Index, offset, piece, bytes->data() + header + offset);
        if (code != 0) {
            bytes->clear();
            return U(u"Error reading Data from the Container: ") + UniString(static_cast<int>(code));
        }
    }
    return UniString();
}
