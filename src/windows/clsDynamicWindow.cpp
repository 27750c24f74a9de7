// The dynamic window itself: construction, styles by window kind, installing a layout, placement,
// tracking limits and size grip, the modal run, the close paths, window-wide keys, the frame
// overlay and destruction.
#include "windows/clsDynamicWindow.h"

#include <new>

#include "gui/Backend.h"
#include "text/Locations.h"
#include "windows/clsControlTag.h"
#include "windows/clsDWMenu.h"
#include "windows/clsListViewSorter.h"

bool (*clsDynamicWindow::OpenDocument)(const UniString&) = &ShellOpenDocument;

// The caption and 200 by 200 bounds last until SetLayout sets both. KeyPreview lets FormKeyDown
// and FormKeyPress see keys meant for the focused edit. Without a timer no overlay is drawn,
// because FormPaint and OverlayTimerTick test for null.
clsDynamicWindow::clsDynamicWindow(gui::WindowHandle parent) : gui::Form(parent) {
    SetCaption(u"test");
    SetBounds(Left(), Top(), 200, 200);
    OverlayTimer = new (std::nothrow) gui::Timer;
    if (OverlayTimer) {
        OverlayTimer->Interval = 500;
        OverlayTimer->OnTimer = [this](gui::Timer*) { OverlayTimerTick(); };
    }
    EditActionsCreated = true;
    OnShow = [this](gui::Control*) { FormShow(); };
    OnPaint = [this](gui::Control*) { FormPaint(); };
    KeyPreview = true;
    OnKeyDown = [this](gui::Control*, int& key, int shift) { FormKeyDown(key, shift); };
    OnKeyPress = [this](gui::Control*, char16_t& ch) { FormKeyPress(ch); };
    OnCloseQuery = [this](gui::Control*, bool& canClose) { FormCloseQuery(canClose); };
    OnGetTrackLimits = [this](gui::TrackLimits& limits) { return WMGetMinMaxInfo(limits); };
    OnHitTest = [this](gui::Point screen) { return WMNCHitTest(screen); };
}

// Frees what is left in the tags of a control tree (controls that the walk over the layout could
// not reach, such as a second control with an id already taken).
static void FreeRemainingTags(gui::Control* control) {
    for (gui::Control* child : control->Children()) FreeRemainingTags(child);
    // A Tag of 0 means the control has no record. The sorter is fetched through the tag, so it is
    // deleted before the tag is freed.
    if (control->Tag == 0) return;
    delete GetControlTagSorter(control);
    FreeControlTag(control);
}

clsDynamicWindow::~clsDynamicWindow() {
    // ReleaseResources first frees the tags the layout walk reaches, then the sweep takes whatever
    // controls are left, and the timer goes last.
    ReleaseResources();
    FreeRemainingTags(this);
    delete OverlayTimer;
    OverlayTimer = nullptr;
}

void clsDynamicWindow::ApplyWindowStyle() {
    bool resizable = Layout.ResizableH || Layout.ResizableV;
    // A dialog is always sizeable and never has a system menu, whatever the layout says.
    Sizeable = resizable || WindowKind == dwwDialog;
    SystemMenu = WindowKind != dwwDialog;
    Changed();
}

