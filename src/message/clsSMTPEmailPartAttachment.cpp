// Attachment and inline-image parts: header lines, opening the file, and the base64 lines, which
// every pass encodes from the file as the message goes out (no copy is kept anywhere, so a send
// needs no room in the temporary folder, whatever the attachment's size).

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

#include "files/XFileSpec.h"
#include "files/XFileStream.h"
#include "message/AttachmentSpec.h"
#include "message/CharsetConversion.h"
#include "message/HeaderText.h"
#include "message/clsSMTPEmailPart.h"
#include "text/Base64.h"

namespace {

// The source is read in whole chunks, which a buffer of the stream's own would only copy once more:
// its stream has none.
constexpr int kStreamBufferSize = 0;
constexpr int kBlockSize = 45;
// The encoding pass reads and encodes this many lines at a time (262,125 bytes of the file, 361,150
// bytes of lines): each read of the file is handed to a helper thread and back (os::BlockingCall),
// so reads this large keep those hand-overs to a few per megabyte, with only the one chunk in memory.
constexpr int kChunkLines = 5825;
constexpr int kChunkBytes = kChunkLines * kBlockSize;
// A full line as it waits in the pending text: 60 characters and CR LF.
constexpr std::size_t kFullLineBytes = Base64EncodedSize(kBlockSize) + 2;

// The texts that differ between attachments and inline images.
struct stcPartTexts {
    const char* Missing;
    const char* NoSourceStream;
    const char* SourceNotOpened;
    const char* SourceSize;
    const char* SourcePosition;
    const char* SourceRead;
    const char* SourceChanged;
    const char* Progress;
};

constexpr stcPartTexts kAttachmentTexts = {
    "Attachment does not exist: ",
    "Could not create a File Stream for Attachment: ",
    "Could not open Attachment File: ",
    "Could not get Attachment File Size: ",
    "Could not Set Attachment File Position: ",
    "Could not read Attachment File: ",
    "Attachment File changed while it was read: ",
    "Encoding Attachment: '",
};

constexpr stcPartTexts kImageTexts = {
    "HTML Image does not exist: ",
    "Could not create a File Stream for HTML Image: ",
    "Could not open HTML Image File: ",
    "Could not get HTML Image File Size: ",
    "Could not Set HTML Image File Position: ",
    "Could not read HTML Image File: ",
    "HTML Image File changed while it was read: ",
    "Encoding HTML Image: '",
};

void DeleteStream(XFileStream*& stream) {
    delete stream;
    stream = nullptr;
}

// Sets the part's charset, source location and display name from a spec; answers the file name.
UniString TakeSpec(clsSMTPEmailPart& part, const UniString& spec, const UniString& charSet) {
    part.CharSet = NormalizeCharSetName(charSet);
    UniString name, path;
    SplitAttachmentSpec(spec, &name, &path);
    // A path that does not parse leaves no location: the open reports the file as missing.
    part.SourceLocation.Clear();
    part.SourceLocation.SetPath(path);
    // The file's own name, a colon or backslash in it too.
    const UniString fileName = part.SourceLocation.GetFileOrDirName(psNative);
    part.DisplayName = BlankControlChars(name.Length > 0 ? name : fileName);
    return fileName;
}

void ResetStreams(clsSMTPEmailPart& part) {
    DeleteStream(part.SourceStream);
    part.SourceChunk.reset();
    part.Total = 0;
    part.Done = 0;
}

void OpenPart(clsSMTPEmailPart& part, const stcPartTexts& texts) {
    part.ErrorText.Clear();
    ResetStreams(part);
    part.ClearPendingText();
    const UniString sourcePath = part.SourceLocation.GetPath(psWindows, true);
    auto fail = [&part](const char* text, const UniString& detail) {
        part.ErrorText = UniString(text) + detail;
    };
    if (part.SourceLocation.PathList == nullptr || !part.SourceLocation.XFileExists()) {
        fail(texts.Missing, sourcePath);
    } else if ((part.SourceStream = new (std::nothrow) XFileStream(kStreamBufferSize)) == nullptr) {
        fail(texts.NoSourceStream, sourcePath);
    } else if (!part.SourceStream->Open(part.SourceLocation, omRead, UniString(u"XFSDataFork"))) {
        fail(texts.SourceNotOpened, part.SourceStream->GetErrorText());
    } else {
        part.Total = part.SourceStream->Size;
        if (part.SourceStream->ErrorText.Length > 0) {
            fail(texts.SourceSize, part.SourceStream->GetErrorText());
        } else if (!part.SourceStream->Seek(0, 0)) {
            fail(texts.SourcePosition, part.SourceStream->GetErrorText());
        }
    }
    if (part.ErrorText.Length > 0) ResetStreams(part);
}

// Ends a pass: counters, names and the source's stream reset.
void EndPass(clsSMTPEmailPart& part) {
    part.Total = 0;
    part.Done = 0;
    part.DisplayName.Clear();
    part.SetProgress(UniString());
    DeleteStream(part.SourceStream);
    part.SourceChunk.reset();
}

// Whether the encoding pass, after its last read, read one version of the source: the file still has
// the size and times it had when it was opened. A file rewritten in between would go out as a mix of
// two versions, so that sets the error text, which keeps the message from being ended as whole.
bool SourceUnchanged(clsSMTPEmailPart& part, const stcPartTexts& texts) {
    if (part.SourceStream->Unchanged()) return true;
    part.ErrorText = UniString(texts.SourceChanged) + part.SourceLocation.GetPath(psWindows, true) +
                     UniString(u" (") + part.SourceStream->GetErrorText() + UniString(u")");
    return false;
}

// The bytes of the file that one base64 line (without its line end) carries.
int EncodedBlockBytes(std::string_view line) {
    int bytes = static_cast<int>(line.size() / 4 * 3);
    if (!line.empty() && line.back() == '=') --bytes;
    if (line.size() >= 2 && line[line.size() - 2] == '=') --bytes;
    return bytes;
}

// The progress of the encoding pass; its text stays the same for the whole pass, so it is built once.
void ShowEncodingProgress(clsSMTPEmailPart& part, const stcPartTexts& texts) {
    if (part.ProgressText.Length == 0) {
        part.SetProgress(UniString(texts.Progress) + part.DisplayName + UniString(u"'..."));
    } else {
        part.SetProgress(part.ProgressText);
    }
}

// Reads the next chunk of the source and encodes it into the pending text as lines of 45 bytes each
// ending in CR LF (the last line of the file may be shorter). A failed read sets the error text and
// answers false.
bool EncodeChunk(clsSMTPEmailPart& part, const stcPartTexts& texts) {
    XFileStream* source = part.SourceStream;
    // One buffer serves the pass's chunks (freed when the pass ends), so that no chunk pays for
    // fresh pages of its own.
    if (!part.SourceChunk) part.SourceChunk.reset(new (std::nothrow) unsigned char[kChunkBytes]);
    unsigned char* block = part.SourceChunk.get();
    if (block == nullptr) {
        part.ErrorText = UniString(texts.SourceRead) + UniString(u"Could not allocate memory.");
        return false;
    }
    // A chunk read short (a read that failed partway, a file that shrank) would put the padding of a
    // last line in the middle of the data: the part fails instead.
    const int expected = std::min(kChunkBytes, source->Size - source->Position);
    const int count = source->ReadBytes(block, expected);
    if (count != expected || count <= 0) {
        // The read's own error, taken before the check of the file's version puts its answer there.
        UniString reason = source->GetErrorText();
        if (SourceUnchanged(part, texts)) {
            // A read that gave fewer bytes without an error of its own still says what happened.
            if (reason.Length == 0)
                reason = UniString(u"read ") + UniString(count) + UniString(u" of ") + UniString(expected) +
                         UniString(u" bytes at offset ") + UniString(source->Position - count) +
                         UniString(u": the file ended before its size");
            part.ErrorText = UniString(texts.SourceRead) + reason;
        }
        return false;
    }
    const int lines = (count + kBlockSize - 1) / kBlockSize;
    // One more byte for the 0 that the encoder ends each line with; the line end overwrites it.
    part.PendingText.resize(static_cast<std::size_t>(lines) * kFullLineBytes + 1);
    char* out = part.PendingText.data();
    for (int at = 0; at < count; at += kBlockSize) {
        out += Base64EncodeBuffer(block + at, std::min(kBlockSize, count - at), out);
        *out++ = '\r';
        *out++ = '\n';
    }
    part.PendingText.resize(static_cast<std::size_t>(out - part.PendingText.data()));
    part.PendingStart = 0;
    return true;
}

// Encodes the source a chunk at a time and serves its lines one by one (or, through
// TakeEncodedLines, all but the last together).
bool NextLine(clsSMTPEmailPart& part, const stcPartTexts& texts, std::string* line) {
    if (line == nullptr) return false;
    XFileStream* source = part.SourceStream;
    if (source == nullptr) {
        // The open failed (its error is kept), or the pass has ended: nothing more goes out.
        if (part.ErrorText.Length == 0) EndPass(part);
        return false;
    }
    if (!part.HasPendingText() && source->Position < source->Size && !EncodeChunk(part, texts)) {
        EndPass(part);
        return false;
    }
    if (part.HasPendingText()) {
        const std::size_t end = part.PendingText.find('\n', part.PendingStart);
        const std::size_t stop = end == std::string::npos ? part.PendingText.size() : end + 1;
        const std::size_t length = stop - part.PendingStart - 2;  // without its CR LF
        line->assign(part.PendingText, part.PendingStart, length);
        part.PendingStart = stop;
        part.Done += EncodedBlockBytes(*line);
        ShowEncodingProgress(part, texts);
        const bool more = part.HasPendingText() || source->Position < source->Size;
        if (!more) {
            part.ClearPendingText();
            SourceUnchanged(part, texts);
            EndPass(part);
        }
        return more;
    }
    // An empty file: no line is produced.
    SourceUnchanged(part, texts);
    EndPass(part);
    return false;
}

}  // namespace

