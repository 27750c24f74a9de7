// The line encoder and the passes over line lists shared by the text and HTML parts.

#include <new>
#include <string_view>

#include "message/CharsetConversion.h"
#include "message/ISO2022JP.h"
#include "message/LineWrap.h"
#include "message/QuotedPrintable.h"
#include "message/clsSMTPEmailPart.h"

namespace {

inline bool IsISO2022JP(const UniString& charSet) {
    return charSet == UniString(u"ISO-2022-JP");
}

// A format=flowed line that begins with ">" (which a reader takes for a quotation mark), a space or
// "From " gets one more space, which the reader removes again. This holds for every line, the
// continuation of a cut line as much as the first.
inline bool NeedsSpaceStuffing(std::string_view line) {
    return (!line.empty() && (line[0] == ' ' || line[0] == '>')) || line.substr(0, 5) == "From ";
}

// Trailing blanks would read as a flowed line's soft break: spaces and TABs go. Other control
// characters are part of the text and stay.
void TrimTrailingBlanks(std::string& bytes) {
    std::size_t end = bytes.size();
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\t')) --end;
    bytes.resize(end);
}

// FNV-1a over the units of every line, each line ended by a unit no text holds alone.
std::uint64_t SourceFingerprint(const UniStringList* list) {
    std::uint64_t hash = 14695981039346656037ull;
    if (list == nullptr) return hash;
    for (const UniString& item : list->Items) {
        for (int i = 1; i <= item.Length; ++i) hash = (hash ^ item.Buffer[i]) * 1099511628211ull;
        hash = (hash ^ 0xFFFFu) * 1099511628211ull;
    }
    return hash;
}

}  // namespace

std::string clsSMTPEmailPart::GetNextEncodedLine() {
    std::string line;
    // ISO-2022-JP text that must be kept whole is escaped as usual and then quoted-printable.
    const bool jis = IsISO2022JP(CharSet) && !KeepWhole;
    if (!HasPendingText() && HasMoreSource()) {
        const UniString& item = SourceList->Items[Position++];
        PendingText = ConvertToCharSet(this, item, CharSet);
        PendingStart = 0;
        if (Flowed && PendingText != "-- ") TrimTrailingBlanks(PendingText);
        if (!PendingText.empty()) {
            if (KeepWhole && IsISO2022JP(CharSet)) PendingText = ShiftJISToISO2022JP(this, PendingText);
            if (jis) {
                PendingText = ShiftJISToISO2022JP(this, PendingText);
            } else if (QuotedPrintable) {
                // Quoted-printable lines are whole source lines once decoded: stuff them here.
                if (Flowed && NeedsSpaceStuffing(PendingText)) PendingText.insert(0, 1, ' ');
                PendingText = QuotedPrintableEncode(this, PendingText, false);
            }
        }
    }
    if (!HasPendingText()) return line;

    // Transparency for the data phase: a line that begins with "." gets a second one.
    if (PendingText[PendingStart] == '.') {
        if (PendingStart > 0)
            PendingText[--PendingStart] = '.';
        else
            PendingText.insert(0, 1, '.');
    }
    // A cut at a space is a soft break only in format=flowed text; elsewhere it would add a line
    // break to the text, so a line goes whole (a line too long for that makes the part
    // quoted-printable, LineNeedsQuotedPrintable).
    // "-- " alone is the signature separator: a cut that would leave it alone on a line takes the
    // next word onto that line too.
    if (jis) {
        const int width = Flowed ? LineLength - 5 : kHardLineCut;
        WrapJISLine(PendingText, PendingStart, width, line);
        if (line == "-- " && HasPendingText()) {
            std::string next;
            WrapJISLine(PendingText, PendingStart, width - 3, next);
            line += next;
        }
    } else if (QuotedPrintable) {
        WrapQuotedPrintableLine(PendingText, PendingStart, LineLength - 4, line);
        return line;
    } else if (Flowed) {
        // A line that gets a stuffing space is cut one narrower, so it never passes 998 octets.
        const std::string_view rest = std::string_view(PendingText).substr(PendingStart);
        const int width = LineLength - 3 - (NeedsSpaceStuffing(rest) ? 1 : 0);
        // The separator line goes whole, its space included, however narrow the lines: a cut at
        // that space would leave "--".
        if (rest == "-- ") {
            line.assign(rest);
            ClearPendingText();
            return line;
        }
        WrapEncodedLine(PendingText, PendingStart, width, line);
        if (line == "--" && HasPendingText()) {
            std::string next;
            WrapEncodedLine(PendingText, PendingStart, width - 3, next);
            line.append(" ").append(next);
        }
        if (HasPendingText()) line.push_back(' ');
    } else {
        WrapEncodedLine(PendingText, PendingStart, kHardLineCut, line);
    }
    if (Flowed && NeedsSpaceStuffing(line)) line.insert(0, 1, ' ');
    return line;
}

