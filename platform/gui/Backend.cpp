/*
 * Provides the text wrapping that the measurers share and a fixed-metric measurer built on it. It
 * also holds the pixel metrics and default focus lookup that every backend has, the headless
 * backend's form, modal and popup handling, and the process-wide choice of backend. CurrentBackend
 * returns the backend given to SetBackend, or the FLTK one when none was given. ActiveForm reads
 * the last entry of that backend's ShownForms, and ToolkitFocus goes through ActiveForm.
 */
#include "gui/Backend.h"

#include "gui/Form.h"
#include "gui/Menu.h"

namespace gui {

// Tabs are expanded first so that the width function sees blanks. Each line between CR, LF or CR
// LF is then measured whole (wrapWidth <= 0) or word-wrapped, and every output line adds
// lineHeight to the height.
TextExtent FixedTextMeasurer::Wrap(const std::u16string& text, int wrapWidth, int lineHeight,
                                   const std::function<int(const std::u16string&)>& widthOf) {
    // Expand tabs to the next multiple of eight units.
    std::u16string expanded;
    int column = 0;
    for (char16_t ch : text) {
        if (ch == u'\t') {
            // Example: a tab at column 3 gives 5 blanks and reaches column 8. A tab at column 8
            // gives a full 8.
            int spaces = 8 - column % 8;
            expanded.append(spaces, u' ');
            column += spaces;
        } else {
            expanded += ch;
            // A line break resets the column, so tabs on the next line count from its start.
            column = (ch == u'\r' || ch == u'\n') ? 0 : column + 1;
        }
    }
    TextExtent extent;
    int lines = 0;
    std::size_t pos = 0;
    while (true) {
        // An empty text finds no break, yields one empty line and so measures one line high.
        std::size_t end = expanded.find_first_of(u"\r\n", pos);
        std::u16string line =
            expanded.substr(pos, end == std::u16string::npos ? std::u16string::npos : end - pos);
        if (wrapWidth <= 0) {
            extent.Width = std::max(extent.Width, widthOf(line));
            ++lines;
        } else {
            // Greedy word wrap: words stay whole; blanks at a break are dropped.
            std::u16string current;
            std::size_t i = 0;
            bool any = false;
            // The `<=` makes an empty line still run once and count as a line. The loop ends by
            // the break after the last word.
            while (i <= line.size()) {
                std::size_t space = line.find(u' ', i);
                std::u16string word =
                    line.substr(i, space == std::u16string::npos ? std::u16string::npos : space - i);
                // The first word is taken alone; each later word is joined with one blank. An
                // empty first word (a leading blank) therefore keeps that blank in front of the
                // next word.
                std::u16string candidate = current.empty() && !any ? word : current + u" " + word;
                if (any && widthOf(candidate) > wrapWidth) {
                    extent.Width = std::max(extent.Width, widthOf(current));
                    ++lines;
                    current = word;
                } else {
                    current = candidate;
                }
                any = true;
                if (space == std::u16string::npos) break;
                i = space + 1;
            }
            extent.Width = std::max(extent.Width, widthOf(current));
            ++lines;
        }
        if (end == std::u16string::npos) break;
        // CR LF is skipped as one break, and a lone CR or LF as one unit. A trailing break leaves
        // an empty last line that still counts.
        pos = end +
              ((expanded[end] == u'\r' && end + 1 < expanded.size() && expanded[end + 1] == u'\n') ? 2 : 1);
    }
    extent.Height = lines * lineHeight;
    return extent;
}

TextExtent FixedTextMeasurer::Measure(const std::u16string& text, int wrapWidth) {
    // Copied into a local so that the lambda captures the value rather than this.
    int charWidth = charWidth_;
    return Wrap(text, wrapWidth, lineHeight_,
                [charWidth](const std::u16string& run) { return static_cast<int>(run.size()) * charWidth; });
}

// The values are fixed whatever the backend. Only an enum value outside the listed ones reaches
// the final 0.
int Backend::GetMetric(Metric metric) const {
    switch (metric) {
        case Metric::FrameX:
        case Metric::FrameY:
            return 4;
        case Metric::Caption:
            return 19;
        case Metric::VScrollWidth:
        case Metric::HScrollHeight:
            return 17;
    }
    return 0;
}

Control* Backend::ToolkitFocus() {
    Form* form = ActiveForm();
    return form ? form->ActiveControl() : nullptr;
}

void HeadlessBackend::OpenDisplay() {
    // FailOpen lets tests take the same path as a missing display.
    if (FailOpen) throw Error("cannot open display");
}

void HeadlessBackend::ShowForm(Form& form) {
    form.SetShowing(true);
}

void HeadlessBackend::HideForm(Form& form) {
    form.SetShowing(false);
}

// Each pass first returns if the form has already ended or been hidden, then calls ModalDriver
// once. When the driver answers false or is empty, a form without a result is closed as the user
// closes it. If it still has not ended, its result becomes mrCancel, so the loop returns.
void HeadlessBackend::RunModal(Form& form) {
    while (true) {
        if (form.EndModalWanted() || !form.Showing()) return;
        bool more = ModalDriver && ModalDriver(form);
        if (more) continue;
        if (form.ModalResult == mrNone) form.UserClose();
        if (!form.EndModalWanted()) form.ModalResult = mrCancel;
        return;
    }
}

// Nothing is shown; the menu (not owned) and its position are only recorded for tests to read.
void HeadlessBackend::PopupMenuAt(PopupMenu& menu, int x, int y) {
    LastPopup = &menu;
    LastPopupAt = {x, y};
}

// Not owned. Null means no backend was chosen.
static Backend* gBackend = nullptr;

Backend& CurrentBackend() {
    return gBackend ? *gBackend : FltkBackend();
}

void SetBackend(Backend* backend) {
    gBackend = backend;
}

Form* ActiveForm() {
    auto& shown = CurrentBackend().ShownForms;
    // The most recently shown form is the active one; an empty list gives null.
    return shown.empty() ? nullptr : shown.back();
}

}  // namespace gui
