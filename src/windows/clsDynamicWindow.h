#pragma once
#include "gui/Backend.h"
#include "gui/Controls.h"
#include "gui/Form.h"
#include "gui/Menu.h"
#include "gui/Timer.h"
#include "windows/clsDWEvents.h"
#include "windows/clsDWLayout.h"

// What kind of window a dynamic window is; the dialog code sets it before installing a layout.
enum enumDWWindowKind : int {
    dwwModeless = 0,  // dialog border with a close box; not run by ShowModalAndCollect
    dwwDialog = 1,    // caption and sizing border, no close box; centred; run modally
    dwwStatus = 2,    // as modeless, centred; shown modelessly by its controller
};

// The standard editing commands of edit context menus.
enum enumDWEditAction : int { eaCut, eaCopy, eaPaste, eaSelectAll, eaUndo, eaDelete };

// A window built at run time from a layout description: it keeps its own copy of the layout,
// lets the layout engine place every object, makes one control per object, runs modally or
// modelessly, reports the user's actions to its event sink and writes the controls' states back
// into its layout copy, where the dialog reads them by object id. Programmatic changes through
// the operations below raise no events. Construction throws gui::Error when no window can be
// made (no display). Host's thread only.
class clsDynamicWindow : public gui::Form {
public:
    clsDWEvents* Sink = nullptr;  // not owned; null reports nothing
    int WindowKind = dwwModeless;
    bool InModalRun = false;
    gui::Timer* OverlayTimer = nullptr;  // owned; the frame overlay's one-shot timer
    gui::Rect GripRect;                  // the size grip, client coordinates (resizable layouts)
    bool SavedDragFullWindows = false;
    bool EditActionsCreated = false;  // the standard editing commands exist
    bool NavigatingByProgram = false;
    bool CloseRequested = false;
    clsDWLayout Layout;

    // An invisible pop-up window owned by `parent`.
    explicit clsDynamicWindow(gui::WindowHandle parent);
    ~clsDynamicWindow() override;

    // Installs a copy of the layout: arranges it, sizes the client area, builds the controls and
    // places the window. Left and top both 0: no position wanted; width and height both 0: no size
    // wanted (a wanted outer size only ever enlarges the window). Always true.
    bool SetLayout(const clsDWLayout& layout, int left, int top, int width, int height);
    // Clears CloseRequested, switches resize handling on and lays a resizable layout out for the
    // window's present client size; before every show.
    void PrepareToShow();
    // Runs a dialog or status window modally and then copies the controls' states into Layout.
    // Nothing during a run or for a modeless window.
    void ShowModalAndCollect();
    // Ends the modal run (only during one) without asking the sink.
    void CloseWindow();
    // -1 centres on that axis; the window is kept from running off the right and bottom edges.
    void MoveTo(int left, int top);
    // How far the frame the window manager puts around the window reaches beyond its outer bounds on
    // each side (none where the frame stays inside them, and none where no manager tells its frame).
    gui::FrameExtents FrameOverhang();
    void SetSize(int width, int height, bool relative);
    void SetClientSize(int width, int height, bool relative);
    void GetBounds(int* left, int* top, int* width, int* height) const;

    // Window-manager requests.
    // The tracking limits of a resizable layout; false (no answer) otherwise.
    bool WMGetMinMaxInfo(gui::TrackLimits& limits);
    // 17 (bottom-right sizing) inside the grip of a resizable window, else 1 (client).
    int WMNCHitTest(gui::Point screen);

    // Form events.
    void FormShow();
    void FormPaint();
    void FormKeyDown(int& key, int shift);
    void FormKeyPress(char16_t& ch);
    void FormCloseQuery(bool& canClose);
    void FormResize();
    void OverlayTimerTick();
    void DrawLayoutFrames(const clsDWLayoutObject& object, std::vector<gui::Backend::ScreenFrame>& frames);
    // Applies a standard editing command to the focused edit.
    void ActionListExecute(int action);
    // Frees the tag records and the window's menus and restores the drag setting.
    void ReleaseResources();

    // Control events (they bring Layout up to date, then tell the sink).
    void ButtonClick(gui::Control* sender);
    void LinkClick(gui::Control* sender);
    void EditContextPopup(gui::Control* sender, gui::Point screen, bool& handled);
    void MemoEnter(gui::Control* sender);
    void EditExit(gui::Control* sender);
    void EditWideKeyPress(gui::Control* sender, char16_t& ch, int shift);
    void CheckBoxClick(gui::Control* sender);
    void RadioGroupClick(gui::Control* sender);
    void ComboBoxChange(gui::Control* sender);
    void ListViewData(gui::Control* sender, int row, std::u16string& caption);
    void ListViewChange(gui::Control* sender, int row);
    void ListViewDblClick(gui::Control* sender);
    void RadioButtonClick(gui::Control* sender);
    void MenuItemClick(gui::MenuItem* item);
    void WebBrowserBeforeNavigate2(gui::Control* sender, const std::u16string& url, bool& cancel);
    // The first control below `start` (depth-first) whose tag id is `id`; null when none.
    static gui::Control* FindControl(gui::Control* start, int id);
    void UpdateRadioButtonGroup(clsDWLayoutObject& group);

    // Control factory and read-back.
    void BuildControls(clsDWLayoutObject& object, gui::Control* parent);
    void CollectValues(clsDWLayoutObject& object);
    void ReleaseControlTags(clsDWLayoutObject& object);

    // Run-time operations on one object by id; an unknown id does nothing (readers answer 0 or
    // the empty text).
    int GetObjectValue(int id);
    void SetObjectValue(int id, int value);
    UniString GetObjectText(int id);
    void SetObjectText(int id, UniString text);
    void InsertObjectText(int id, UniString text);
    void SetButtonCaption(int id, UniString caption);
    void SetLabelText(int id, UniString text);
    void SetTitle(UniString title);
    void EnableObject(int id) { SetObjectEnabled(id, true); }
    void DisableObject(int id) { SetObjectEnabled(id, false); }
    void ShowObject(int id);
    void HideObject(int id);
    void FocusObject(int id);
    bool GetObjectBounds(int id, int* left, int* top, int* width, int* height, bool screen);
    // Moves the control of one object to its bounds (override values where not 0).
    void ApplyObjectBounds(const clsDWLayoutObject& object);
    // The drop-down (button) or context (edit) menu; -1, -1 opens it at the control.
    void ShowObjectMenu(int id, int x, int y);

    // Opens a document or address for a link (the system's opener; tests may replace it).
    static bool (*OpenDocument)(const UniString& pathOrAddress);

private:
    // Sets the window's left and top, kept inside the work area `area` with the window manager's frame.
    void PlaceInside(const gui::Rect& area, int left, int top);
    // Placed by MoveTo: kept inside the work area again once shown, when the window manager's frame is
    // known only from then on.
    bool PlacedInWorkArea = false;
    clsDWLayoutObject* ObjectOf(gui::Control* sender);
    void SetObjectEnabled(int id, bool enabled);
    void ComputeGripRect();
    void ApplyWindowStyle();
};
