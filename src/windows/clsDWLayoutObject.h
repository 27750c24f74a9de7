#pragma once
#include <vector>

#include "text/UniString.h"
#include "text/UniStringList.h"
#include "windows/enumDWObjectKind.h"

class clsDWLayoutObject;
// Children are held by value: appending a child may move its earlier siblings in memory.
typedef std::vector<clsDWLayoutObject> vecDWLayoutObjectList;

// One node of a window's description: a control or a structural group with its texts, value,
// limits, the bounds the layout engine computes and the override bounds of the placement pass.
// Plain data, no platform objects. Builders append a child to a parent group and answer a
// reference to it that stays valid until the next child is appended to the same parent; a builder
// called on a parent of the wrong kind throws the int -1 before changing anything.
// One thread at a time (the host's thread for a window's copy).
class clsDWLayoutObject {
public:
    int Kind = dwkNone;
    int ID = -1;
    UniString SpareText1, SpareText2;
    UniString Text;
    int Value = -1;
    int Min = 0, Max = 100;
    int Flags = 0;
    UniStringList* Items = nullptr;  // owned; created on first use
    bool Enabled = true, Visible = true;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int MinWidth = 0, MinHeight = 0;
    int MaxWidth = 0, MaxHeight = 0;
    bool StretchH = false, StretchV = false;
    bool StretchCapped = false;
    int OverrideLeft = 0, OverrideTop = 0, OverrideWidth = 0, OverrideHeight = 0;
    int GroupID = -1;
    UniStringList* MenuEntries = nullptr;  // owned; menu text form of clsDWMenu
    UniString Hint;
    bool Collapsed = false;
    int CollapsedWidth = 0, CollapsedHeight = 0;
    vecDWLayoutObjectList Children;

    clsDWLayoutObject() = default;
    // Deep copies: every field, the children, and independent copies of both lists.
    clsDWLayoutObject(const clsDWLayoutObject& other);
    clsDWLayoutObject& operator=(const clsDWLayoutObject& other);
    clsDWLayoutObject(clsDWLayoutObject&& other) noexcept;
    clsDWLayoutObject& operator=(clsDWLayoutObject&& other) noexcept;
    ~clsDWLayoutObject();
    // Equal ids.
    bool operator==(const clsDWLayoutObject& other) const { return ID == other.ID; }

    bool IsGroup() const { return Kind == dwkHorizontalGroup || Kind == dwkVerticalGroup; }
    bool IsFramed() const { return IsGroup() && HasFlag(dwfGroupFramed); }
    // Flags holds the bit `flag` (one of the dwf... names of this object's kind).
    bool HasFlag(int flag) const { return (Flags & flag) != 0; }

    // Makes this object (of kind dwkNone, else -1 is thrown) the root vertical group.
    void MakeRoot(int id, UniString caption, int minHeight, bool framed);
    clsDWLayoutObject& AddHorizontalGroup(int id, UniString caption, int minWidth, bool framed);
    clsDWLayoutObject& AddVerticalGroup(int id, UniString caption, int minHeight, bool framed);
    clsDWLayoutObject& AddGap(int id);
    clsDWLayoutObject& AddFixedSpace(int id, int minWidth, int minHeight, int maxWidth, int maxHeight);
    clsDWLayoutObject& AddTabControl(int id, int minWidth, int minHeight);
    // Only on a tab control.
    clsDWLayoutObject& AddTabSheet(int id, UniString caption, bool vertical, int minWidth, int minHeight);
    clsDWLayoutObject& AddButton(int id, UniString caption, int minWidth, int minHeight, bool isDefault,
                                 bool isCancel, bool closesWindow);
    clsDWLayoutObject& AddSmallButton(int id, UniString caption, int minWidth, int minHeight);
    clsDWLayoutObject& AddLabel(int id, UniString text, int minWidth, int minHeight, int maxWidth,
                                int maxHeight);
    clsDWLayoutObject& AddEdit(int id, UniString text, int minWidth, int minHeight, bool password,
                               bool readOnly, bool multiLine, bool selectAllOnEntry);
    clsDWLayoutObject& AddCheckBox(int id, UniString caption, int minWidth, int minHeight, bool checked);
    clsDWLayoutObject& AddPopup(int id, UniString text, int minWidth, bool editable, bool sorted);
    clsDWLayoutObject& AddProgressBar(int id, int minWidth);
    // A vertical line of that length in a horizontal group, else a horizontal one.
    clsDWLayoutObject& AddSeparator(int id, int length);
    // The caller sets Text (the resource name) and Flags afterwards.
    clsDWLayoutObject& AddImage(int id, int resourceType, int minWidth, int minHeight, int maxWidth,
                                int maxHeight);

    // Appends one entry to Items (created when null).
    void AddItem(UniString text);
    // Items becomes a copy of `list` (empty for null).
    void SetItems(const UniStringList* list);
    // `list` becomes a copy of Items (empty when there are none).
    void GetItems(UniStringList* list) const;
    // MenuEntries becomes a copy of `list`.
    void SetMenuEntries(const UniStringList& list);
    void SetText(UniString text) { Text = text; }
    UniString GetText() const { return Text; }
    void SetHint(UniString hint) { Hint = hint; }
    // Stores the value clamped by kind: check box 0/1; radio group, popup, list and radio-button
    // group 0 for 0 or less, else at most the last index of Items; progress bar 0..100.
    void SetValue(int value);

private:
    clsDWLayoutObject& Append(clsDWLayoutObject child);
    void RequireGroup() const;
    void CopyFrom(const clsDWLayoutObject& other);
    void FreeLists();
};

// A copy of `list`, or null for null; throws std::bad_alloc when it cannot be made.
UniStringList* CopyUniStringList(const UniStringList* list);
