// Text files of lines: loading a UniStringList from a file or stream, with byte-order-mark detection,
// and saving one, with or without a mark.

#include <memory>
#include <new>

#include "files/XFileSpec.h"
#include "files/XFileStream.h"
#include "text/UniCharSet.h"
#include "text/UniStringList.h"

namespace {

// Buffer size given to every XFileStream that this file creates, for loading and for saving alike.
constexpr int kFileBufferSize = 16384;

// The Windows-form path is used only to build error texts; GetPath runs on a copy, so the caller's
// const spec is never touched.
UniString PathOf(const XFileSpec& spec) {
    XFileSpec copy(spec);
    return copy.GetPath(psWindows, true);
}

UniString Text(const char16_t* text) {
    return UniString(text);
}

}  // namespace

// The list is emptied before anything can fail, so a failed open or a missing stream leaves it
// empty. A read error inside LoadFromStream keeps the lines read before that error.
UniString UniStringList::LoadFromFile(const XFileSpec& spec, int charset) {
    Items.clear();
    UniString path = PathOf(spec);
    // The nothrow form of new gives null when memory runs out, and that null is answered with an
    // error text instead of an exception.
    std::unique_ptr<XFileStream> stream(new (std::nothrow) XFileStream(kFileBufferSize));
    if (!stream) return Text(u"Could not create File Stream for ") + path;
    UniString result;
    try {
        if (!stream->Open(spec, omRead, Text(u"XFSDataFork"))) {
            result = Text(u"Could not Open File for Reading: ") + path + Text(u"; ") + stream->GetErrorText();
        } else {
            // Both flags are false, so a byte-order mark or the shape of the first bytes picks the
            // encoding, and charset is used only when neither does.
            result = LoadFromStream(stream.get(), false, false, charset);
        }
    } catch (...) {
        result = Text(u"Error Opening or Reading from ") + path;
    }
    return result;
}

UniString UniStringList::LoadFromStream(XFileStream* stream, bool skipBOMCheck, bool littleEndian,
                                        int charset) {
    Items.clear();
    if (!stream) return Text(u"Input Stream is NULL!");
    if (stream->Size > 0) {
        try {
            // Capacity guess of about one item per 60 bytes plus a tenth: 6000 bytes gives 6000/60
            // = 100, then 110 items.
            Items.reserve(static_cast<size_t>(static_cast<double>(stream->Size / 60) * 1.1));
        } catch (...) {
            // Room is only a hint.
        }
    }
    // The stream is rewound so that the mark test always reads the first bytes, whatever position
    // the stream had.
    stream->Seek(0, 0);
    int encoding = charset;
    bool little = littleEndian;
    if (!skipBOMCheck) {
        try {
            unsigned char head[4] = {0, 0, 0, 0};
            // The read never asks past the end. A one-byte stream yields got = 1, which no test
            // below accepts.
            int count = stream->Size < 4 ? stream->Size : 4;
            int got = stream->ReadBytes(head, count);
            int start = 0;
            // The UTF-16 marks are tested before the UTF-8 mark, and start is set to skip the
            // mark's bytes.
            if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
                encoding = ucsUTF16, little = false, start = 2;
            } else if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
                encoding = ucsUTF16, little = true, start = 2;
            } else if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
                encoding = ucsUTF8, start = 3;
            } else if (got == 4 && head[0] == 0 && head[1] != 0 && head[2] == 0 && head[3] != 0) {
                encoding = ucsUTF16, little = false;
            } else if (got == 4 && head[0] != 0 && head[1] == 0 && head[2] != 0 && head[3] == 0) {
                encoding = ucsUTF16, little = true;
            }
            // The stream moves to the first byte after a mark, or back to 0 when there is none.
            stream->Seek(start, 0);
        } catch (...) {
            return Text(u"Error while checking for Byte Order Mark in Stream.");
        }
    }
    try {
        // Each pass adds one item. The stream's error text after a read ends the load with that
        // text, and the items already added stay.
        while (stream->Position < stream->Size) {
            int before = stream->Position;
            UniString line;
            stream->ReadLine(&line, leNone, encoding, little, true);
            UniString error = stream->GetErrorText();
            if (error.Length) return error;
            Items.push_back(line);
            // A stream that does not move (a lone byte left over in UTF-16) has nothing more to give.
            if (stream->Position <= before) break;
        }
    } catch (...) {
        return Text(u"Error Reading From Stream.");
    }
    return UniString();
}

