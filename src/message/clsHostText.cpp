#include "message/clsHostText.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>

#include "message/CharsetConversion.h"

// Without the host's library this converter stands in for the host's: it converts UTF-16 to the
// host encodings with iconv, as the host itself does.

namespace {

const char* IconvName(int encoding) {
    switch (encoding) {
        case hteWindowsWestern: return "CP1252";
        case hteShiftJIS: return "CP932";
        case hteKorean: return "CP949";
        case hteTraditionalChinese: return "CP950";
        case hteSimplifiedChinese: return "CP936";
        case hteCyrillic: return "CP1251";
        case hteISO_8859_5: return "ISO-8859-5";
        case hteEasternEuropean: return "CP1250";
        case hteISO_8859_2: return "ISO-8859-2";
        case hteTurkish: return "CP1254";
        case hteISO_8859_3: return "ISO-8859-3";
        case hteISO_8859_9: return "ISO-8859-9";
        case hteBaltic: return "CP1257";
        case hteISO_8859_4: return "ISO-8859-4";
        case hteArabic: return "CP1256";
        case hteISO_8859_6: return "ISO-8859-6";
        case hteGreek: return "CP1253";
        case hteHebrew: return "CP1255";
        case hteISO_8859_15: return "ISO-8859-15";
        default: return "ISO-8859-1";
    }
}

}  // namespace

clsHostText::clsHostText(const UniString& text) : Text(text) {}

clsHostText::~clsHostText() = default;

void clsHostText::GetBytes(char* buffer, int bufferSize, int start, int count, int encoding) {
    if (!buffer || bufferSize <= 0) return;
    buffer[0] = 0;
    if (start < 0 || start >= Text.Length || count <= 0) return;
    if (count > Text.Length - start) count = Text.Length - start;
    iconv_t cd = iconv_open(IconvName(encoding), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    char* in = reinterpret_cast<char*>(Text.Buffer + start);
    size_t inLeft = static_cast<size_t>(count) * 2;
    char* out = buffer;
    size_t outLeft = static_cast<size_t>(bufferSize - 1);
    while (inLeft > 0 && outLeft > 0) {
        if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;
        // A character the encoding lacks (or a lone surrogate): "?" in its place.
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                                (static_cast<unsigned char>(in[1]) << 8));
        size_t skip = 2;
        if (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 4) {
            const auto next = static_cast<char16_t>(static_cast<unsigned char>(in[2]) |
                                                    (static_cast<unsigned char>(in[3]) << 8));
            if (next >= 0xDC00 && next <= 0xDFFF) skip = 4;
        }
        in += skip;
        inLeft -= skip;
        *out++ = '?';
        --outLeft;
    }
    iconv_close(cd);
    *out = 0;
}
