/*
 * Parses and evaluates a calculation expression by recursive descent, reading the text once from
 * left to right with the position i_. Run reads one value and then demands the end of the text.
 * Value dispatches on the first character to Literal, a variable lookup, GetFunction, or Call.
 * Call reads parameters through Expression, which recurses back into Value. Field values,
 * calculations and registered functions all come from the Host, whose depth_ counter is shared by
 * nested calculation fields and registered-function calls, so together they are limited to 64
 * levels.
 */
#include "hostsim/Evaluator.h"

#include <memory>
#include <vector>

#include "hostsim/Host.h"
#include "hostsim/HostObjects.h"
#include "hostsim/TextForms.h"

namespace hostsim {

namespace {

constexpr fmx::ErrorCode kFieldMissing = 102;
constexpr fmx::ErrorCode kCalcError = 1200;
constexpr fmx::ErrorCode kTooFew = 1201;
constexpr fmx::ErrorCode kTooMany = 1202;
constexpr fmx::ErrorCode kUnexpectedEnd = 1203;
constexpr fmx::ErrorCode kValueExpected = 1204;
constexpr fmx::ErrorCode kUnterminatedText = 1206;
constexpr fmx::ErrorCode kUnbalanced = 1207;
constexpr fmx::ErrorCode kNoSuchFunction = 1208;
constexpr fmx::ErrorCode kBadGetParameter = 1215;
// This limit is kept in host_.depth_, so it also counts calls made by an evaluator nested inside
// another one.
constexpr int kMaxDepth = 64;     // nested calls of registered functions
constexpr int kMaxNesting = 200;  // expressions read inside one another

// Digits, "_", "." and every unit from 0x80 up may appear in a name, so "Table.Field" or a
// non-ASCII name reads as one name.
bool NameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'.' || c >= 0x80;
}

// The whole value is replaced, so a type, number or stream left from earlier content cannot
// remain.
void SetText(DataObj& v, const std::u16string& text) {
    v = DataObj();
    v.text = text;
}

}  // namespace

void Evaluator::Blanks() {
    while (i_ < s_.size() && (s_[i_] == u' ' || s_[i_] == u'\t' || s_[i_] == u'\r' || s_[i_] == u'\n')) ++i_;
}

bool Evaluator::Peek(char16_t c) {
    Blanks();
    return i_ < s_.size() && s_[i_] == c;
}

std::u16string Evaluator::Name() {
    size_t start = i_;
    while (i_ < s_.size() && NameChar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
}

fmx::ErrorCode Evaluator::Run(DataObj& result) {
    fmx::ErrorCode code = Expression(result);
    if (code) return code;
    Blanks();
    // After a complete value, any text left over is an error. A ")" gives 1207, and anything else
    // gives 1208; for example, "\"a\" \"b\"" fails with 1208 because there are no operators.
    if (i_ < s_.size()) return s_[i_] == u')' ? kUnbalanced : kNoSuchFunction;
    return 0;
}

fmx::ErrorCode Evaluator::Expression(DataObj& result) {
    // Each nested parameter adds a level, so 200 nested parameter lists answer 1200 instead of
    // exhausting the stack.
    if (nesting_ >= kMaxNesting) return kCalcError;
    ++nesting_;
    fmx::ErrorCode code = Value(result);
    --nesting_;
    return code;
}

fmx::ErrorCode Evaluator::Value(DataObj& result) {
    Blanks();
    if (i_ >= s_.size()) return kUnexpectedEnd;
    char16_t c = s_[i_];
    if (c == u'"') return Literal(result);
    if (c == u'$') {
        // The "$" or "$$" prefix stays part of the lookup name, so variables share the host's
        // value table with fields under keys such as "$$count".
        size_t start = i_++;
        if (i_ < s_.size() && s_[i_] == u'$') ++i_;
        if (Name().empty()) return kValueExpected;
        const DataObj* value = host_.FindValue(Utf8(s_.substr(start, i_ - start)));
        // An unset variable reads as an empty value, not an error.
        result = value ? *value : DataObj();
        return 0;
    }
    if (!NameChar(c) || (c >= u'0' && c <= u'9'))
        return kValueExpected;  // numbers are not part of this calculation language
    std::u16string name = Name();
    bool parentheses = Peek(u'(');
    std::string lower = LowerAscii(Utf8(name));
    // "Get" written without parentheses is treated like any other function name, so it fails with
    // 1208 unless a function by that name is registered.
    if (lower == "get" && parentheses) return GetFunction(result);
    return Call(name, parentheses, result);
}

fmx::ErrorCode Evaluator::Literal(DataObj& result) {
    std::u16string text;
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
        char16_t c = s_[i_++];
        if (c == u'"') {
            SetText(result, text);
            return 0;
        }
        if (c == u'\\' && i_ < s_.size() && (s_[i_] == u'"' || s_[i_] == u'\\')) c = s_[i_++];
        text += c;
    }
    return kUnterminatedText;
}

