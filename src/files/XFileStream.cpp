/*
 * Reads or writes one file through an os::FileStream, keeping a logical Position and Size, both
 * within int32, over an optional byte buffer. In read mode the buffer holds a window: its first
 * WindowFill bytes are the file bytes from WindowStart up to WindowEnd, and BufferCursor is
 * Position minus WindowStart. In write mode BufferCursor counts the bytes waiting in the buffer,
 * and FlushBuffer writes them out before any seek, resize or close. The Raw* methods work on the
 * file directly and set ErrorText, which callers test to tell a failed call from a short one. Open
 * must attach a file before any read, write or seek succeeds.
 */
#include "files/XFileStream.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files/XFileSpecInternal.h"
#include "os/FileStream.h"

namespace {

constexpr char16_t kNotAttached[] = u"Not attached to any file.";
constexpr char16_t kNoFileStream[] = u"File Stream is NULL!";
constexpr char16_t kTooLarge[] = u"File is too large.";
constexpr char16_t kNoBytesLeft[] = u"No bytes left to read";

}  // namespace

XFileStream::XFileStream(int bufferSize) {
    if (bufferSize > 0) {
        // A positive size asks for a buffer without throwing. If none is allocated, BufferCapacity
        // is not set here.
        BufferData.reset(new (std::nothrow) unsigned char[static_cast<size_t>(bufferSize)]);
        if (BufferData) BufferCapacity = bufferSize;
    }
}

XFileStream::~XFileStream() {
    try {
        // Pending writes are flushed before the file closes. An exception from either step is
        // swallowed, and the stream is dropped even if Detach threw.
        FlushBuffer();
    } catch (...) {
        // The error text could not be made; the file is closed below all the same.
    }
    try {
        Detach();
    } catch (...) {
        FileStream.reset();
    }
}

// Appends the text for the OS's last error, so it has to be called before anything else can change
// that error.
UniString XFileStream::SystemError(const char16_t* what) {
    return UniString(what) + UniString(u"; WinError: ") + XFileSpec::GetWinErrorText();
}

bool XFileStream::Detach() {
    // Closes and drops the stream and returns every field to its unattached state. The result is
    // the close outcome, which is true when no stream was held. Waiting write bytes are not
    // flushed here, so Open and Close flush first.
    bool closed = true;
    if (FileStream) closed = FileStream->Close();
    FileStream.reset();
    Mode = omRead;
    Attached = false;
    Dirty = false;
    Size = 0;
    Position = 0;
    WindowStart = WindowEnd = BufferCursor = WindowFill = 0;
    return closed;
}

bool XFileStream::Open(const XFileSpec& spec, int mode, const UniString& /*forkName*/) {
    ErrorText = UniString(u"Unknown Error");
    NoteText.Clear();
    // Reopening flushes and drops the earlier file; errors from that are not reported.
    if (Attached) {
        FlushBuffer();
        Detach();
    }
    if (mode != omRead && mode != omWrite) {
        ErrorText = UniString(u"Read/Write Mode is not supported.");
        return false;
    }
    // Works on a copy, because the existence check and file creation leave their results in the
    // spec's ErrorText and LookUpFailed.
    XFileSpec target(spec);
    if (!target.XFileExists()) {
        if (mode == omRead) {
            // Only a missing file is "does not exist": a folder, or a file the system could not look
            // at (any error but "not found"), is said as such.
            const bool folder = target.ErrorText.Find(UniString(u"(it's a Folder)")) > 0;
            ErrorText = target.LookUpFailed || folder ? target.GetErrorText() : UniString(u"File does not exist.");
            return false;
        }
        // In write mode a missing file is created first, unless the lookup itself failed.
        if (target.LookUpFailed) {
            ErrorText = target.GetErrorText();
            return false;
        }
        if (!target.XCreateFile(UniString(), 0, 0, true)) {
            ErrorText = UniString(u"Could not create file: ") + target.GetErrorText();
            return false;
        }
    }
    auto file = std::make_unique<os::FileStream>();
    UniString path = XFSAccessPath(target, true);
    const auto access = mode == omRead ? os::FileStream::Access::Read : os::FileStream::Access::Write;
    if (path.Length == 0 || !file->Open(path.ToWideString().Units(), access, RefuseSymlink)) {
        ErrorText = UniString(u"Could not open file.");
        return false;
    }
    os::FileStream::Version version;
    // GetVersion supplies the size and the version that Unchanged compares later. A failed call
    // gives a size of -1, and the open is refused.
    const std::int64_t size = file->GetVersion(&version) ? version.size : -1;
    if (size < 0) {
        ErrorText = UniString(u"Could not open file.");
        return false;
    }
    // Positions and sizes are int32 throughout, so files over INT32_MAX bytes are refused.
    if (size > INT32_MAX) {
        ErrorText = UniString(kTooLarge);
        return false;
    }
    FileStream = std::move(file);
    OpenedVersion = version;
    Size = static_cast<std::int32_t>(size);
    Position = 0;
    Mode = mode;
    Attached = true;
    WindowStart = WindowEnd = BufferCursor = WindowFill = 0;
    FileSpec = target;
    // Read mode with a buffer preloads the window at offset 0. If that fails, the file is detached
    // but the load's error text is kept.
    if (mode == omRead && BufferCapacity > 0 && !LoadWindow(0)) {
        UniString error = ErrorText;
        Detach();
        ErrorText = error;
        return false;
    }
    ErrorText.Clear();
    return true;
}

