#pragma once

#include <cstdint>
#include <memory>

#include "files/XFileSpec.h"
#include "files/XStream.h"
#include "os/FileStream.h"

// How an XFileStream opens its file.
enum enumXFSOpenMode { omRead = 0, omWrite = 1, omReadWrite = 2 };

// The stream over a file named by an XFileSpec. A file is open either for reading, through an optional
// read-ahead window, or for writing, through an optional write-behind buffer; the rest goes to the
// platform's file. Writing never truncates: a file opened for writing keeps its content until SetSize
// cuts it. Files larger than 2^31 - 1 bytes are refused ("File is too large."), and so is a write that
// would make one.
//
// Every failure leaves its text in ErrorText (read it with GetErrorText) and returns 0, false or -1;
// nothing is thrown. End of data is the note "No bytes left to read". One thread at a time may use a
// given stream.
class XFileStream : public XStream {
public:
    // A stream with a buffer of `bufferSize` bytes (0: unbuffered; the buffer stays absent when it
    // cannot be allocated). Not attached.
    explicit XFileStream(int bufferSize);
    // Writes waiting bytes and closes the file; a failure here is lost (call Close to see it).
    ~XFileStream() override;

    // Opens the file of `spec`: omRead reads it ("File does not exist." when it is missing); omWrite
    // creates it when missing ("Could not create file: " + the XFileSpec's error) and writes from offset 0
    // without truncating. Other errors: "Could not open file.", "File is too large.", and "Read/Write
    // Mode is not supported." for omReadWrite. `forkName` is not used: a file has only its data. A
    // stream already open is closed first.
    bool Open(const XFileSpec& spec, int mode, const UniString& forkName);
    // Writes waiting bytes and closes the file. False, with the error in ErrorText, when those bytes
    // or the close could not be written; the stream is closed either way.
    bool Close();
    // Read mode: whether the open file still has the size and change times it had when it was opened,
    // so that what was read of it is one version of it. False, with ErrorText "File changed while it
    // was read." (or the system's error), when it has changed or cannot be examined.
    bool Unchanged();
    // Writes the bytes waiting in the write-behind buffer; false, with the error in ErrorText, when
    // they could not be written (they are dropped then).
    bool FlushBuffer();

    // Only in omWrite ("Can only set the File size in Write Mode."). Origin 0: `newSize`; 1: the file's
    // size less |newSize|; 2: Position + newSize; at least 0. A Position beyond the new end moves to it.
    bool SetSize(int newSize, int origin) override;
    // Origins as XStream::Seek. Bytes waiting to be written are written first.
    bool Seek(int offset, int origin) override;
    // Errors: "Output Buffer is NULL!", "Not attached to any file.", "File is not in Read or Read/Write
    // Mode.", or a failed transfer's (the bytes copied so far are returned).
    int ReadBytes(void* buffer, int count) override;
    int PeekBytes(void* buffer, int count) override;
    // Errors: "Input Buffer is NULL!", "Not attached to any file.", "File is not in Write or Read/Write
    // Mode.", "File is too large.", or a failed transfer's.
    int WriteBytes(const void* buffer, int count) override;

    // Refuse a symlink at the final component of the path when opening (for the log files).
    bool RefuseSymlink = false;

    // A copy of the location of the open file.
    XFileSpec FileSpec;
    // The mode of the open file.
    int Mode = omRead;
    // A file is open.
    bool Attached = false;
    // The buffer holds changes not yet written (read/write mode only, which is refused).
    bool Dirty = false;
    // The buffer's size in bytes; 0 for an unbuffered stream.
    std::int32_t BufferCapacity = 0;
    // Read mode: file offset of the first byte in the buffer.
    std::int32_t WindowStart = 0;
    // Read mode: WindowStart + WindowFill.
    std::int32_t WindowEnd = 0;
    // Read mode: Position - WindowStart. Write mode: the number of bytes waiting in the buffer.
    std::int32_t BufferCursor = 0;
    // Read mode: the number of valid bytes in the buffer.
    std::int32_t WindowFill = 0;

private:
    // Transfers straight to and from the platform file. Each fails with "Not attached to any file."
    // or "File Stream is NULL!" first.
    int RawGetPosition();
    bool RawSeek(int offset, int origin);
    int RawRead(void* buffer, int count);
    int RawWrite(const void* buffer, int count);
    // Sets ErrorText to "Unknown Error" and tests the attachment; false with the error set.
    bool RawReady();
    // Clears the messages and checks that bytes can be read into `buffer`; false with one of the errors
    // "Output Buffer is NULL!", "Not attached to any file.", "File is not in Read or Read/Write Mode.".
    bool ReadyToRead(const void* buffer);
    // Reads the window that begins at `start` (a window at the end of the file is empty).
    bool LoadWindow(int start);
    // Frees the platform file and resets the counters; false when closing it failed.
    bool Detach();
    // The message for a failed platform call: `what` followed by the system's text of it.
    static UniString SystemError(const char16_t* what);

    std::unique_ptr<os::FileStream> FileStream;
    // Read mode: the size, times and identity of the file as it was opened.
    os::FileStream::Version OpenedVersion;
    std::unique_ptr<unsigned char[]> BufferData;
};
