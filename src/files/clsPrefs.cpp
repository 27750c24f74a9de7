#include "files/clsPrefs.h"

#include <memory>
#include <utility>

#include "files/clsFuncDebug.h"
#include "os/Lasting.h"
#include "text/PasswordScrambler.h"
#include "text/TextToBoolean.h"

// Lasting: a worker left behind reads it while the process's exit runs.
os::Lasting<clsPrefs> gPrefsHeld;
clsPrefs& gPrefs = gPrefsHeld.Get();

namespace {

// Stored passwords. The scrambler works on system-code-page bytes and puts a filler character after
// each of them: plain ASCII comes back whole, but every character above 127 is split into bytes that
// no longer form text. Such passwords get a form of their own: the mark "%%", then the scrambled text
// of the password's UTF-16 units with ASCII kept and every other unit (and "%" and the control
// characters) written as "%" and four hexadecimal digits. A scrambled ASCII text never begins with
// two characters outside the filler alphabet (the digits and letters), so the mark cannot be taken
// for one, and every password that the plain scrambled form keeps is stored in it as before.
constexpr char16_t kEscapedFormMark[] = u"%%";

bool NeedsEscape(char16_t unit) {
    return unit >= 0x80 || unit < 0x20 || unit == 0x7F || unit == u'%';
}

int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

UniString ScrambledSystemText(const UniString& plain) {
    return UniString(ScramblePassword(plain.ToAnsiString(ucsSystem)));
}

UniString ScrambleEscaped(const UniString& plain) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    for (int i = 1; i <= plain.Length; ++i) {
        const char16_t unit = plain[i];
        if (!NeedsEscape(unit)) {
            escaped += static_cast<char>(unit);
            continue;
        }
        escaped += '%';
        for (int shift = 12; shift >= 0; shift -= 4) escaped += kDigits[(unit >> shift) & 0xF];
    }
    return UniString(kEscapedFormMark) + UniString(ScramblePassword(os::AnsiString(std::move(escaped))));
}

UniString UnscrambleEscaped(const UniString& stored) {
    UniString rest = stored.SubString(3);
    const std::string escaped = UnscramblePassword(rest.ToAnsiString(ucsSystem)).Bytes();
    std::u16string units;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && i + 4 < escaped.size()) {
            int value = 0;
            bool ok = true;
            for (std::size_t k = 1; ok && k <= 4; ++k) {
                const int digit = HexValue(escaped[i + k]);
                ok = digit >= 0;
                value = value * 16 + digit;
            }
            if (ok) {
                units += static_cast<char16_t>(value);
                i += 4;
                continue;
            }
        }
        units += static_cast<char16_t>(static_cast<unsigned char>(escaped[i]));
    }
    return UniString(units.data(), static_cast<int>(units.size()));
}

// The form of a password as the layers and files hold it.
UniString Scramble(const UniString& plain) {
    UniString scrambled = ScrambledSystemText(plain);
    if (UniString(UnscramblePassword(scrambled.ToAnsiString(ucsSystem))) == plain) return scrambled;
    return ScrambleEscaped(plain);
}

UniString Unscramble(const UniString& stored) {
    if (stored.Find(UniString(kEscapedFormMark)) == 1) return UnscrambleEscaped(stored);
    return UniString(UnscramblePassword(stored.ToAnsiString(ucsSystem)));
}

}  // namespace

bool IsPasswordKey(const UniString& key) {
    return key.Find(UniString(u"password"), true) > 0;
}

clsPrefs::clsPrefs() {
    clsFuncDebug debug(u"clsPrefs Constructor");
    DateTimeEncode(&NewestFileDate, 2000, 1, 1, 0, 0, 0);
}

clsPrefs::~clsPrefs() {
    try {
        clsFuncDebug debug(u"clsPrefs Destructor");
    } catch (...) {
        // The log line could not be made.
    }
}

void clsPrefs::SetPluginFolderLocator(PluginFolderLocator locator) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    LocatePluginFolder = std::move(locator);
}

clsSingleVar* clsPrefs::FindVar(const UniString& key, bool* local) {
    clsMultiVar::iterator position;
    bool inLocal = LocalLayer.Find(key, &position);
    if (local != nullptr) *local = inLocal;
    if (inLocal || SystemLayer.Find(key, &position)) return &*position;
    return nullptr;
}

