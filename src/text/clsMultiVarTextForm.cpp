// The text form of a collection: the writer (one line per value), the scanner that reads items of
// the form name=value separated by delimiters, and the two operations that type one parsed item.
//
// A text value that holds a line break cannot stand on one line as it is. The writer puts the mark
// "$" at the end of such a value's name ("Subject$=" or "$=" for an unnamed value, "'x'$=" for a
// quoted name) and writes CR and LF as \r and \n. "$" is never allowed in a name, so no line
// without the mark can be read as if it had one. For a marked item the scanner reads \r, \n, \( and
// \) back as CR, LF, "{" and "}". A text inside an array is marked when it holds a curly bracket as
// well, so that no bracket of its own enters the count of the bracketed value around it. Items
// inside an array are written as the top-level ones are, so whatever the writer writes, the
// line-mode scanner reads back as it was.
//
// Bracketed values nest at most kMaxNesting levels deep; each level is read by a scanner of its own.

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "text/UniStringList.h"
#include "text/clsMultiVar.h"

namespace {

constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';
constexpr char16_t kBreakMark = u'$';
// The deepest nesting of curly brackets that the scanner reads.
constexpr int kMaxNesting = 32;

bool IsQuote(char16_t ch) {
    return ch == u'\'' || ch == u'"';
}

std::u16string Units(const UniString& text) {
    return text.Length > 0 ? std::u16string(text.Buffer + 1, text.Length) : std::u16string();
}

UniString Text(const std::u16string& units) {
    return UniString(units.data(), static_cast<int>(units.size()));
}

bool HoldsLineBreak(const UniString& text) {
    for (int i = 1; i <= text.Length; ++i) {
        if (text[i] == kCR || text[i] == kLF) return true;
    }
    return false;
}

// The unit that an escape of the marked form stands for: \r CR, \n LF, \( and \) the curly brackets.
char16_t MarkedUnit(char16_t escaped) {
    switch (escaped) {
        case u'r':
            return kCR;
        case u'n':
            return kLF;
        case u'(':
            return u'{';
        default:
            return u'}';
    }
}

bool HoldsCurlyBracket(const UniString& text) {
    for (int i = 1; i <= text.Length; ++i) {
        if (text[i] == u'{' || text[i] == u'}') return true;
    }
    return false;
}

// The escaped form of a text: \ as \\, " as \", ; as \; and, with `marked`, CR and LF as \r and \n
// and the curly brackets as \( and \). With `bare` (a value written without quotes) an apostrophe
// is escaped as well, so that the value cannot be taken for a quoted one.
void AppendEscaped(std::u16string& out, const UniString& text, bool marked, bool bare) {
    for (int i = 1; i <= text.Length; ++i) {
        const char16_t ch = text[i];
        switch (ch) {
            case u'\\':
            case u'"':
            case u';':
                out += u'\\';
                out += ch;
                break;
            case u'\'':
                if (bare) out += u'\\';
                out += ch;
                break;
            case kCR:
                out += marked ? u"\\r" : u"\r";
                break;
            case kLF:
                out += marked ? u"\\n" : u"\n";
                break;
            case u'{':
                out += marked ? u"\\(" : u"{";
                break;
            case u'}':
                out += marked ? u"\\)" : u"}";
                break;
            default:
                out += ch;
        }
    }
}

// A text value in double quotes, written so that the line-mode scanner gives it back exactly.
UniString QuotedText(const UniString& text, bool marked) {
    std::u16string out;
    out.reserve(static_cast<std::size_t>(text.Length) + 8);
    out += u'"';
    AppendEscaped(out, text, marked, false);
    out += u'"';
    return Text(out);
}

// A number in the shape the scanner reads as one, giving back exactly the same value: four
// decimals when they do, else the shortest form that does (always with a full stop).
UniString NumberText(double value) {
    const UniString fixed(value);
    if (!std::isfinite(value) || fixed.ToDouble() == value) return fixed;
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (ec != std::errc()) return fixed;
    std::string shortest(text, end);
    if (shortest.find('.') == std::string::npos) shortest += ".0";
    return UniString(shortest.c_str(), ucsUTF8, static_cast<int>(shortest.size()));
}

bool IsQuotedName(const UniString& name) {
    return name.Length >= 2 && IsQuote(name[1]) && name[name.Length] == name[1];
}

// Whether an item of the writer's form needs the mark: a text that holds a line break, or a curly
// bracket where one would be counted (inside an array) or read as the start of a bracketed value
// (the bare value of a quoted name); a list always, its lines being joined by line breaks; an item
// whose quoted name holds a curly bracket or a line break.
bool NeedsMark(const clsSingleVar& var, bool inArray) {
    const UniString& name = var.Name;
    if (var.Type == vtList || (IsQuotedName(name) && (HoldsCurlyBracket(name) || HoldsLineBreak(name))))
        return true;
    if (var.Type != vtText && var.Type != vtQuotedText) return false;
    return HoldsLineBreak(var.Text) ||
           ((inArray || var.Type == vtQuotedText) && HoldsCurlyBracket(var.Text));
}

UniString ArrayText(const clsMultiVar* array);

// A name as the scanner reads it back: a quoted name (the same quote at both ends) with its
// backslashes, inner quotes of its kind and semicolons escaped, and its curly brackets as \( and
// \) and its CR and LF as \r and \n (the item then carries the mark); any other name as it is.
UniString NameText(const UniString& name) {
    const int length = name.Length;
    if (!IsQuotedName(name)) return name;
    const char16_t quote = name[1];
    std::u16string out;
    out += quote;
    for (int i = 2; i < length; ++i) {
        const char16_t ch = name[i];
        if (ch == u'\\' || ch == quote || ch == u';') out += u'\\';
        if (ch == u'{' || ch == u'}') {
            out += ch == u'{' ? u"\\(" : u"\\)";
            continue;
        }
        if (ch == kCR || ch == kLF) {
            out += ch == kCR ? u"\\r" : u"\\n";
            continue;
        }
        out += ch;
    }
    out += quote;
    return Text(out);
}

// One item in the preference form: the name (with the mark when needed) and "=", then the value.
UniString ItemText(const clsSingleVar& var, bool inArray) {
    const bool marked = NeedsMark(var, inArray);
    UniString line = NameText(var.Name);
    if (marked) line += UniString(kBreakMark);
    if (line.Length > 0) line += UniString("=");
    switch (var.Type) {
        case vtText:
            line += QuotedText(var.Text, marked);
            break;
        case vtQuotedText:
        case vtList: {
            // A quoted name's text is read back trimmed and with any quotes it has: written bare. So is
            // a list, whose lines come back as a list.
            std::u16string out;
            AppendEscaped(out, var.GetAsText(), marked, true);
            line += Text(out);
            break;
        }
        case vtNumber:
            line += NumberText(var.Number);
            break;
        case vtArray:
            line += ArrayText(var.Array);
            break;
        default:
            line += var.GetAsText();
    }
    return line;
}

UniString ArrayText(const clsMultiVar* array) {
    UniString result("{");
    if (array != nullptr) {
        bool first = true;
        for (const clsSingleVar& item : array->VarContainer) {
            if (!first) result += UniString("; ");
            first = false;
            result += ItemText(item, true);
        }
    }
    return result + UniString("}");
}

// The shape of a number: a digit, "-" or "." first, then digits and dots, at most one dot, and
// not "-" alone. Sets *hasDot.
bool HasNumberShape(const UniString& v, bool* hasDot) {
    if (v.Length == 0) return false;
    int dots = 0;
    for (int i = 1; i <= v.Length; ++i) {
        const char16_t ch = v[i];
        const bool digit = ch >= u'0' && ch <= u'9';
        if (ch == u'.') {
            ++dots;
        } else if (!digit && !(i == 1 && ch == u'-')) {
            return false;
        }
    }
    if (v.Length == 1 && v[1] == u'-') return false;
    if (dots > 1) return false;
    *hasDot = dots == 1;
    return true;
}

enum class ParseState { Start, SkipBlanks, Name, ValueStart, QuoteOpen, Value, Braces, ItemEnd };

// Reads the items of a list of lines into a collection; one object per parse.
class VariablesScanner {
public:
    VariablesScanner(clsMultiVar* vars, const conUniStringList& lines, bool addNew, bool commaDelimits,
                     bool lineEndsItem)
        : vars_(vars),
          lines_(lines),
          addNew_(addNew),
          lineEndsItem_(lineEndsItem),
          delimiters_(commaDelimits ? u";," : u";") {}

