#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"

#include <atomic>
#include <new>

namespace {

std::atomic<XFSDatabasePathHook> gDatabasePathHook{nullptr};
std::atomic<XFSAppLocationHook> gAppLocationHook{nullptr};

// A deep copy of a list, or null when there is none. A copy that cannot be made throws
// std::bad_alloc: a path never comes out of a copy empty.
UniStringList* CopyList(const UniStringList* list) {
    if (list == nullptr) return nullptr;
    return new UniStringList(*list);
}

}  // namespace

XFileSpec::XFileSpec() {
    Clear();
}

XFileSpec::XFileSpec(const XFileSpec& other)
    : ErrorText(other.ErrorText),
      LookUpShortage(other.LookUpShortage),
      LookUpFailed(other.LookUpFailed),
      Protocol(other.Protocol),
      DialogTypes(other.DialogTypes) {
    for (int i = 0; i < 5; ++i) CachedPath[i] = other.CachedPath[i];
    // Last: nothing that can fail comes after it.
    PathList = CopyList(other.PathList);
}

XFileSpec& XFileSpec::operator=(const XFileSpec& other) {
    if (this == &other) return *this;
    ErrorText = other.ErrorText;
    LookUpShortage = other.LookUpShortage;
    LookUpFailed = other.LookUpFailed;
    Protocol = other.Protocol;
    for (int i = 0; i < 5; ++i) CachedPath[i] = other.CachedPath[i];
    DialogTypes = other.DialogTypes;
    UniStringList* copy = CopyList(other.PathList);
    delete PathList;
    PathList = copy;
    return *this;
}

XFileSpec::~XFileSpec() {
    Clear();
}

void XFileSpec::Clear() {
    delete PathList;
    PathList = nullptr;
    ErrorText.Clear();
    Protocol.Clear();
    ClearCache();
}

void XFileSpec::ClearCache() {
    for (auto& path : CachedPath) path.Clear();
}

UniString XFileSpec::GetErrorText() const {
    return ErrorText;
}

UniString XFileSpec::GetProtocol() const {
    return Protocol;
}

void SetXFileSpecLocationHooks(XFSDatabasePathHook databasePath, XFSAppLocationHook appLocation) {
    gDatabasePathHook.store(databasePath);
    gAppLocationHook.store(appLocation);
}

// Used by the parser to resolve relative host references.
XFileSpec XFSDatabasePath() {
    XFSDatabasePathHook hook = gDatabasePathHook.load();
    return hook ? hook() : XFileSpec();
}

namespace {
// Set on a thread while it parses the front database's path.
thread_local bool tParsingDatabasePath = false;
}  // namespace

XFSDatabasePathParse::XFSDatabasePathParse() noexcept : Outer(!tParsingDatabasePath) {
    tParsingDatabasePath = true;
}

XFSDatabasePathParse::~XFSDatabasePathParse() {
    if (Outer) tParsingDatabasePath = false;
}

bool XFSDatabasePathParse::Active() noexcept {
    return tParsingDatabasePath;
}

bool XFSAppLocation(XFileSpec* out) {
    XFSAppLocationHook hook = gAppLocationHook.load();
    if (hook == nullptr) {
        out->Clear();
        return false;
    }
    return hook(out);
}
