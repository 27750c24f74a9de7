#include "files/CrashLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/DebugLog.h"
#include "os/FileSystem.h"
#include "os/SpecialFolders.h"
#include "os/Volumes.h"
#include "text/SystemTexts.h"

namespace {

constexpr int kMaxFrames = 80;
constexpr int kCodeLines = 4;   // lines of 8 code bytes at the instruction pointer
constexpr int kStackLines = 4;  // lines of 8 stack words from the stack pointer
constexpr int kWordsPerLine = 8;
constexpr int kFrameWords = 12;  // saved frame pointer, return address and ten more words
constexpr std::size_t kWord = sizeof(std::uint64_t);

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

// Appends text and CR LF.
void Line(std::string* out, const std::string& text) {
    out->append(text);
    out->append("\r\n");
}

std::string Hex2(unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02X", value & 0xFF);
    return buffer;
}

std::string Hex16(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%016llX", static_cast<unsigned long long>(value));
    return buffer;
}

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

// One little-endian 64-bit word, read byte by byte (the address need not be aligned).
std::uint64_t WordAt(std::uintptr_t address) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | ByteAt(address + static_cast<std::uintptr_t>(i));
    return word;
}

// One line of 8 bytes, "%02X" each, separated by blanks.
std::string CodeBytesLine(std::uintptr_t address) {
    std::string text;
    for (int i = 0; i < 8; ++i) {
        if (i > 0) text += ' ';
        text += Hex2(ByteAt(address + static_cast<std::uintptr_t>(i)));
    }
    return text;
}

}  // namespace

const char* CrashExceptionName(std::uint32_t code) {
    for (const auto& entry : kExceptionNames)
        if (entry.Code == code) return entry.Name;
    return "Unknown";
}

