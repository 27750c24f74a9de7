// The controls the factory makes from layout objects, their events as the sink sees them, and the
// read-back of their states at the end of a modal run.
#include "RecordingSink.h"
#include "WindowsTestSupport.h"
#include "windows/clsDynamicWindow.h"

namespace {

// Records each document the window asks to open, in UTF-16 units, and reports success. SetUp
// installs it as clsDynamicWindow::OpenDocument so tests can check what would have been opened.
std::vector<std::u16string> Opened;
bool RecordOpen(const UniString& what) {
    Opened.push_back(what.ToWideString().Units());
    return true;
}

// Builds each test's window from the fixture's layout with the recording sink attached, and looks
// up controls and layout nodes by ID.
class ControlEventsTest : public HeadlessWindowsTest {
protected:
    void SetUp() override {
        HeadlessWindowsTest::SetUp();
        // Opened is a global, so it is emptied before each test.
        Opened.clear();
        clsDynamicWindow::OpenDocument = &RecordOpen;
        // Every layout starts from a root with ID 100, and the tests add their objects to it.
        layout.Root.MakeRoot(100, U(""), 0, false);
    }
    void TearDown() override {
        // Destroys the window before the headless backend's own teardown runs.
        window.reset();
        HeadlessWindowsTest::TearDown();
    }
    // Builds the window from `layout` (a dialog, with the recording sink).
    clsDynamicWindow& Build() {
        // WindowKind and Sink are set before SetLayout, which creates the controls, so both are in
        // place when the controls are built.
        window = std::make_unique<clsDynamicWindow>(0);
        window->WindowKind = dwwDialog;
        window->Sink = &sink;
        window->SetLayout(layout, 0, 0, 0, 0);
        return *window;
    }
    template <class T>
    T* Control(int id) {
        // Returns null when no control has the ID or the control is of another class; tests use
        // this to show that no control was created.
        return dynamic_cast<T*>(clsDynamicWindow::FindControl(window.get(), id));
    }
    // Searches the window's Layout rather than the fixture's layout, because that is where the
    // values the controls report are read back.
    clsDWLayoutObject& Node(int id) { return *clsDWLayout::FindObjectByID(window->Layout.Root, id); }
    clsDWLayout layout;
    RecordingSink sink;
    std::unique_ptr<clsDynamicWindow> window;
};

// A group gets a control only when it has a caption and children: the childless group and the
// uncaptioned horizontal group get none. The button inside the horizontal group sits directly on
// the window at its node's Left. A captioned group becomes a group box whose caption is padded
// with one space on each side.
TEST_F(ControlEventsTest, ContainersBecomeControlsOnlyWhereTheyAreSeen) {
    layout.Root.AddVerticalGroup(1, U("Empty"), 0, true);
    layout.Root.AddVerticalGroup(2, U("Basics"), 0, true).AddCheckBox(3, U("c"), 0, 0, true);
    layout.Root.AddHorizontalGroup(4, U(""), 0, false).AddButton(5, U("b"), 0, 0, false, false, false);
    clsDWLayoutObject& tabs = layout.Root.AddTabControl(6, 0, 0);
    for (int page = 0; page < 3; ++page)
        tabs.AddTabSheet(60 + page, U("p"), true, 0, 0).AddLabel(70 + page, U("l"), 0, 0, 0, 0);
    // A tab value of 2 selects the second page, ID 61.
    tabs.Value = 2;
    Build();
    EXPECT_EQ(Control<gui::GroupBox>(1), nullptr);
    ASSERT_NE(Control<gui::GroupBox>(2), nullptr);
    EXPECT_TRUE(Control<gui::GroupBox>(2)->Caption() == u" Basics ");
    EXPECT_EQ(Control<gui::CheckBox>(3)->Parent(), Control<gui::GroupBox>(2));
    EXPECT_EQ(Control<gui::Control>(4), nullptr);
    EXPECT_EQ(Control<gui::Button>(5)->Parent(), window.get());
    EXPECT_EQ(Control<gui::Button>(5)->Left(), Node(5).Left);
    auto* pages = Control<gui::PageControl>(6);
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->ActivePage(), Control<gui::TabSheet>(61));
    window->SetObjectValue(6, 0);
    EXPECT_EQ(pages->ActivePage(), Control<gui::TabSheet>(60));
    // A value beyond the three pages is stored as 3 and shows the last page.
    window->SetObjectValue(6, 9);
    EXPECT_EQ(Node(6).Value, 3);
    EXPECT_EQ(pages->ActivePage(), Control<gui::TabSheet>(62));
}