void clsSMTPEmailPart::SetupAttachmentPart(const UniString& spec, const UniString& charSet) {
    const UniString fileName = TakeSpec(*this, spec, charSet);
    Kind = spkAttachment;
    if (!HeaderLines) HeaderLines = new TStringList;
    if (HeaderLines) {
        HeaderLines->clear();
        HeaderLines->push_back("Content-Type: " + GetContentTypeForFile(fileName) + ";\r\n    " +
                               FileNameTypeParameter(this, DisplayName));
        HeaderLines->push_back("Content-Transfer-Encoding: base64");
        HeaderLines->push_back("Content-Disposition: attachment;\r\n    " +
                               FileNameParameter(this, "filename", DisplayName));
    }
    ResetStreams(*this);
}

void clsSMTPEmailPart::SetupHTMLImagePart(const UniString& spec, int imageNumber, const UniString& charSet) {
    const UniString fileName = TakeSpec(*this, spec, charSet);
    Kind = spkInlineImage;
    if (!HeaderLines) HeaderLines = new TStringList;
    if (HeaderLines) {
        HeaderLines->clear();
        // A picture of a type the table does not know still goes out labelled, as
        // application/octet-stream, so that its Content-ID resolves and its base64 is decoded.
        HeaderLines->push_back("Content-Type: " + GetContentTypeForFile(fileName) + ";\r\n    " +
                               FileNameTypeParameter(this, DisplayName));
        HeaderLines->push_back("Content-ID: <" + UniqueID + "." +
                               std::to_string(imageNumber) + "." +
                               ContentIDName(DisplayName.Trim().ToAnsiString(ucsSystem).Bytes()) + "@local>");
        HeaderLines->push_back("Content-Transfer-Encoding: base64");
        HeaderLines->push_back("Content-Disposition: inline;\r\n    " +
                               FileNameParameter(this, "filename", DisplayName));
    }
    ResetStreams(*this);
}

