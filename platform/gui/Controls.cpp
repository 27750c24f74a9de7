/*
 * Gives the concrete controls their behaviour: setters that change model state and call Changed,
 * and User... operations that check Usable, mostly move the focus with UserFocus, then change
 * state and raise the control's event. Edits send typed characters through their form's UserKey
 * when they sit in a form. Clipboard operations go to the form's backend, or to the current one.
 * Each edit step first stores the whole text with RememberUndo, giving one level of undo.
 */
#include "gui/Controls.h"

#include <algorithm>

#include "gui/Backend.h"
#include "gui/Form.h"

namespace gui {

// A control outside any form uses the current backend.
static Backend& BackendOf(Control& control) {
    Form* form = control.GetForm();
    return form ? form->GetBackend() : CurrentBackend();
}

void Button::UserClick() {
    // A disabled or hidden button ignores the click. The focus moves before OnClick, so the
    // handler sees the new focus.
    if (!Usable()) return;
    UserFocus();
    if (OnClick) OnClick(this);
}

// A key press raises OnClick without moving the focus.
void Button::UserKeyPress() {
    if (Usable() && OnClick) OnClick(this);
}

void StaticText::UserClick() {
    if (!Usable()) return;
    if (OnClick) OnClick(this);
}

// ---- edits

void CustomEdit::SetText(const std::u16string& text) {
    // Puts the caret at the end with no selection; no undo step is stored.
    text_ = text;
    selStart_ = static_cast<int>(text_.size());
    selLength_ = 0;
    Changed();
}

void CustomEdit::SetSelection(int start, int length) {
    int size = static_cast<int>(text_.size());
    // Example with 5 units: (3, 10) gives start 3, length 2; a start of -1 becomes 0.
    selStart_ = std::clamp(start, 0, size);
    selLength_ = std::clamp(length, 0, size - selStart_);
    Changed();
}

void CustomEdit::SetSelText(const std::u16string& text) {
    // Relies on the setters keeping the selection inside the text. The caret ends after the
    // inserted text.
    text_.replace(selStart_, selLength_, text);
    selStart_ += static_cast<int>(text.size());
    selLength_ = 0;
    Changed();
}

void CustomEdit::RememberUndo() {
    undoText_ = text_;
}

void CustomEdit::Undo() {
    if (ReadOnly) return;
    // Swapping makes a second Undo bring back the text the first one replaced.
    std::swap(text_, undoText_);
    selStart_ = static_cast<int>(text_.size());
    selLength_ = 0;
    Changed();
}

void CustomEdit::CopyToClipboard() {
    if (selLength_ == 0) return;
    // An edit with a password character never copies.
    if (Kind() == ControlKind::Edit && static_cast<Edit*>(this)->PasswordChar != 0) return;
    BackendOf(*this).CopyText(SelText());
}

void CustomEdit::CutToClipboard() {
    if (ReadOnly) return;
    CopyToClipboard();
    ClearSelection();
}

void CustomEdit::PasteFromClipboard() {
    if (ReadOnly) return;
    // An empty optional (no text, a cancelled wait or a failed read) leaves the edit unchanged.
    if (std::optional<std::u16string> text = BackendOf(*this).PastedText(*this)) TakePasted(*text);
}

void CustomEdit::ClearSelection() {
    if (ReadOnly || selLength_ == 0) return;
    RememberUndo();
    SetSelText(u"");
}

void CustomEdit::KeyChar(char16_t ch, int shift) {
    // FilterChar sees the character first; a 0 afterwards drops it.
    FilterChar(ch, shift);
    if (ch == 0 || ReadOnly || !Usable()) return;
    if (ch == 8) {
        RememberUndo();
        if (selLength_ == 0 && selStart_ > 0) {
            int erase = 1;
            // Backspace right after CR LF removes both. Example: "a\r\nb" with the caret at 3
            // erases 2 units.
            if (selStart_ >= 2 && text_[selStart_ - 1] == u'\n' && text_[selStart_ - 2] == u'\r') erase = 2;
            selStart_ -= erase;
            selLength_ = erase;
        }
        // With a selection, backspace deletes the selection instead.
        SetSelText(u"");
        return;
    }
    std::u16string insert;
    // Return inserts CR LF only where WantsReturn, and Tab inserts a tab only where WantsTab.
    // Other control characters are dropped.
    if (ch == 13) {
        if (!WantsReturn()) return;
        insert = u"\r\n";
    } else if (ch == 9) {
        if (!WantsTab()) return;
        insert = u"\t";
    } else if (ch < 32) {
        return;
    } else {
        insert.assign(1, ch);
    }
    RememberUndo();
    SetSelText(insert);
}

void CustomEdit::UserType(const std::u16string& text, int shift) {
    UserFocus();
    Form* form = GetForm();
    for (char16_t unit : text) {
        // LF is sent as Return (13), and a lowercase letter's key code is its uppercase one: 'a'
        // goes as key 65 with character 97.
        char16_t ch = unit == u'\n' ? char16_t(13) : unit;
        int key = ch;
        if (ch >= u'a' && ch <= u'z') key = ch - u'a' + u'A';
        if (form)
            form->UserKey(key, shift, ch);
        else
            KeyChar(ch, shift);
    }
}

void CustomEdit::UserPaste(const std::u16string& text) {
    UserFocus();
    // The focus moves even when the edit then refuses the paste.
    if (ReadOnly || !Usable()) return;
    TakePasted(text);
}

void CustomEdit::TakePasted(const std::u16string& text) {
    Form* form = GetForm();
    std::u16string insert;
    insert.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t ch = text[i];
        // CR LF counts as one break.
        if (ch == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        if (ch == u'\n') ch = 13;
        // A single-line edit takes a pasted line break or Tab as one blank: the lines and columns of
        // a pasted block stay apart.
        if ((ch == 13 || ch == 9) && !WantsReturn() && Kind() == ControlKind::Edit) ch = u' ';
        // The form's key preview sees each pasted character before the edit's own filter.
        if (form && form->KeyPreview && form->OnKeyPress) form->OnKeyPress(form, ch);
        FilterChar(ch, 0);
        if (ch == 13) {
            if (WantsReturn()) insert += u"\r\n";
        } else if (ch == 9) {
            // A pasted Tab is the text's own (the columns of a table): a memo keeps it, whether or not
            // the Tab key types one.
            if (WantsTab() || Kind() == ControlKind::Memo) insert += u'\t';
        } else if (ch >= 32) {
            insert += ch;
        }
    }
    // With nothing to insert and nothing selected, no undo step is stored.
    if (insert.empty() && selLength_ == 0) return;
    RememberUndo();
    SetSelText(insert);
}

bool CustomEdit::UserContextPopup(Point screen) {
    if (!Usable()) return false;
    bool handled = false;
    // The result is whatever the handler leaves in handled; without a handler it is false.
    if (OnContextPopup) OnContextPopup(this, screen, handled);
    return handled;
}

void Memo::AddLine(const std::u16string& line) {
    std::u16string text = Text();
    // hasLines_ tells an empty memo apart from one holding one empty line. After AddLine(u"") the
    // next AddLine appends "\r\n" + line, making two lines.
    if (text.empty() && !hasLines_)
        text = line;
    else
        text += u"\r\n" + line;
    hasLines_ = true;
    SetText(text);
}

void Memo::SetLines(const std::vector<std::u16string>& lines) {
    std::size_t size = 0;
    // Reserves an upper bound: each line plus a two-unit separator.
    for (const auto& line : lines) size += line.size() + 2;
    std::u16string text;
    text.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += u"\r\n";
        text += lines[i];
    }
    SetText(text);
    // An empty list leaves hasLines_ false, so the next AddLine starts the first line.
    hasLines_ = !lines.empty();
}