// The edit flags choose password masking, read-only text and a multi-line memo. A text event
// reaches the sink when focus leaves a control whose text changed, so the read-only edit, which
// ignores typing, raises none.
TEST_F(ControlEventsTest, EditsFollowTheirFlags) {
    layout.Root.AddEdit(1, U(""), 0, 0, true, false, false, false);
    layout.Root.AddEdit(2, U("fixed"), 0, 0, false, true, false, false);
    layout.Root.AddEdit(3, U(""), 0, 0, false, false, true, false);
    Build();
    auto* password = Control<gui::Edit>(1);
    password->UserType(u"abc");
    EXPECT_EQ(password->PasswordChar, u'*');
    Control<gui::Edit>(2)->UserType(u"x");
    EXPECT_TRUE(Control<gui::Edit>(2)->Text() == u"fixed");
    auto* memo = Control<gui::Memo>(3);
    ASSERT_NE(memo, nullptr);
    memo->UserType(u"one\ntwo\n");
    Control<gui::Edit>(1)->UserFocus();
    EXPECT_EQ(sink.Log, (std::vector<std::string>{"text 1", "text 3"}));
    ASSERT_NE(Node(3).Items, nullptr);
    EXPECT_EQ(Node(3).Items->Items.size(), 3u);  // a text ending in a line break keeps an empty last item
    EXPECT_TRUE(Node(3).Items->Items[2] == U(""));
    // Leaving again without typing raises nothing.
    memo->UserFocus();
    Control<gui::Edit>(1)->UserFocus();
    EXPECT_EQ(sink.Count("text 3"), 1);
}

// The sink can refuse typed characters; with x refused, typing axbx leaves ab.
TEST_F(ControlEventsTest, TheSinkFiltersTypedCharacters) {
    layout.Root.AddEdit(1, U(""), 0, 0, false, false, false, false);
    Build();
    sink.Refuse = u'x';
    Control<gui::Edit>(1)->UserType(u"axbx");
    EXPECT_TRUE(Control<gui::Edit>(1)->Text() == u"ab");
}

// A label with flag 1 becomes a clickable link. The first click opens the label's text. With
// ReplaceLink set, an empty answer opens nothing and a non-empty answer is opened instead. The
// node's text stays as it was built.
TEST_F(ControlEventsTest, LinksOpenWhatTheSinkLeaves) {
    layout.Root.AddLabel(1, U("https://example.org/"), 0, 0, 0, 0).Flags = 1;
    Build();
    auto* link = Control<gui::StaticText>(1);
    ASSERT_NE(link, nullptr);
    link->UserClick();
    sink.ReplaceLink = true;
    sink.LinkAnswer = U("");
    link->UserClick();
    sink.LinkAnswer = U("mailto:pat@example.org");
    link->UserClick();
    EXPECT_EQ(Opened, (std::vector<std::u16string>{u"https://example.org/", u"mailto:pat@example.org"}));
    EXPECT_TRUE(Node(1).Text == U("https://example.org/"));
}

// The dwkRadioButtonGroup object lists its member IDs as items and holds the checked member's
// index in Value, so Value 1 checks button 22.
TEST_F(ControlEventsTest, RadioButtonsReportChangesOfTheirGroup) {
    clsDWLayoutObject& group = layout.Root.AddVerticalGroup(10, U(""), 0, false);
    group.Children.emplace_back();
    clsDWLayoutObject& members = group.Children.back();
    members.Kind = dwkRadioButtonGroup;
    members.ID = 20;
    members.AddItem(U("21"));
    members.AddItem(U("22"));
    members.Value = 1;
    for (int id : {21, 22}) {
        group.Children.emplace_back();
        group.Children.back().Kind = dwkRadioButton;
        group.Children.back().ID = id;
        group.Children.back().GroupID = 20;
        group.Children.back().Text = U("r");
    }
    Build();
    auto* first = Control<gui::RadioButton>(21);
    auto* second = Control<gui::RadioButton>(22);
    EXPECT_FALSE(first->Checked);
    EXPECT_TRUE(second->Checked);
    second->UserClick();  // already chosen
    EXPECT_TRUE(sink.Log.empty());
    // Only a change of choice reaches the sink, and the group's Value becomes the new index.
    first->UserClick();
    EXPECT_EQ(sink.Log, (std::vector<std::string>{"radio group 20"}));
    EXPECT_EQ(Node(20).Value, 0);
    window->SetObjectValue(22, 0);  // cannot uncheck
    EXPECT_TRUE(first->Checked);
    // Checking a member from code moves the choice without a sink event, as the unchanged log
    // length shows.
    window->SetObjectValue(22, 1);
    EXPECT_TRUE(second->Checked);
    EXPECT_FALSE(first->Checked);
    EXPECT_EQ(window->GetObjectValue(21), 0);
    EXPECT_EQ(sink.Log.size(), 1u);
}