    // Parses from line `firstLine` on; on an error fills *stop (when given) with where it happened.
    UniString Run(std::size_t firstLine, stcParseStop* stop) {
        UniString error = Scan(firstLine);
        if (error.Length > 0 && stop != nullptr) {
            stop->ItemLine = itemSeen_ ? itemLine_ : firstLine;
            stop->StopLine = lineIndex_;
            stop->KeptItems = itemSeen_ ? lineFirstCount_ : vars_->VarContainer.size();
            stop->Unclosed = unclosed_;
        }
        return error;
    }

private:
    UniString Scan(std::size_t firstLine) {
        LoadLine(firstLine);
        ParseState state = ParseState::Start;
        ParseState next = ParseState::Start;
        for (;;) {
            switch (state) {
                case ParseState::Start:
                    if (endOfInput_) return UniString();
                    name_.clear();
                    value_.clear();
                    quote_ = 0;
                    depth_ = 0;
                    escaped_ = false;
                    breaksEscaped_ = false;
                    markBehindName_ = false;
                    keptEscapes_.clear();
                    NoteItemStart();
                    if (ch_ == u'{') {
                        state = ParseState::Braces;
                    } else if (IsQuote(ch_)) {
                        state = ParseState::QuoteOpen;
                    } else {
                        state = ParseState::Name;
                    }
                    break;

                case ParseState::SkipBlanks:
                    if ((ch_ == u' ' || ch_ == u'\t') && !endOfInput_ && !(endOfLine_ && lineEndsItem_)) {
                        Advance(state);
                    } else {
                        state = next;
                    }
                    break;

                case ParseState::Name:
                    if (ItemEnds(false)) {
                        value_ = name_;
                        name_.clear();
                        state = ParseState::ItemEnd;
                    } else if (ch_ == u'=') {
                        UniString name = Text(name_).Trim();
                        if (name.Length > 0 && name[name.Length] == kBreakMark) {
                            breaksEscaped_ = true;
                            name = name.SubString(1, name.Length - 1).Trim();
                        }
                        UniString error = CheckVariableName(vars_, name, addNew_);
                        if (error.Length > 0) return error;
                        name_ = Units(name);
                        state = ParseState::ValueStart;
                        Advance(state);
                    } else {
                        name_ += ch_;
                        Advance(state);
                    }
                    break;

                case ParseState::ValueStart:
                    value_.clear();
                    depth_ = 0;
                    quote_ = 0;
                    escaped_ = false;
                    if (ItemEnds(false)) {
                        state = ParseState::ItemEnd;
                    } else if (ch_ == u'{') {
                        state = ParseState::Braces;
                    } else if (IsQuote(ch_)) {
                        state = ParseState::QuoteOpen;
                    } else {
                        state = ParseState::Value;
                    }
                    break;

                case ParseState::QuoteOpen:
                    quote_ = ch_;
                    value_ += ch_;
                    state = ParseState::Value;
                    Advance(state);
                    break;

                case ParseState::Value:
                    if (ItemEnds(escaped_)) {
                        if (quote_ != 0) {
                            return name_.empty() ? UniString("Ending Quote not Found for Unnamed Variable ") +
                                                       Text(value_) + UniString(".")
                                                 : UniString("Ending Quote not Found for Variable named ") +
                                                       Text(name_) + UniString(".");
                        }
                        state = ParseState::ItemEnd;
                    } else if (quote_ != 0 && ch_ == quote_ && !escaped_) {
                        value_ += ch_;
                        state = ParseState::SkipBlanks;
                        next = ParseState::ItemEnd;
                        Advance(state);
                    } else {
                        TakeValueUnit();
                        Advance(state);
                    }
                    break;

                case ParseState::Braces:
                    if (endOfInput_) {
                        unclosed_ = true;
                        const char* what =
                            "The number of closing Curly Brackets does not Match the number of opening Curly "
                            "Brackets for ";
                        return name_.empty() ? UniString(what) + UniString("Unnamed Variable ") +
                                                   Text(value_) + UniString(".")
                                             : UniString(what) + UniString("Variable named ") + Text(name_) +
                                                   UniString(".");
                    }
                    if (ch_ == u'{' && ++depth_ > kMaxNesting) {
                        return UniString("Curly Brackets nest more than ") + UniString(kMaxNesting) +
                               UniString(" levels deep for ") +
                               (name_.empty() ? UniString("an Unnamed Variable.")
                                              : UniString("the Variable named ") + Text(name_) + UniString("."));
                    }
                    if (ch_ == u'}') --depth_;
                    value_ += ch_;
                    if (depth_ == 0) {
                        state = ParseState::SkipBlanks;
                        next = ParseState::ItemEnd;
                    }
                    Advance(state);
                    break;

                case ParseState::ItemEnd:
                    if (ItemEnds(false)) {
                        UniString error = StoreItem();
                        if (error.Length > 0 || endOfInput_) return error;
                        state = ParseState::SkipBlanks;
                        next = ParseState::Start;
                        Advance(state);
                    } else if (ch_ == kBreakMark && !breaksEscaped_ && name_.empty() && !value_.empty() &&
                               (IsQuote(value_[0]) || value_[0] == u'{') && NextUnitIs(u'=')) {
                        // The mark behind a quoted or bracketed name: the \(, \), \r and \n that the
                        // name kept are its curly brackets and line breaks.
                        breaksEscaped_ = true;
                        markBehindName_ = true;
                        for (auto at = keptEscapes_.rbegin(); at != keptEscapes_.rend(); ++at) {
                            value_.erase(*at, 1);
                            value_[*at] = MarkedUnit(value_[*at]);
                        }
                        keptEscapes_.clear();
                        Advance(state);
                    } else if (ch_ == u'=') {
                        if (!name_.empty()) {
                            return UniString("Unexpected Equals after the Value for the Variable named ") +
                                   Text(name_) + UniString(".");
                        }
                        // A value behind the mark ("$=") holds resolved line breaks: it is no name.
                        if (breaksEscaped_ && !markBehindName_) {
                            return UniString("Expected a Delimiter after the Value ") + Text(value_) +
                                   UniString(".");
                        }
                        name_ = value_;
                        value_.clear();
                        state = ParseState::ValueStart;
                        Advance(state);
                    } else {
                        return name_.empty()
                                   ? UniString("Expected a Delimiter after the Value ") + Text(value_) +
                                         UniString(".")
                                   : UniString(
                                         "Expected a Semicolon after the Value for the Variable named ") +
                                         Text(name_) + UniString(".");
                    }
                    break;
            }
        }
    }