bool XFileStream::Close() {
    ClearMessages();
    // Flushes and then detaches whatever the flush outcome. A flush error is reported ahead of a
    // close error.
    bool flushed = FlushBuffer();
    UniString error = ErrorText;
    bool closed = Detach();
    if (!flushed) {
        ErrorText = error;
        return false;
    }
    if (!closed) {
        ErrorText = SystemError(u"Could not close file");
        return false;
    }
    return true;
}

bool XFileStream::Unchanged() {
    // True only when the open file's current version equals the one taken at Open, so a reader can
    // find out that the file changed under it.
    if (!RawReady()) return false;
    os::FileStream::Version now;
    if (!FileStream->GetVersion(&now)) {
        ErrorText = SystemError(u"Could not examine file");
        return false;
    }
    if (!(now == OpenedVersion)) {
        ErrorText = UniString(u"File changed while it was read.");
        return false;
    }
    ErrorText.Clear();
    return true;
}

bool XFileStream::FlushBuffer() {
    // Nothing to write counts as success, so callers may flush in any mode.
    if (!Attached || !BufferData || Mode != omWrite || BufferCursor == 0) return true;
    int waiting = BufferCursor;
    // The cursor is zeroed before writing, so each flush sends the waiting bytes once, whatever
    // the outcome.
    BufferCursor = 0;
    return RawWrite(BufferData.get(), waiting) == waiting;
}

bool XFileStream::RawReady() {
    // ErrorText is preset to "Unknown Error" and each Raw* method clears it on success, so a
    // non-empty ErrorText after a raw call marks a failure.
    ErrorText = UniString(u"Unknown Error");
    if (!Attached) {
        ErrorText = UniString(kNotAttached);
        return false;
    }
    if (!FileStream) {
        ErrorText = UniString(kNoFileStream);
        return false;
    }
    return true;
}

int XFileStream::RawGetPosition() {
    if (!RawReady()) return 0;
    std::int64_t at = FileStream->Seek(0, os::FileStream::Origin::Current);
    if (at < 0) {
        ErrorText = SystemError(u"Could not get the file position");
        return 0;
    }
    ErrorText.Clear();
    // Positions past INT32_MAX read back as INT32_MAX. On failure 0 is returned with ErrorText
    // set, so callers test ErrorText rather than the value.
    return static_cast<int>(std::min<std::int64_t>(at, INT32_MAX));
}

