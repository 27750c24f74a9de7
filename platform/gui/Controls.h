#pragma once
#include <set>

#include "gui/Control.h"

// The leaf controls and containers of the model (see Control.h). Setters change the model and
// raise nothing; User... operations act as the person at the screen does and raise the events.
// Host's thread only.
namespace gui {

class Button : public Control {
public:
    Button() : Control(ControlKind::Button) {}
    bool Default = false;  // pressed by Enter anywhere in the form
    bool Cancel = false;   // pressed by Escape anywhere in the form
    std::function<void(Control*)> OnClick;
    // A click: the button takes the focus and raises OnClick, when it is usable.
    void UserClick();
    // Pressed through the form's Enter or Escape key: raises OnClick when usable; the focus stays
    // where it is.
    void UserKeyPress();
};

enum class Alignment { Left, Center, Right };

class Label : public Control {
public:
    Label() : Control(ControlKind::Label) {}
    bool AutoSize = true;
    bool WordWrap = false;
    Alignment Align = Alignment::Left;
};

// A label with a window of its own; used for links (blue, underlined, hand cursor).
class StaticText : public Control {
public:
    StaticText() : Control(ControlKind::StaticText) {}
    bool AutoSize = true;
    Alignment Align = Alignment::Left;
    bool LinkStyle = false;
    std::function<void(Control*)> OnClick;
    void UserClick();
};

// Why text pasted from another program could not be taken: too large (or not text), or the program
// holding the clipboard did not hand it over in time.
enum class PasteFailure { TooLarge, NoAnswer };

// The text-editing part shared by single-line edits and memos. The text keeps CR LF line ends.
class CustomEdit : public Control {
public:
    explicit CustomEdit(ControlKind kind) : Control(kind) {}
    bool ReadOnly = false;
    std::function<void(Control*)> OnEnter;
    std::function<void(Control*)> OnExit;
    // The context-menu request at a screen point; set handled to keep the platform's own menu away.
    std::function<void(Control*, Point, bool& handled)> OnContextPopup;
    // Text pasted from another program could not be taken: it was too large for the toolkit's reader,
    // or the program stopped handing it over (LastPasteFailure says which); the control is unchanged.
    std::function<void(Control*)> OnPasteFailed;

    const std::u16string& Text() const { return text_; }
    void SetText(const std::u16string& text);
    int SelStart() const { return selStart_; }
    int SelLength() const { return selLength_; }
    // Clipped to the text.
    void SetSelection(int start, int length);
    void SelectAll() { SetSelection(0, static_cast<int>(text_.size())); }
    std::u16string SelText() const { return text_.substr(selStart_, selLength_); }
    // Replaces the selection (or inserts at the caret) and puts the caret after the new text.
    void SetSelText(const std::u16string& text);

    // Standard editing commands (the clipboard is the backend's).
    void Undo();
    void CutToClipboard();
    void CopyToClipboard();
    // Pastes the clipboard's text as UserPaste takes it (without moving the focus).
    void PasteFromClipboard();
    void ClearSelection();