fmx::ErrorCode Evaluator::GetFunction(DataObj& result) {
    ++i_;  // "("
    Blanks();
    std::string parameter = LowerAscii(Utf8(Name()));
    // A missing ")" at the end of the text gives 1203. Any other character after the parameter
    // name gives 1215.
    if (!Peek(u')')) return i_ >= s_.size() ? kUnexpectedEnd : kBadGetParameter;
    ++i_;
    result = DataObj();
    if (parameter == "filepath") {
        result.text = Utf16(host_.filePath_);
    } else if (parameter == "layouttablename") {
        result.text = Utf16(host_.layoutTable_);
    } else if (parameter == "username") {
        result.text = Utf16(host_.userName_);
    } else if (parameter == "recordnumber") {
        result.type = fmx::kDTNumber;
        result.number = static_cast<double>(host_.recordNumber_);
    } else if (parameter == "currentdate") {
        result.type = fmx::kDTDate;
        result.dateTime.days = TodayDays();
    } else if (parameter == "currenttime") {
        result.type = fmx::kDTTime;
        result.dateTime.micros = NowMicrosOfDay();
    } else {
        return kBadGetParameter;
    }
    return 0;
}

fmx::ErrorCode Evaluator::Call(const std::u16string& name, bool hasParentheses, DataObj& result) {
    const bool getField = LowerAscii(Utf8(name)) == "getfield";
    // An unknown function is refused before its parameters are read, so their expressions are
    // never evaluated.
    if (!getField && !host_.FindFunction(name)) return kNoSuchFunction;
    std::vector<std::unique_ptr<DataObj>> parameters;
    if (hasParentheses) {
        ++i_;  // "("
        if (Peek(u')')) {
            ++i_;
        } else {
            // Each parameter is a full expression, and parameters are separated by ";". An empty
            // "()" gives no parameters.
            for (;;) {
                auto value = std::make_unique<DataObj>();
                if (fmx::ErrorCode code = Expression(*value)) return code;
                parameters.push_back(std::move(value));
                if (Peek(u';')) {
                    ++i_;
                    continue;
                }
                if (Peek(u')')) {
                    ++i_;
                    break;
                }
                // When the text runs out before ")", the answer is 1207. A stray character gives
                // 1208.
                return i_ >= s_.size() ? kUnbalanced : kNoSuchFunction;
            }
        }
    }
    if (getField) {
        if (!hasParentheses) return kNoSuchFunction;
        if (parameters.size() != 1) return parameters.empty() ? kTooFew : kTooMany;
        std::string field = Utf8(TextFormOf(*parameters[0]));
        // A bare name is qualified with the layout table. After Host::Reset, "Name" becomes
        // "Contacts::Name".
        if (field.find("::") == std::string::npos) field = host_.layoutTable_ + "::" + field;
        if (const std::u16string* calculation = host_.FindCalculation(field)) {
            const std::u16string expression = *calculation;  // the calculation may change the record
            if (host_.depth_ >= kMaxDepth) return kCalcError;
            ++host_.depth_;
            // A calculation field runs in a fresh evaluator on its own copy of the expression. It
            // shares the host's depth counter, so a calculation that reads itself stops at 1200.
            fmx::ErrorCode code = Evaluator(host_, expression).Run(result);
            --host_.depth_;
            return code;
        }
        // A name starting with "$" is never read as a field, so variables cannot be reached
        // through GetField.
        const DataObj* value = field.rfind("$", 0) == 0 ? nullptr : host_.FindValue(field);
        if (!value) return kFieldMissing;
        result = *value;
        return 0;
    }
    const RegisteredFunction* found = host_.FindFunction(name);  // again: a parameter's call may change it
    if (!found) return kNoSuchFunction;
    const RegisteredFunction copy = *found;  // the function may change the registry
    const RegisteredFunction* f = &copy;
    if (static_cast<int>(parameters.size()) < f->minArgs) return kTooFew;
    // A negative maxArgs means there is no upper limit on the parameter count.
    if (f->maxArgs >= 0 && static_cast<int>(parameters.size()) > f->maxArgs) return kTooMany;
    if (host_.depth_ >= kMaxDepth) return kCalcError;
    DataVectObj vector;
    vector.values = std::move(parameters);
    // The environment is marked filled, so the function can itself call FM_ExprEnv_Evaluate.
    ExprEnvObj environment{true};
    DataObj answer;
    fmx::ErrorCode code;
    ++host_.depth_;
    try {
        code = f->function(f->id, *To(&environment), *To(&vector), *To(&answer));
    } catch (...) {
        code = kCalcError;
    }
    // The depth is restored on both paths, because the catch takes every exception.
    --host_.depth_;
    if (code) return code;
    // The function's answer reaches the result only when it answers 0.
    result = answer;
    return 0;
}

}  // namespace hostsim