    // Records where an item begins, for the report of a failed parse.
    void NoteItemStart() {
        if (!itemSeen_ || itemLine_ != lineIndex_) lineFirstCount_ = vars_->VarContainer.size();
        itemLine_ = lineIndex_;
        itemSeen_ = true;
    }

    // Takes line `index`, trimmed and followed by one blank, as the current line.
    void LoadLine(std::size_t index) {
        lineIndex_ = index;
        line_ = Units(lines_[index].Trim());
        line_ += u' ';
        position_ = 0;
        ch_ = line_[0];
        endOfLine_ = line_.size() == 1;
    }

    // Moves to the next character; `state` is the state the scanner is in after the current one.
    void Advance(ParseState state) {
        if (endOfInput_) return;
        if (position_ + 1 < line_.size()) {
            ch_ = line_[++position_];
            endOfLine_ = position_ + 1 == line_.size();
            return;
        }
        if (lineIndex_ + 1 < lines_.size()) {
            LoadLine(lineIndex_ + 1);
            if (state == ParseState::Value) value_ += kCR;
            return;
        }
        // No line left: the last character stays current, and the blank added to the last line
        // is not part of a name or value.
        endOfInput_ = true;
        if (state == ParseState::Name && !name_.empty()) name_.pop_back();
        if (state == ParseState::Value && !value_.empty()) value_.pop_back();
    }

