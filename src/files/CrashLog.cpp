#include "files/CrashLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "files/DebugLog.h"
#include "os/RecordedMutex.h"
#include "os/SpecialFolders.h"
#include "os/UserFileLock.h"
#include "os/Volumes.h"
#include "text/SystemTexts.h"

namespace {

constexpr int kMaxFrames = 80;
constexpr int kCodeLines = 4;   // lines of 8 code bytes at the instruction pointer
constexpr int kStackLines = 4;  // lines of 8 stack words from the stack pointer
constexpr int kWordsPerLine = 8;
constexpr int kFrameWords = 12;  // saved frame pointer, return address and ten more words
constexpr std::size_t kWord = sizeof(std::uintptr_t);  // a stack word: 8 bytes, 4 on a 32-bit target
constexpr char kOccurrencesPrefix[] = "Occurrences: ";
constexpr int kCountWidth = 10;  // the count's field, blank-padded so that it can be rewritten in place

struct stcExceptionName {
    std::uint32_t Code;
    const char* Name;
};

constexpr stcExceptionName kExceptionNames[] = {
    {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003, "EXCEPTION_BREAKPOINT"},
    {0x80000004, "EXCEPTION_SINGLE_STEP"},
    {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
    {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
    {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
};

// Writes text into a buffer set aside beforehand; what does not fit is left out. No heap: the
// fault handler formats its report with it.
class ReportWriter {
public:
    ReportWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void Put(char ch) {
        if (used_ < capacity_) buffer_[used_++] = ch;
    }
    void Put(const char* text) {
        while (*text != '\0') Put(*text++);
    }
    // `digits` upper-case hexadecimal digits of value, leading zeros kept.
    void Hex(std::uint64_t value, int digits) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) Put(kDigits[(value >> shift) & 0xF]);
    }
    // Text and CR LF.
    void Line(const char* text = "") {
        Put(text);
        Put("\r\n");
    }
    // `value` in decimal, left-aligned in a field of `width` characters padded with blanks.
    void Count(std::uint32_t value, int width) {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0 && n < 10);
        for (int i = n; i > 0; --i) Put(digits[i - 1]);
        for (int i = n; i < width; ++i) Put(' ');
    }
    std::size_t Used() const { return used_; }

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
};

bool Readable(const stcCrashMemory& memory, std::uintptr_t address, std::size_t length) {
    return memory.IsReadable != nullptr && address != 0 &&
           memory.IsReadable(reinterpret_cast<const void*>(address), length);
}

// Whether the range lies within the thread's stack.
bool OnStack(const stcCrashMemory& memory, std::uintptr_t address, std::size_t length) {
    return address >= memory.StackLow && address < memory.StackHigh && memory.StackHigh - address >= length;
}

// Reads one byte of the failing thread's memory. The range was probed before; the memory belongs to
// frames and code that the checking builds do not track, so their checks are kept out of these reads.
__attribute__((noinline, no_sanitize("address", "undefined"))) unsigned char ByteAt(std::uintptr_t address) {
    return *reinterpret_cast<const volatile unsigned char*>(address);
}

// One little-endian stack word, read byte by byte (the address need not be aligned).
std::uint64_t WordAt(std::uintptr_t address) {
    std::uint64_t word = 0;
    for (int i = static_cast<int>(kWord) - 1; i >= 0; --i)
        word = (word << 8) | ByteAt(address + static_cast<std::uintptr_t>(i));
    return word;
}

// One line of 8 bytes, "%02X" each, separated by blanks.
void CodeBytesLine(ReportWriter& out, std::uintptr_t address) {
    for (int i = 0; i < 8; ++i) {
        if (i > 0) out.Put(' ');
        out.Hex(ByteAt(address + static_cast<std::uintptr_t>(i)), 2);
    }
    out.Line();
}

// The report into `buffer`; answers the bytes written, and in *countAt where the occurrence count's
// field begins (the caller may write a new count over it). Async-signal-safe apart from the probe,
// which the caller chooses.
std::size_t FormatReportInto(char* buffer, std::size_t capacity, const os::CrashContext& context,
                             const char* label, const char* stamp, const char* osText,
                             const stcCrashMemory& memory, std::size_t* countAt = nullptr) {
    ReportWriter out(buffer, capacity);
    out.Line("Plugin: Dovrane v.1.1.4");
    out.Put("OS: ");
    out.Line(osText);
    out.Put("DateTimeStamp: ");
    out.Line(stamp);
    out.Put("CrashingFunction: ");
    out.Line(label);
    out.Line();
    out.Put("Exception Code: 0x");
    out.Hex(context.code, 8);
    out.Line();
    out.Put("Exception Name: ");
    out.Line(context.name != nullptr ? context.name : CrashExceptionName(context.code));
    out.Line();
    out.Line("Registers:");
    const struct {
        const char* name;
        std::uint64_t value;
        bool last;
    } registers[] = {{"rax=", context.rax, false}, {"rbx=", context.rbx, false}, {"rcx=", context.rcx, false},
                     {"rdx=", context.rdx, true},  {"rsi=", context.rsi, false}, {"rdi=", context.rdi, true},
                     {"rbp=", context.rbp, false}, {"rsp=", context.rsp, false}, {"rip=", context.rip, true}};
    bool lineStart = true;
    for (const auto& reg : registers) {
        if (!lineStart) out.Put(' ');
        out.Put(reg.name);
        out.Hex(reg.value, 16);
        lineStart = reg.last;
        if (reg.last) out.Line();
    }
    out.Line();

    // The code at the instruction pointer, 8 bytes per line.
    out.Line("Bytes at EIP:");
    for (int line = 0; line < kCodeLines; ++line) {
        std::uintptr_t address =
            static_cast<std::uintptr_t>(context.rip) + static_cast<std::uintptr_t>(line) * 8;
        if (!Readable(memory, address, 8)) break;
        CodeBytesLine(out, address);
    }
    out.Line();

    // The top of the stack: 8 words per line, only within the thread's stack.
    out.Line("Stack Dump:");
    constexpr std::size_t kLineBytes = kWordsPerLine * kWord;
    for (int line = 0; line < kStackLines; ++line) {
        std::uintptr_t address =
            static_cast<std::uintptr_t>(context.rsp) + static_cast<std::uintptr_t>(line) * kLineBytes;
        if (!OnStack(memory, address, kLineBytes) || !Readable(memory, address, kLineBytes)) break;
        for (int i = 0; i < kWordsPerLine; ++i) {
            if (i > 0) out.Put(' ');
            out.Hex(WordAt(address + static_cast<std::uintptr_t>(i) * kWord), 16);
        }
        out.Line();
    }
    out.Line();

    // The chain of frames, from the frame pointer on.
    out.Line(
        "FramePtr ReturnAd Param#1  Param#2  Param#3  Param#4  Param#5  Param#6  Param#7  Param#8  Param#9  "
        "Param#10 MachineCode");
    constexpr std::size_t kFrameBytes = kFrameWords * kWord;
    std::uintptr_t frame = static_cast<std::uintptr_t>(context.rbp);
    for (int count = 0; count < kMaxFrames; ++count) {
        if (!OnStack(memory, frame, kFrameBytes) || !Readable(memory, frame, kFrameBytes)) break;
        for (int i = 0; i < kFrameWords; ++i) {
            out.Hex(WordAt(frame + static_cast<std::uintptr_t>(i) * kWord), 16);
            out.Put(' ');
        }
        out.Line();
        auto returnAddress = static_cast<std::uintptr_t>(WordAt(frame + kWord));
        if (Readable(memory, returnAddress, 8)) CodeBytesLine(out, returnAddress);
        out.Line();
        frame = static_cast<std::uintptr_t>(WordAt(frame));
    }
    // How often this fault happened: the same fault again updates this field instead of adding a report.
    out.Put(kOccurrencesPrefix);
    if (countAt != nullptr) *countAt = out.Used();
    out.Count(1, kCountWidth);
    out.Line();
    out.Line();
    out.Line();
    return out.Used();
}

}  // namespace

