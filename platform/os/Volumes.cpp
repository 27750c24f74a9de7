/*
 * Keeps one process-wide table of drive-letter volumes and translates paths against it. Readers
 * either copy the table or search it under gTableLock, so a swap by SetTable is seen whole.
 * ToNative maps a drive path onto its volume's native root; ToWindows picks the volume whose root
 * holds a native path, the longest root winning. Failures set the last error before returning
 * false.
 */
#include "os/Volumes.h"

#include <mutex>

#include "os/LastError.h"
#include "os/NameEscapes.h"
#include "os/Lasting.h"
#include "os/RecordedMutex.h"
#include "os/SystemCodePage.h"

namespace os {

namespace {

os::Mutex gTableLock;

std::vector<Volumes::Volume> DefaultTable() {
    return {Volumes::Volume{}};
}

// A name of a long-path text: "%25" becomes "%" and "%5C" a backslash; every other unit stays.
std::u16string UnescapeName(const std::u16string& element) {
    return NameEscapes::Decode(element, {u'%', u'\\', 0});
}

// Lasting: a thread left behind may look at a drive while the process's exit runs.
std::vector<Volumes::Volume>& TableRef() {
    static os::Lasting<std::vector<Volumes::Volume>> table(DefaultTable());
    return table.Get();
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::optional<Volumes::Volume> Find(char letter) {
    // Upper-cased first, so 'c' finds volume C; the first match in table order wins.
    letter = Upper(letter);
    std::lock_guard<os::Mutex> hold(gTableLock);
    for (const auto& volume : TableRef()) {
        if (volume.letter == letter) return volume;
    }
    return std::nullopt;
}

// The drive letter of a root path such as "C:\", "C:" or "C"; 0 when there is none.
char LetterOf(const std::string& rootPath) {
    if (rootPath.empty() || !IsLetter(static_cast<char16_t>(rootPath[0]))) return 0;
    // Only a colon may follow the letter: "C:\" and "C" give 'C', "Cx" gives 0; nothing after the
    // colon is checked.
    if (rootPath.size() > 1 && rootPath[1] != ':') return 0;
    return Upper(rootPath[0]);
}

}  // namespace

std::vector<Volumes::Volume> Volumes::Table() {
    std::lock_guard<os::Mutex> hold(gTableLock);
    return TableRef();
}

void Volumes::SetTable(std::vector<Volume> table) {
    // Normalized before the lock is taken: 'd' becomes 'D', "/mnt/d//" becomes "/mnt/d", and "/"
    // keeps its one slash.
    for (auto& volume : table) {
        volume.letter = Upper(volume.letter);
        while (volume.root.size() > 1 && volume.root.back() == '/') volume.root.pop_back();
    }
    std::lock_guard<os::Mutex> hold(gTableLock);
    TableRef().swap(table);
}

void Volumes::ResetTable() {
    SetTable(DefaultTable());
}

std::uint32_t Volumes::LogicalDrives() {
    std::uint32_t bits = 0;
    for (const auto& volume : Table()) {
        // Only letters A to Z set a bit; a table with C and D gives 0b1100, that is 12.
        if (volume.letter >= 'A' && volume.letter <= 'Z') bits |= 1u << (volume.letter - 'A');
    }
    LastError::Set(LastError::kSuccess);
    return bits;
}

Volumes::Kind Volumes::DriveType(const std::string& rootPath) {
    char letter = LetterOf(rootPath);
    auto volume = letter ? Find(letter) : std::nullopt;
    return volume ? volume->kind : Kind::NoRootDir;
}

bool Volumes::VolumeLabel(const std::string& rootPath, std::string* label) {
    char letter = LetterOf(rootPath);
    auto volume = letter ? Find(letter) : std::nullopt;
    if (!volume) {
        LastError::Set(LastError::kPathNotFound);
        return false;
    }
    if (!volume->label) {
        LastError::Set(21);  // the device is not ready
        return false;
    }
    *label = *volume->label;
    LastError::Set(LastError::kSuccess);
    return true;
}

std::int64_t Volumes::DiskSize(int driveNumber) {
    if (driveNumber < 1 || driveNumber > 26) return -1;
    auto volume = Find(static_cast<char>('A' + driveNumber - 1));
    return volume ? volume->size : -1;
}

bool Volumes::ToNative(const std::u16string& windowsPath, std::string* nativePath) {
    std::u16string path = windowsPath;
    for (char16_t& c : path) {
        // Forward slashes become backslashes first, so "c:/a" and "//?/C:/a" take the same route
        // as their backslash forms.
        if (c == u'/') c = u'\\';
        if (c == 0) {
            LastError::Set(LastError::kInvalidName);
            return false;
        }
    }
    // The long-path prefixes. Below a drive, the elements of such a path are names as they are: "%25"
    // stands for "%" and "%5C" for a backslash, which a name here may hold.
    bool escapedNames = false;
    if (path.starts_with(u"\\\\?\\UNC\\")) {
        // The 8-unit prefix "\\?\UNC\" keeps its last backslash and gains one, so "\\?\UNC\srv\x"
        // becomes "\\srv\x" and is refused just below as a share.
        path = u"\\" + path.substr(7);
    } else if (path.starts_with(u"\\\\?\\")) {
        path = path.substr(4);
        escapedNames = true;
    }
    if (path.starts_with(u"\\\\")) {
        LastError::Set(LastError::kBadNetPath);
        return false;
    }
    // Only an absolute drive path passes, "C:" or "C:\..."; "C:a" and "\a" fail here.
    if (path.size() < 2 || !IsLetter(path[0]) || path[1] != u':' || (path.size() > 2 && path[2] != u'\\')) {
        LastError::Set(LastError::kInvalidName);
        return false;
    }
    auto volume = Find(static_cast<char>(path[0]));
    if (!volume) {
        LastError::Set(LastError::kPathNotFound);
        return false;
    }
    // Resolve the elements below the root.
    std::vector<std::u16string> elements;
    std::size_t start = 3;
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) end = path.size();
        std::u16string element = path.substr(start, end - start);
        // ".." drops the last kept element and is ignored at the root: "C:\a\..\..\b" keeps only
        // "b".
        if (element == u"..") {
            if (!elements.empty()) elements.pop_back();
        } else if (!element.empty() && element != u".") {
            // Names are decoded one element at a time after splitting, so an escaped "%5C" never
            // acts as a separator.
            elements.push_back(escapedNames ? UnescapeName(element) : std::move(element));
        }
        start = end + 1;
    }
    // A "/" root adds nothing, so no "//" appears; with root "/mnt/d", "D:\x" gives "/mnt/d/x" and
    // "D:\" gives "/mnt/d".
    std::string native = volume->root == "/" ? "" : volume->root;
    for (const auto& element : elements) native += "/" + SystemCodePage::FromWide(element);
    if (native.empty()) native = "/";
    *nativePath = std::move(native);
    return true;
}