    // Whether the current character ends the item: a delimiter (not counted while `escaped`), the
    // end of the input, or in line mode the end of a line.
    bool ItemEnds(bool escaped) const {
        if (endOfInput_ || (endOfLine_ && lineEndsItem_)) return true;
        return !escaped && IsDelimiter(ch_);
    }

    bool IsDelimiter(char16_t ch) const { return delimiters_.find(ch) != std::u16string::npos; }

    bool NextUnitIs(char16_t unit) const { return position_ + 1 < line_.size() && line_[position_ + 1] == unit; }

    // One character of a value through the escape rule.
    void TakeValueUnit() {
        const bool markedEscape = ch_ == u'r' || ch_ == u'n' || ch_ == u'(' || ch_ == u')';
        if (escaped_ && breaksEscaped_ && markedEscape) {
            value_ += MarkedUnit(ch_);
            escaped_ = false;
            return;
        }
        if (escaped_ && ch_ != u'\'' && ch_ != u'"' && ch_ != u'\\' && !IsDelimiter(ch_)) {
            if (markedEscape) keptEscapes_.push_back(value_.size());
            value_ += u'\\';
        }
        if (ch_ == u'\\' && !escaped_) {
            escaped_ = true;
        } else {
            escaped_ = false;
            value_ += ch_;
        }
    }

