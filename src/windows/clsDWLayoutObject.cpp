/*
 * Implements copying, moving and building of window-description nodes. Copies go through CopyFrom,
 * which copies every field, gives the copy its own Items and MenuEntries lists and copies the
 * children vector, so each child is copied the same way down the tree. Moves hand over the two
 * lists, the children and the texts, and leave the source with null lists and no children. Each
 * builder checks the parent's kind, makes the child with NewObject, sets its limits and flags and
 * passes it to Append.
 */
#include "windows/clsDWLayoutObject.h"

#include <new>

UniStringList* CopyUniStringList(const UniStringList* list) {
    if (!list) return nullptr;
    return new UniStringList(*list);
}

// Members start at their defaults, so the lists stay null until CopyFrom sets them.
clsDWLayoutObject::clsDWLayoutObject(const clsDWLayoutObject& other) {
    try {
        CopyFrom(other);
    } catch (...) {
        // The lists copied before the failure go with the object that was not made.
        FreeLists();
        throw;
    }
}

clsDWLayoutObject& clsDWLayoutObject::operator=(const clsDWLayoutObject& other) {
    // Without this check FreeLists would delete the lists CopyFrom is about to copy.
    if (this == &other) return *this;
    FreeLists();
    CopyFrom(other);
    return *this;
}

// Members are defaulted first, so the FreeLists call inside the move assignment finds null lists.
clsDWLayoutObject::clsDWLayoutObject(clsDWLayoutObject&& other) noexcept {
    *this = std::move(other);
}

clsDWLayoutObject& clsDWLayoutObject::operator=(clsDWLayoutObject&& other) noexcept {
    if (this == &other) return *this;
    FreeLists();
    // Nulling other's pointers hands the lists over: other's destructor will not delete them, and
    // CopyFrom below copies null for them without allocating.
    UniStringList* items = other.Items;
    UniStringList* entries = other.MenuEntries;
    other.Items = other.MenuEntries = nullptr;
    // Moved out so CopyFrom's children copy copies an empty vector.
    vecDWLayoutObjectList children = std::move(other.Children);
    // The texts are moved too: copying them allocates, which a move must not (a failure here would end
    // the program).
    UniString spare1 = std::move(other.SpareText1);
    UniString spare2 = std::move(other.SpareText2);
    UniString text = std::move(other.Text);
    UniString hint = std::move(other.Hint);
    // Copy the plain fields (the lists are null and the texts empty on both sides now), then move the
    // owned parts over.
    CopyFrom(other);
    // other keeps its plain fields but is left with null lists, no children and moved-from texts.
    Items = items;
    MenuEntries = entries;
    Children = std::move(children);
    SpareText1 = std::move(spare1);
    SpareText2 = std::move(spare2);
    Text = std::move(text);
    Hint = std::move(hint);
    return *this;
}

clsDWLayoutObject::~clsDWLayoutObject() {
    FreeLists();
}

// Nulling after the deletes lets FreeLists run again, as the destructor does, without deleting
// twice.
void clsDWLayoutObject::FreeLists() {
    delete Items;
    delete MenuEntries;
    Items = MenuEntries = nullptr;
}

// Assigns over both list pointers without freeing them, so callers free or null them first. The
// Children copy copies every child through the copy constructor.
void clsDWLayoutObject::CopyFrom(const clsDWLayoutObject& o) {
    Kind = o.Kind;
    ID = o.ID;
    SpareText1 = o.SpareText1;
    SpareText2 = o.SpareText2;
    Text = o.Text;
    Value = o.Value;
    Min = o.Min;
    Max = o.Max;
    Flags = o.Flags;
    Items = CopyUniStringList(o.Items);
    Enabled = o.Enabled;
    Visible = o.Visible;
    Left = o.Left;
    Top = o.Top;
    Width = o.Width;
    Height = o.Height;
    MinWidth = o.MinWidth;
    MinHeight = o.MinHeight;
    MaxWidth = o.MaxWidth;
    MaxHeight = o.MaxHeight;
    StretchH = o.StretchH;
    StretchV = o.StretchV;
    StretchCapped = o.StretchCapped;
    OverrideLeft = o.OverrideLeft;
    OverrideTop = o.OverrideTop;
    OverrideWidth = o.OverrideWidth;
    OverrideHeight = o.OverrideHeight;
    GroupID = o.GroupID;
    MenuEntries = CopyUniStringList(o.MenuEntries);
    Hint = o.Hint;
    Collapsed = o.Collapsed;
    CollapsedWidth = o.CollapsedWidth;
    CollapsedHeight = o.CollapsedHeight;
    Children = o.Children;
}

