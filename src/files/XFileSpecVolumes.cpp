/*
 * Keeps process-wide caches of the volume list and of the C: volume name, each rebuilt from the OS
 * volume calls once its 15-second lifetime has passed. It also returns text for the last OS error.
 * XFSVolumeSnapshot and GetRootVolumeName share one lock and one pattern: check freshness under
 * the lock, advance the refresh time, release the lock, probe the drives, then install the new
 * value under the lock. CleanUpXFileSpec empties both caches so that the next call rebuilds them.
 */
#include <cstdio>
#include <mutex>

#include "files/DebugLog.h"
#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
#include "files/clsFuncDebug.h"
#include "os/LastError.h"
#include "os/Lasting.h"
#include "os/RecordedMutex.h"
#include "os/Volumes.h"
#include "text/DateTime.h"

namespace {

using U = UniString;

// How long the volume list and the root volume name serve before they are read again.
constexpr std::int64_t kCacheSeconds = 15;

// The caches: replaced whole under the lock, never changed in place, so a reader's snapshot stays
// valid while another thread rebuilds. The lock is never held while logging or probing drives (the
// debug log renders paths and so comes back here). Lasting: a thread left behind renders paths while
// the process's exit runs.
os::Mutex gVolumeLock;
os::Lasting<std::shared_ptr<const UniStringList>> gVolumeNamesHeld;
std::shared_ptr<const UniStringList>& gVolumeNames = gVolumeNamesHeld.Get();
std::int64_t gVolumeNamesRefreshTime = 0;
os::Lasting<UniString> gRootVolumeNameHeld;
UniString& gRootVolumeName = gRootVolumeNameHeld.Get();
std::int64_t gRootVolumeNameRefreshTime = 0;

// Whether a cache renewed for `refreshTime` still serves at `now`; a clock that was set back (tests
// replace it) never makes a cache serve longer than its lifetime.
bool Fresh(std::int64_t now, std::int64_t refreshTime) {
    // Example: a rebuild at 100 sets refreshTime to 115. The cache serves from 100 through 114 and
    // not from 115 on. A clock moved back to 90 sees a gap of 25 and rebuilds.
    return now < refreshTime && refreshTime - now <= kCacheSeconds;
}

const char16_t kLogPrefix[] = u"XFileSpec::GetVolumeNames: ";

void LogVolumes(int level, const UniString& text) {
    WriteDebugLog(level, U(kLogPrefix) + text);
}

// Probes the drives and builds a new list.
std::shared_ptr<UniStringList> BuildVolumeList() {
    // Each entry is "name=letter", where the name is the volume label or, when there is no label,
    // the letter.
    auto list = std::make_shared<UniStringList>();
    UniString root = U(u"C=C");
    std::uint32_t drives = os::Volumes::LogicalDrives();
    for (int index = 0; index < 26; ++index) {
        // Bit n of the LogicalDrives mask stands for the letter 'A'+n, so bit 0 is A and bit 2 is
        // C.
        if ((drives & (1u << index)) == 0) continue;
        const char letter = static_cast<char>('A' + index);
        const UniString letterText(static_cast<char16_t>(letter));
        const std::string rootPath = std::string(1, letter) + ":\\";
        LogVolumes(dlInfo, U(u"Found Drive: ") + letterText);
        UniString displayName;
        // A and B are listed without probing: B is left out and A appears under its letter.
        if (letter == 'A' || letter == 'B') {
            LogVolumes(dlInfo, U(u"...Drive is a Floppy Drive"));
            if (letter == 'B') continue;
            displayName = letterText;
        } else {
            os::Volumes::Kind kind = os::Volumes::DriveType(rootPath);
            if (kind == os::Volumes::Kind::Fixed || kind == os::Volumes::Kind::Remote ||
                kind == os::Volumes::Kind::RamDisk) {
                LogVolumes(dlInfo, U(u"...Drive is a Fixed, Network, or RamDisk Drive"));
            } else if (kind == os::Volumes::Kind::Removable || kind == os::Volumes::Kind::CdRom) {
                LogVolumes(dlInfo, U(u"...Drive is a Removable or CDRom Drive"));
                // Removable and CD drives count only when DiskSize, given the drive number counted
                // from 1 (A=1, C=3), reports a size above zero. Any drive kind not named above is
                // skipped.
                if (os::Volumes::DiskSize(index + 1) <= 0) continue;
                LogVolumes(dlInfo, U(u"...Removable Drive Size is not Zero; adding to list"));
            } else {
                continue;
            }
            std::string label;
            if (os::Volumes::VolumeLabel(rootPath, &label) && !label.empty()) {
                UniString labelText(label.c_str(), ucsUTF8, static_cast<int>(label.size()));
                displayName = labelText;
                // A repeated label gets a counter: a second drive labelled "Backup" becomes
                // "Backup (2)" and a third becomes "Backup (3)".
                for (int n = 2; list->IndexOfName(displayName, u'=', false) >= 0; ++n) {
                    displayName = labelText + U(u" (") + UniString(n) + U(u")");
                }
                LogVolumes(dlInfo, U(u"...Drive has the Name: ") + displayName);
            } else {
                displayName = letterText;
            }
        }
        UniString entry = displayName + U(u"=") + letterText;
        list->Add(entry);
        if (letter == 'C') root = entry;
    }
    // C:'s entry, or "C=C" when C: was not listed, goes first, so item 0 always names the root
    // volume. C:'s entry also keeps its own place in letter order.
    list->Insert(0, root);
    return list;
}

}  // namespace