    UniString StoreItem() {
        const UniString name = Text(name_);
        const UniString value = Text(value_);
        if (name.Length == 0) return vars_->AddParsedValue(name, value, false);
        return addNew_ ? vars_->AddParsedValue(name, value, true) : vars_->SetParsedValue(name, value);
    }

    clsMultiVar* vars_;
    const conUniStringList& lines_;
    const bool addNew_;
    const bool lineEndsItem_;
    const std::u16string delimiters_;

    std::size_t lineIndex_ = 0;
    std::u16string line_;
    std::size_t position_ = 0;
    char16_t ch_ = 0;
    bool endOfLine_ = false;
    bool endOfInput_ = false;

    std::u16string name_;
    std::u16string value_;
    char16_t quote_ = 0;
    int depth_ = 0;
    bool escaped_ = false;
    // The item's name carried the line-break mark: \r and \n stand for CR and LF.
    bool breaksEscaped_ = false;
    // That mark stood behind a quoted name rather than before the value.
    bool markBehindName_ = false;
    // Where the value kept the backslash of a \(, \), \r or \n (no mark was seen yet).
    std::vector<std::size_t> keptEscapes_;
    // The line on which the latest item began, and the number of values *vars held when the first
    // item of that line began.
    std::size_t itemLine_ = 0;
    std::size_t lineFirstCount_ = 0;
    bool itemSeen_ = false;
    // The lines ran out inside curly brackets.
    bool unclosed_ = false;
};

}  // namespace

void WriteVariablesText(const clsMultiVar& vars, UniStringList* lines, bool quoteText, bool skipLists) {
    if (lines == nullptr) return;
    lines->Clear();
    for (const clsSingleVar& var : vars.VarContainer) {
        if (var.Type == vtList && skipLists) continue;
        if (quoteText) {
            lines->Add(ItemText(var, false));
            continue;
        }
        UniString line = var.Name;
        if (line.Length > 0) line += UniString("=");
        line += var.Type == vtText ? var.Text : var.GetAsText();
        lines->Add(line);
    }
}