void clsSMTPEmailPart::StartListPass(UniStringList* list, int which, bool counted) {
    if (counted) {
        Total = 0;
        if (list)
            for (const UniString& item : list->Items) Total += item.Length;
        Done = 0;
    }
    SourceList = list;
    Position = 0;
    ClearPendingText();
    CacheIndex = 0;
    CurrentList = which;
    if (Cached[which] && (!Cache[which] || Cache[which]->empty())) Cached[which] = false;
    if (!Cached[which]) {
        if (Cache[which]) Cache[which]->clear();
        CarriesID[which] = false;
    }
}

void clsSMTPEmailPart::SetUniqueID(const std::string& id) {
    if (id == UniqueID) return;
    UniqueID = id;
    for (int which = splHeader; which <= splRelated; ++which) {
        if (!CarriesID[which]) continue;
        Cached[which] = false;
        CarriesID[which] = false;
    }
}

void clsSMTPEmailPart::SetImageNames(const TStringList& names) {
    if (names == CachedImageNames) return;
    CachedImageNames = names;
    // The related lines are never rewritten.
    for (int which = splHeader; which < splRelated; ++which) Cached[which] = false;
}

bool clsSMTPEmailPart::NextListLine(std::string* line, int which, bool counted, const UniString& progressText,
                                    LineProducer produce, TStringList* imageNames) {
    bool more = false;
    if (!Cached[which]) {
        if (SourceList && (HasPendingText() || HasMoreSource())) {
            *line = produce(*this, imageNames);
            more = HasPendingText() || HasMoreSource();
        }
        if (!Cache[which]) Cache[which] = new TStringList;
        if (Cache[which]) Cache[which]->push_back(*line);
    } else {
        TStringList* cache = Cache[which];
        if (cache && CacheIndex >= 0 && static_cast<std::size_t>(CacheIndex) < cache->size()) {
            *line = (*cache)[static_cast<std::size_t>(CacheIndex++)];
            more = static_cast<std::size_t>(CacheIndex) < cache->size();
        }
    }
    if (counted) {
        Done += static_cast<int>(line->size());
        SetProgress(progressText);
        if (!more) {
            Total = 0;
            Done = 0;
            SetProgress(UniString());
        }
    }
    if (!more) {
        SourceList = nullptr;
        Cached[which] = true;
    }
    return more;
}

void clsSMTPEmailPart::DropCache(int which) {
    if (Cache[which]) Cache[which]->clear();
    Cached[which] = false;
    SourceList = nullptr;
    ClearPendingText();
    CacheIndex = 0;
}

UniString clsSMTPEmailPart::ChooseCharSet(std::initializer_list<const UniStringList*> lists,
                                          const UniString& asked) {
    bool replayed = CharSetAsked == asked;
    int which = splHeader;
    for (const UniStringList* list : lists) {
        if (which == splHeader || which == splFooter) {
            const std::uint64_t print = SourceFingerprint(list);
            if (print != CachedSource[which]) {
                Cached[which] = false;
                CachedSource[which] = print;
            }
        }
        if (which <= splRelated && list != nullptr && !list->Items.empty() && !Cached[which])
            replayed = false;
        ++which;
    }
    CharSetAsked = asked;
    // Every list was converted in the part's charset and still holds what it held then: a change
    // drops the list's cache.
    if (replayed && CharSet.Length > 0) return CharSet;
    return CharSetForLines(this, lists, asked);
}
