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

void SplitAttachmentSpec(const UniString& spec, UniString* name, UniString* path) {
    const int eq = spec.FindChar(u'=');
    if (name != nullptr) *name = eq > 0 ? spec.SubString(1, eq - 1) : UniString();
    if (path != nullptr) *path = eq > 0 ? spec.SubString(eq + 1) : spec;
}

UniString MakeAttachmentSpec(const UniString& name, const UniString& path) {
    return name.ReplaceChar(u'=', u'_') + UniString(u"=") + path;
}

UniString SpecDisplayName(const UniString& spec) {
    UniString name, path;
    SplitAttachmentSpec(spec, &name, &path);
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
            if (end > start && IsMIMEType(type.substr(start, end - start))) return type.substr(start, end - start);
        }
    }
    const UniString upper = extension.UpperCase();
    for (const stcBuiltInType& entry : kBuiltInTypes) {
        if (upper == UniString(entry.Extension)) return entry.Type;
    }
    return kOctetStream;
}