std::shared_ptr<const UniStringList> XFSVolumeSnapshot() {
    const std::int64_t now = MonotonicSeconds();
    {
        std::lock_guard<os::Mutex> hold(gVolumeLock);
        if (gVolumeNames && !gVolumeNames->Items.empty() && Fresh(now, gVolumeNamesRefreshTime))
            return gVolumeNames;
        // Advancing the refresh time before releasing the lock lets other callers keep getting the
        // current list while this thread probes, instead of each probing in turn. When there is no
        // list yet, each of them builds one.
        gVolumeNamesRefreshTime = now + kCacheSeconds;
    }
    std::shared_ptr<const UniStringList> fresh;
    try {
        fresh = BuildVolumeList();
    } catch (const std::bad_alloc&) {
        // On allocation failure the old cache stays in place and, with its refresh time already
        // advanced, keeps serving for another lifetime; this caller gets null.
        LogVolumes(dlError, U(u"Could not allocate memory for Volume Names!"));
        return nullptr;
    }
    std::lock_guard<os::Mutex> hold(gVolumeLock);
    gVolumeNames = fresh;
    return fresh;
}

int XFileSpec::GetVolumeNames(UniStringList* out) {
    std::shared_ptr<const UniStringList> list = XFSVolumeSnapshot();
    if (!list) return 0;
    // Copying is skipped when out is the cached list itself. The return is the entry count,
    // including the root entry at index 0, or 0 when no list could be built.
    if (out != nullptr && out != list.get()) out->Assign(list.get());
    return static_cast<int>(list->Items.size());
}

UniString XFileSpec::GetRootVolumeName() {
    const std::int64_t now = MonotonicSeconds();
    {
        std::lock_guard<os::Mutex> hold(gVolumeLock);
        // Same caching as the volume list, on its own refresh time. The name is C:'s label, or "C"
        // when it has none.
        if (gRootVolumeName.Length > 0 && Fresh(now, gRootVolumeNameRefreshTime)) return gRootVolumeName;
        gRootVolumeNameRefreshTime = now + kCacheSeconds;
    }
    std::string label;
    UniString name = U(u"C");
    if (os::Volumes::VolumeLabel("C:\\", &label) && !label.empty()) {
        name = UniString(label.c_str(), ucsUTF8, static_cast<int>(label.size()));
    }
    std::lock_guard<os::Mutex> hold(gVolumeLock);
    gRootVolumeName = name;
    return name;
}

UniString XFileSpec::GetWinErrorText() {
    const std::uint32_t code = os::LastError::Get();
    // Code 0 gives "No Error". A code the system cannot describe is shown as eight hex digits, so
    // 5 becomes 0x00000005.
    if (code == 0) return U(u"No Error");
    std::string message;
    if (os::LastError::Message(code, &message)) {
        return UniString(message.c_str(), ucsUTF8, static_cast<int>(message.size()));
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", code);
    return U(u"Could not get Win Error or Unknown Win Error; ErrorCode: 0x") + UniString(hex, ucsUTF8);
}

void CleanUpXFileSpec() {
    clsFuncDebug scope(u"CleanUpXFileSpec");
    // Emptying both values and zeroing both refresh times makes the next call to either cache
    // rebuild it.
    std::lock_guard<os::Mutex> hold(gVolumeLock);
    gVolumeNames.reset();
    gVolumeNamesRefreshTime = 0;
    gRootVolumeName = UniString();
    gRootVolumeNameRefreshTime = 0;
}
