// Building, copying, searching and valuing layout descriptions.
#include "WindowsTestSupport.h"
#include "windows/clsDWLayout.h"

namespace {

// Builders choose flags and sizes from the parent's direction. A gap is flagged 1 in the vertical
// root and 0 in a horizontal row, and a separator of 200 sets MinHeight in a row but MinWidth in
// the root. Check boxes store -1 when unchecked and 1 when checked. A tab sheet built with false
// is a horizontal group with flags 2.
TEST(LayoutDescription, BuildersSetKindsAndFlagsByParent) {
    clsDWLayout layout;
    layout.Root.MakeRoot(100, U(""), 0, false);
    EXPECT_EQ(layout.Root.AddGap(1).Flags, 1);
    clsDWLayoutObject& row = layout.Root.AddHorizontalGroup(2, U(""), 0, false);
    EXPECT_EQ(row.AddGap(3).Flags, 0);
    clsDWLayoutObject& line = row.AddSeparator(4, 200);
    EXPECT_EQ(line.MinHeight, 200);
    EXPECT_EQ(line.MinWidth, 0);
    EXPECT_EQ(line.Flags, 1);
    EXPECT_EQ(layout.Root.AddSeparator(5, 200).MinWidth, 200);
    clsDWLayoutObject& edit = layout.Root.AddEdit(6, U("x"), 0, 0, true, false, true, true);
    EXPECT_EQ(edit.Flags, 2 | 1 | 8);
    EXPECT_EQ(layout.Root.AddCheckBox(7, U("c"), 0, 0, false).Value, -1);
    EXPECT_EQ(layout.Root.AddCheckBox(8, U("c"), 0, 0, true).Value, 1);
    clsDWLayoutObject& tabs = layout.Root.AddTabControl(9, 0, 0);
    EXPECT_EQ(tabs.AddTabSheet(10, U("t"), false, 0, 0).Kind, dwkHorizontalGroup);
    EXPECT_EQ(tabs.Children[0].Flags, 2);
}

// A builder called on an unsuitable parent throws the int -1 and leaves the parent's children
// untouched. A second MakeRoot, and a tab sheet added outside a tab control, also throw.
TEST(LayoutDescription, WrongParentsThrowMinusOneBeforeChangingAnything) {
    clsDWLayout layout;
    layout.Root.MakeRoot(100, U(""), 0, false);
    EXPECT_THROW(layout.Root.MakeRoot(100, U(""), 0, false), int);
    EXPECT_THROW(layout.Root.AddTabSheet(1, U(""), true, 0, 0), int);
    clsDWLayoutObject& tabs = layout.Root.AddTabControl(2, 0, 0);
    try {
        tabs.AddButton(3, U("b"), 0, 0, false, false, false);
        FAIL();
    } catch (int e) {
        EXPECT_EQ(e, -1);
    }
    EXPECT_TRUE(tabs.Children.empty());
}

// SetValue clamps by kind: popups to their item indexes (0 to 2 here), progress bars to 0..100,
// and check boxes to 0 or 1. Sliders keep any value, and a list without items stores -1.
TEST(LayoutDescription, SetValueClampsByKind) {
    clsDWLayout layout;
    layout.Root.MakeRoot(100, U(""), 0, false);
    clsDWLayoutObject& popup = layout.Root.AddPopup(1, U(""), 0, false, false);
    for (auto s : {"a", "b", "c"}) popup.AddItem(U(s));
    struct Case {
        clsDWLayoutObject* object;
        int value, stored;
    };
    clsDWLayoutObject& popup2 = layout.Root.Children[0];
    clsDWLayoutObject bar, box, slider, emptyList;
    bar.Kind = dwkProgressBar;
    box.Kind = dwkCheckBox;
    slider.Kind = dwkSlider;
    emptyList.Kind = dwkList;
    emptyList.SetItems(nullptr);
    Case cases[] = {{&popup2, 5, 2}, {&popup2, -3, 0},  {&popup2, 1, 1},
                    {&bar, -1, 0},   {&bar, 150, 100},  {&box, 7, 1},
                    {&box, 0, 0},    {&slider, -9, -9}, {&emptyList, 3, -1}};
    for (const Case& c : cases) {
        c.object->SetValue(c.value);
        EXPECT_EQ(c.object->Value, c.stored) << c.object->Kind << " " << c.value;
    }
}

// The root itself is never matched, and a child's descendants are searched before later siblings.
// So the label inside the row wins over the later label with the same ID.
TEST(LayoutDescription, FindObjectByIDSearchesDescendantsDepthFirst) {
    clsDWLayout layout;
    layout.Root.MakeRoot(100, U(""), 0, false);
    EXPECT_EQ(clsDWLayout::FindObjectByID(layout.Root, 100), nullptr);
    clsDWLayoutObject& row = layout.Root.AddHorizontalGroup(1, U(""), 0, false);
    row.AddLabel(7, U("deep"), 0, 0, 0, 0);
    layout.Root.AddLabel(7, U("shallow"), 0, 0, 0, 0);
    layout.Root.AddLabel(100, U("same as root"), 0, 0, 0, 0);
    EXPECT_TRUE(clsDWLayout::FindObjectByID(layout.Root, 7)->Text == U("deep"));
    EXPECT_TRUE(clsDWLayout::FindObjectByID(layout.Root, 100)->Text == U("same as root"));
}

TEST(LayoutDescription, CopiesShareNoLists) {
    clsDWLayoutObject source;
    source.MakeRoot(1, U(""), 0, false);
    clsDWLayoutObject& popup = source.AddPopup(2, U(""), 0, false, false);
    popup.AddItem(U("one"));
    UniStringList entries;
    entries.Add(U("Clear;x"));
    popup.SetMenuEntries(entries);
    // Copying duplicates Items and MenuEntries, so additions made to the copy leave the source
    // with one entry each.
    clsDWLayoutObject copy = source;
    copy.Children[0].AddItem(U("two"));
    copy.Children[0].MenuEntries->Add(U("more"));
    EXPECT_EQ(source.Children[0].Items->Items.size(), 1u);
    EXPECT_EQ(source.Children[0].MenuEntries->Items.size(), 1u);
    copy = copy;  // assignment to itself keeps everything
    EXPECT_EQ(copy.Children[0].Items->Items.size(), 2u);
    clsDWLayoutObject other;
    // Assigning to an existing object also gives it lists of its own.
    other = source;
    EXPECT_NE(other.Children[0].Items, source.Children[0].Items);
}

}  // namespace