bool clsDynamicWindow::SetLayout(const clsDWLayout& layout, int left, int top, int width, int height) {
    // Copied field by field into the window's own layout. The client size used below is
    // Layout.ClientWidth and ClientHeight as they stand after Arrange.
    Layout.Root = layout.Root;
    Layout.Title = layout.Title;
    Layout.ClientWidth = layout.ClientWidth;
    Layout.ClientHeight = layout.ClientHeight;
    Layout.FrameOverlay = layout.FrameOverlay;
    Layout.ResizableH = layout.ResizableH;
    Layout.ResizableV = layout.ResizableV;
    Layout.DragFullWindows = layout.DragFullWindows;

    Layout.Arrange();
    // Cleared so that FormShow does not clamp a position again unless MoveTo runs for this layout.
    PlacedInWorkArea = false;
    ApplyWindowStyle();
    SetCaption(Layout.Title.ToWideString().Units());
    gui::Form::SetClientSize(Layout.ClientWidth, Layout.ClientHeight);

    bool resizable = Layout.ResizableH || Layout.ResizableV;
    if (resizable) {
        gui::Backend& backend = GetBackend();
        // The backend's drag setting is saved before it is changed; ReleaseResources restores it
        // under the same resizable condition.
        SavedDragFullWindows = backend.DragFullWindows;
        if (Layout.DragFullWindows != SavedDragFullWindows) backend.DragFullWindows = Layout.DragFullWindows;
        ComputeGripRect();
    }
    BuildControls(Layout.Root, this);
    Position = WindowKind == dwwModeless ? gui::FormPosition::Default : gui::FormPosition::ScreenCenter;

    // A wanted size can only enlarge the window. With the window at 300 by 200 and 250 by 400
    // asked, it becomes 300 by 400, is positioned as designed and lays its controls out again.
    if (width != 0 || height != 0) {
        int wantedWidth = std::max(width, Width());
        int wantedHeight = std::max(height, Height());
        if (wantedWidth > Width() || wantedHeight > Height()) {
            Position = gui::FormPosition::Designed;
            SetBounds(Left(), Top(), wantedWidth, wantedHeight);
            Layout.Relayout(ClientWidth(), ClientHeight(), this);
            ComputeGripRect();
        }
    }
    if (left != 0 || top != 0) MoveTo(left, top);
    return true;
}

void clsDynamicWindow::PrepareToShow() {
    CloseRequested = false;
    // The resize handler is not set by the constructor or SetLayout, so the sizing they do runs no
    // FormResize.
    OnResize = [this](gui::Control*) { FormResize(); };
    // A size given since the layout was placed (a saved size restored before the show) is laid out
    // now, as after a live resize: the controls fill the window and the grip sits in its corner.
    FormResize();
}

void clsDynamicWindow::ShowModalAndCollect() {
    // A call during a run does nothing. PrepareToShow runs for every kind of window, but only
    // dialog and status windows are run here.
    if (InModalRun) return;
    PrepareToShow();
    if (WindowKind != dwwDialog && WindowKind != dwwStatus) return;
    InModalRun = true;
    try {
        ShowModal();
    } catch (...) {
        // The window could not be shown or run (the display went away): nothing to collect.
        InModalRun = false;
        throw;
    }
    InModalRun = false;
    // Values are collected whatever ModalResult the run ended with.
    CollectValues(Layout.Root);
}

void clsDynamicWindow::CloseWindow() {
    if (!InModalRun) return;
    // CloseRequested makes FormCloseQuery skip the sink, and setting ModalResult is what ends the
    // run.
    CloseRequested = true;
    if (WindowKind == dwwDialog || WindowKind == dwwStatus) ModalResult = gui::mrOK;
}

void clsDynamicWindow::FormCloseQuery(bool& canClose) {
    // After CloseWindow, canClose is left as it was passed in; otherwise it starts true and the
    // sink may veto by setting it false.
    if (CloseRequested) return;
    canClose = true;
    if (Sink) Sink->OnCloseQuery(canClose);
}

void clsDynamicWindow::MoveTo(int left, int top) {
    Position = gui::FormPosition::Designed;
    // Kept inside the work area of the screen it opens on (the one that holds the place asked for).
    const gui::Rect area = GetBackend().WorkArea({std::max(left, 0), std::max(top, 0)});
    // A -1 was clamped to 0 for the screen lookup, then centred: an area from 0 to 1920 and a
    // window 600 wide give left 660.
    if (left == -1) left = (area.Left + area.Right) / 2 - Width() / 2;
    if (top == -1) top = (area.Top + area.Bottom) / 2 - Height() / 2;
    PlaceInside(area, left, top);
}

void clsDynamicWindow::PlaceInside(const gui::Rect& area, int left, int top) {
    // The window manager's frame counts where it reaches further out than the outer bounds. A window
    // too large for the area keeps its top left corner (and its title bar) inside it.
    const gui::FrameExtents over = FrameOverhang();
    // min is applied before max, so a window too large for the area keeps its left and top edges:
    // area 0 to 1000, no overhang and width 1200 give min(left, -200), then 0.
    left = std::max(std::min(left, area.Right - over.Right - Width()), area.Left + over.Left);
    top = std::max(std::min(top, area.Bottom - over.Bottom - Height()), area.Top + over.Top);
    SetBounds(left, top, Width(), Height());
    PlacedInWorkArea = true;
}

