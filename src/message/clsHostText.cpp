/*
 * Holds a host text object filled from a UniString and freed by the destructor, and reads it back
 * as encoded bytes into a caller's buffer.
 */
#include "message/clsHostText.h"

#include "hostsdk/Fmx.h"

clsHostText::clsHostText(const UniString& text) {
    fmx::Text* host = fmx::Text::Create();
    try {
        // Units follow the length unit at the start of the buffer.
        host->AssignUnicode(text.Buffer ? text.Buffer + 1 : u"");
    } catch (...) {
        // The constructor has not finished, so no destructor will run; the host object is freed
        // here before the error goes on.
        fmx::Text::Destroy(host);
        throw;
    }
    Host = host;
}

clsHostText::~clsHostText() {
    if (Host) fmx::Text::Destroy(static_cast<fmx::Text*>(Host));
}

void clsHostText::GetBytes(char* buffer, int bufferSize, int start, int count, int encoding) {
    if (!buffer || bufferSize <= 0) return;
    buffer[0] = 0;
    if (start < 0 || count <= 0) return;
    static_cast<fmx::Text*>(Host)->GetBytes(buffer, static_cast<uint32_t>(bufferSize),
                                            static_cast<uint32_t>(start), static_cast<uint32_t>(count),
                                            encoding);
}