UniString UniStringList::SaveToFile(const XFileSpec& spec, unsigned creator, unsigned fileType, int charset,
                                    bool writeBOM, int lineEnd) const {
    // An empty list saves nothing and creates no file, yet answers success.
    if (Items.empty()) return UniString();
    XFileSpec target(spec);
    UniString path = target.GetPath(psWindows, true);
    bool isFolder = false;
    bool isFile = false;
    // IsValid also reports whether the path names an existing folder or an existing file.
    if (!target.IsValid(&isFolder, &isFile, false, false)) {
        return Text(u"Error Saving to ") + path + Text(u"; The Path is Invalid: ") + target.GetErrorText();
    }
    if (isFolder) {
        return Text(u"Error Saving to ") + path +
               Text(u"; A Folder already exists with the name given for the File.");
    }
    // A file is created only when none exists, and it receives creator and fileType. An existing
    // file is reused.
    if (!isFile && !target.XCreateFile(UniString(), creator, fileType, true)) {
        return Text(u"Error Creating File ") + path + Text(u"; ") + target.GetErrorText();
    }
    if (!target.XFileExists()) return Text(u"File Creation Failed for ") + path;
    std::unique_ptr<XFileStream> stream(new (std::nothrow) XFileStream(kFileBufferSize));
    if (!stream) return Text(u"Could not create File Stream for ") + path;
    UniString result;
    try {
        // This return skips the Close check below.
        if (!stream->Open(target, omWrite, Text(u"XFSDataFork"))) {
            return Text(u"Could not open File for Writing: ") + stream->GetErrorText();
        }
        // Truncating to zero first keeps a shorter save from leaving the old file's tail behind.
        if (!stream->SetSize(0, 0)) {
            result = Text(u"Could not set File Size to 0: ") + stream->GetErrorText();
        } else {
            result = SaveToStream(stream.get(), charset, writeBOM, lineEnd);
        }
    } catch (...) {
        result = Text(u"Error Saving to File Stream for ") + path;
    }
    // The last bytes reach the file only here: a save whose bytes cannot be written has failed.
    if (!stream->Close() && result.Length == 0) {
        // A Close error is reported only when nothing failed before it, so the first error is the
        // one answered.
        result = Text(u"Error Saving to ") + path + Text(u"; ") + stream->GetErrorText();
    }
    return result;
}

UniString UniStringList::SaveToStream(XFileStream* stream, int charset, bool writeBOM, int lineEnd) const {
    // The empty test comes before the null test, so an empty list with a null stream still answers
    // success.
    if (Items.empty()) return UniString();
    if (!stream) return Text(u"Output Stream is NULL!");
    if (writeBOM) {
        try {
            // The UTF-16 mark is always the big-endian one. A charset other than UTF-16 or UTF-8
            // writes no mark even with writeBOM.
            static const unsigned char kUtf16Mark[] = {0xFE, 0xFF};
            static const unsigned char kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
            const unsigned char* mark = nullptr;
            int length = 0;
            if (charset == ucsUTF16) {
                mark = kUtf16Mark, length = 2;
            } else if (charset == ucsUTF8) {
                mark = kUtf8Mark, length = 3;
            }
            // A short write counts as a failure.
            if (mark && stream->WriteBytes(mark, length) < length) {
                return Text(u"Error Writing out Byte Order Mark: ") + stream->GetErrorText();
            }
        } catch (...) {
            return Text(u"Error Writing out Byte Order Mark.");
        }
    }
    try {
        // Items is not empty here, so size() - 1 does not wrap.
        const size_t last = Items.size() - 1;
        for (size_t i = 0; i <= last; ++i) {
            // Line ends go only between items. For example, "a" and "b" with CR LF give "a\r\nb",
            // with nothing after the last item.
            stream->WriteLine(&Items[i], i < last ? lineEnd : leNone, charset);
            UniString error = stream->GetErrorText();
            if (error.Length) return error;
        }
    } catch (...) {
        return Text(u"Error Writing Lines to the Stream.");
    }
    return UniString();
}