void clsSMTPEmailPart::OpenAttachment() {
    OpenPart(*this, kAttachmentTexts);
}

void clsSMTPEmailPart::OpenHTMLImage() {
    OpenPart(*this, kImageTexts);
}

bool clsSMTPEmailPart::GetNextAttachmentLine(std::string* line) {
    return NextLine(*this, kAttachmentTexts, line);
}

bool clsSMTPEmailPart::GetNextHTMLImageLine(std::string* line) {
    return NextLine(*this, kImageTexts, line);
}

bool clsSMTPEmailPart::TakeEncodedLines(std::string_view* lines) {
    if (lines == nullptr || (Kind != spkAttachment && Kind != spkInlineImage)) return false;
    const bool image = Kind == spkInlineImage;
    // Only while the pass reads its file: then the pass made every waiting line itself.
    if (SourceStream == nullptr) return false;
    if (PendingText.size() < PendingStart + 2 * kFullLineBytes) return false;
    // The last waiting line stays for the line call, which ends the chunk (and the pass) in order.
    const std::size_t last = PendingText.rfind('\n', PendingText.size() - 2);
    if (last == std::string::npos || last < PendingStart) return false;
    const std::size_t end = last + 1;
    // Every line but a file's last carries a full block, and a file's last line is its chunk's last.
    Done += static_cast<int>((end - PendingStart) / kFullLineBytes) * kBlockSize;
    ShowEncodingProgress(*this, image ? kImageTexts : kAttachmentTexts);
    *lines = std::string_view(PendingText).substr(PendingStart, end - PendingStart);
    PendingStart = end;
    return true;
}