gui::FrameExtents clsDynamicWindow::FrameOverhang() {
    gui::FrameExtents over;
    const std::optional<gui::FrameExtents> frame = GetBackend().WindowFrame(*this);
    if (!frame) return over;
    // The outer bounds count a frame of their own around the client area.
    const gui::Point client = ClientOrigin();
    // Only what the manager's frame adds beyond the window's own border counts, and never less
    // than 0. A frame 10 wide on the left with the client at x 4 overhangs by 6.
    over.Left = std::max(0, frame->Left - client.X);
    over.Top = std::max(0, frame->Top - client.Y);
    // The window's own right border is Width - ClientWidth - client.X: 420, 400 and 4 give 16,
    // which a frame 10 wide does not exceed, so the result is 0.
    over.Right = std::max(0, frame->Right - (Width() - ClientWidth() - client.X));
    over.Bottom = std::max(0, frame->Bottom - (Height() - ClientHeight() - client.Y));
    return over;
}

void clsDynamicWindow::SetSize(int width, int height, bool relative) {
    // Relative values add to the present size: (-72, 0) on a 400 by 300 window gives 328 by 300.
    if (relative) {
        width += Width();
        height += Height();
    }
    SetBounds(Left(), Top(), width, height);
}

void clsDynamicWindow::SetClientSize(int width, int height, bool relative) {
    if (relative) {
        width += ClientWidth();
        height += ClientHeight();
    }
    gui::Form::SetClientSize(width, height);
}

void clsDynamicWindow::GetBounds(int* left, int* top, int* width, int* height) const {
    if (left) *left = Left();
    if (top) *top = Top();
    if (width) *width = Width();
    if (height) *height = Height();
}

bool clsDynamicWindow::WMGetMinMaxInfo(gui::TrackLimits& limits) {
    if (!Layout.ResizableH && !Layout.ResizableV) return false;
    gui::Backend& backend = GetBackend();
    // The minimum is the layout's client size plus the frame on both sides and the caption, so the
    // window cannot shrink below the arranged layout. A fixed axis gets a maximum equal to its
    // minimum: client 400 and FrameX 4 give 408 both ways.
    limits.MinWidth = Layout.ClientWidth + 2 * backend.GetMetric(gui::Metric::FrameX);
    limits.MinHeight = Layout.ClientHeight + 2 * backend.GetMetric(gui::Metric::FrameY) +
                       backend.GetMetric(gui::Metric::Caption);
    limits.MaxWidth = 3000;
    limits.MaxHeight = 3000;
    if (!Layout.ResizableH) limits.MaxWidth = limits.MinWidth;
    if (!Layout.ResizableV) limits.MaxHeight = limits.MinHeight;
    return true;
}

void clsDynamicWindow::ComputeGripRect() {
    gui::Backend& backend = GetBackend();
    gui::Rect client = ClientRect();
    // The grip is the bottom-right corner of the client area, one vertical scroll bar wide and one
    // horizontal scroll bar high.
    GripRect = {client.Right - backend.GetMetric(gui::Metric::VScrollWidth),
                client.Bottom - backend.GetMetric(gui::Metric::HScrollHeight), client.Right, client.Bottom};
    SizeGrip = GripRect;  // painted by the form
    Changed();
}

int clsDynamicWindow::WMNCHitTest(gui::Point screen) {
    constexpr int kClient = 1, kBottomRight = 17;
    if (!Layout.ResizableH && !Layout.ResizableV) return kClient;
    return GripRect.Contains(ScreenToClient(screen)) ? kBottomRight : kClient;
}

void clsDynamicWindow::FormResize() {
    if (!Layout.ResizableH && !Layout.ResizableV) return;
    // A fixed-size layout ignores resizes; otherwise every control is placed again from the new
    // client size.
    Layout.Relayout(ClientWidth(), ClientHeight(), this);
    ComputeGripRect();
    Changed();
}