bool XFileStream::RawSeek(int offset, int origin) {
    if (!RawReady()) return false;
    std::int64_t target;
    // Origin 0 counts from the start, origin 1 counts back from Size by |offset|, and origin 2
    // counts from the current raw position; each target is clamped to 0..Size. Example with Size
    // 100: origin 1 with offset 30 or -30 gives 70, and offset 150 gives 0.
    switch (origin) {
        case 0:
            target = std::clamp<std::int64_t>(offset, 0, Size);
            break;
        case 1: {
            std::int64_t back = std::llabs(static_cast<std::int64_t>(offset));
            target = back > Size ? 0 : Size - back;
            break;
        }
        case 2: {
            std::int64_t at = FileStream->Seek(0, os::FileStream::Origin::Current);
            if (at < 0) {
                ErrorText = SystemError(u"Could not get the file position");
                return false;
            }
            target = std::clamp<std::int64_t>(at + offset, 0, Size);
            break;
        }
        // An unknown origin moves nothing and reports success.
        default:
            ErrorText.Clear();
            return true;
    }
    if (FileStream->Seek(target, os::FileStream::Origin::Begin) < 0) {
        ErrorText = SystemError(u"Could not set the file position");
        return false;
    }
    ErrorText.Clear();
    return true;
}

int XFileStream::RawRead(void* buffer, int count) {
    if (!RawReady()) return 0;
    if (Mode != omRead) {
        ErrorText = UniString(u"File is not in Read Mode.");
        return 0;
    }
    if (count <= 0) {
        ErrorText.Clear();
        return 0;
    }
    std::int64_t at = FileStream->Seek(0, os::FileStream::Origin::Current);
    if (at < 0) {
        ErrorText = SystemError(u"Could not get the file position");
        return 0;
    }
    if (at >= Size) {
        ErrorText = UniString(u"Already at end of file.");
        return 0;
    }
    // A read never passes Size, and the loop retries short reads until it has the wanted count or
    // the data ends.
    std::int64_t wanted = std::min<std::int64_t>(count, Size - at);
    std::int64_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < wanted) {
        std::int64_t got = FileStream->Read(out + done, wanted - done);
        if (got < 0) {
            ErrorText = SystemError(u"Could not read from file");
            // A failed read returns the bytes already read, with ErrorText set.
            return static_cast<int>(done);
        }
        if (got == 0) break;  // the file shrank under us
        done += got;
    }
    ErrorText.Clear();
    return static_cast<int>(done);
}

int XFileStream::RawWrite(const void* buffer, int count) {
    if (!RawReady()) return 0;
    if (Mode != omWrite) {
        ErrorText = UniString(u"File is not in Write Mode.");
        return 0;
    }
    if (count <= 0) {
        ErrorText.Clear();
        return 0;
    }
    if (!FileStream->Write(buffer, count)) {
        ErrorText = SystemError(u"Could not write to file");
        return 0;
    }
    ErrorText.Clear();
    return count;
}

bool XFileStream::LoadWindow(int start) {
    // The window is emptied before reading, so a failed load leaves WindowFill at 0. A start at or
    // past Size gives an empty window without error.
    WindowStart = start;
    WindowFill = 0;
    WindowEnd = start;
    BufferCursor = 0;
    if (!RawSeek(start, 0)) return false;
    if (start < Size) {
        int got = RawRead(BufferData.get(), BufferCapacity);
        // Any read error, even after partial data, fails the load.
        if (ErrorText.Length) return false;
        WindowFill = got;
        WindowEnd = WindowStart + WindowFill;
    }
    return true;
}