bool Volumes::ToWindows(const std::string& nativePath, std::u16string* windowsPath, std::string* root) {
    if (nativePath.empty() || nativePath[0] != '/') {
        LastError::Set(LastError::kPathNotFound);
        return false;
    }
    const Volume* best = nullptr;
    std::size_t bestLength = 0;
    // A copy taken under the lock, so best points into storage that no SetTable can free.
    auto table = Table();
    for (const auto& volume : table) {
        const std::string& root = volume.root;
        std::size_t length = root == "/" ? 0 : root.size();
        // The prefix must end at a '/', so root "/mnt/d" holds "/mnt/d/x" but not "/mnt/data"; "/"
        // holds everything at length 0.
        bool holds = root == "/" || nativePath == root ||
                     (nativePath.starts_with(root) && nativePath[root.size()] == '/');
        if (holds && (!best || length > bestLength)) {
            best = &volume;
            bestLength = length;
        }
    }
    if (!best) {
        LastError::Set(LastError::kPathNotFound);
        return false;
    }
    // For root "/mnt/d", "/mnt/d/x" leaves "/x" and the root itself leaves "", giving "D:" before
    // a separator is added.
    std::string rest = best->root == "/" ? nativePath : nativePath.substr(best->root.size());
    std::u16string result;
    result += static_cast<char16_t>(best->letter);
    result += u":";
    for (char16_t c : SystemCodePage::ToWide(rest)) result += (c == u'/') ? u'\\' : c;
    // Collapse repeated separators, keeping the one after the colon.
    std::u16string collapsed;
    for (char16_t c : result) {
        if (c == u'\\' && !collapsed.empty() && collapsed.back() == u'\\') continue;
        collapsed += c;
    }
    // Two units means the drive alone, so the root becomes "C:\".
    if (collapsed.size() == 2) collapsed += u'\\';
    *windowsPath = std::move(collapsed);
    if (root != nullptr) *root = best->root;
    return true;
}

}  // namespace os