UniString ParseVariablesString(clsMultiVar* vars, const UniString& text, bool addNew, bool commaDelimits,
                               bool lineEndsItem) {
    UniStringList lines;
    lines.Add(text);
    return ParseVariablesText(vars, &lines, addNew, commaDelimits, lineEndsItem);
}

UniString ParseVariablesText(clsMultiVar* vars, const UniStringList* lines, bool addNew, bool commaDelimits,
                             bool lineEndsItem) {
    if (vars == nullptr || lines == nullptr || lines->Items.empty()) return UniString();
    if (lines->Items.size() == 1 && lines->Items.front().Length == 0) return UniString();
    VariablesScanner scanner(vars, lines->Items, addNew, commaDelimits, lineEndsItem);
    return scanner.Run(0, nullptr);
}

UniString ParseVariablesLines(clsMultiVar* vars, const UniStringList& lines, std::size_t firstLine, bool addNew,
                              bool commaDelimits, bool lineEndsItem, stcParseStop* stop) {
    if (vars == nullptr || firstLine >= lines.Items.size()) return UniString();
    VariablesScanner scanner(vars, lines.Items, addNew, commaDelimits, lineEndsItem);
    return scanner.Run(firstLine, stop);
}

UniString clsMultiVar::AddParsedValue(const UniString& name, const UniString& value, bool skipNameCheck) {
    const UniString n = name.Trim();
    const UniString v = value.Trim();
    if (n.Length == 0 && v.Length == 0) return AddText(n, UniString(), true);
    if (n.Length > 0 && IsQuote(n[1])) return AddQuotedText(n, v);
    if (v.Length == 0) return AddText(n, UniString(), skipNameCheck);
    if (!skipNameCheck) {
        UniString error = CheckVariableName(this, n, false);
        if (error.Length > 0) return error;
    }
    bool hasDot = false;
    if (IsQuote(v[1])) {
        if (v[v.Length] != v[1]) {
            return UniString("Ending Quote Not Found or Not Matched for String Variable named ") + n +
                   UniString(".");
        }
        return AddText(n, v, true);
    }
    if (v[1] == u'{') {
        if (v[v.Length] != u'}') {
            return UniString("Closing Curly Bracket Not Found for Array Variable named ") + n +
                   UniString(".");
        }
        return AddArrayText(n, v, true);
    }
    if (HasNumberShape(v, &hasDot)) return hasDot ? AddNumberText(n, v, true) : AddIntegerText(n, v, true);
    if (HoldsLineBreak(v)) return AddListText(n, v, true);
    return AddText(n, value, true);
}

UniString clsMultiVar::SetParsedValue(const UniString& name, const UniString& value) {
    const UniString n = name.Trim();
    const UniString v = value.Trim();
    if (n.Length == 0) return UniString("Variable Name was blank.");
    // A quoted name takes its text as it is, an empty one too (as AddParsedValue does), so that an
    // empty quoted-name text written into an array is read back.
    if (IsQuote(n[1])) return SetQuotedText(n, v);
    if (v.Length == 0) {
        iterator found;
        if (Find(n, &found)) {
            const enumVarType type = found->Type;
            found->Clear(false);
            found->Type = type;
        }
        return UniString();
    }
    bool hasDot = false;
    if (IsQuote(v[1])) {
        if (v[v.Length] != v[1]) {
            return UniString("Ending Quote Not Found or Not Matched for String Variable named ") + n +
                   UniString(".");
        }
        return SetText(n, v);
    }
    if (v[1] == u'{') {
        if (v[v.Length] != u'}') {
            return UniString("Closing Curly Bracket Not Found for Array Variable named ") + n +
                   UniString(".");
        }
        return SetArrayText(n, v);
    }
    if (HasNumberShape(v, &hasDot)) return hasDot ? SetNumberText(n, v) : SetIntegerText(n, v);
    if (HoldsLineBreak(v)) return SetListText(n, v);
    return SetText(n, value);
}