bool XFileStream::SetSize(int newSize, int origin) {
    ErrorText = UniString(u"Unknown Error");
    NoteText.Clear();
    if (!Attached) {
        ErrorText = UniString(kNotAttached);
        return false;
    }
    if (!FileStream) {
        ErrorText = UniString(kNoFileStream);
        return false;
    }
    if (Mode != omWrite) {
        ErrorText = UniString(u"Can only set the File size in Write Mode.");
        return false;
    }
    // Waiting bytes go to the file first, so that the new size applies to all of it.
    if (!FlushBuffer()) return false;
    std::int64_t requested;
    const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(newSize));
    if (origin == 1) {
        std::int64_t fileSize = FileStream->Size();
        if (fileSize < 0) {
            ErrorText = SystemError(u"Could not get the file size");
            return false;
        }
        requested = fileSize - magnitude;
    } else if (origin == 2) {
        requested = static_cast<std::int64_t>(Position) + newSize;
    } else {
        requested = newSize;
    }
    requested = std::max<std::int64_t>(requested, 0);
    if (requested > INT32_MAX) {
        ErrorText = UniString(kTooLarge);
        return false;
    }
    bool ok = true;
    if (requested != Size) {
        if (!FileStream->SetSize(requested)) {
            ErrorText = SystemError(u"Could not set the file size");
            ok = false;
        } else {
            std::int64_t fileSize = FileStream->Size();
            // Size is read back from the file after the resize rather than taken from the request.
            Size = static_cast<std::int32_t>(std::clamp<std::int64_t>(fileSize, 0, INT32_MAX));
        }
    }
    // Seek clears messages, so the resize outcome is saved across the pull-back of a Position left
    // past the new end.
    UniString error = ok ? UniString() : ErrorText;
    if (Position > Size) Seek(Size, 0);
    ErrorText = error;
    return ok;
}

bool XFileStream::Seek(int offset, int origin) {
    ClearMessages();
    if (!Attached) {
        ErrorText = UniString(kNotAttached);
        return false;
    }
    // Write mode and unbuffered streams seek the file directly and take Position from where the
    // seek landed, so RawSeek's clamping shows up in Position.
    if (Mode == omWrite || BufferCapacity == 0) {
        if (Mode == omWrite && !FlushBuffer()) return false;
        if (!RawSeek(offset, origin)) return false;
        int at = RawGetPosition();
        if (ErrorText.Length) return false;
        Position = at;
        return true;
    }
    std::int32_t target;
    // When SeekTarget gives no target, nothing moves and success is reported.
    if (!SeekTarget(offset, origin, &target)) return true;
    if (target >= WindowStart && target < WindowEnd) {
        Position = target;
        BufferCursor = Position - WindowStart;
        return true;
    }
    // Otherwise the window is reloaded from the multiple of BufferCapacity at or below the target:
    // with capacity 4096 and target 10000 it loads from 8192, leaving the cursor at 1808.
    int start = target - target % BufferCapacity;
    if (!LoadWindow(start)) return false;
    Position = target;
    BufferCursor = Position - WindowStart;
    return true;
}

bool XFileStream::ReadyToRead(const void* buffer) {
    ClearMessages();
    if (!buffer) {
        ErrorText = UniString(u"Output Buffer is NULL!");
    } else if (!Attached) {
        ErrorText = UniString(kNotAttached);
    } else if (Mode == omWrite) {
        ErrorText = UniString(u"File is not in Read or Read/Write Mode.");
    }
    // Success is judged by ErrorText being empty once the checks above have run.
    return ErrorText.Length == 0;
}

int XFileStream::ReadBytes(void* buffer, int count) {
    if (!ReadyToRead(buffer) || count <= 0) return 0;
    // count is cut to the bytes left before Size.
    count = std::min(count, Size - Position);
    auto* out = static_cast<unsigned char*>(buffer);
    if (BufferCapacity == 0) {
        int got = RawRead(out, count);
        Position += got;
        return got;
    }
    // The fast path needs the read to end strictly inside the window. An exact fit goes below,
    // which copies the bytes and then loads the next window at the new Position.
    if (BufferCursor + count < WindowFill) {
        std::memcpy(out, BufferData.get() + BufferCursor, static_cast<size_t>(count));
        Position += count;
        BufferCursor += count;
        return count;
    }
    int copied = std::max(WindowFill - BufferCursor, 0);
    if (copied > 0) std::memcpy(out, BufferData.get() + BufferCursor, static_cast<size_t>(copied));
    Position += copied;
    BufferCursor += copied;
    // Reaching Size leaves a note rather than an error and returns what the window held.
    if (Position >= Size) {
        NoteText = UniString(kNoBytesLeft);
        return copied;
    }
    int wanted = count - copied;
    if (!RawSeek(Position, 0)) return copied;
    // Whole multiples of BufferCapacity go straight into the caller's buffer, and the remainder
    // comes through a new window. Example with capacity 4096, cursor 4000, fill 4096 and count
    // 10000: 96 bytes come from the window, 8192 are read directly, and 1712 come from a window
    // loaded at the new Position, leaving the cursor at 1712.
    int direct = wanted - wanted % BufferCapacity;
    if (direct > 0) {
        int got = RawRead(out + copied, direct);
        copied += got;
        Position += got;
        wanted -= got;
        if (ErrorText.Length) return copied;
    }
    // Unlike Seek, this window starts at Position itself rather than at a multiple of
    // BufferCapacity.
    if (!LoadWindow(Position)) return copied;
    int rest = std::min(wanted, WindowFill);
    if (rest > 0) std::memcpy(out + copied, BufferData.get(), static_cast<size_t>(rest));
    copied += rest;
    Position += rest;
    BufferCursor = rest;
    return copied;
}