const char* CrashExceptionName(std::uint32_t code) {
    for (const auto& entry : kExceptionNames)
        if (entry.Code == code) return entry.Name;
    return "Unknown";
}

std::string FormatCrashReport(const os::CrashContext& context, const UniString& label, const TDateTime& now,
                              const os::AnsiString& osText, const stcCrashMemory& memory) {
    std::string out(kReportCapacity, '\0');
    const std::size_t used = FormatReportInto(out.data(), out.size(), context, label.ToAnsiString(ucsUTF8).c_str(),
                                              DateTimeText(&now).c_str(), osText.c_str(), memory);
    out.resize(used);
    return out;
}

bool CurrentThreadStack(stcCrashMemory* memory) {
    memory->StackLow = memory->StackHigh = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
    void* base = nullptr;
    std::size_t size = 0;
    bool ok = pthread_attr_getstack(&attributes, &base, &size) == 0 && base != nullptr;
    pthread_attr_destroy(&attributes);
    if (!ok) return false;
    memory->StackLow = reinterpret_cast<std::uintptr_t>(base);
    memory->StackHigh = memory->StackLow + size;
    return true;
}

namespace {

// --- What a report needs, prepared in ordinary context so that the fault handler only reads it.

constexpr std::size_t kPathBytes = 1024;
constexpr int kMostFolders = 3;
// How long a report waits for another thread's log line before it is written all the same.
constexpr int kLineWaitMs = 500;
// Ordinary-context refreshes (at the start of an outermost guard) at most this often.
constexpr std::int64_t kRefreshIntervalMs = 30000;
// How far ahead the next change of the zone offset is looked for.
constexpr std::int64_t kZoneLookAheadSeconds = 2 * 86400;

// One place the crash log may go: the file, the folders to make first (in order), and the file's
// Windows-style path as gCrashLogPath shows it (UTF-8). An empty File is a place that cannot be had.
struct stcCrashPlace {
    char File[kPathBytes];
    char Folders[kMostFolders][kPathBytes];
    int FolderCount;
    char Windows[kPathBytes];
};

// The places in the order they are tried after the file of the last report: the desktop, the root
// of the root volume (never the file system's own root), the per-user application-data folder, the
// temporary folder, and last the private per-user runtime folder.
constexpr int kPlaceCount = 5;

struct stcCrashPrepared {
    stcCrashPlace Places[kPlaceCount];
    char OSText[256];
    // The local time's offset from UTC in seconds, before and from the moment of its next change.
    std::int64_t ZoneOffset;
    std::int64_t ZoneChangeAt;
    std::int64_t ZoneOffsetAfter;
};

// Two blocks: the handler reads the current one while a refresh fills the other.
stcCrashPrepared gPrepared[2];
std::atomic<int> gCurrentPrepared{-1};
std::atomic<int> gPreparedReaders{0};
os::Mutex gPrepareLock;  // ordinary context only
std::atomic<std::int64_t> gLastPrepareMs{INT64_MIN / 2};

// The file of the last report, written by the report (under gReportWriting) and by SetCrashLogPath,
// read by GetCrashLogPath through the sequence count.
struct stcRememberedPath {
    char File[kPathBytes];
    char Windows[kPathBytes];
};
stcRememberedPath gRemembered;
std::atomic<unsigned> gRememberedSequence{0};

// A report is being written (by any thread), and by which thread.
std::atomic<bool> gReportWriting{false};
std::atomic<pid_t> gReportThread{0};
// What the report in progress holds besides gReportWriting, so that a fault inside it gives both back
// (RecoverCrashLogAfterFault): a reader's place on the prepared block, and the line-in-progress flag.
std::atomic<bool> gReportReading{false};
std::atomic<bool> gReportClaimedLine{false};

// The report's text is formatted here.
char gReportBuffer[kReportCapacity];

// The log's bound: a report that would take the file past kMostLogBytes first drops the oldest
// reports, keeping the newest whole reports that fit in kKeptLogBytes with it.
constexpr off_t kMostLogBytes = 4 * 1024 * 1024;
constexpr off_t kKeptLogBytes = 3 * 1024 * 1024;
// Where a report starts after the one before it.
constexpr char kReportStart[] = "\r\n\r\n\r\nPlugin: ";
constexpr std::size_t kReportStartGap = 6;  // the line ends before "Plugin: "

// The last report written to a file, to count the same fault again in place (under gReportWriting):
// what tells the fault apart, where its count's field lies in the file of the last report (-1:
// nowhere), and the count that field shows.
struct stcLastReport {
    std::uint64_t Signature = 0;
    std::atomic<off_t> CountAt{-1};  // also set aside by SetCrashLogPath on any thread
    std::uint32_t Count = 0;
};
stcLastReport gLastReport;

bool CopyText(char* target, const std::string& text) {
    if (text.size() + 1 > kPathBytes) {
        target[0] = '\0';
        return false;
    }
    std::memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

std::string Utf8(const std::u16string& text) {
    return UniString(text.data(), static_cast<int>(text.size())).ToAnsiString(ucsUTF8).Bytes();
}

std::u16string InFolder(std::u16string folder, const char16_t* name) {
    if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
    return folder + name;
}

// A place at a Windows-style file path, with the Windows-style folders to make first.
void SetPlace(stcCrashPlace* place, const std::u16string& file, const std::vector<std::u16string>& folders) {
    std::memset(place, 0, sizeof *place);
    std::string native;
    if (!os::Volumes::ToNative(file, &native) || !CopyText(place->File, native)) return;
    for (const std::u16string& folder : folders) {
        std::string nativeFolder;
        if (!os::Volumes::ToNative(folder, &nativeFolder) ||
            !CopyText(place->Folders[place->FolderCount++], nativeFolder)) {
            place->File[0] = '\0';
            return;
        }
    }
    CopyText(place->Windows, Utf8(file));
}

// The local offset from UTC at a moment, in seconds.
bool ZoneOffsetAt(std::int64_t unixSeconds, std::int64_t* offset) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm fields{};
    if (localtime_r(&t, &fields) == nullptr) return false;
    *offset = fields.tm_gmtoff;
    return true;
}

void PrepareZone(stcCrashPrepared* prepared) {
    tzset();
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    prepared->ZoneOffset = 0;
    prepared->ZoneChangeAt = INT64_MAX;
    if (!ZoneOffsetAt(now, &prepared->ZoneOffset)) return;
    prepared->ZoneOffsetAfter = prepared->ZoneOffset;
    // Hour by hour to the first change, then to its second.
    for (std::int64_t ahead = 3600; ahead <= kZoneLookAheadSeconds; ahead += 3600) {
        std::int64_t offset = 0;
        if (!ZoneOffsetAt(now + ahead, &offset)) return;
        if (offset == prepared->ZoneOffset) continue;
        std::int64_t low = now + ahead - 3600;  // still the old offset
        std::int64_t high = now + ahead;        // already the new one
        while (high - low > 1) {
            const std::int64_t middle = low + (high - low) / 2;
            std::int64_t at = 0;
            if (!ZoneOffsetAt(middle, &at)) return;
            (at == prepared->ZoneOffset ? low : high) = middle;
        }
        prepared->ZoneChangeAt = high;
        prepared->ZoneOffsetAfter = offset;
        return;
    }
}

// Whether a native folder is private to this user: a real folder it owns that nobody else may write.
bool IsPrivateFolder(const std::string& native) {
    struct stat info {};
    return ::lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void PrepareInto(stcCrashPrepared* prepared) {
    std::memset(prepared, 0, sizeof *prepared);
    std::u16string folder;
    if (os::SpecialFolders::Path(os::SpecialFolders::Kind::Desktop, &folder))
        SetPlace(&prepared->Places[0], InFolder(folder, kCrashLogFileName), {});
    // The root of the root volume, unless that is the file system's root.
    std::string rootNative;
    if (os::Volumes::ToNative(u"C:\\", &rootNative) && rootNative != "/" && !rootNative.empty())
        SetPlace(&prepared->Places[1], InFolder(u"C:\\", kCrashLogFileName), {});
    if (os::SpecialFolders::Path(os::SpecialFolders::Kind::LocalAppData, &folder)) {
        std::vector<std::u16string> levels;
        for (const char16_t* level : {u"QVX", u"Dovrane", u"1.1"}) {
            folder = InFolder(folder, level);
            levels.push_back(folder);
        }
        SetPlace(&prepared->Places[2], InFolder(folder, kCrashLogFileName), levels);
    }
    if (os::SpecialFolders::TempPath(&folder))
        SetPlace(&prepared->Places[3], InFolder(folder, kCrashLogFileName), {});
    // Last, the user's private runtime folder, the one that holds the log's lock.
    const std::string privateFile = os::UserFileLock::PathFor(Utf8(kCrashLogFileName));
    const std::size_t slash = privateFile.rfind('/');
    if (slash != std::string::npos && slash > 0 && IsPrivateFolder(privateFile.substr(0, slash))) {
        stcCrashPlace& place = prepared->Places[4];
        std::u16string windows;
        if (CopyText(place.File, privateFile))
            CopyText(place.Windows, os::Volumes::ToWindows(privateFile, &windows) ? Utf8(windows) : privateFile);
    }
    std::string osText = GetOSVersionText().Bytes();
    if (osText.size() >= sizeof prepared->OSText) osText.resize(sizeof prepared->OSText - 1);
    std::memcpy(prepared->OSText, osText.c_str(), osText.size() + 1);
    PrepareZone(prepared);
}

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads the current block from inside a report; EndReading lets a refresh reuse it.
const stcCrashPrepared* BeginReading() {
    gPreparedReaders.fetch_add(1);
    const int current = gCurrentPrepared.load();
    return current >= 0 ? &gPrepared[current] : nullptr;
}
void EndReading() {
    gPreparedReaders.fetch_sub(1);
}

// --- The report itself: only async-signal-safe calls from here on.

// The file of the last report as it stands.
void RememberPath(const char* file, const char* windows) {
    gLastReport.CountAt = -1;          // the count's field was in the file before
    gRememberedSequence.fetch_add(1);  // odd: being written
    std::size_t fileLength = std::strlen(file);
    std::size_t windowsLength = std::strlen(windows);
    if (fileLength >= kPathBytes || windowsLength >= kPathBytes) fileLength = windowsLength = 0;
    std::memcpy(gRemembered.File, file, fileLength);
    gRemembered.File[fileLength] = '\0';
    std::memcpy(gRemembered.Windows, windows, windowsLength);
    gRemembered.Windows[windowsLength] = '\0';
    gRememberedSequence.fetch_add(1);
}

// An existing regular file opened for appending (and reading, to keep it within its bound), or with
// `create` a new one made 0600; -1 when neither. Never follows a symbolic link, never waits on a pipe.
int OpenLogFile(const char* path, bool create) {
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path, kFlags);
        // A file this user may write but not read takes the report all the same.
        if (fd < 0 && errno == EACCES) fd = ::open(path, (kFlags & ~O_RDWR) | O_WRONLY);
        if (fd < 0 && errno == ENOENT && create) fd = ::open(path, kFlags | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // made by someone else meanwhile: open it as it is
            return -1;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

int OpenPlace(const stcCrashPlace& place) {
    if (place.File[0] == '\0') return -1;
    for (int i = 0; i < place.FolderCount; ++i) {
        if (::mkdir(place.Folders[i], 0700) != 0 && errno != EEXIST) return -1;
        struct stat info {};
        if (::stat(place.Folders[i], &info) != 0 || !S_ISDIR(info.st_mode)) return -1;
    }
    return OpenLogFile(place.File, true);
}

bool WriteAll(int fd, const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t put = ::write(fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// What tells one fault from another: its code and name, the instruction that faulted and the call's label.
std::uint64_t SignatureOf(const os::CrashContext& context, const char* label) {
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](std::uint64_t value) {
        for (int i = 0; i < 8; ++i, value >>= 8) hash = (hash ^ (value & 0xFF)) * 1099511628211ull;
    };
    mix(context.code);
    mix(context.rip);
    for (const char* text : {label, context.name != nullptr ? context.name : ""}) {
        for (; *text != '\0'; ++text) mix(static_cast<unsigned char>(*text));
        mix(0x100);
    }
    return hash;
}

// The same fault as the last report's, counted in that report's field in place; false when the field is
// not as that report left it (the file was trimmed, replaced or written over), and a report is due.
bool CountedAgain(std::uint64_t signature) {
    if (gLastReport.CountAt < 0 || gLastReport.Signature != signature || gRemembered.File[0] == '\0' ||
        gLastReport.Count >= 999999999u)
        return false;
    constexpr std::size_t kPrefix = sizeof kOccurrencesPrefix - 1;
    char expected[kPrefix + kCountWidth];
    ReportWriter now(expected, sizeof expected);
    now.Put(kOccurrencesPrefix);
    now.Count(gLastReport.Count, kCountWidth);
    const int fd = ::open(gRemembered.File, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool counted = false;
    char field[sizeof expected];
    const off_t at = gLastReport.CountAt - static_cast<off_t>(kPrefix);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        ::pread(fd, field, sizeof field, at) == static_cast<ssize_t>(sizeof field) &&
        std::memcmp(field, expected, sizeof field) == 0) {
        ReportWriter next(field, sizeof field);
        next.Put(kOccurrencesPrefix);
        next.Count(gLastReport.Count + 1, kCountWidth);
        counted = ::pwrite(fd, field, sizeof field, at) == static_cast<ssize_t>(sizeof field);
    }
    ::close(fd);
    if (counted) ++gLastReport.Count;
    return counted;
}

// Where the first report that starts at or after `from` begins; `size` when none does, -1 when the
// file cannot be read.
off_t ReportStartFrom(int fd, off_t from, off_t size) {
    if (from <= 0) return 0;
    constexpr std::size_t kMark = sizeof kReportStart - 1;
    char chunk[4096];
    // Each read takes the last bytes of the one before again, so that a mark across the two is found.
    for (off_t at = from > static_cast<off_t>(kReportStartGap) ? from - static_cast<off_t>(kReportStartGap)
                                                               : 0;
         at < size;) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got < static_cast<ssize_t>(kMark)) return size;
        for (std::size_t i = 0; i + kMark <= static_cast<std::size_t>(got); ++i)
            if (std::memcmp(chunk + i, kReportStart, kMark) == 0)
                return at + static_cast<off_t>(i + kReportStartGap);
        at += got - static_cast<ssize_t>(kMark - 1);
    }
    return size;
}

// Keeps the log open at fd (for appending) within its bound before `adding` more bytes: when they would
// take it past kMostLogBytes, the oldest reports go, and the newest whole reports that fit in
// kKeptLogBytes with the new one are moved to the file's start. Async-signal-safe.
void KeepWithinBound(int fd, std::size_t adding) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size + static_cast<off_t>(adding) <= kMostLogBytes) return;
    const off_t size = info.st_size;
    const int flags = ::fcntl(fd, F_GETFL);
    // Writes at a place of their own need the descriptor out of its appending mode for a while.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return;
    const off_t room = kKeptLogBytes - static_cast<off_t>(adding);
    off_t from = ReportStartFrom(fd, room > 0 ? size - room : size, size);
    if (from < 0) {
        ::fcntl(fd, F_SETFL, flags);  // opened for writing only: the file stays as it is
        return;
    }
    off_t to = 0;
    char chunk[4096];
    while (from < size) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        ssize_t put = 0;
        while (put < got) {
            const ssize_t n = ::pwrite(fd, chunk + put, static_cast<std::size_t>(got - put), to + put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            put += n;
        }
        to += put;
        from += put;
        if (put < got) break;
    }
    // What was moved stays; a failed move cuts the file where the moved part ends.
    while (::ftruncate(fd, to) != 0 && errno == EINTR) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

// Formats the report and appends it to the first place that takes it: the file of the last report
// while it exists, then the prepared places, then standard error. Async-signal-safe: no heap, no
// lock, no time-zone lookup.
void WriteReport(const os::CrashContext& context, const char* label, const stcCrashMemory& memory) {
    const int savedErrno = errno;
    // One report at a time; a fault while one is being written gives none.
    if (gReportWriting.exchange(true)) return;
    gReportThread.store(::gettid());
    const std::uint64_t signature = SignatureOf(context, label);
    if (CountedAgain(signature)) {
        gReportThread.store(0);
        gReportWriting.store(false);
        errno = savedErrno;
        return;
    }
    gReportClaimedLine.store(BeginReportWriting(kLineWaitMs) == rcClaimed);
    gReportReading.store(true);
    const stcCrashPrepared* prepared = BeginReading();

    char stamp[24];
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t offset = 0;
    if (prepared != nullptr)
        offset = now.tv_sec < prepared->ZoneChangeAt ? prepared->ZoneOffset : prepared->ZoneOffsetAfter;
    DateTimeTextOfLocalSeconds(static_cast<std::int64_t>(now.tv_sec) + offset, stamp);
    std::size_t countAt = 0;
    const std::size_t length = FormatReportInto(
        gReportBuffer, sizeof gReportBuffer, context, label, stamp,
        prepared != nullptr ? prepared->OSText : "Unknown Operating System", memory, &countAt);

    // A place whose file cannot be opened or written (a full disk) passes the report on to the next.
    off_t reportAt = -1;
    auto appended = [length, &reportAt](int fd) {
        if (fd < 0) return false;
        KeepWithinBound(fd, length);
        const bool whole = WriteAll(fd, gReportBuffer, length);
        // Appending leaves the descriptor's offset at the report's end.
        const off_t end = whole ? ::lseek(fd, 0, SEEK_CUR) : -1;
        reportAt = end >= static_cast<off_t>(length) ? end - static_cast<off_t>(length) : -1;
        ::close(fd);
        return whole;
    };
    bool written = false;
    if (gRemembered.File[0] != '\0') {
        written = appended(OpenLogFile(gRemembered.File, false));
        if (!written) RememberPath("", "");
    }
    for (int i = 0; !written && prepared != nullptr && i < kPlaceCount; ++i) {
        written = appended(OpenPlace(prepared->Places[i]));
        if (written) RememberPath(prepared->Places[i].File, prepared->Places[i].Windows);
    }
    if (written) {
        gLastReport.Signature = signature;
        gLastReport.Count = 1;
        gLastReport.CountAt = reportAt >= 0 ? reportAt + static_cast<off_t>(countAt) : -1;
    } else {
        WriteAll(STDERR_FILENO, gReportBuffer, length);
        gLastReport.CountAt = -1;
    }

    EndReading();
    gReportReading.store(false);
    if (gReportClaimedLine.exchange(false)) EndReportWriting();
    gReportThread.store(0);
    gReportWriting.store(false);
    errno = savedErrno;
}

}  // namespace