// Tab controls are not groups, so every builder but AddTabSheet throws on them.
void clsDWLayoutObject::RequireGroup() const {
    if (!IsGroup()) throw -1;
}

// Bounds are the layout's to compute, so any the child arrived with are dropped.
clsDWLayoutObject& clsDWLayoutObject::Append(clsDWLayoutObject child) {
    child.Left = child.Top = child.Width = child.Height = 0;
    Children.push_back(std::move(child));
    return Children.back();
}

// Fields not set here keep their member defaults, such as Value -1.
static clsDWLayoutObject NewObject(int kind, int id, const UniString& text = UniString()) {
    clsDWLayoutObject o;
    o.Kind = kind;
    o.ID = id;
    o.Text = text;
    return o;
}

// The root is always a vertical group and can only be made from an object still of kind dwkNone.
void clsDWLayoutObject::MakeRoot(int id, UniString caption, int minHeight, bool framed) {
    if (Kind != dwkNone) throw -1;
    Kind = dwkVerticalGroup;
    ID = id;
    Text = caption;
    MinHeight = minHeight;
    if (framed) Flags |= dwfGroupFramed;
    Left = Top = Width = Height = 0;
}

clsDWLayoutObject& clsDWLayoutObject::AddHorizontalGroup(int id, UniString caption, int minWidth,
                                                         bool framed) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkHorizontalGroup, id, caption);
    o.MinWidth = minWidth;
    if (framed) o.Flags |= dwfGroupFramed;
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddVerticalGroup(int id, UniString caption, int minHeight,
                                                       bool framed) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkVerticalGroup, id, caption);
    o.MinHeight = minHeight;
    if (framed) o.Flags |= dwfGroupFramed;
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddGap(int id) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkGap, id);
    // The vertical bit makes MeasureObject stretch the gap down rather than across.
    if (Kind == dwkVerticalGroup) o.Flags = dwfGapVertical;
    return Append(std::move(o));
}

// A zero maximum, or one above the minimum, leaves that axis stretching in MeasureObject.
clsDWLayoutObject& clsDWLayoutObject::AddFixedSpace(int id, int minWidth, int minHeight, int maxWidth,
                                                    int maxHeight) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkFixedSpace, id);
    o.MinWidth = minWidth;
    o.MinHeight = minHeight;
    o.MaxWidth = maxWidth;
    o.MaxHeight = maxHeight;
    return Append(std::move(o));
}