int XFileStream::PeekBytes(void* buffer, int count) {
    // Copies like ReadBytes but leaves Position, the cursor and the window as they were.
    if (!ReadyToRead(buffer) || count <= 0) return 0;
    count = std::min(count, Size - Position);
    auto* out = static_cast<unsigned char*>(buffer);
    int copied = 0;
    int from = Position;  // file offset of the first byte still wanted
    if (BufferCapacity > 0) {
        // Here a read that exactly fills the rest of the window is served from the buffer, since
        // no window has to be loaded.
        if (BufferCursor + count <= WindowFill) {
            std::memcpy(out, BufferData.get() + BufferCursor, static_cast<size_t>(count));
            return count;
        }
        copied = std::max(WindowFill - BufferCursor, 0);
        if (copied > 0) std::memcpy(out, BufferData.get() + BufferCursor, static_cast<size_t>(copied));
        from = Position + copied;
        if (from >= Size) {
            NoteText = UniString(kNoBytesLeft);
            return copied;
        }
    }
    // Bytes beyond the window come from the file itself. The raw position is saved and restored
    // afterwards, because unbuffered ReadBytes reads from it.
    int noted = RawGetPosition();
    if (ErrorText.Length) return copied;
    if (!RawSeek(from, 0)) return copied;
    int got = RawRead(out + copied, count - copied);
    UniString error = ErrorText;
    RawSeek(noted, 0);
    // The read's error, if there is one, replaces whatever the restoring seek left in ErrorText.
    if (error.Length) ErrorText = error;
    return copied + got;
}

int XFileStream::WriteBytes(const void* buffer, int count) {
    ClearMessages();
    if (!buffer) {
        ErrorText = UniString(u"Input Buffer is NULL!");
        return 0;
    }
    if (!Attached) {
        ErrorText = UniString(kNotAttached);
        return 0;
    }
    // A count below 1 writes nothing and is not an error.
    if (count < 1) return 0;
    if (Mode == omRead) {
        ErrorText = UniString(u"File is not in Write or Read/Write Mode.");
        return 0;
    }
    // A write that would pass INT32_MAX is refused whole, which keeps Position and Size within
    // int32.
    if (static_cast<std::int64_t>(Position) + count > INT32_MAX) {
        ErrorText = UniString(kTooLarge);
        return 0;
    }
    // When the bytes do not fit after the cursor, the waiting bytes are flushed first, and a write
    // larger than the buffer then goes straight to the file. Example with capacity 4096 and 4000
    // bytes waiting: a 200-byte write flushes the 4000 and is buffered at offset 0, while a
    // 5000-byte write flushes and is written directly.
    if (static_cast<std::int64_t>(BufferCursor) + count > BufferCapacity) {
        if (!FlushBuffer()) return 0;
        if (count > BufferCapacity) {
            int written = RawWrite(buffer, count);
            Position += written;
            Size = std::max(Size, Position);
            return written;
        }
    }
    std::memcpy(BufferData.get() + BufferCursor, buffer, static_cast<size_t>(count));
    BufferCursor += count;
    Position += count;
    // Size grows only when a write passes the old end; writing inside the file leaves it
    // unchanged.
    Size = std::max(Size, Position);
    return count;
}