void PrepareCrashLog() {
    auto fresh = std::make_unique<stcCrashPrepared>();
    PrepareInto(fresh.get());
    std::lock_guard<os::Mutex> guard(gPrepareLock);
    gLastPrepareMs.store(SteadyMs());
    const int current = gCurrentPrepared.load();
    if (current >= 0 && std::memcmp(&gPrepared[current], fresh.get(), sizeof *fresh) == 0) return;
    // The other block may still be read by a report that began before the last switch.
    for (int waited = 0; gPreparedReaders.load() != 0; ++waited) {
        if (waited >= 200) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int next = current == 0 ? 1 : 0;
    std::memcpy(&gPrepared[next], fresh.get(), sizeof *fresh);
    gCurrentPrepared.store(next);
}

void RefreshCrashLog() {
    if (SteadyMs() - gLastPrepareMs.load() < kRefreshIntervalMs) return;
    try {
        PrepareCrashLog();
    } catch (...) {
        // The last preparation stays.
    }
}

void RecoverCrashLogAfterFault() {
    // A fault inside the report writer itself.
    if (gReportWriting.load() && gReportThread.load() == ::gettid()) {
        if (gReportReading.exchange(false)) EndReading();
        if (gReportClaimedLine.exchange(false)) EndReportWriting();
        gReportThread.store(0);
        gReportWriting.store(false);
    }
}

void InstallCrashLogReporter() {
    PrepareCrashLog();
    os::CrashGuard::SetReporter(&CrashLogReporter, &RefreshCrashLog, &RecoverCrashLogAfterFault);
}

UniString GetCrashLogPath() {
    char windows[kPathBytes];
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const unsigned before = gRememberedSequence.load();
        if (before % 2 != 0) {
            std::this_thread::yield();
            continue;
        }
        std::memcpy(windows, gRemembered.Windows, sizeof windows);
        if (gRememberedSequence.load() == before) {
            windows[kPathBytes - 1] = '\0';
            return UniString(windows, ucsUTF8);
        }
    }
    return UniString();
}