// Starts with no sheets; AddTabSheet on the returned reference adds them.
clsDWLayoutObject& clsDWLayoutObject::AddTabControl(int id, int minWidth, int minHeight) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkTabControl, id);
    o.MinWidth = minWidth;
    o.MinHeight = minHeight;
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddTabSheet(int id, UniString caption, bool vertical, int minWidth,
                                                  int minHeight) {
    // Sheets are ordinary groups marked dwfGroupTabSheet, so only the parent's kind is checked, as
    // a tab control fails RequireGroup.
    if (Kind != dwkTabControl) throw -1;
    clsDWLayoutObject o = NewObject(vertical ? dwkVerticalGroup : dwkHorizontalGroup, id, caption);
    o.MinWidth = minWidth;
    o.MinHeight = minHeight;
    o.Flags |= dwfGroupTabSheet;
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddButton(int id, UniString caption, int minWidth, int minHeight,
                                                bool isDefault, bool isCancel, bool closesWindow) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkButton, id, caption);
    o.MinWidth = minWidth;
    o.MinHeight = minHeight;
    // Flags is replaced, not merged.
    o.Flags = (isDefault ? dwfButtonDefault : 0) | (isCancel ? dwfButtonCancel : 0) |
              (closesWindow ? dwfButtonClosesWindow : 0);
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddSmallButton(int id, UniString caption, int minWidth, int minHeight) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkSmallButton, id, caption);
    o.MinWidth = minWidth;
    o.MinHeight = minHeight;
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddLabel(int id, UniString text, int minWidth, int minHeight,
                                               int maxWidth, int maxHeight) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkLabel, id, text);
    o.MinWidth = minWidth;
    o.MinHeight = minHeight;
    o.MaxWidth = maxWidth;
    o.MaxHeight = maxHeight;
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddEdit(int id, UniString text, int minWidth, int minHeight,
                                              bool password, bool readOnly, bool multiLine,
                                              bool selectAllOnEntry) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkEdit, id, text);
    o.MinWidth = minWidth;
    o.MinHeight = minHeight;
    o.Flags = (password ? dwfEditPassword : 0) | (readOnly ? dwfEditReadOnly : 0) |
              (multiLine ? dwfEditMultiLine : 0) | (selectAllOnEntry ? dwfEditSelectAllOnEntry : 0);
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddCheckBox(int id, UniString caption, int minWidth, int minHeight,
                                                  bool checked) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkCheckBox, id, caption);
    o.MinWidth = minWidth;
    o.MinHeight = minHeight;
    // An unchecked box keeps the default Value of -1.
    if (checked) o.Value = 1;
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddPopup(int id, UniString text, int minWidth, bool editable,
                                               bool sorted) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkPopup, id, text);
    o.MinWidth = minWidth;
    o.Flags = (editable ? dwfPopupEditable : 0) | (sorted ? dwfPopupSorted : 0);
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddProgressBar(int id, int minWidth) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkProgressBar, id);
    o.MinWidth = minWidth;
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddSeparator(int id, int length) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkSeparator, id);
    // The line runs across the parent's axis with length as its minimum; MeasureObject raises it
    // to at least 25 vertical or 50 horizontal.
    if (Kind == dwkHorizontalGroup) {
        o.MinHeight = length;
        o.Flags = dwfSeparatorVertical;
    } else {
        o.MinWidth = length;
    }
    return Append(std::move(o));
}

clsDWLayoutObject& clsDWLayoutObject::AddImage(int id, int resourceType, int minWidth, int minHeight,
                                               int maxWidth, int maxHeight) {
    RequireGroup();
    clsDWLayoutObject o = NewObject(dwkImage, id);
    // Value holds the resource type; MeasureObject passes it with Text to GetResourcePictureSize.
    o.Value = resourceType;
    o.MinWidth = minWidth;
    o.MinHeight = minHeight;
    o.MaxWidth = maxWidth;
    o.MaxHeight = maxHeight;
    return Append(std::move(o));
}

void clsDWLayoutObject::AddItem(UniString text) {
    // Created with nothrow new; when that fails Items stays null and the entry is dropped.
    if (!Items) Items = new (std::nothrow) UniStringList;
    if (Items) Items->Add(text);
}

void clsDWLayoutObject::SetItems(const UniStringList* list) {
    // Items is created when missing and reused otherwise; if creating it fails nothing changes.
    if (!Items) Items = new (std::nothrow) UniStringList;
    if (!Items) return;
    Items->Clear();
    Items->Append(list);
}

void clsDWLayoutObject::GetItems(UniStringList* list) const {
    // A null list is left alone.
    if (!list) return;
    list->Clear();
    if (Items) list->Append(Items);
}

void clsDWLayoutObject::SetMenuEntries(const UniStringList& list) {
    // MenuEntries is created when missing; if creating it fails nothing changes.
    if (!MenuEntries) MenuEntries = new (std::nothrow) UniStringList;
    if (!MenuEntries) return;
    MenuEntries->Clear();
    MenuEntries->Append(&list);
}

// Examples: a popup with three items given 7 stores 2, given -4 stores 0. With Items null the
// value is stored as given, and with Items present but empty any positive value becomes -1.
void clsDWLayoutObject::SetValue(int value) {
    switch (Kind) {
        case dwkCheckBox:
            Value = value > 0 ? 1 : 0;
            break;
        case dwkRadioGroup:
        case dwkPopup:
        case dwkList:
        case dwkRadioButtonGroup: {
            if (value <= 0) {
                Value = 0;
            } else {
                int count = Items ? static_cast<int>(Items->Items.size()) : 0;
                Value = (Items && value >= count) ? count - 1 : value;
            }
            break;
        }
        case dwkProgressBar:
            // A progress bar given 150 stores 100.
            Value = value <= 0 ? 0 : (value > 100 ? 100 : value);
            break;
        default:
            Value = value;
    }
}
