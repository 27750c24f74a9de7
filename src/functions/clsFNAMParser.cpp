#include "functions/clsFNAMParser.h"

#include <new>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kXor = 0x5A;
constexpr unsigned kMaxUnits = 255;
constexpr char16_t kPathSeparatorUnit = 0xE000;
constexpr const char* kIncomplete = "The FileName Stream is incomplete.";
constexpr const char* kNoTextMemory = "Could not allocate memory for File Name Text.";

// The compression's fixed windows and the dynamic windows' starting offsets.
constexpr uint32_t kStaticWindows[8] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000};
constexpr uint32_t kInitialDynamicWindows[8] = {0x0080, 0x00C0, 0x0400, 0x0600,
                                                0x0900, 0x3040, 0x30A0, 0xFF00};

// Single-byte mode tags.
enum : uint8_t {
    kSQ0 = 0x01,
    kSQ7 = 0x08,
    kSDX = 0x0B,
    kSReserved = 0x0C,
    kSQU = 0x0E,
    kSCU = 0x0F,
    kSC0 = 0x10,
    kSC7 = 0x17,
    kSD0 = 0x18,
    kSD7 = 0x1F,
};
// Unicode mode tags.
enum : uint8_t {
    kUC0 = 0xE0,
    kUC7 = 0xE7,
    kUD0 = 0xE8,
    kUD7 = 0xEF,
    kUQU = 0xF0,
    kUDX = 0xF1,
    kUReserved = 0xF2,
};

// The offset a window-offset byte gives; false for the reserved values, which leave a window as it is.
bool WindowOffset(uint8_t x, uint32_t* offset) {
    static constexpr uint32_t kSpecial[7] = {0x00C0, 0x0250, 0x0370, 0x0530, 0x3040, 0x30A0, 0xFF60};
    if (x >= 0x01 && x <= 0x67) {
        *offset = x * 0x80u;
    } else if (x >= 0x68 && x <= 0xA7) {
        *offset = x * 0x80u + 0xAC00u;
    } else if (x >= 0xF9) {
        *offset = kSpecial[x - 0xF9];
    } else {
        return false;
    }
    return true;
}

// The decoder of one text: reads XORed bytes within a bound and collects units.
class ScsuDecoder {
public:
    ScsuDecoder(const uint8_t* bytes, int available) : bytes_(bytes), available_(available) {
        for (int i = 0; i < 8; ++i) dynamic_[i] = kInitialDynamicWindows[i];
    }

    // Decodes until `count` units are out; false when the bytes end first.
    bool Run(unsigned count) {
        while (units.size() < count) {
            uint8_t b = 0;
            if (!Next(&b)) return false;
            if (!(unicodeMode_ ? UnicodeByte(b) : SingleByte(b))) return false;
        }
        return true;
    }

    int Consumed() const { return position_; }

    std::u16string units;

private:
    bool Next(uint8_t* b) {
        if (position_ >= available_) return false;
        *b = bytes_[position_++] ^ kXor;
        return true;
    }
    bool NextPair(uint16_t* value) {
        uint8_t high = 0, low = 0;
        if (!Next(&high) || !Next(&low)) return false;
        *value = static_cast<uint16_t>(high << 8 | low);
        return true;
    }

    void Emit(uint32_t codePoint) {
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (codePoint >> 10));
            units += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        } else {
            units += static_cast<char16_t>(codePoint);
        }
    }

    // The one place the mode and the active window change.
    void Select(bool unicodeMode, int window) {
        unicodeMode_ = unicodeMode;
        if (window >= 0) active_ = window;
    }

    // Defines window n from a window-offset byte and makes it active.
    bool DefineWindow(int n) {
        uint8_t x = 0;
        if (!Next(&x)) return false;
        uint32_t offset = 0;
        if (WindowOffset(x, &offset)) dynamic_[n] = offset;
        Select(false, n);
        return true;
    }

    // Defines an extended window from two bytes and makes it active.
    bool DefineExtendedWindow() {
        uint16_t hl = 0;
        if (!NextPair(&hl)) return false;
        int n = hl >> 13;
        dynamic_[n] = 0x10000u + (hl & 0x1FFFu) * 0x80u;
        Select(false, n);
        return true;
    }

    bool SingleByte(uint8_t b) {
        if (b == 0x00 || b == 0x09 || b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x7F)) {
            Emit(b);
        } else if (b >= 0x80) {
            Emit(dynamic_[active_] + (b - 0x80u));
        } else if (b >= kSQ0 && b <= kSQ7) {
            uint8_t x = 0;
            if (!Next(&x)) return false;
            int n = b - kSQ0;
            Emit(x < 0x80 ? kStaticWindows[n] + x : dynamic_[n] + (x - 0x80u));
        } else if (b == kSDX) {
            return DefineExtendedWindow();
        } else if (b == kSQU) {
            uint16_t unit = 0;
            if (!NextPair(&unit)) return false;
            units += static_cast<char16_t>(unit);
        } else if (b == kSCU) {
            Select(true, -1);
        } else if (b >= kSC0 && b <= kSC7) {
            Select(false, b - kSC0);
        } else if (b >= kSD0 && b <= kSD7) {
            return DefineWindow(b - kSD0);
        }
        // kSReserved: skipped.
        return true;
    }

    bool UnicodeByte(uint8_t b) {
        if (b >= kUC0 && b <= kUC7) {
            Select(false, b - kUC0);
        } else if (b >= kUD0 && b <= kUD7) {
            return DefineWindow(b - kUD0);
        } else if (b == kUQU) {
            uint16_t unit = 0;
            if (!NextPair(&unit)) return false;
            units += static_cast<char16_t>(unit);
        } else if (b == kUDX) {
            return DefineExtendedWindow();
        } else if (b != kUReserved) {
            uint8_t low = 0;
            if (!Next(&low)) return false;
            units += static_cast<char16_t>(b << 8 | low);
        }
        return true;
    }

    const uint8_t* bytes_;
    int available_;
    int position_ = 0;
    bool unicodeMode_ = false;
    int active_ = 0;
    uint32_t dynamic_[8];
};