void clsPrefs::NotePending(bool local, const UniString& key) {
    if (PendingWhileUnreadable.Length == 0)
        PendingWhileUnreadable = SystemUnreadable.Length > 0 ? SystemUnreadable : LocalUnreadable;
    UniStringList& pending = local ? LocalPending : SystemPending;
    UniString upper = key.Trim().UpperCase();
    if (pending.IndexOf(upper, true) >= 0) return;
    // What the key held before, for a save that fails. Copied first and handed over once the key is
    // noted, so that a failed allocation leaves both as they were.
    clsMultiVar held;
    for (const clsSingleVar& var : (local ? LocalLayer : SystemLayer).VarContainer)
        if (var.NameKey == upper) held.VarContainer.push_back(var);
    pending.Add(upper);
    clsMultiVar& before = local ? LocalBefore : SystemBefore;
    before.VarContainer.splice(before.VarContainer.end(), held.VarContainer);
}

UniString clsPrefs::GetText(const UniString& key, const UniString& defaultValue) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    LoadPrefsLocked();
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return defaultValue;
    if (var->Type != vtText) var->ConvertTo(vtText);
    UniString text = var->GetText();
    return IsPasswordKey(key) ? Unscramble(text) : text;
}

int clsPrefs::GetInteger(const UniString& key, int defaultValue) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    LoadPrefsLocked();
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return defaultValue;
    var->ConvertTo(vtInteger);
    return var->Integer;
}

bool clsPrefs::GetBoolean(const UniString& key, bool defaultValue) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    LoadPrefsLocked();
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return defaultValue;
    if (var->Type == vtText) {
        bool value = defaultValue;
        if (TextToBoolean(var->Text, &value)) {
            var->Clear(false);
            var->Type = vtInteger;
            var->Integer = value ? 1 : 0;
        }
    }
    if (var->Type != vtInteger) var->ConvertTo(vtInteger);
    return var->Integer > 0;
}

std::shared_ptr<UniStringList> clsPrefs::GetList(const UniString& key) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    LoadPrefsLocked();
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return nullptr;
    if (var->Type == vtText) {
        // A text (a value with line feeds only) read as a list gives the lines SetList makes of it:
        // a line end after the last line ends that line, whatever its kind.
        auto lines = std::make_shared<UniStringList>();
        lines->AppendText(var->Text);
        if (lines->Items.size() > 1 && lines->Items.back().Length == 0) lines->Items.pop_back();
        return lines;
    }
    var->ConvertTo(vtList);
    auto copy = std::make_shared<UniStringList>();
    if (var->List != nullptr) copy->Assign(var->List);
    return copy;
}

clsSingleVar clsPrefs::GetValue(const UniString& key, const clsSingleVar& defaultValue) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    LoadPrefsLocked();
    clsSingleVar result(defaultValue);
    clsSingleVar* var = FindVar(key);
    if (var == nullptr) return result;
    result.Assign(*var);
    if (IsPasswordKey(key)) {
        UniString plain = Unscramble(var->GetAsText());
        result.Clear(false);
        result.Type = vtText;
        result.Text = plain;
    }
    return result;
}

bool clsPrefs::Exists(const UniString& key) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    return FindVar(key) != nullptr;
}

void clsPrefs::SetText(const UniString& key, const UniString& value) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    // Everything the new value needs is made before the key is changed: a failed allocation
    // (std::bad_alloc) leaves the value it had.
    UniString stored = IsPasswordKey(key) ? Scramble(value) : value;
    bool local = false;
    clsSingleVar* var = FindVar(key, &local);
    NotePending(local, key);
    if (var == nullptr) {
        // A new key: the typed add, which stores a value enclosed in a matching pair of quotes
        // without that pair.
        SystemLayer.AddText(key, stored, true);
        return;
    }
    var->Clear(false);
    var->Type = vtText;
    var->Text = std::move(stored);
}

void clsPrefs::SetInteger(const UniString& key, int value) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    bool local = false;
    clsSingleVar* var = FindVar(key, &local);
    NotePending(local, key);
    if (var == nullptr) {
        SystemLayer.AddInteger(key, value, true);
        return;
    }
    var->Clear(false);
    var->Type = vtInteger;
    var->Integer = value;
}

void clsPrefs::SetBoolean(const UniString& key, bool value) {
    SetInteger(key, value ? 1 : 0);
}

void clsPrefs::SetList(const UniString& key, const UniString& text) {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    bool local = false;
    clsSingleVar* var = FindVar(key, &local);
    // The list is made before the key is changed: a failed allocation leaves the value it had.
    auto list = std::make_unique<UniStringList>();
    list->AppendText(text);
    // A line end after the last line ends that line; it starts no empty item.
    if (list->Items.size() > 1 && list->Items.back().Length == 0) list->Items.pop_back();
    NotePending(local, key);
    if (var == nullptr) {
        SystemLayer.AddList(key, list.get(), true, true);
        list.release();
        return;
    }
    var->SetList(list.release(), true);
}

void clsPrefs::LoadPrefs() {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    LoadPrefsLocked();
}

UniString clsPrefs::SavePrefs() {
    std::lock_guard<os::RecursiveMutex> guard(Lock);
    return SavePrefsLocked();
}
