// The layout engine and the placement pass, with fixed text metrics (6 pixels a unit, 13 a line).
#include "WindowsTestSupport.h"
#include "windows/clsDWLayout.h"

namespace {

using LayoutEngine = HeadlessWindowsTest;

// The root keeps a 14-pixel margin on every side, so the client size is 28 plus the content. The
// edit's default 60 is the widest child, and the height adds the label's 16, the label-to-edit
// spacing of 8 and the edit's 20.
TEST_F(LayoutEngine, LabelAboveEditInTheRoot) {
    clsDWLayout layout;
    layout.Root.MakeRoot(100, U(""), 0, false);
    layout.Root.AddLabel(1, U("Name"), 0, 0, 0, 0);  // 1 + 24 + 20 = 45 wide, 16 high
    layout.Root.AddEdit(2, U(""), 0, 0, false, false, false, false);
    layout.Arrange();
    const clsDWLayoutObject& label = layout.Root.Children[0];
    const clsDWLayoutObject& edit = layout.Root.Children[1];
    EXPECT_EQ(label.Left, 14);
    // The label sits one pixel below the 14 margin, yet its slot still starts at 14, as the edit's
    // top of 14 + 16 + 8 shows.
    EXPECT_EQ(label.Top, 15);
    EXPECT_EQ(label.Width, 45);
    EXPECT_EQ(edit.Left, 14);
    EXPECT_EQ(edit.Top, 14 + 16 + 8);
    EXPECT_EQ(edit.Width, 60);
    EXPECT_EQ(layout.ClientWidth, 28 + 60);
    EXPECT_EQ(layout.ClientHeight, 28 + 16 + 8 + 20);
}

// Each case gives the kinds of two neighbours, whether they are stacked vertically, and the pixels
// GetSpacing puts between them. In this table check boxes and radio buttons stack with no space,
// and a gap or a radio-button group before its neighbour adds none.
TEST(LayoutSpacing, FollowsTheNeighboursKinds) {
    auto make = [](int kind) {
        clsDWLayoutObject o;
        o.Kind = kind;
        return o;
    };
    struct Case {
        int previous, next;
        bool vertical;
        int spacing;
    } cases[] = {
        {dwkButton, dwkButton, false, 4},
        {dwkButton, dwkLabel, false, 8},
        {dwkLabel, dwkHorizontalGroup, false, 14},
        {dwkVerticalGroup, dwkButton, true, 14},
        {dwkCheckBox, dwkCheckBox, true, 0},
        {dwkCheckBox, dwkCheckBox, false, 6},
        {dwkEdit, dwkEdit, true, 4},
        {dwkEdit, dwkEdit, false, 8},
        {dwkGap, dwkVerticalGroup, false, 0},
        {dwkRadioButtonGroup, dwkLabel, true, 0},
        {dwkLabel, dwkRadioButtonGroup, true, 8},
        {dwkSmallButton, dwkSmallButton, false, 4},
        {dwkRadioButton, dwkRadioButton, true, 0},
        {dwkList, dwkList, true, 8},
    };
    // The failure message prints both kinds and the direction, so the broken row of the table can
    // be found.
    for (const Case& c : cases)
        EXPECT_EQ(clsDWLayout::GetSpacing(make(c.previous), make(c.next), c.vertical), c.spacing)
            << c.previous << " " << c.next << " " << c.vertical;
}

// Gaps at either end of a row shrink to nothing, while a gap between two edits is as wide as the
// horizontal edit-to-edit spacing of 8.
TEST_F(LayoutEngine, GapsTakeSpacingAndShareSpareWidth) {
    clsDWLayout layout;
    layout.Root.MakeRoot(100, U(""), 0, false);
    clsDWLayoutObject& row = layout.Root.AddHorizontalGroup(1, U(""), 0, false);
    row.AddGap(2);
    row.AddEdit(3, U(""), 0, 0, false, false, false, false);
    row.AddGap(4);
    row.AddEdit(5, U(""), 0, 0, false, false, false, false);
    row.AddGap(6);
    // Arrange is not called here, so the test runs the two passes itself: it measures the tree
    // before the group pass places it.
    clsDWLayout::MeasureTree(layout.Root);
    clsDWLayout::LayoutGroup(layout.Root, true, true);
    const auto& kids = layout.Root.Children[0].Children;
    EXPECT_EQ(kids[0].Width + kids[0].Height, 0);
    EXPECT_EQ(kids[2].Width, 8);
    EXPECT_EQ(kids[4].Width + kids[4].Height, 0);

    clsDWLayout wide;
    wide.Root.MakeRoot(100, U(""), 0, false);
    // The row asks for 300 pixels and its three children end up 100 each, so the second edit
    // starts at the root margin of 14 plus 200.
    clsDWLayoutObject& row2 = wide.Root.AddHorizontalGroup(1, U(""), 300, false);
    row2.AddEdit(2, U(""), 0, 0, false, false, false, false);
    row2.AddGap(3);
    row2.AddEdit(4, U(""), 0, 0, false, false, false, false);
    wide.Arrange();
    const auto& parts = wide.Root.Children[0].Children;
    EXPECT_EQ(parts[0].Width, 100);
    EXPECT_EQ(parts[1].Width, 100);
    EXPECT_EQ(parts[2].Width, 100);
    EXPECT_EQ(parts[2].Left, 14 + 200);
}

// The row grows from 130 to 180, which leaves 50 spare pixels for the two stretching edits. The
// first is already 100 wide, more than its share, so it is marked capped and keeps 100. The second
// takes all 50 and goes from 10 to 60, and the label after it moves from 110 to 160.
TEST(LayoutStretch, CapsChildrenWiderThanTheShareAndShiftsLaterSiblings) {
    clsDWLayoutObject row;
    row.Kind = dwkHorizontalGroup;
    row.Children.resize(3);
    auto& a = row.Children[0];
    auto& b = row.Children[1];
    auto& c = row.Children[2];
    a.Kind = b.Kind = dwkEdit;
    a.ID = 1, b.ID = 2, c.ID = 3;
    a.StretchH = b.StretchH = true;
    a.Width = 100, b.Width = 10, c.Width = 20;
    c.Kind = dwkLabel;
    b.Left = 100, c.Left = 110;
    row.Width = 130;
    clsDWLayout::StretchChildren(row, 180, 20, true);
    EXPECT_TRUE(a.StretchCapped);
    EXPECT_EQ(a.Width, 100);
    EXPECT_EQ(b.Width, 60);
    EXPECT_EQ(c.Left, 160);
    EXPECT_EQ(row.Width, 180);
}

// An empty radio group gets a single placeholder item when it is measured.
TEST_F(LayoutEngine, RadioGroupsFramedGroupsAndTabControls) {
    clsDWLayout layout;
    clsDWLayoutObject empty;
    empty.Kind = dwkRadioGroup;
    clsDWLayout::MeasureObject(empty);
    ASSERT_NE(empty.Items, nullptr);
    EXPECT_TRUE(empty.Items->Items[0] == U("No Items"));

    clsDWLayoutObject radios;
    radios.Kind = dwkRadioGroup;
    for (auto s : {"a", "b", "c"}) radios.AddItem(U(s));
    clsDWLayout::MeasureObject(radios);
    // Three item rows of 20 with two spacings of 6 between them, plus a fixed 22 and 10, make 104.
    EXPECT_EQ(radios.Height, 22 + 10 + 3 * 20 + 2 * 6);
    EXPECT_EQ(radios.Width, 8 + 10 + 36 + 6 + 20);

    auto build = [](clsDWLayout& layout, bool withTabs) {
        layout.Root.MakeRoot(100, U(""), 0, false);
        // The last argument makes the vertical group framed. Its button is placed 8 in from the
        // group's left and 22 down from its top, in coordinates relative to the group.
        layout.Root.AddVerticalGroup(1, U("Box"), 0, true).AddButton(2, U("OK"), 0, 0, true, false, true);
        if (withTabs)
            layout.Root.AddTabControl(3, 0, 0)
                .AddTabSheet(4, U("Page"), true, 200, 100)
                .AddButton(5, U("Go"), 0, 0, false, false, false);
        layout.Arrange();
    };
    build(layout, false);
    const clsDWLayoutObject& framed = layout.Root.Children[0];
    EXPECT_EQ(framed.Width, 93);
    EXPECT_EQ(framed.Height, 54);
    EXPECT_EQ(framed.Left, 14);
    EXPECT_EQ(framed.Children[0].Left, 8);
    EXPECT_EQ(framed.Children[0].Top, 22);

    // Beside a wider sibling the group fills the root's width.
    clsDWLayout fresh;
    build(fresh, true);
    // The tab sheet asks for 200 by 100, and the tab control comes out at 220 by 138. The framed
    // group above it widens to the same 220, and the sheet's button sits at 6, 4 inside the sheet.
    EXPECT_EQ(fresh.Root.Children[0].Width, 220);
    const clsDWLayoutObject& tab = fresh.Root.Children[1];
    EXPECT_EQ(tab.Width, 220);
    EXPECT_EQ(tab.Height, 138);
    EXPECT_EQ(tab.Children[0].Children[0].Left, 6);
    EXPECT_EQ(tab.Children[0].Children[0].Top, 4);
}

// Bounds as the controls get them: an override that is not 0 wins.
int EffLeft(const clsDWLayoutObject& o) {
    // A real override to 0 cannot be told apart from no override, so it falls back to the arranged
    // value.
    return o.OverrideLeft ? o.OverrideLeft : o.Left;
}
int EffTop(const clsDWLayoutObject& o) {
    return o.OverrideTop ? o.OverrideTop : o.Top;
}
int EffWidth(const clsDWLayoutObject& o) {
    return o.OverrideWidth ? o.OverrideWidth : o.Width;
}

// Relayout at the arranged size must reproduce Arrange. Every checked object keeps its left, width
// and top, except the label inside the row, id 3, whose control comes out one pixel higher.
TEST_F(LayoutEngine, RelayoutAtTheArrangedSizeKeepsTheLayout) {
    clsDWLayout layout;
    layout.Root.MakeRoot(100, U(""), 0, false);
    layout.Root.AddLabel(1, U("Title"), 0, 0, 0, 0);
    clsDWLayoutObject& row = layout.Root.AddHorizontalGroup(2, U(""), 0, false);
    row.AddLabel(3, U("To:"), 0, 0, 0, 0);
    row.AddEdit(4, U(""), 200, 0, false, false, false, false);
    row.AddButton(5, U("OK"), 0, 0, false, false, false);
    layout.Root.AddEdit(6, U(""), 0, 60, false, false, true, false);
    layout.Arrange();
    layout.Relayout(layout.ClientWidth, layout.ClientHeight, nullptr);
    for (int id : {1, 3, 4, 5, 6}) {
        const clsDWLayoutObject* o = clsDWLayout::FindObjectByID(layout.Root, id);
        EXPECT_EQ(EffLeft(*o), o->Left) << id;
        EXPECT_EQ(EffWidth(*o), o->Width) << id;
        EXPECT_EQ(EffTop(*o), o->Top - (id == 3 ? 1 : 0)) << id;
    }
    // A wider client area goes to the stretching edits.
    layout.Relayout(layout.ClientWidth + 40, layout.ClientHeight, nullptr);
    const clsDWLayoutObject* edit = clsDWLayout::FindObjectByID(layout.Root, 4);
    const clsDWLayoutObject* button = clsDWLayout::FindObjectByID(layout.Root, 5);
    // Edit 4 stretches and takes all 40 extra pixels, so button 5 after it moves right by the same
    // 40.
    EXPECT_EQ(EffWidth(*edit), edit->Width + 40);
    EXPECT_EQ(EffLeft(*button), button->Left + 40);
}

// Each row holds one button 22 high, and rows are 14 apart below the 14 margin, so the third
// button starts at 86. Collapsing row 2 removes its 22 and one 14 spacing, 36 in all.
TEST_F(LayoutEngine, CollapsingAMiddleRowClosesUpAndExpandingRestores) {
    clsDWLayout layout;
    layout.Root.MakeRoot(100, U(""), 0, false);
    for (int row = 1; row <= 3; ++row)
        layout.Root.AddHorizontalGroup(row, U(""), 0, false)
            .AddButton(10 + row, U("B"), 0, 0, false, false, false);
    layout.Arrange();
    const clsDWLayoutObject* third = clsDWLayout::FindObjectByID(layout.Root, 13);
    int top = third->Top, height = layout.ClientHeight;
    EXPECT_EQ(top, 14 + 22 + 14 + 22 + 14);

    layout.CollapseGroup(2, nullptr);
    EXPECT_EQ(EffTop(*third), top - 22 - 14);
    EXPECT_EQ(layout.ClientHeight, height - 36);
    layout.CollapseGroup(2, nullptr);   // already collapsed
    layout.CollapseGroup(12, nullptr);  // a button, not a group
    // Neither repeat changed anything, so the height is still 36 short.
    EXPECT_EQ(layout.ClientHeight, height - 36);

    // Expanding puts back the same 36 pixels, so the third button and the client height return to
    // their first values.
    layout.ExpandGroup(2, nullptr);
    EXPECT_EQ(EffTop(*third), top);
    EXPECT_EQ(layout.ClientHeight, height);
}

// A group collapsed before Arrange takes no room. The client height is the two margins, two
// 22-high buttons and one 14 spacing, which is 86, and C starts at 14 + 22 + 14 = 50.
TEST_F(LayoutEngine, ArrangeRunsThePlacementForGroupsCollapsedAlready) {
    clsDWLayout layout;
    layout.Root.MakeRoot(100, U(""), 0, false);
    layout.Root.AddButton(1, U("A"), 0, 0, false, false, false);
    clsDWLayoutObject& hidden = layout.Root.AddVerticalGroup(2, U(""), 0, false);
    hidden.AddButton(3, U("B"), 0, 0, false, false, false);
    hidden.Collapsed = true;
    layout.Root.AddButton(4, U("C"), 0, 0, false, false, false);
    layout.Arrange();
    EXPECT_EQ(layout.ClientHeight, 28 + 22 + 14 + 22);
    EXPECT_EQ(EffTop(*clsDWLayout::FindObjectByID(layout.Root, 4)), 14 + 22 + 14);
}

}  // namespace