// The units of a host text.
std::u16string UnitsOf(const fmx::Text& text) {
    std::u16string units(text.GetSize(), u'\0');
    if (!units.empty()) text.GetUnicode(units.data(), 0, static_cast<uint32_t>(units.size()));
    return units;
}

// Appends one text: its count byte, for the path the definition of window 3 at U+E000, then its units.
void WriteText(std::vector<uint8_t>& out, const std::u16string& units, bool isPath) {
    auto put = [&out](unsigned value) { out.push_back(static_cast<uint8_t>(value ^ kXor)); };
    out.push_back(static_cast<uint8_t>(units.size()));
    if (isPath && !units.empty()) {
        put(kSD0 + 3);
        put(0x68);  // window 3 at U+E000
    }
    for (char16_t u : units) {
        const bool isTag = u >= 0x01 && u <= 0x1F && u != 0x09 && u != 0x0A && u != 0x0D;
        if (isPath && u == u'/') {
            put(0x80);  // U+E000 in window 3
        } else if (isTag || (isPath && u >= 0x80 && u <= 0xFF)) {
            // Quoted from window 0, so that neither a tag nor the path's active window applies.
            put(kSQ0);
            put(u);
        } else if (u <= 0xFF) {
            put(u);
        } else {
            put(kSQU);
            put(u >> 8);
            put(u & 0xFF);
        }
    }
}

}  // namespace

clsFNAMParser::clsFNAMParser() = default;

char16_t* clsFNAMParser::DecodeText(const uint8_t* bytes, int available, unsigned count, int* consumed) {
    *consumed = 0;
    try {
        ScsuDecoder decoder(bytes, available < 0 ? 0 : available);
        decoder.units.reserve(128);
        if (!decoder.Run(count)) {
            ErrorText = kIncomplete;
            return nullptr;
        }
        char16_t* result = new char16_t[decoder.units.size() + 1];
        decoder.units.copy(result, decoder.units.size());
        result[decoder.units.size()] = 0;
        *consumed = decoder.Consumed();
        return result;
    } catch (const std::bad_alloc&) {
        ErrorText = kNoTextMemory;
        return nullptr;
    }
}

bool clsFNAMParser::ParseStream(const uint8_t* bytes, int size) {
    ErrorText = os::AnsiString();
    if (bytes == nullptr || size < 4) {
        ErrorText = kIncomplete;
        return false;
    }
    const uint32_t count = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    if (count == 0) {
        ErrorText = "The FileName Stream did not contain any File References.";
        return false;
    }
    // All three texts are decoded before any is stored, so that a failure leaves the texts as they were.
    std::u16string texts[3];
    int position = 4;
    for (std::u16string& text : texts) {
        if (position >= size) {
            ErrorText = kIncomplete;
            return false;
        }
        const unsigned units = bytes[position];
        int consumed = 0;
        char16_t* decoded = DecodeText(bytes + position + 1, size - position - 1, units, &consumed);
        if (decoded == nullptr) return false;
        // The units decoded, a U+0000 among them too (a surrogate pair may take the text one past).
        text.assign(decoded, units + (decoded[units] != 0 ? 1 : 0));
        delete[] decoded;
        position += 1 + consumed;
        // A host text ends at U+0000: a reference holding one would be read as the part before it.
        if (text.find(u'\0') != std::u16string::npos) {
            ErrorText = "The File Reference holds the character U+0000; no file has such a name.";
            return false;
        }
    }
    for (char16_t& unit : texts[1])
        if (unit == kPathSeparatorUnit) unit = u'/';
    Protocol->AssignUnicode(texts[0].c_str());
    Path->AssignUnicode(texts[1].c_str());
    FileName->AssignUnicode(texts[2].c_str());
    return true;
}

uint8_t* clsFNAMParser::BuildStream(int* size) {
    *size = 0;
    ErrorText = os::AnsiString();
    const std::u16string texts[3] = {UnitsOf(*Protocol), UnitsOf(*Path), UnitsOf(*FileName)};
    static constexpr const char* kNames[3] = {"Protocol", "Path", "FileName"};
    for (int i = 0; i < 3; ++i) {
        if (texts[i].size() > kMaxUnits) {
            ErrorText = std::string(kNames[i]) +
                        " is longer than 255 characters and does not fit the FileName Stream.";
            return nullptr;
        }
    }
    try {
        std::vector<uint8_t> out;
        out.reserve(256);
        out.insert(out.end(), {0x00, 0x00, 0x00, 0x01});
        for (int i = 0; i < 3; ++i) WriteText(out, texts[i], i == 1);
        uint8_t* result = new uint8_t[out.size()];
        std::copy(out.begin(), out.end(), result);
        *size = static_cast<int>(out.size());
        return result;
    } catch (const std::bad_alloc&) {
        ErrorText = "Could not allocate memory for New FNAM Stream.";
        return nullptr;
    }
}