    // One typed UTF-16 unit with the shift state: it passes FilterChar first; then backspace deletes,
    // Return and Tab are taken as WantsReturn/WantsTab allow, other control characters are dropped,
    // anything else replaces the selection. A read-only or unusable control takes nothing.
    void KeyChar(char16_t ch, int shift);
    // Types each unit of `text` (LF stands for Return) into the control, which gets the focus.
    void UserType(const std::u16string& text, int shift = 0);
    // Text that arrives at once (a paste): the control gets the focus, each unit passes the form's key
    // preview and FilterChar as a typed one does, a line end (CR LF, CR or LF) counts once and is taken
    // where the control takes Return (a single-line edit takes it as one blank), a Tab stays a Tab in a memo
    // and is one blank in a single-line edit, other control characters are dropped, and what is left replaces the selection in one step (one undo step, one change); no button is
    // pressed. Time and memory grow with the lengths of the text and the control's text, not faster.
    void UserPaste(const std::u16string& text);
    // A paste that the user asked for arrived as nothing although the other program holds text: the
    // control stays as it was and OnPasteFailed says so.
    void UserPasteFailed(PasteFailure why = PasteFailure::TooLarge) {
        LastPasteFailure = why;
        if (OnPasteFailed) OnPasteFailed(this);
    }
    // Why the last paste failed (for OnPasteFailed).
    PasteFailure LastPasteFailure = PasteFailure::TooLarge;
    // The user's context-menu gesture at a screen point; answers whether the program handled it.
    bool UserContextPopup(Point screen);

protected:
    virtual bool WantsReturn() const { return false; }
    virtual bool WantsTab() const { return false; }
    // Sees every unit typed or pasted before it is taken: may replace it, or set it to 0 to drop it.
    virtual void FilterChar(char16_t& /*ch*/, int /*shift*/) {}

private:
    // What UserPaste does once the control has the focus.
    void TakePasted(const std::u16string& text);
    void RememberUndo();
    std::u16string text_;
    std::u16string undoText_;
    int selStart_ = 0;
    int selLength_ = 0;
};

class Edit : public CustomEdit {
public:
    Edit() : CustomEdit(ControlKind::Edit) {}
    bool AutoSelect = true;  // entering the edit selects its text
    bool AutoSize = true;
    char16_t PasswordChar = 0;
};

class Memo : public CustomEdit {
public:
    Memo() : CustomEdit(ControlKind::Memo) {}
    bool VerticalScrollBar = false;
    bool WantReturns = true;
    bool WantTabs = false;
    bool WordWrap = true;
    // Empties the text.
    void ClearLines() {
        SetText(u"");
        hasLines_ = false;
    }
    // Appends one line (after a CR LF when the memo already holds lines).
    void AddLine(const std::u16string& line);
    // Replaces the text by these lines, CR LF between them, in one step (an empty list empties it).
    void SetLines(const std::vector<std::u16string>& lines);

protected:
    bool WantsReturn() const override { return WantReturns; }
    bool WantsTab() const override { return WantTabs; }

private:
    bool hasLines_ = false;
};

class CheckBox : public Control {
public:
    CheckBox() : Control(ControlKind::CheckBox) {}
    bool Checked = false;
    std::function<void(Control*)> OnClick;
    // Toggles the box and raises OnClick.
    void UserClick();
};

class RadioButton : public Control {
public:
    RadioButton() : Control(ControlKind::RadioButton) {}
    bool Checked = false;
    std::function<void(Control*)> OnClick;
    // Checks the button, unchecks the radio buttons beside it (same parent) and raises OnClick.
    void UserClick();
};

class RadioGroup : public Control {
public:
    RadioGroup() : Control(ControlKind::RadioGroup) {}
    std::vector<std::u16string> Items;
    int ItemIndex = -1;
    std::function<void(Control*)> OnClick;
    void UserChoose(int index);
};

enum class ComboStyle { DropDown, DropDownList };

class ComboBox : public Control {
public:
    ComboBox() : Control(ControlKind::ComboBox) {}
    ComboStyle Style = ComboStyle::DropDown;
    bool Sorted = false;
    // A drop-down list without entries has nothing to choose: it takes no focus.
    bool CanFocus() const override;
    std::function<void(Control*)> OnChange;

    const std::vector<std::u16string>& Items() const { return items_; }
    void ClearItems();
    // Appends, or inserts in case-insensitive order when Sorted.
    void AddItem(const std::u16string& item);
    int ItemIndex() const { return itemIndex_; }
    // -1 (or an index out of range) selects nothing; the text follows the selected item.
    void SetItemIndex(int index);
    const std::u16string& Text() const { return text_; }
    // The edit part's text (a drop-down list shows only items: there it selects the equal item).
    void SetText(const std::u16string& text);
    int SelStart() const { return selStart_; }
    int SelLength() const { return selLength_; }
    void SetSelection(int start, int length);
    std::u16string SelText() const { return text_.substr(selStart_, selLength_); }

    // The user picks an item from the list.
    void UserChoose(int index);
    // The user types into the edit part at the caret (editable style only).
    void UserType(const std::u16string& text);
    // The edit part now reads `text` after the user's editing (editable style only).
    void UserSetText(const std::u16string& text);

private:
    std::vector<std::u16string> items_;
    int itemIndex_ = -1;
    std::u16string text_;
    int selStart_ = 0;
    int selLength_ = 0;
};

// A report-style list whose rows the program supplies on demand (owner data).
class ListView : public Control {
public:
    ListView() : Control(ControlKind::ListView) {}
    bool MultiSelect = false;
    bool ShowColumnHeaders = false;
    std::u16string ColumnCaption;
    // Supplies the caption of a row.
    std::function<void(Control*, int row, std::u16string& caption)> OnData;
    // One row's selection state changed.
    std::function<void(Control*, int row)> OnChange;
    std::function<void(Control*)> OnDblClick;