void clsDynamicWindow::FormPaint() {
    if (!OverlayTimer) return;
    // Switching the timer off first means a layout without FrameOverlay never draws frames; with
    // FrameOverlay, each paint arms the timer again.
    OverlayTimer->SetEnabled(false);
    if (Layout.FrameOverlay) OverlayTimer->SetEnabled(true);
}

void clsDynamicWindow::OverlayTimerTick() {
    // The tick switches its own timer off, so frames are drawn once per arming, all in one call.
    if (OverlayTimer) OverlayTimer->SetEnabled(false);
    std::vector<gui::Backend::ScreenFrame> frames;
    DrawLayoutFrames(Layout.Root, frames);
    GetBackend().DrawScreenFrames(frames);
}

void clsDynamicWindow::DrawLayoutFrames(const clsDWLayoutObject& o,
                                        std::vector<gui::Backend::ScreenFrame>& frames) {
    std::uint32_t colour;
    switch (o.Kind) {
        case dwkHorizontalGroup:
            colour = 0x008000;
            break;
        case dwkVerticalGroup:
            colour = 0xFF00FF;
            break;
        case dwkGap:
            colour = 0x000080;
            break;
        case dwkTabControl:
            colour = 0x808000;
            break;
        default:
            // Other kinds return before their children are visited, so nothing below them is
            // drawn.
            return;
    }
    // Frames use the natural bounds, not the override bounds a relayout sets, and each is labelled
    // with its object's id.
    gui::Point topLeft = ClientToScreen({o.Left, o.Top});
    gui::Point bottomRight = ClientToScreen({o.Left + o.Width, o.Top + o.Height});
    frames.push_back({{topLeft.X, topLeft.Y, bottomRight.X, bottomRight.Y},
                      colour,
                      UniString(o.ID).ToWideString().Units()});
    for (const clsDWLayoutObject& child : o.Children) DrawLayoutFrames(child, frames);
}

void clsDynamicWindow::FormKeyDown(int& key, int shift) {
    // Only plain Ctrl+A in an edit selects all; key is then cleared so it goes no further.
    if (key == gui::vkA && shift == gui::ssCtrl) {
        if (auto* edit = dynamic_cast<gui::CustomEdit*>(ActiveControl())) {
            edit->SelectAll();
            key = 0;
        }
    }
}

void clsDynamicWindow::FormKeyPress(char16_t& ch) {
    // Ctrl+A also arrives as character 1, which is dropped for an edit, where FormKeyDown has
    // already selected all.
    if (ch == 1 && dynamic_cast<gui::CustomEdit*>(ActiveControl())) ch = 0;
}

void clsDynamicWindow::ActionListExecute(int action) {
    auto* edit = dynamic_cast<gui::CustomEdit*>(ActiveControl());
    if (!edit) return;
    switch (action) {
        case eaCut:
            edit->CutToClipboard();
            break;
        case eaCopy:
            edit->CopyToClipboard();
            break;
        case eaPaste:
            edit->PasteFromClipboard();
            break;
        case eaSelectAll:
            edit->SelectAll();
            break;
        case eaUndo:
            edit->Undo();
            break;
        case eaDelete:
            edit->ClearSelection();
            break;
    }
}

void clsDynamicWindow::FormShow() {
    // A window manager that tells its frame only on a shown window: the window moves inside now.
    if (PlacedInWorkArea && Position == gui::FormPosition::Designed)
        PlaceInside(GetBackend().WorkArea({std::max(Left(), 0), std::max(Top(), 0)}), Left(), Top());
    if (Sink) Sink->OnShow();
    GetBackend().ShowHints = true;
}

void clsDynamicWindow::ReleaseResources() {
    ReleaseControlTags(Layout.Root);
    clsDWMenu::RemoveWindowMenus(this);
    // Restored only under the condition SetLayout saved it under, and only when SetLayout had
    // changed it.
    if ((Layout.ResizableH || Layout.ResizableV) && SavedDragFullWindows != Layout.DragFullWindows)
        GetBackend().DragFullWindows = SavedDragFullWindows;
}