// Flag 2 shows the items sorted, while events and values use data rows. Shown row 0, apple, is
// data row 1, and shown row 2, pear, is data row 0. A click outside the rows reports -1.
TEST_F(ControlEventsTest, SortedListsReportDataRows) {
    clsDWLayoutObject& list = layout.Root.Children.emplace_back();
    list.Kind = dwkList;
    list.ID = 1;
    list.Flags = 2;
    for (auto s : {"pear", "apple", "fig"}) list.AddItem(U(s));
    Build();
    auto* view = Control<gui::ListView>(1);
    EXPECT_TRUE(view->RowCaption(0) == u"apple");
    EXPECT_TRUE(view->RowCaption(2) == u"pear");
    view->UserClickRow(0);
    view->UserClickRow(-1);
    EXPECT_EQ(sink.Log, (std::vector<std::string>{"select 1 1", "select 1 -1"}));
    view->UserDoubleClick(2);
    EXPECT_EQ(sink.Log.back(), "double 1 0");
    window->SetObjectValue(1, 2);  // data row 2, "fig", is shown second
    EXPECT_TRUE(view->IsSelected(1));
    // CollectValues reads the selection back into the node as data row 2.
    window->CollectValues(window->Layout.Root);
    EXPECT_EQ(Node(1).Value, 2);
}

// An editable popup shows its Text rather than item 0, and a list popup without a Value shows no
// selection. Each change copies the control's text into the node and raises one combo event.
TEST_F(ControlEventsTest, CombosKeepTheirTextInStep) {
    clsDWLayoutObject& editable = layout.Root.AddPopup(1, U("typed"), 0, true, false);
    editable.AddItem(U("one"));
    editable.Value = 0;
    clsDWLayoutObject& list = layout.Root.AddPopup(2, U(""), 0, false, false);
    list.AddItem(U("a"));
    list.AddItem(U("b"));
    Build();
    auto* combo = Control<gui::ComboBox>(1);
    EXPECT_TRUE(combo->Text() == u"typed");
    EXPECT_EQ(Control<gui::ComboBox>(2)->ItemIndex(), -1);
    // Putting the caret after "ty" makes the typed X land at offset 2, giving tyXped with the
    // caret just after the X.
    combo->SetSelection(2, 0);
    combo->UserType(u"X");
    EXPECT_TRUE(Node(1).Text == U("tyXped"));
    EXPECT_EQ(combo->SelStart(), 3);
    EXPECT_EQ(combo->SelLength(), 0);
    Control<gui::ComboBox>(2)->UserChoose(1);
    EXPECT_TRUE(Node(2).Text == U("b"));
    EXPECT_EQ(sink.Log, (std::vector<std::string>{"combo 1", "combo 2"}));
}