    int RowCount() const { return rowCount_; }
    // Also drops the selection of rows that no longer exist.
    void SetRowCount(int count);
    // The first selected row, -1 when none.
    int Selected() const { return selected_.empty() ? -1 : *selected_.begin(); }
    int SelCount() const { return static_cast<int>(selected_.size()); }
    bool IsSelected(int row) const { return selected_.count(row) > 0; }
    void ClearSelection();
    void SelectRow(int row);
    // The caption of a row, asked from OnData.
    std::u16string RowCaption(int row);

    // A click on a row (with Ctrl on a multi-select list it adds or removes the row); a click on
    // -1 (no row) clears the selection. Raises OnChange once per row whose state changed.
    void UserClickRow(int row, bool ctrl = false);
    void UserDoubleClick(int row);
    // The user's selection is now `rows`: OnChange for each row whose state changed.
    void UserSetSelection(const std::set<int>& rows);

private:
    void SetRowSelected(int row, bool selected, bool notify);
    int rowCount_ = 0;
    std::set<int> selected_;
};

class ProgressBar : public Control {
public:
    ProgressBar() : Control(ControlKind::ProgressBar) {}
    int Min = 0;
    int Max = 100;
    bool Smooth = false;
    int Position() const { return position_; }
    // Clamped to Min..Max.
    void SetPosition(int position);

private:
    int position_ = 0;
};

enum class BevelShape { TopLine, LeftLine };

class Bevel : public Control {
public:
    Bevel() : Control(ControlKind::Bevel) {}
    BevelShape Shape = BevelShape::TopLine;
    bool Lowered = true;
};

// A picture: RGBA pixels, shown at its own size or stretched.
class Image : public Control {
public:
    Image() : Control(ControlKind::Image) {}
    bool AutoSize = false;
    bool Stretch = false;
    bool Transparent = false;
    int PictureWidth = 0;
    int PictureHeight = 0;
    std::vector<std::uint8_t> Pixels;  // PictureWidth * PictureHeight * 4 bytes, RGBA
    void SetPicture(int width, int height, std::vector<std::uint8_t> pixels);
};

class TrackBar : public Control {
public:
    TrackBar() : Control(ControlKind::TrackBar) {}
    int Min = 0;
    int Max = 10;
    int Frequency = 1;
    bool Vertical = false;
    int Position() const { return position_; }
    void SetPosition(int position);
    void UserMove(int position) { SetPosition(position); }

private:
    int position_ = 0;
};

// The place of a web page. No web engine is built in: the control keeps the address and the HTML
// it was given and shows that web content cannot be shown here.
class WebBrowser : public Control {
public:
    WebBrowser() : Control(ControlKind::WebBrowser) {}
    // Asked before each navigation the user starts; cancel keeps the control where it is.
    std::function<void(Control*, const std::u16string& url, bool& cancel)> OnBeforeNavigate;
    const std::u16string& Location() const { return location_; }
    void Navigate(const std::u16string& url);
    // Loading HTML text into the document: false, as no document can be shown.
    bool LoadHtml(const std::string& html);
    // The user follows a link: asks OnBeforeNavigate, then navigates unless cancelled.
    void UserFollowLink(const std::u16string& url);

private:
    std::u16string location_;
};

class GroupBox : public Control {
public:
    GroupBox() : Control(ControlKind::GroupBox) {}
    Point ClientOrigin() const override { return {}; }
};

class TabSheet;

// Pages of tabs; its TabSheet children fill its page area whatever bounds they are given.
class PageControl : public Control {
public:
    PageControl() : Control(ControlKind::PageControl) {}
    bool HotTrack = false;
    bool MultiLine = false;
    std::vector<TabSheet*> Pages() const;
    TabSheet* ActivePage() const { return active_; }
    // Null shows no page.
    void SetActivePage(TabSheet* page);
    void SetBounds(int left, int top, int width, int height) override;
    // The page area inside the control, where every sheet sits.
    Rect PageRect() const;
    void UserChoosePage(int index);

private:
    TabSheet* active_ = nullptr;
};

class TabSheet : public Control {
public:
    TabSheet() : Control(ControlKind::TabSheet) {}
    bool TabVisible = true;
    // Joins the page control (as a child); the sheet takes the page area.
    void SetPageControl(PageControl* pages);
    // A sheet's bounds are the page area: other bounds are ignored.
    void SetBounds(int left, int top, int width, int height) override;
};

}  // namespace gui
