/*
 * Construction, teardown and small helpers of a message part. The constructor and destructor both
 * go through Clear(), and the destructor, if Clear() throws, frees each owned buffer, the stream
 * and the caches directly instead. SetProgress derives the percent from Done and Total, and the
 * work buffer is allocated only on first use, without throwing.
 */
#include "message/clsSMTPEmailPart.h"

#include <new>

#include "files/DebugLog.h"
#include "files/XFileStream.h"

namespace {

// Deleting a stream closes its file and writes out what its buffer holds.
void DeleteStream(XFileStream*& stream) {
    delete stream;
    stream = nullptr;
}

}  // namespace

clsSMTPEmailPart::clsSMTPEmailPart() {
    // Clear() leaves the part cleared: kind spkNone, work-buffer size 128, no buffer, no stream.
    Clear();
}

clsSMTPEmailPart::~clsSMTPEmailPart() {
    try {
        Clear();
    } catch (...) {
        // Memory ran out while clearing: what is still held is given back without it.
        DeleteStream(SourceStream);
        delete[] WorkBuffer;
        WorkBuffer = nullptr;
        delete HeaderLines;
        HeaderLines = nullptr;
        for (TStringList*& cache : Cache) {
            delete cache;
            cache = nullptr;
        }
        try {
            // Writing the log may itself throw; that is swallowed because a destructor must not
            // let an exception out.
            WriteDebugLog(dlError, u"clsSMTPEmailPart: memory ran out while the part was cleared.");
        } catch (...) {
        }
    }
}

void clsSMTPEmailPart::Clear() {
    delete[] WorkBuffer;
    WorkBuffer = nullptr;
    WorkBufferSize = kSMTPEmailPartWorkBufferSize;
    Kind = spkNone;
    ErrorText.Clear();
    delete HeaderLines;
    HeaderLines = nullptr;
    for (TStringList*& cache : Cache) {
        delete cache;
        cache = nullptr;
    }
    DeleteStream(SourceStream);
    SourceChunk.reset();
    SourceLocation.SetPath(UniString(u"/"));
    for (bool& cached : Cached) cached = false;
    Percent = 0;
    ProgressText.Clear();
    DisplayName.Clear();
}

void clsSMTPEmailPart::SetProgress(const UniString& text) {
    // The attachment lines pass the part's own text back every line: nothing to compare then.
    if (&text != &ProgressText && !(text == ProgressText)) ProgressText = text;
    if (Total == 0) {
        Percent = 0;
        return;
    }
    // Example: Done 150 of Total 400 gives 37.5, stored as 37; a Done above Total is capped at
    // 100.
    const double percent = static_cast<double>(Done) / static_cast<double>(Total) * 100.0;
    Percent = percent >= 100.0 ? 100 : static_cast<int>(percent);
}

int clsSMTPEmailPart::WorkBufferAllocation() const noexcept {
    // A size of 0 or less falls back to 128, giving (128 / 2) * 4 + 1 = 257 bytes.
    const int size = WorkBufferSize > 0 ? WorkBufferSize : kSMTPEmailPartWorkBufferSize;
    return (size / 2) * 4 + 1;
}

char* clsSMTPEmailPart::GetWorkBuffer() noexcept {
    // Allocated with nothrow, so a failure returns null instead of throwing, and the next call
    // tries again.
    if (!WorkBuffer) WorkBuffer = new (std::nothrow) char[WorkBufferAllocation()];
    return WorkBuffer;
}

void clsSMTPEmailPart::ClearPendingText() noexcept {
    PendingText.clear();
    // Both are reset so that HasPendingText() is false afterwards.
    PendingStart = 0;
}

bool clsSMTPEmailPart::HasMoreSource() const noexcept {
    return SourceList && Position < SourceList->Items.size();
}
