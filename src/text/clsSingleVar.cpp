/*
 * Implements the single value held in a clsMultiVar: copying, clearing, naming, rendering as text,
 * comparing and converting between types. Copies go through CopyInto, which shares the collection
 * and list pointers when the source has ShareOnCopy set and deep-copies them otherwise. Assign
 * builds such a copy in a temporary and swaps every field with it, so the temporary's destructor
 * frees the old fields. IsEqual converts a copy of this value to the other's type through
 * ConvertTo, which computes the whole new value before Clear(false) drops the old one and keeps
 * the name.
 */
#include "text/clsSingleVar.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "text/UniStringList.h"
#include "text/clsMultiVar.h"

namespace {

UniString DateTimeAsText(TDateTime value) {
    return UniString(DateTimeText(&value));
}

TDateTime DateTimeFromText(const UniString& text) {
    TDateTime value = 0;
    // The value starts at 0 and the parser's result is not looked at; the text reaches the parser
    // in the system code page.
    DateTimeParse(&value, text.ToAnsiString(ucsSystem));
    return value;
}

TDateTime DateTimeFromWholeSeconds(std::uint32_t seconds) {
    TDateTime value = 0;
    DateTimeFromSeconds(&value, seconds);
    return value;
}

// Copies the fields of `from` into the empty value `to`. The collection and list are taken over
// as the same pointers when `share` is set, otherwise copied deeply. A copy that cannot be made
// throws std::bad_alloc; `to` then holds no collection or list of its own.
void CopyInto(clsSingleVar& to, const clsSingleVar& from, bool share) {
    to.Type = from.Type;
    to.Name = from.Name;
    to.NameKey = from.NameKey;
    to.Text = from.Text;
    to.Integer = from.Integer;
    to.Number = from.Number;
    to.DateTime = from.DateTime;
    // Cleared so that the copy deep-copies its own collection when it is copied in turn, whatever
    // the source's flag.
    to.ShareOnCopy = false;
    // Both copies are made before either is handed over.
    std::unique_ptr<clsMultiVar> array;
    std::unique_ptr<UniStringList> list;
    if (from.Array != nullptr && !share) {
        array = std::make_unique<clsMultiVar>();
        array->Assign(*from.Array);
    }
    if (from.List != nullptr && !share) {
        list = std::make_unique<UniStringList>();
        list->Append(from.List);
    }
    // With share set both values hold the same pointers; without it each pointer made above is
    // released only here, after both copies succeeded.
    if (from.Array != nullptr) to.Array = share ? from.Array : array.release();
    if (from.List != nullptr) to.List = share ? from.List : list.release();
}

void SwapFields(clsSingleVar& a, clsSingleVar& b) {
    // Every field is swapped, so Assign's temporary receives all of this value's old fields,
    // collection and list included.
    std::swap(a.Type, b.Type);
    std::swap(a.Name, b.Name);
    std::swap(a.NameKey, b.NameKey);
    std::swap(a.Text, b.Text);
    std::swap(a.Integer, b.Integer);
    std::swap(a.Number, b.Number);
    std::swap(a.Array, b.Array);
    std::swap(a.List, b.List);
    std::swap(a.DateTime, b.DateTime);
    std::swap(a.ShareOnCopy, b.ShareOnCopy);
}

int CountOf(const clsMultiVar* array) {
    // A missing collection or list counts as 0 items.
    return array ? static_cast<int>(array->VarContainer.size()) : 0;
}
int CountOf(const UniStringList* list) {
    return list ? static_cast<int>(list->Items.size()) : 0;
}

}  // namespace

