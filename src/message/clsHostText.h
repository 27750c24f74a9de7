#pragma once

#include "text/UniString.h"

// A text object of the host application holding UTF-16 text, read back piece by piece in one of
// the host's text encodings (enumHostTextEncoding). The host's errors arrive as exceptions. One
// thread at a time per object.
class clsHostText {
public:
    // A host text object holding `text`; throws what the host raises.
    explicit clsHostText(const UniString& text);
    // Deletes the host object.
    ~clsHostText();
    clsHostText(const clsHostText&) = delete;
    clsHostText& operator=(const clsHostText&) = delete;

    // Writes the bytes of `count` units from unit `start` in `encoding` to `buffer` and ends them with
    // a 0 byte, within `bufferSize` bytes; only the 0 byte when `start` lies at or past the end.
    // A character the encoding lacks becomes "?".
    void GetBytes(char* buffer, int bufferSize, int start, int count, int encoding);

private:
    void* Host = nullptr;  // the host's text object (fmx::Text)
};
