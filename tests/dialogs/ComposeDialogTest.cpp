// The compose dialog: what it shows of the message, the To check on Send, the menus of the To button,
// the merge fields and the attachment slots, the write-back into the message, and the remembered bounds.

#include "DialogsSandbox.h"
#include "gui/FileDialogs.h"
#include "files/XFileStream.h"
#include "message/AttachmentSpec.h"
#include "message/clsSMTPEmail.h"
#include "windows/clsSimpleEmailDialogHelper.h"

namespace dialogs_test {
namespace {

using Step = std::function<void(clsDynamicWindow&)>;

// Builds the list in the given order, converting each item with U; duplicates are kept.
UniStringList List(std::initializer_list<const char*> items) {
    UniStringList list;
    for (const char* item : items) list.Add(U(item));
    return list;
}

// Flattens a list to UTF-8 strings so that expectations can compare plain vectors. A null list
// gives an empty vector, so a list the dialog never created compares equal to one it emptied.
std::vector<std::string> Items(const UniStringList* list) {
    std::vector<std::string> out;
    if (list != nullptr)
        for (const UniString& item : list->Items) out.push_back(Utf8(item));
    return out;
}

// Each test queues its user steps with Drive and then runs the real compose dialog on the
// fixture's message, so the steps act on the live window while the dialog runs.
class ComposeDialogTest : public DialogTest {
protected:
    void TearDown() override {
        // Some tests install a file chooser whose lambda captures their locals. Clearing the
        // runners before the base teardown keeps that lambda from being reached after its test has
        // ended.
        gui::SetFileDialogRunners(nullptr, nullptr);
        DialogTest::TearDown();
    }
    bool Run(std::vector<Step> steps, UniStringList* addresses = nullptr,
             UniStringList* mergeFields = nullptr, UniStringList* containers = nullptr) {
        // The steps must be queued before RunSimpleEmailDialog, because that call does not return
        // until a step presses Send or Cancel. The answer is true after Send passes and false
        // after Cancel or a failed build. The null defaults give the dialog no addresses, merge
        // fields or containers.
        Drive(std::move(steps));
        return RunSimpleEmailDialog(&message, addresses, mergeFields, containers);
    }
    // Opens the drop-down menu of a button, or the context menu of an edit, and picks the entry at
    // the path of shown captions (the first entry of a caption, or with `last` the last one).
    void Choose(clsDynamicWindow& w, int id, std::vector<std::u16string> path, bool last = false) {
        // An edit opens its context menu at a fixed point. Any other control is taken to be a
        // button whose click opens a drop-down menu.
        gui::Control* control = clsDynamicWindow::FindControl(&w, id);
        // Clearing LastPopup first lets the assertion below prove that this action opened a menu,
        // not an earlier one.
        backend.LastPopup = nullptr;
        if (auto* edit = dynamic_cast<gui::CustomEdit*>(control))
            edit->UserContextPopup({10, 10});
        else
            dynamic_cast<gui::Button*>(control)->UserClick();
        ASSERT_NE(backend.LastPopup, nullptr) << id;
        gui::MenuItem* item = &backend.LastPopup->Items;
        for (const std::u16string& caption : path) {
            gui::MenuItem* found = nullptr;
            for (gui::MenuItem* child : item->Items())
                if (child->ShownCaption() == caption && (found == nullptr || last)) found = child;
            ASSERT_NE(found, nullptr) << Utf8(caption);
            item = found;
        }
        // With an empty path this would click the menu's root item.
        item->UserClick();
    }
    // Answers the shown captions of an item's direct children, in order, for comparing a whole
    // submenu.
    static std::vector<std::string> Captions(const gui::MenuItem& item) {
        std::vector<std::string> out;
        for (gui::MenuItem* child : item.Items()) out.push_back(Utf8(child->ShownCaption()));
        return out;
    }
    // The message the dialog reads from and writes back into. It is a fixture member, so each test
    // starts with a fresh one.
    clsSMTPEmail message;
};

TEST_F(ComposeDialogTest, ShowsTheMessageAndSendWritesItBack) {
    // The From preference is shown read-only and is copied into OwnFrom on Send.
    gPrefs.SetText(U("From"), U("Sender Name <sender@example.org>"));
    gPrefs.SetList(U("TextHeader"), U("Pref header"));
    message.OwnSubject = U("Hello <<Name>>");
    // There are four attachments but only three slots. Slots 302 to 304 show the first three: file
    // entries by their file name alone, the container entry as stored. After Send the fourth entry
    // is gone.
    message.Attachments.reset(new UniStringList(
        List({"C:/docs/report.pdf", "container: Photo", "/tmp/third.txt", "/tmp/fourth.txt"})));
    message.TextBody.reset(new UniStringList(List({"Line one", "Line two"})));
    message.TextFooter.reset(new UniStringList(List({"own footer"})));
    UniStringList addresses = List({"Jo Doe <jo@example.org>"});
    bool ok = Run({[&](clsDynamicWindow& w) {
                      EXPECT_EQ(Utf8(w.Layout.Title), "Send Email...");
                      EXPECT_EQ(EditText(w, 306), "Jo Doe <jo@example.org>");
                      EXPECT_EQ(EditText(w, 300), "Sender Name <sender@example.org>");
                      EXPECT_TRUE(Control<gui::Edit>(w, 300).ReadOnly);
                      EXPECT_EQ(EditText(w, 301), "Hello <<Name>>");
                      EXPECT_EQ(EditText(w, 302), "report.pdf");
                      EXPECT_EQ(EditText(w, 303), "container: Photo");
                      EXPECT_EQ(EditText(w, 304), "third.txt");
                      // The body's lines are joined with CRLF in the memo. The "\n" typed at 209
                      // splits back into two lines on write-back.
                      EXPECT_EQ(EditText(w, 305), "Line one\r\nLine two");
                      TypeInto(w, 301, u"Changed subject");
                      TypeInto(w, 305, u"New body\nsecond");
                      // 200 is Send and 201 is Cancel throughout these tests.
                      Click(w, 200);
                  }},
                  &addresses);
    EXPECT_TRUE(ok);
    // A valid To raises no message box.
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Items(message.ToList.get()), std::vector<std::string>{"Jo Doe <jo@example.org>"});
    EXPECT_EQ(Utf8(message.OwnFrom), "Sender Name <sender@example.org>");
    EXPECT_EQ(Utf8(message.OwnSubject), "Changed subject");
    EXPECT_EQ(Items(message.Attachments.get()),
              (std::vector<std::string>{"C:/docs/report.pdf", "container: Photo", "/tmp/third.txt"}));
    EXPECT_EQ(Items(message.TextBody.get()), (std::vector<std::string>{"New body", "second"}));
    // The preference's header is kept out; without a footer preference the own footer is emptied.
    EXPECT_EQ(Items(message.TextHeader.get()), std::vector<std::string>{"[[Skip]]"});
    EXPECT_EQ(Items(message.TextFooter.get()), std::vector<std::string>{});
    // Send stores the window's bounds, just as Cancel does in the test below.
    EXPECT_NE(gPrefs.GetInteger(U("LastSimpleDialogWidth"), 0), 0);
}

TEST_F(ComposeDialogTest, SendChecksTheToAddressAndStaysOpenUntilItPasses) {
    bool ok = Run({
        [&](clsDynamicWindow& w) { Click(w, 200); },
        [&](clsDynamicWindow& w) {
            // After a refusal the focus is put on the To field.
            EXPECT_EQ(w.ActiveControl(), clsDynamicWindow::FindControl(&w, 306));
            TypeInto(w, 306, u"not an address");
            Click(w, 200);
        },
        [&](clsDynamicWindow& w) {
            EXPECT_TRUE(w.Showing());
            // The surrounding spaces are trimmed: the To list stores the bare address.
            TypeInto(w, 306, u"  friend@example.com ");
            Click(w, 200);
        },
    });
    EXPECT_TRUE(ok);
    // The refusal for the empty field comes first and the refusal for the invalid address second.
    // The third Send raises no box.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Text, "You must specify who to send the email to ('To' field).");
    EXPECT_EQ(messages[1].Text, "The To Email Address appears to be invalid.");
    EXPECT_EQ(Items(message.ToList.get()), std::vector<std::string>{"friend@example.com"});
}

// A saved size below the dialog's smallest or beyond the screen is restored within them, so that Send
// and Cancel stay on the window (and the place keeps the window on the screen).
TEST_F(ComposeDialogTest, CancelLeavesTheMessageAndRemembersTheBounds) {
    message.OwnSubject = U("Untouched");
    message.AddTo(U("keep@example.org"));
    // These sentinels stand for the measured minimum track size and for the screen's extent. Both
    // are negative, so they never equal a shown size in the table.
    constexpr int kSmallest = -1, kScreen = -2;
    struct Case {
        int left, top, width, height;
        bool moved;
        int shownWidth, shownHeight;  // also kSmallest or kScreen
    } cases[] = {{40, 30, 900, 640, true, 900, 640},
                 {0, 30, 0, 0, false, 0, 0},
                 {40, 30, 300, 200, true, kSmallest, kSmallest},
                 {40, 30, 300, 700, true, kSmallest, 700},
                 // Only the size is corrected: the place stays where it was saved.
                 {140, 130, 1, -200, true, kSmallest, kSmallest},
                 {10, 10, 3000, 2000, false, kScreen, kScreen},
                 {10, 10, 900, 2000, false, 900, kScreen}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        gPrefs.SetInteger(U("LastSimpleDialogLeft"), c.left);
        gPrefs.SetInteger(U("LastSimpleDialogTop"), c.top);
        gPrefs.SetInteger(U("LastSimpleDialogWidth"), c.width);
        gPrefs.SetInteger(U("LastSimpleDialogHeight"), c.height);
        int left = 0, top = 0, width = 0, height = 0;
        gui::TrackLimits limits;
        EXPECT_FALSE(Run({[&](clsDynamicWindow& w) {
            TypeInto(w, 301, u"Changed");
            // Bounds and track limits are read while the window is still shown, before Cancel
            // closes it.
            w.GetBounds(&left, &top, &width, &height);
            w.WMGetMinMaxInfo(limits);
            Click(w, 201);
        }}));
        EXPECT_EQ(left == c.left && top == c.top, c.moved) << c.left;
        // For every case the window's right and bottom edges stay within the screen.
        EXPECT_LE(left + width, backend.Screen.X);
        EXPECT_LE(top + height, backend.Screen.Y);
        auto expected = [](int wanted, int smallest, int screen) {
            return wanted == kSmallest ? smallest : wanted == kScreen ? screen : wanted;
        };
        // A saved width of 0 means no saved size, so the dialog picks its own and only the minimum
        // checks below apply.
        if (c.width != 0) {
            EXPECT_EQ(width, expected(c.shownWidth, limits.MinWidth, backend.Screen.X));
            EXPECT_EQ(height, expected(c.shownHeight, limits.MinHeight, backend.Screen.Y));
        }
        EXPECT_GE(width, limits.MinWidth);
        EXPECT_GE(height, limits.MinHeight);
        // Cancel still stores the bounds as they were shown, after correction, so a bad saved size
        // is not read again next time.
        EXPECT_EQ(gPrefs.GetInteger(U("LastSimpleDialogLeft"), -1), left);
        EXPECT_EQ(gPrefs.GetInteger(U("LastSimpleDialogTop"), -1), top);
        EXPECT_EQ(gPrefs.GetInteger(U("LastSimpleDialogWidth"), -1), width);
        EXPECT_EQ(gPrefs.GetInteger(U("LastSimpleDialogHeight"), -1), height);
    }
    // AllFiles reads the preference files on disk, so this shows that the bounds reached the disk
    // and not only the in-memory store.
    EXPECT_NE(AllFiles().find("LastSimpleDialogTop"), std::string::npos);  // saved
    // The subject typed in each run is never applied, because each run ends with Cancel.
    EXPECT_EQ(Utf8(message.OwnSubject), "Untouched");
    EXPECT_EQ(Items(message.ToList.get()), std::vector<std::string>{"keep@example.org"});
}

TEST_F(ComposeDialogTest, AddressAndMergeFieldMenus) {
    UniStringList addresses = List({"a@example.org", "Bo Bee <b@example.org>"});
    UniStringList fields = List({"First", "Last"});
    Run({[&](clsDynamicWindow& w) {
            EXPECT_EQ(EditText(w, 306), "");
            // The To button's menu lists the given addresses. Picking one writes it into the To
            // field.
            Choose(w, 205, {u"Bo Bee <b@example.org>"});
            EXPECT_EQ(EditText(w, 306), "Bo Bee <b@example.org>");
            gui::Edit& subject = Control<gui::Edit>(w, 301);
            subject.SetText(u"Dear !");
            // The caret is put after the five characters of "Dear " with nothing selected, so the
            // inserted field lands before "!".
            subject.SetSelection(5, 0);
            Choose(w, 301, {u"Insert Merge Field", u"First"});
            EXPECT_EQ(EditText(w, 301), "Dear <<First>>!");
            Choose(w, 305, {u"Insert Merge Field", u"Current Date"});
            // The Current Date entry inserts its code after the ';' ("//") wrapped as a merge
            // field.
            EXPECT_EQ(EditText(w, 305), "<<//>>");
            Click(w, 201);
        }},
        &addresses, &fields);
    // The dialog changes the caller's list in place. Each given field gains the submenu path as a
    // prefix, and a separator and the built-in entries follow, written as caption;code.
    EXPECT_EQ(Items(&fields), (std::vector<std::string>{
                                  "Insert Merge Field>First", "Insert Merge Field>Last",
                                  "Insert Merge Field>-", "Insert Merge Field>Current Date;//",
                                  "Insert Merge Field>Current Time;::", "Insert Merge Field>Current User;||",
                                  "Insert Merge Field>Current Record Number;@@"}));

    // An empty list still gives the built-in entries; no list gives no merge menu and no To menu.
    UniStringList empty;
    Run({[&](clsDynamicWindow& w) {
            backend.LastPopup = nullptr;
            Control<gui::CustomEdit>(w, 301).UserContextPopup({1, 1});
            ASSERT_NE(backend.LastPopup, nullptr);
            // The merge submenu is the last entry of the context menu.
            gui::MenuItem* merge = backend.LastPopup->Items.Items().back();
            EXPECT_EQ(Captions(*merge), (std::vector<std::string>{"-", "Current Date", "Current Time",
                                                                  "Current User", "Current Record Number"}));
            backend.LastPopup = nullptr;
            Click(w, 205);
            // A null address list gives the To button no menu, so no popup opens and To stays
            // empty.
            EXPECT_EQ(backend.LastPopup, nullptr);
            EXPECT_EQ(EditText(w, 306), "");
            Click(w, 201);
        }},
        nullptr, &empty);
}

TEST_F(ComposeDialogTest, AttachmentSlotsFromContainersAndFiles) {
    // The file must exist before the chooser hands back its name. The space in the name has to
    // survive into the slot.
    std::string chosen = root_ + "/tmp/picked file.txt";
    std::ofstream(chosen) << "x";
    int chooserRuns = 0;
    gui::SetFileDialogRunners(
        [&](gui::FileDialogOptions& options) {
            ++chooserRuns;
            EXPECT_FALSE(options.Save);
            EXPECT_EQ(Utf8(options.Title), "Select a File...");
            EXPECT_EQ(Utf8(options.Filter), "");
            options.FileName = os::SystemCodePage::ToWide(chosen);
            return true;
        },
        nullptr);
    UniStringList containers = List({"Photo", "Clear"});
    // messageAnswer is what the sandbox's message box answers. No comes first, so the replace and
    // remove questions keep what the slot holds.
    messageAnswer = dbNo;
    Run({[&](clsDynamicWindow& w) {
            Choose(w, 202, {u"Photo"});
            EXPECT_EQ(EditText(w, 302), "Container: Photo");
            // The menu has both its own Clear entry and the container named Clear. The container
            // is the later entry, so `last` picks it.
            Choose(w, 203, {u"Clear"}, true);  // the container field named Clear
            EXPECT_EQ(EditText(w, 303), "Container: Clear");
            Choose(w, 203, {u"Photo"});  // replacing asks first; No keeps it
            EXPECT_EQ(EditText(w, 303), "Container: Clear");
            Choose(w, 202, {u"Clear"});  // the menu's own Clear asks first; No keeps it
            EXPECT_EQ(EditText(w, 302), "Container: Photo");
            // Filling an empty slot from a file asks nothing, so the chooser runs once and no box
            // is raised.
            Choose(w, 204, {u"Select File..."});
            EXPECT_EQ(EditText(w, 304), "picked file.txt");
            messageAnswer = dbYes;
            Choose(w, 202, {u"Clear"});
            EXPECT_EQ(EditText(w, 302), "");
            TypeInto(w, 306, u"to@example.org");
            Click(w, 200);
        }},
        nullptr, nullptr, &containers);
    EXPECT_EQ(chooserRuns, 1);
    // Three boxes are raised: the replace question, then the remove question twice (answered No,
    // then Yes).
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].Text,
              "Are you sure you want to replace the current attachment with this new attachment?");
    EXPECT_EQ(messages[1].Text, "Are you sure you want to remove the Attachment from the Container:\r Photo");
    // The remove question is raised with Buttons 5, while the replace question's Buttons are not
    // checked.
    EXPECT_EQ(messages[1].Buttons, 5);
    EXPECT_EQ(messages[2].Text, messages[1].Text);
    // The emptied slot 302 is dropped. The container from 303 and the file from 304 remain, in
    // slot order.
    std::vector<std::string> attachments = Items(message.Attachments.get());
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0], "Container: Clear");
    EXPECT_NE(attachments[1].find("picked file.txt"), std::string::npos);
    // The entry holds the full path; only its file-name part is the picked name.
    EXPECT_EQ(Utf8(GetFileNameFromPath(U(attachments[1]))), "picked file.txt");
}