// The modal driver acts as the user inside the run. Clicking the OK button ends the run, after
// which every control's state has been read into its node.
TEST_F(ControlEventsTest, ModalRunsCollectEveryValue) {
    layout.Root.AddEdit(1, U(""), 0, 0, false, false, false, false);
    layout.Root.AddEdit(2, U(""), 0, 0, false, false, true, false);
    layout.Root.AddCheckBox(3, U("c"), 0, 0, false);
    clsDWLayoutObject& radios = layout.Root.Children.emplace_back();
    radios.Kind = dwkRadioGroup;
    radios.ID = 4;
    radios.AddItem(U("x"));
    radios.AddItem(U("y"));
    clsDWLayoutObject& slider = layout.Root.Children.emplace_back();
    slider.Kind = dwkSlider;
    slider.ID = 5;
    slider.Value = 10;
    layout.Root.AddButton(6, U("OK"), 0, 0, true, false, true);
    Build();
    backend.ModalDriver = [&](gui::Form&) {
        Control<gui::Edit>(1)->UserType(u"name");
        Control<gui::Memo>(2)->UserType(u"a\nb");
        Control<gui::CheckBox>(3)->UserClick();
        Control<gui::RadioGroup>(4)->UserChoose(1);
        Control<gui::TrackBar>(5)->UserMove(70);
        Control<gui::Button>(6)->UserClick();
        return false;
    };
    window->ShowModalAndCollect();
    EXPECT_TRUE(Node(1).Text == U("name"));
    ASSERT_NE(Node(2).Items, nullptr);
    EXPECT_EQ(Node(2).Items->Items.size(), 2u);
    // A memo's lines go into Items, two here because the text does not end in a line break, and
    // Text is left empty.
    EXPECT_TRUE(Node(2).Text == U(""));
    EXPECT_EQ(Node(3).Value, 1);
    EXPECT_EQ(Node(4).Value, 1);
    EXPECT_EQ(Node(5).Value, 70);
}

// Page content is never shown, so the view stays at its blank location despite its item. The
// mixed-case link is handed to OpenDocument and not followed. The lower-case https link is
// followed in place and not handed on.
TEST_F(ControlEventsTest, WebBrowsersHandOutPlainWebLinksAndShowNoPages) {
    clsDWLayoutObject& browser = layout.Root.Children.emplace_back();
    browser.Kind = dwkWebBrowser;
    browser.ID = 1;
    browser.AddItem(U("<p>Hello</p>"));
    Build();
    auto* view = Control<gui::WebBrowser>(1);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->Location() == u"about:blank");
    view->UserFollowLink(u"HtTp://example.org/");
    EXPECT_TRUE(view->Location() == u"about:blank");
    view->UserFollowLink(u"https://example.org/");
    EXPECT_TRUE(view->Location() == u"https://example.org/");
    EXPECT_EQ(Opened, (std::vector<std::u16string>{u"HtTp://example.org/"}));
}

}  // namespace

namespace {

// Images are looked up by their Text, ignoring case, and shown only with flag 1. A found picture
// sizes the node to 48 by 48, holds four bytes per pixel and is drawn transparent. A missing
// picture gives a zero-size node and an image with no pixels, stretched because of flag 2.
TEST_F(ControlEventsTest, ImagesComeFromThePluginsPngResources) {
    auto addImage = [&](int id, const char* name, int flags, int type) {
        clsDWLayoutObject& image = layout.Root.AddImage(id, type, 0, 0, 0, 0);
        image.Text = U(name);
        image.Flags = flags;
    };
    addImage(1, "id_logo", 1, 0);  // names are found ignoring case
    addImage(2, "ID_LOGO", 0, 0);  // without flag 1 no picture is shown
    addImage(3, "NO_SUCH_PICTURE", 1 | 2, 0);
    Build();
    EXPECT_EQ(Node(1).Width, 48);
    EXPECT_EQ(Node(1).Height, 48);
    auto* logo = Control<gui::Image>(1);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->PictureWidth, 48);
    EXPECT_EQ(logo->Pixels.size(), 48u * 48u * 4u);
    EXPECT_TRUE(logo->Transparent);
    EXPECT_EQ(Control<gui::Image>(2), nullptr);
    EXPECT_EQ(Node(3).Width + Node(3).Height, 0);
    ASSERT_NE(Control<gui::Image>(3), nullptr);
    EXPECT_TRUE(Control<gui::Image>(3)->Pixels.empty());
    EXPECT_TRUE(Control<gui::Image>(3)->Stretch);

    // A bitmap resource cannot be loaded: the error leaves the window's build.
    clsDWLayout bitmap;
    bitmap.Root.MakeRoot(100, U(""), 0, false);
    bitmap.Root.AddImage(1, 3, 0, 0, 0, 0).Flags = 1;
    clsDynamicWindow other(0);
    EXPECT_THROW(other.SetLayout(bitmap, 0, 0, 0, 0), gui::Error);
}

}  // namespace