// ---- buttons

void CheckBox::UserClick() {
    if (!Usable()) return;
    UserFocus();
    // The state flips before OnClick, so the handler reads the new value.
    Checked = !Checked;
    Changed();
    if (OnClick) OnClick(this);
}

void RadioButton::UserClick() {
    if (!Usable()) return;
    UserFocus();
    // Clicking a checked radio button changes nothing but still raises OnClick.
    if (!Checked) {
        Checked = true;
        if (Parent()) {
            // Only RadioButton siblings under the same parent are unchecked. They are resynced,
            // not sent events.
            for (Control* sibling : Parent()->Children()) {
                if (sibling != this && sibling->Kind() == ControlKind::RadioButton) {
                    static_cast<RadioButton*>(sibling)->Checked = false;
                    sibling->Changed();
                }
            }
        }
        Changed();
    }
    if (OnClick) OnClick(this);
}

void RadioGroup::UserChoose(int index) {
    // An out-of-range index is ignored before the focus moves.
    if (!Usable() || index < 0 || index >= static_cast<int>(Items.size())) return;
    UserFocus();
    ItemIndex = index;
    Changed();
    if (OnClick) OnClick(this);
}

// ---- combo box

static bool LessIgnoringCase(const std::u16string& a, const std::u16string& b) {
    // Only ASCII a–z fold, so "b" sorts before "C".
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

bool ComboBox::CanFocus() const {
    // A drop-down list with no entries cannot take the focus.
    return Control::CanFocus() && (Style != ComboStyle::DropDownList || !items_.empty());
}

void ComboBox::ClearItems() {
    items_.clear();
    itemIndex_ = -1;
    // In DropDownList style the text is always an item's, so it goes with the items; other styles
    // keep typed text.
    if (Style == ComboStyle::DropDownList) text_.clear();
    Changed();
}

void ComboBox::AddItem(const std::u16string& item) {
    if (Sorted)
        items_.insert(std::upper_bound(items_.begin(), items_.end(), item, LessIgnoringCase), item);
    else
        items_.push_back(item);
    Changed();
}

void ComboBox::SetItemIndex(int index) {
    if (index >= 0 && index < static_cast<int>(items_.size())) {
        itemIndex_ = index;
        // Any out-of-range index, -1 included, clears the choice and the text. The whole text ends
        // selected; for example, "yy" gives selection 0..2.
        text_ = items_[index];
    } else {
        itemIndex_ = -1;
        text_.clear();
    }
    selStart_ = 0;
    selLength_ = static_cast<int>(text_.size());
    Changed();
}

void ComboBox::SetText(const std::u16string& text) {
    if (Style == ComboStyle::DropDownList) {
        // Matching is exact and case-sensitive; no match clears the choice.
        auto found = std::find(items_.begin(), items_.end(), text);
        SetItemIndex(found == items_.end() ? -1 : static_cast<int>(found - items_.begin()));
        return;
    }
    text_ = text;
    selStart_ = static_cast<int>(text_.size());
    selLength_ = 0;
    Changed();
}

void ComboBox::SetSelection(int start, int length) {
    int size = static_cast<int>(text_.size());
    selStart_ = std::clamp(start, 0, size);
    selLength_ = std::clamp(length, 0, size - selStart_);
    Changed();
}

void ComboBox::UserChoose(int index) {
    if (!Usable() || index < 0 || index >= static_cast<int>(items_.size())) return;
    UserFocus();
    SetItemIndex(index);
    if (OnChange) OnChange(this);
}

void ComboBox::UserType(const std::u16string& text) {
    // Only the editable DropDown style takes typing, and units below 32 are skipped.
    if (!Usable() || Style != ComboStyle::DropDown) return;
    UserFocus();
    for (char16_t unit : text) {
        if (unit < 32) continue;
        // Each unit replaces the selection and raises its own OnChange. The index follows an exact
        // match of the whole text, or -1.
        text_.replace(selStart_, selLength_, 1, unit);
        ++selStart_;
        selLength_ = 0;
        auto found = std::find(items_.begin(), items_.end(), text_);
        itemIndex_ = found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
        Changed();
        if (OnChange) OnChange(this);
    }
}

void ComboBox::UserSetText(const std::u16string& text) {
    // Setting the same text raises nothing.
    if (!Usable() || Style != ComboStyle::DropDown || text == text_) return;
    text_ = text;
    selStart_ = static_cast<int>(text_.size());
    selLength_ = 0;
    auto found = std::find(items_.begin(), items_.end(), text_);
    itemIndex_ = found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
    Changed();
    if (OnChange) OnChange(this);
}

// ---- list view

void ListView::SetRowCount(int count) {
    rowCount_ = std::max(0, count);
    // Rows beyond the new count leave the selection without an OnChange.
    for (auto it = selected_.begin(); it != selected_.end();)
        it = *it >= rowCount_ ? selected_.erase(it) : ++it;
    Changed();
}

void ListView::SetRowSelected(int row, bool selected, bool notify) {
    // An out-of-range row, or one already in the wanted state, changes nothing and raises nothing.
    if (row < 0 || row >= rowCount_ || IsSelected(row) == selected) return;
    if (selected)
        selected_.insert(row);
    else
        selected_.erase(row);
    Changed();
    if (notify && OnChange) OnChange(this, row);
}

void ListView::ClearSelection() {
    while (!selected_.empty()) SetRowSelected(*selected_.begin(), false, false);
}

void ListView::SelectRow(int row) {
    // Single-select replaces the selection; multi-select adds to it.
    if (!MultiSelect) ClearSelection();
    SetRowSelected(row, true, false);
}

std::u16string ListView::RowCaption(int row) {
    std::u16string caption;
    // The caption comes from OnData on demand. It is empty out of range or without a handler.
    if (OnData && row >= 0 && row < rowCount_) OnData(this, row, caption);
    return caption;
}

void ListView::UserClickRow(int row, bool ctrl) {
    if (!Usable()) return;
    UserFocus();
    // A Ctrl-click in multi-select mode toggles just that row.
    if (row >= 0 && row < rowCount_ && MultiSelect && ctrl) {
        SetRowSelected(row, !IsSelected(row), true);
        return;
    }
    // Copied because SetRowSelected erases from selected_.
    std::vector<int> others(selected_.begin(), selected_.end());
    for (int other : others)
        if (other != row) SetRowSelected(other, false, true);
    // An out-of-range row is ignored here, so clicking past the rows only clears the selection,
    // with an OnChange per row cleared.
    SetRowSelected(row, true, true);
}

void ListView::UserSetSelection(const std::set<int>& rows) {
    if (!Usable()) return;
    std::vector<int> old(selected_.begin(), selected_.end());
    // Unwanted rows are cleared first, then wanted ones are set. Rows already set or out of range
    // raise nothing.
    for (int row : old)
        if (!rows.count(row)) SetRowSelected(row, false, true);
    for (int row : rows) SetRowSelected(row, true, true);
}

void ListView::UserDoubleClick(int row) {
    if (!Usable()) return;
    // Selects as a click does, then raises OnDblClick.
    UserClickRow(row);
    if (OnDblClick) OnDblClick(this);
}

// ---- the rest

void ProgressBar::SetPosition(int position) {
    // A Max below Min collapses the range to Min: with Min 10 and Max 5 the position is always 10.
    position_ = std::clamp(position, Min, std::max(Min, Max));
    Changed();
}

void TrackBar::SetPosition(int position) {
    // Reversed limits are accepted: Min 10 and Max 0 clamp to 0..10.
    position_ = std::clamp(position, std::min(Min, Max), std::max(Min, Max));
    Changed();
}

void Image::SetPicture(int width, int height, std::vector<std::uint8_t> pixels) {
    PictureWidth = width;
    PictureHeight = height;
    Pixels = std::move(pixels);
    Changed();
}

void WebBrowser::Navigate(const std::u16string& url) {
    location_ = url;
    Changed();
}

bool WebBrowser::LoadHtml(const std::string&) {
    // Always reports false and changes nothing.
    return false;
}

void WebBrowser::UserFollowLink(const std::u16string& url) {
    if (!Usable()) return;
    bool cancel = false;
    // The handler can set cancel to keep the current location.
    if (OnBeforeNavigate) OnBeforeNavigate(this, url, cancel);
    if (!cancel) Navigate(url);
}

// Only TabSheet children count as pages, in child order.
std::vector<TabSheet*> PageControl::Pages() const {
    std::vector<TabSheet*> pages;
    for (Control* child : Children())
        if (child->Kind() == ControlKind::TabSheet) pages.push_back(static_cast<TabSheet*>(child));
    return pages;
}

void PageControl::SetActivePage(TabSheet* page) {
    active_ = page;
    Changed();
}

Rect PageControl::PageRect() const {
    // Pages fill the area below a 24-pixel tab strip with a 4-pixel margin. Example: 200×150 gives
    // (4,24)–(196,146). Small sizes keep Right ≥ Left and Bottom ≥ Top.
    return {4, 24, std::max(4, Width() - 4), std::max(24, Height() - 4)};
}

void PageControl::SetBounds(int left, int top, int width, int height) {
    Control::SetBounds(left, top, width, height);
    // TabSheet::SetBounds ignores its arguments and recomputes from PageRect, so zeros suffice.
    for (TabSheet* page : Pages()) page->SetBounds(0, 0, 0, 0);
}

void PageControl::UserChoosePage(int index) {
    auto pages = Pages();
    if (!Usable() || index < 0 || index >= static_cast<int>(pages.size())) return;
    // The tabs take the focus, as a click on them does: it never stays on a page being hidden.
    UserFocus();
    SetActivePage(pages[index]);
}

void TabSheet::SetPageControl(PageControl* pages) {
    // Parented first, so that the bounds come from the new page control.
    SetParent(pages);
    SetBounds(0, 0, 0, 0);
}

void TabSheet::SetBounds(int, int, int, int) {
    // A sheet outside a page control keeps its bounds.
    if (!Parent() || Parent()->Kind() != ControlKind::PageControl) return;
    Rect r = static_cast<PageControl*>(Parent())->PageRect();
    Control::SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

}  // namespace gui