// A picked file whose folder holds "=" and whose name holds an escape's text: the slot's entry names
// that file, so the message sends its bytes under its name, not a file the text would split or
// decode to.
TEST_F(ComposeDialogTest, APickedFileIsTheFileAttached) {
    std::filesystem::create_directories(root_ + "/tmp/x=");
    const std::string chosen = root_ + "/tmp/x=/a%25b=c.txt";
    std::ofstream(chosen) << "picked";
    // The twin's name is what the "%25" in the picked name would decode to. An entry that decoded
    // the name would therefore read "twin" instead of "picked".
    std::ofstream(root_ + "/tmp/x=/a%b=c.txt") << "twin";
    gui::SetFileDialogRunners(
        [&](gui::FileDialogOptions& options) {
            options.FileName = os::SystemCodePage::ToWide(chosen);
            return true;
        },
        nullptr);
    Run({[&](clsDynamicWindow& w) {
        Choose(w, 202, {u"Select File..."});
        EXPECT_EQ(EditText(w, 302), "a%25b=c.txt");
        TypeInto(w, 306, u"to@example.org");
        Click(w, 200);
    }});
    std::vector<std::string> attachments = Items(message.Attachments.get());
    ASSERT_EQ(attachments.size(), 1u);
    UniString name, path;
    // Only the path half is used below. The name half must not change which file is opened.
    SplitAttachmentSpec(U(attachments[0]), &name, &path);
    // A name holding "=" keeps it: the entry is the path alone, and the part goes by the file's name.
    EXPECT_EQ(Utf8(SpecDisplayName(U(attachments[0]))), "a%25b=c.txt") << attachments[0];
    XFileSpec file;
    ASSERT_TRUE(file.SetPath(path)) << attachments[0];
    XFileStream stream(0);
    // The file is opened for reading through the same stream class the message uses to read its
    // attachments. The bytes read prove which file the entry names.
    ASSERT_TRUE(stream.Open(file, omRead, UniString(u"XFSDataFork"))) << attachments[0];
    std::string read(static_cast<size_t>(stream.Size), '\0');
    stream.ReadBytes(read.data(), stream.Size);
    EXPECT_EQ(read, "picked") << attachments[0];
}