std::string FormatCrashReport(const os::CrashContext& context, const UniString& label, const TDateTime& now,
                              const os::AnsiString& osText, const stcCrashMemory& memory) {
    std::string out;
    out.reserve(16384);
    Line(&out, "Plugin: Dovrane v.1.1.4");
    Line(&out, "OS: " + osText.Bytes());
    Line(&out, "DateTimeStamp: " + DateTimeText(&now).Bytes());
    Line(&out, "CrashingFunction: " + label.ToAnsiString(ucsUTF8).Bytes());
    Line(&out, "");
    char codeText[32];
    std::snprintf(codeText, sizeof codeText, "0x%08X", static_cast<unsigned>(context.code));
    Line(&out, std::string("Exception Code: ") + codeText);
    Line(&out, std::string("Exception Name: ") +
                   (context.name != nullptr ? context.name : CrashExceptionName(context.code)));
    Line(&out, "");
    Line(&out, "Registers:");
    Line(&out, "rax=" + Hex16(context.rax) + " rbx=" + Hex16(context.rbx) + " rcx=" + Hex16(context.rcx) +
                   " rdx=" + Hex16(context.rdx));
    Line(&out, "rsi=" + Hex16(context.rsi) + " rdi=" + Hex16(context.rdi));
    Line(&out, "rbp=" + Hex16(context.rbp) + " rsp=" + Hex16(context.rsp) + " rip=" + Hex16(context.rip));
    Line(&out, "");

    // The code at the instruction pointer, 8 bytes per line.
    Line(&out, "Bytes at EIP:");
    for (int line = 0; line < kCodeLines; ++line) {
        std::uintptr_t address =
            static_cast<std::uintptr_t>(context.rip) + static_cast<std::uintptr_t>(line) * 8;
        if (!Readable(memory, address, 8)) break;
        Line(&out, CodeBytesLine(address));
    }
    Line(&out, "");

    // The top of the stack: 8 words per line, only within the thread's stack.
    Line(&out, "Stack Dump:");
    constexpr std::size_t kLineBytes = kWordsPerLine * kWord;
    for (int line = 0; line < kStackLines; ++line) {
        std::uintptr_t address =
            static_cast<std::uintptr_t>(context.rsp) + static_cast<std::uintptr_t>(line) * kLineBytes;
        if (!OnStack(memory, address, kLineBytes) || !Readable(memory, address, kLineBytes)) break;
        std::string text;
        for (int i = 0; i < kWordsPerLine; ++i) {
            if (i > 0) text += ' ';
            text += Hex16(WordAt(address + static_cast<std::uintptr_t>(i) * kWord));
        }
        Line(&out, text);
    }
    Line(&out, "");

    // The chain of frames, from the frame pointer on.
    Line(&out,
         "FramePtr ReturnAd Param#1  Param#2  Param#3  Param#4  Param#5  Param#6  Param#7  Param#8  Param#9  "
         "Param#10 MachineCode");
    constexpr std::size_t kFrameBytes = kFrameWords * kWord;
    std::uintptr_t frame = static_cast<std::uintptr_t>(context.rbp);
    for (int count = 0; count < kMaxFrames; ++count) {
        if (!OnStack(memory, frame, kFrameBytes) || !Readable(memory, frame, kFrameBytes)) break;
        std::string text;
        for (int i = 0; i < kFrameWords; ++i) {
            text += Hex16(WordAt(frame + static_cast<std::uintptr_t>(i) * kWord));
            text += ' ';
        }
        Line(&out, text);
        auto returnAddress = static_cast<std::uintptr_t>(WordAt(frame + kWord));
        if (Readable(memory, returnAddress, 8)) Line(&out, CodeBytesLine(returnAddress));
        Line(&out, "");
        frame = static_cast<std::uintptr_t>(WordAt(frame));
    }
    Line(&out, "");
    Line(&out, "");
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

std::u16string U16(const UniString& text) {
    return text.Length > 0 ? std::u16string(text.Buffer + 1, static_cast<std::size_t>(text.Length))
                           : std::u16string();
}

std::u16string InFolder(std::u16string folder, const char16_t* name) {
    if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
    return folder + name;
}

// An existing file, or a new empty one made 0600.
bool UseOrCreate(const std::u16string& path) {
    return os::FileSystem::FileExists(path) || os::FileSystem::CreateNewFile(path) ||
           os::FileSystem::FileExists(path);
}

// The crash log to append to, in the order of the places; false when none yields a file.
bool FindCrashLogFile(std::u16string* path) {
    UniString last = GetCrashLogPath();
    if (last.Length > 0) {
        *path = U16(last);
        if (os::FileSystem::FileExists(*path)) return true;
        SetCrashLogPath(UniString());
    }
    std::u16string folder;
    if (os::SpecialFolders::Path(os::SpecialFolders::Kind::Desktop, &folder)) {
        *path = InFolder(folder, kCrashLogFileName);
        if (UseOrCreate(*path)) return true;
    }
    *path = InFolder(u"C:\\", kCrashLogFileName);
    if (UseOrCreate(*path)) return true;
    if (os::SpecialFolders::Path(os::SpecialFolders::Kind::LocalAppData, &folder)) {
        bool entered = true;
        for (const char16_t* level : {u"QVX", u"Dovrane", u"1.1"}) {
            folder = InFolder(folder, level);
            if (!os::FileSystem::DirectoryExists(folder) && !os::FileSystem::CreateDirectory(folder)) {
                entered = false;
                break;
            }
        }
        if (entered) {
            *path = InFolder(folder, kCrashLogFileName);
            if (UseOrCreate(*path)) return true;
        }
    }
    if (os::SpecialFolders::TempPath(&folder)) {
        *path = InFolder(folder, kCrashLogFileName);
        if (UseOrCreate(*path)) return true;
    }
    return false;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

int WriteCrashLog(const os::CrashContext& context, const UniString& label, const stcCrashMemory& memory) {
    // Nothing while a debug line or another report is being written.
    if (gDebugWriting.exchange(true)) return 1;
    int fd = -1;
    try {
        std::u16string path;
        std::string native;
        if (FindCrashLogFile(&path) && os::Volumes::ToNative(path, &native)) {
            fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                TDateTime now = 0;
                DateTimeNow(&now);
                WriteAll(fd, FormatCrashReport(context, label, now, GetOSVersionText(), memory));
                SetCrashLogPath(UniString(path.data(), static_cast<int>(path.size())));
            }
        }
    } catch (...) {
        // The report is given up; the guard still runs its handler.
    }
    if (fd >= 0) ::close(fd);
    gDebugWriting.store(false);
    return 1;
}

int WriteCrashLog(const os::CrashContext& context, const UniString& label) {
    stcCrashMemory memory;
    memory.IsReadable = &os::CrashGuard::IsReadable;
    CurrentThreadStack(&memory);
    return WriteCrashLog(context, label, memory);
}

void CrashLogReporter(const os::CrashContext& context, const char* label) {
    WriteCrashLog(context, UniString(label != nullptr ? label : "", ucsUTF8));
}