void SetCrashLogPath(const UniString& path) {
    std::string native;
    const std::u16string units(path.Length > 0 ? path.Buffer + 1 : u"", static_cast<std::size_t>(path.Length));
    if (path.Length == 0 || !os::Volumes::ToNative(units, &native) || native.size() >= kPathBytes) {
        RememberPath("", "");
        return;
    }
    const std::string windows = path.ToAnsiString(ucsUTF8).Bytes();
    RememberPath(native.c_str(), windows.size() < kPathBytes ? windows.c_str() : "");
}

int WriteCrashLog(const os::CrashContext& context, const UniString& label, const stcCrashMemory& memory) {
    try {
        if (!context.inSignalHandler) PrepareCrashLog();
        const std::string text = label.ToAnsiString(ucsUTF8).Bytes();
        WriteReport(context, text.c_str(), memory);
    } catch (...) {
        // The report is given up; the guard still runs its handler.
    }
    return 1;
}

int WriteCrashLog(const os::CrashContext& context, const UniString& label) {
    stcCrashMemory memory;
    memory.IsReadable = &os::CrashGuard::IsReadable;
    CurrentThreadStack(&memory);
    return WriteCrashLog(context, label, memory);
}

void CrashLogReporter(const os::CrashContext& context, const char* label) {
    if (label == nullptr) label = "";
    if (context.inSignalHandler) {
        // Inside the fault handler: nothing but what was prepared.
        stcCrashMemory memory;
        memory.IsReadable = &os::CrashGuard::IsReadable;
        memory.StackLow = context.stackLow;
        memory.StackHigh = context.stackHigh;
        WriteReport(context, label, memory);
        return;
    }
    WriteCrashLog(context, UniString(label, ucsUTF8));
}