// Tab visits every field and button in reading order, and a larger window keeps the controls apart
// and gives the body the room.
TEST_F(ComposeDialogTest, TabOrderAndResizedLayout) {
    int bodyHeight = 0;
    Run({[&](clsDynamicWindow& w) {
        // To menu button, To, From, Subject, three attachments with their buttons, body, Send, Cancel.
        EXPECT_EQ(ExpectTabRoundInReadingOrder(w).size(), 13u);
        ExpectTidyLayout(w);
        bodyHeight = Control<gui::Memo>(w, 305).Height();
        w.UserResize(w.Width() + 200, w.Height() + 150);
        ExpectTidyLayout(w);
        // The whole extra height goes to the body memo, so the other rows keep their sizes.
        EXPECT_EQ(Control<gui::Memo>(w, 305).Height(), bodyHeight + 150);
    }});
}

TEST_F(ComposeDialogTest, NoWindowWithoutADisplay) {
    // The backend refuses to open the window, so the build fails before any step can run.
    backend.FailOpen = true;
    message.OwnSubject = U("Kept");
    EXPECT_FALSE(Run({}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Text, "Could not create Simple Email Dialog!");
    // A dialog that was never shown stores no bounds and leaves the message untouched.
    EXPECT_FALSE(gPrefs.Exists(U("LastSimpleDialogLeft")));
    EXPECT_EQ(Utf8(message.OwnSubject), "Kept");
}

}  // namespace
}  // namespace dialogs_test
