/*
 * A single status window shows one text line and a progress bar with its percentage while a send
 * runs. The first Show builds it, unless the host check says no windows can be shown now. Update
 * applies a record's Text and Progress fields to the window, logs them, and processes pending
 * events so the changes draw at once. Closing the window or pressing Escape only sets
 * CancelRequested; the window stays open, and each successful Show clears the flag again. Hide
 * keeps the built window for the next Show, and the destructor frees it.
 */
#include "windows/clsStatusWindow.h"

#include "files/DebugLog.h"
#include "windows/DWMessageDialog.h"
#include "windows/clsDynamicWindow.h"

clsStatusWindow gStatusWindow;
// While this is null, Show does no host check.
bool (*clsStatusWindow::HostCanShowWindows)() = nullptr;

namespace {
constexpr int kRootID = 100, kTextID = 101, kRowID = 200, kBarID = 102, kPercentID = 103;

UniString PercentText(int value) {
    return UniString(value) + UniString("%");
}
}  // namespace

clsStatusWindow::~clsStatusWindow() {
    delete Window;
    Window = nullptr;
}

UniString clsStatusWindow::DefaultTitle() const {
    return UniString("Dovrane") + UniString(" Status");
}

void clsStatusWindow::Build() {
    clsDWLayout layout;
    try {
        layout.Root.MakeRoot(kRootID, UniString(), 0, false);
        // The label is built from StatusText, and the bar and percent from ProgressValue, so a
        // window built again shows the last values.
        layout.Root.AddLabel(kTextID, StatusText, 250, 0, 0, 0).Flags = dwfLabelStretchH;
        clsDWLayoutObject& row = layout.Root.AddHorizontalGroup(kRowID, UniString(), 0, false);
        row.AddProgressBar(kBarID, 150).SetValue(ProgressValue);
        row.AddLabel(kPercentID, PercentText(ProgressValue), 30, 0, 0, 0);
    } catch (int) {
        DWMessageDialog(UniString("Could not build status window!"), 0, UniString(), nullptr, UniString(), 0);
        return;
    }
    layout.SetTitle(Title.Length > 0 ? Title : DefaultTitle());
    layout.ResizableH = true;
    layout.ResizableV = false;
    layout.DragFullWindows = true;

    // No host main window can be found here: the active window owns it, when there is one.
    try {
        gui::Form* active = gui::ActiveForm();
        // With no active form, the owner handle is 0.
        Window = new clsDynamicWindow(active ? active->Handle() : 0);
    } catch (...) {
        Window = nullptr;
        DWMessageDialog(UniString("Could not create status window!"), 0, UniString(), nullptr, UniString(),
                        0);
        return;
    }
    if (!Window->InModalRun) Window->WindowKind = dwwStatus;
    Window->Sink = this;
    // Shown over a modal form (a send started while one runs), it is the window that takes the user's
    // Escape and close.
    Window->TakesInputOverModal = true;
    // Escape asks the send to stop, as the window's close does.
    Window->OnKeyDown = [this, keyDown = Window->OnKeyDown](gui::Control* sender, int& key, int shift) {
        if (key == gui::vkEscape) {
            CancelRequested = true;
            key = 0;
            return;
        }
        if (keyDown) keyDown(sender, key, shift);
    };
    bool built = false;
    try {
        built = Window->SetLayout(layout, 0, 0, 0, 0);
    } catch (...) {
        built = false;
    }
    if (!built) {
        DWMessageDialog(UniString("Could not build status window!"), 0, UniString(), nullptr, UniString(), 0);
        delete Window;
        Window = nullptr;
    }
}

void clsStatusWindow::Show() {
    if (HostCanShowWindows && !HostCanShowWindows()) return;
    if (Shown) return;
    // Build runs only when there is no window yet, and it leaves Window null on failure.
    if (!Window) Build();
    if (!Window) return;
    try {
        Window->PrepareToShow();
        Window->Show();
    } catch (const gui::Error&) {
        // The display went away since the window was made: the send goes on without it, as it does
        // where there is no display.
        WriteDebugLog(dlError, u"Could not show status window!");
        delete Window;
        Window = nullptr;
        return;
    }
    Shown = true;
    // Cleared on each successful show, so an Escape from an earlier send does not carry over.
    CancelRequested = false;
}

void clsStatusWindow::Hide() {
    if (!Shown || !Window) return;
    Window->Hide();
    Shown = false;
}

void clsStatusWindow::OnCloseQuery(bool& mayClose) {
    CancelRequested = true;
    // The close is refused; it only records the request.
    mayClose = false;
}

void clsStatusWindow::KeepResponsive() {
    if (Shown && Window) Window->GetBackend().ProcessEvents();
}

void clsStatusWindow::SetTitle(UniString title) {
    Title = title.Trim();
    if (Shown && Window) Window->SetTitle(Title.Length > 0 ? Title : DefaultTitle());
}

UniString clsStatusWindow::Apply(const clsMultiVar* record) {
    UniString log;
    // Records that arrive while the window is hidden are dropped, so StatusText and ProgressValue
    // keep their old values.
    if (!record || !Shown || !Window) return log;
    auto append = [&log](const UniString& part) {
        if (log.Length > 0) log += UniString("; ");
        log += part;
    };
    clsMultiVar::const_iterator item;
    if (record->FindConst(UniString("Text"), &item)) {
        StatusText = item->GetAsText();
        Window->SetLabelText(kTextID, StatusText);
        append(UniString("Text: ") + StatusText);
    }
    if (record->FindConst(UniString("Progress"), &item)) {
        ProgressValue = item->Integer;
        Window->SetObjectValue(kBarID, ProgressValue);
        // A negative progress means indeterminate and blanks the percent label. Example: -1 logs
        // "Progress: indeterminate". A progress of 0 is shown as "0%" but not logged.
        if (ProgressValue >= 0) {
            Window->SetLabelText(kPercentID, PercentText(ProgressValue));
            if (ProgressValue != 0) append(UniString("Progress: ") + PercentText(ProgressValue));
        } else {
            Window->SetLabelText(kPercentID, UniString());
            append(UniString("Progress: indeterminate"));
        }
    }
    return log;
}

void clsStatusWindow::Update(const clsMultiVar* record) {
    UniString log = Apply(record);
    if (log.Length > 0) WriteDebugLog(dlFull, UniString("StatusWindow: ") + log);
    // Drawn at once, not only at the wait's next pass.
    KeepResponsive();
}