std::int32_t NumberToInteger32(double value) {
    // NaN gives 0; any other value is clamped to the 64-bit range, cut toward zero and kept to its
    // low 32 bits.
    if (std::isnan(value)) return 0;
    std::int64_t whole;
    if (value >= 9223372036854775808.0) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (value <= -9223372036854775808.0) {
        whole = std::numeric_limits<std::int64_t>::min();
    } else {
        whole = static_cast<std::int64_t>(value);
    }
    // Examples: 3e9 gives 3000000000 and then -1294967296; 4294967297.9 gives 1; -1.5 gives -1;
    // +infinity clamps to the 64-bit maximum, whose low 32 bits give -1, and -infinity to the
    // minimum, giving 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

clsSingleVar::clsSingleVar(const clsSingleVar& other) {
    // Shares the collection and list when other.ShareOnCopy is set; the new value's own
    // ShareOnCopy is always false.
    CopyInto(*this, other, other.ShareOnCopy);
}

clsSingleVar::~clsSingleVar() {
    Clear(true);
}

clsSingleVar& clsSingleVar::Assign(const clsSingleVar& other) {
    if (this == &other) return *this;
    // The copy is made before this value lets go of its own collection, which may hold `other`.
    clsSingleVar copy;
    CopyInto(copy, other, other.ShareOnCopy);
    // After the swap the temporary holds this value's old fields, and its destructor deletes the
    // old collection and list when the method returns.
    SwapFields(*this, copy);
    return *this;
}

void clsSingleVar::Clear(bool clearName) {
    Type = vtEmpty;
    // ConvertTo, TakeList and SetList pass false so the value keeps its name while its content
    // changes.
    if (clearName) {
        Name.Clear();
        NameKey.Clear();
    }
    Text.Clear();
    Integer = 0;
    Number = 0;
    DateTime = 0;
    delete Array;
    Array = nullptr;
    delete List;
    List = nullptr;
    ShareOnCopy = false;
}

void clsSingleVar::SetName(const UniString& name) {
    Name = name;
    // NameKey is the upper-case form of the name and is rewritten with it each time.
    NameKey = name.UpperCase();
}

UniString clsSingleVar::GetAsText() const {
    switch (Type) {
        case vtText:
        case vtQuotedText:
            return Text;
        case vtInteger:
            return UniString(static_cast<int>(Integer));
        case vtNumber:
            return UniString(Number);
        case vtArray: {
            UniString result;
            if (Array == nullptr) return result;
            // Items are joined as "{name=value; value}": an item a holding integer 1 followed by
            // an unnamed text b gives "{a=1; b}", nested arrays being rendered by the same call.
            for (const clsSingleVar& item : Array->VarContainer) {
                result += UniString(result.Length == 0 ? "{" : "; ");
                if (item.Name.Length > 0) result += item.Name + UniString("=");
                result += item.GetAsText();
            }
            // An empty collection renders as the empty text, not "{}".
            if (result.Length > 0) result += UniString("}");
            return result;
        }
        case vtList:
            return List ? List->Join(leCR, UniString()) : UniString();
        case vtDateTime:
            return DateTimeAsText(DateTime);
        default:
            return UniString();
    }
}

bool clsSingleVar::IsEqual(const clsSingleVar& other) const {
    if (!(Name == other.Name)) return false;
    const clsSingleVar* mine = this;
    clsSingleVar converted;
    // Only this value is converted, to the other's type, so text "5" equals integer 5 here, though
    // swapping the sides can change the result; when other is empty, this value's own type decides
    // the comparison.
    if (Type != other.Type && other.Type != vtEmpty) {
        // A deep copy even of a value that hands its collection on: the copy is converted and
        // destroyed here.
        CopyInto(converted, *this, false);
        converted.ConvertTo(other.Type);
        mine = &converted;
    }
    switch (mine->Type) {
        case vtEmpty:
            return true;
        case vtText:
        case vtQuotedText:
            return mine->Text == other.Text;
        case vtInteger:
            return mine->Integer == other.Integer;
        case vtNumber:
            return mine->Number == other.Number;
        case vtArray:
            // A side with no collection is never equal, even to another side with none.
            return mine->Array != nullptr && other.Array != nullptr && mine->Array->IsEqual(*other.Array);
        case vtList:
            return mine->List != nullptr && other.List != nullptr && mine->List->Items == other.List->Items;
        case vtDateTime:
            // Whole seconds, in the form that does not wrap after 2036.
            return DateTimeToSeconds64(&mine->DateTime) == DateTimeToSeconds64(&other.DateTime);
        default:
            return false;
    }
}

void clsSingleVar::ConvertTo(enumVarType newType) {
    // Converting to the same type, or to a type outside vtText..vtDateTime such as vtEmpty, leaves
    // the value unchanged.
    if (newType == Type || newType < vtText || newType > vtDateTime) return;

    // The new value is computed first; the old one is cleared afterwards.
    UniString text;
    std::int32_t integer = 0;
    double number = 0;
    clsMultiVar* array = nullptr;
    UniStringList* list = nullptr;
    TDateTime dateTime = 0;
    bool listHandedOn = false;
    // Own the new collection or list until it is handed over, so that a failed step frees it.
    std::unique_ptr<clsMultiVar> arrayOwner;
    std::unique_ptr<UniStringList> listOwner;

    switch (newType) {
        case vtText:
        case vtQuotedText:
            text = GetAsText();
            break;
        case vtInteger:
        case vtNumber:
            switch (Type) {
                case vtText:
                case vtQuotedText:
                    // Both the integer and the floating form are computed from the source; only
                    // the one matching newType is stored below.
                    integer = Text.ToInt();
                    number = Text.ToDouble();
                    break;
                case vtInteger:
                    integer = Integer;
                    number = Integer;
                    break;
                case vtNumber:
                    integer = NumberToInteger32(Number);
                    number = Number;
                    break;
                case vtArray:
                    integer = CountOf(Array);
                    number = integer;
                    break;
                case vtList:
                    integer = CountOf(List);
                    number = integer;
                    break;
                case vtDateTime: {
                    const std::uint32_t seconds = DateTimeToSeconds(&DateTime);
                    // The unsigned seconds are reinterpreted as signed, so counts above 2147483647
                    // come out negative.
                    integer = static_cast<std::int32_t>(seconds);
                    number = seconds;
                    break;
                }
                default:
                    break;
            }
            break;
        case vtArray:
            // An empty value converted to an array gets type vtArray with no collection; lists
            // below do the same.
            if (Type == vtEmpty) break;
            array = new clsMultiVar;
            arrayOwner.reset(array);
            switch (Type) {
                case vtText:
                    // A text value becomes one unnamed item; an empty text gives an empty
                    // collection.
                    if (Text.Length > 0) array->AddText(UniString(), Text, true);
                    break;
                case vtQuotedText:
                    if (Text.Length > 0) array->AddQuotedText(UniString(), Text);
                    break;
                case vtInteger:
                    array->AddInteger(UniString(), Integer, true);
                    break;
                case vtNumber:
                    array->AddNumber(UniString(), Number, true);
                    break;
                case vtList:
                    if (List != nullptr) {
                        // The new item adopts the list rather than copying it; listHandedOn keeps
                        // Clear below from deleting it.
                        array->AddList(UniString(), List, true, true);
                        listHandedOn = true;
                    }
                    break;
                case vtDateTime:
                    array->AddDateTime(UniString(), DateTime, true);
                    break;
                default:
                    break;
            }
            break;
        case vtList:
            if (Type == vtEmpty) break;
            list = new UniStringList;
            listOwner.reset(list);
            switch (Type) {
                case vtText:
                    if (Text.Length > 0) list->AppendText(Text);
                    break;
                case vtQuotedText:
                    if (Text.Length > 0) list->Add(Text);
                    break;
                case vtInteger:
                case vtNumber:
                case vtArray:
                case vtDateTime:
                    // These types become one item holding their GetAsText form.
                    list->Add(GetAsText());
                    break;
                default:
                    break;
            }
            break;
        case vtDateTime:
            switch (Type) {
                case vtText:
                case vtQuotedText:
                    dateTime = DateTimeFromText(Text);
                    break;
                case vtInteger:
                    // The integer is read as unsigned seconds, so -1 is taken as 4294967295.
                    dateTime = DateTimeFromWholeSeconds(static_cast<std::uint32_t>(Integer));
                    break;
                case vtNumber:
                    dateTime =
                        DateTimeFromWholeSeconds(static_cast<std::uint32_t>(NumberToInteger32(Number)));
                    break;
                case vtList:
                    if (List != nullptr && !List->Items.empty())
                        dateTime = DateTimeFromText(List->Items.front());
                    break;
                default:
                    break;
            }
            break;
        default:
            return;
    }

    // Done before Clear, which would otherwise delete the list now owned by the new collection's
    // item.
    if (listHandedOn) List = nullptr;
    // Runs only after every step that could fail, freeing the old collection and list while
    // keeping the name.
    Clear(false);
    Type = newType;
    switch (newType) {
        case vtText:
        case vtQuotedText:
            Text = text;
            break;
        case vtInteger:
            Integer = integer;
            break;
        case vtNumber:
            Number = number;
            break;
        case vtArray:
            Array = arrayOwner.release();
            break;
        case vtList:
            List = listOwner.release();
            break;
        case vtDateTime:
            DateTime = dateTime;
            break;
        default:
            break;
    }
}

UniStringList* clsSingleVar::TakeList(bool detach) {
    UniStringList* list = List;
    if (detach) {
        List = nullptr;
        // With detach the caller takes ownership and the value is emptied to vtEmpty, keeping its
        // name; without it the value still owns the returned list.
        Clear(false);
    }
    return list;
}

void clsSingleVar::SetList(UniStringList* list, bool adopt) {
    UniStringList* kept = nullptr;
    if (adopt) {
        // Taking over the list this value already holds must not delete it on the way.
        if (list != nullptr && list == List) List = nullptr;
        kept = list;
    } else {
        auto copy = std::make_unique<UniStringList>();
        // Without adopt the caller keeps its list and the value gets a copy.
        copy->Append(list);
        kept = copy.release();
    }
    Clear(false);
    // Adopting null leaves the value empty, with type vtEmpty and its name kept.
    if (kept == nullptr) return;
    Type = vtList;
    List = kept;
}
