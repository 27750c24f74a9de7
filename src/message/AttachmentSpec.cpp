#include "message/AttachmentSpec.h"

#include "files/PrefDefaults.h"
#include "files/XFileSpec.h"
#include "files/clsPrefs.h"
#include "message/HeaderText.h"

namespace {

constexpr char kOctetStream[] = "application/octet-stream";

struct stcBuiltInType {
    const char16_t* Extension;
    const char* Type;
};

constexpr stcBuiltInType kBuiltInTypes[] = {
    {u".GIF", "image/gif"},
    {u".JPG", "image/jpeg"},
    {u".JPEG", "image/jpeg"},
    {u".JPE", "image/jpeg"},
    {u".SWF", "application/x-shockwave-flash"},
    {u".PNG", "image/png"},
};

bool IsBlank(const UniStringList* list) {
    return list == nullptr || list->Items.empty() || (list->Items.size() == 1 && list->Items[0].Length == 0);
}

}  // namespace

namespace {

// Whether a text begins as a path does: with "/" or a backslash, a drive (a letter and ":") or a host
// reference prefix ("file:").
bool BeginsAsPath(const UniString& text) {
    if (text.Length >= 1 && (text[1] == u'/' || text[1] == u'\\')) return true;
    if (XFileSpec::StartsWithHostPrefix(text)) return true;
    const char16_t first = text.Length >= 2 ? text[1] : 0;
    return ((first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'z')) && text[2] == u':';
}

// Whether the whole line names an existing file or folder.
bool ExistsWhole(const UniString& line) {
    XFileSpec probe;
    bool isFolder = false, isFile = false;
    return probe.SetPath(line) && probe.IsValid(&isFolder, &isFile, true, false) && (isFolder || isFile);
}

// Whether the text before an attachment line's first "=" (`head`, followed by `tail`) is a name
// rather than the start of a path: it does not begin as a path, and it holds no "/" unless what
// follows the "=" begins as a path (a name with a date, "Invoice 05/2024") and the whole line names
// no file or folder of its own.
bool IsNamePiece(const UniString& line, const UniString& head, const UniString& tail) {
    if (BeginsAsPath(head)) return false;
    if (head.FindChar(u'/') == 0) return true;
    return BeginsAsPath(tail) && !ExistsWhole(line);
}

// Whether an attachment line's trimming would take units off the end of a path.
bool EndsTrimmable(const UniString& text) {
    return text.Length > 0 && text.TrimRight().Length < text.Length;
}

}  // namespace

void SplitAttachmentSpec(const UniString& line, UniString* name, UniString* path) {
    const int eq = line.FindChar(u'=');
    const bool named = eq > 0 && IsNamePiece(line, line.SubString(1, eq - 1), line.SubString(eq + 1));
    if (name != nullptr) *name = named ? line.SubString(1, eq - 1) : UniString();
    if (path != nullptr) *path = named ? line.SubString(eq + 1) : line;
}

UniString MakeAttachmentSpec(const UniString& name, const UniString& path) {
    // A path whose end a line's trimming would cut gets a closing separator, which the path's parse
    // drops again: the line then names the file it was made for.
    const UniString kept =
        EndsTrimmable(path) ? path + UniString(path.FindChar(u'\\') > 0 ? u'\\' : u'/') : path;
    // A name that holds "=", or that the line would not give back as its name (one that begins as a
    // path), cannot stand before the path; the path alone is then the line, and the part goes by the
    // path's own file name.
    if (name.FindChar(u'=') > 0) return kept;
    const UniString line = name + UniString(u"=") + kept;
    return name.Length > 0 && !IsNamePiece(line, name, kept) ? kept : line;
}

UniString SpecDisplayName(const UniString& line) {
    UniString name, path;
    SplitAttachmentSpec(line, &name, &path);
    if (name.Length == 0) {
        XFileSpec file;
        if (file.SetPath(path)) name = file.GetFileOrDirName(psNative);
    }
    return BlankControlChars(name);
}

std::string GetContentTypeForFile(const UniString& fileName) {
    const UniString extension = GetFileExtension(fileName);
    if (extension.Length == 0) return kOctetStream;
    auto prefs = gPrefs.GetList(UniString(PrefKey::ContentTypes));
    if (!IsBlank(prefs.get())) {
        const UniString wanted = extension.UpperCase();
        for (const UniString& item : prefs->Items) {
            if (!(item.BeforeFirst(u'=').UpperCase() == wanted)) continue;
            std::string type = BlankControlChars(item.AfterFirst(u'=')).ToAnsiString(ucsSystem).Bytes();
            std::size_t start = 0, end = type.size();
            while (start < end && static_cast<unsigned char>(type[start]) <= 32) ++start;
            while (end > start && static_cast<unsigned char>(type[end - 1]) <= 32) --end;
            // An entry without a type names none: the next entry or the built-in table decides. So
            // does one that is no MIME type, which no Content-Type line can carry as it stands.
            const std::string named = type.substr(start, end - start);
            if (!named.empty() && IsMIMEType(named)) return named;
        }
    }
    const UniString upper = extension.UpperCase();
    for (const stcBuiltInType& entry : kBuiltInTypes) {
        if (upper == UniString(entry.Extension)) return entry.Type;
    }
    return kOctetStream;
}
