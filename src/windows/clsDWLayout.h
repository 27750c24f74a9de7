#pragma once
#include "windows/clsDWLayoutObject.h"

class clsDynamicWindow;

// Per-kind measuring defaults of the layout engine.
struct stcDWKindDefaults {
    bool kdMeasureText;  // the object's text is measured
    int kdHeight;        // default and minimum height (a separator's or slider's thickness)
    int kdItemSpacing;   // space between the items of a radio group
    int kdMinWidth;      // minimum width (a separator's or slider's default length)
    int kdExtraWidth;    // added to the measured text, or the width when no text is measured
    bool kdStretchH, kdStretchV;
};

// The description of one window: the root object, the title, the client size the engine computes
// and the window options; plus the layout engine (natural bounds of every object) and the
// placement pass (override bounds for a new client size or collapsed groups). All sizes are
// integer pixels. The host's thread for a window's copy; any one thread otherwise.
class clsDWLayout {
public:
    clsDWLayoutObject Root;
    UniString Title;
    int ClientWidth = 0, ClientHeight = 0;
    bool FrameOverlay = false;  // the window outlines the groups' frames on the screen
    bool ResizableH = false, ResizableV = false;
    bool DragFullWindows = false;  // wanted value of the system's show-contents-while-dragging

    void SetTitle(UniString title) { Title = title; }
    // The first descendant of `start` with that id, depth-first, each child before its children;
    // `start` itself is not tested. Null when none.
    static clsDWLayoutObject* FindObjectByID(clsDWLayoutObject& start, int id);

    // Engine. Arrange computes every object's bounds and stretch flags and the client size; when
    // groups are collapsed it also runs the placement pass. Run once on a fresh description.
    void Arrange();
    static const stcDWKindDefaults& GetKindDefaults(int kind);
    // Margins, insets and spacings by situation (0..13); another situation leaves both as they are.
    static void GetMargin(int situation, int& first, int& second);
    // The natural size of a text of that kind; width carries the wrap width in (0 none).
    static void MeasureText(int kind, const UniString& text, int& width, int& height);
    static void MeasureObject(clsDWLayoutObject& object);
    static void MeasureTree(clsDWLayoutObject& object);
    static int GetSpacing(const clsDWLayoutObject& previous, const clsDWLayoutObject& next, bool vertical);
    static void OffsetObject(clsDWLayoutObject& object, int dx, int dy);
    static void StretchChildren(clsDWLayoutObject& group, int targetWidth, int targetHeight,
                                bool shiftSiblings);
    static void LayoutGroup(clsDWLayoutObject& object, bool measure, bool place);

    // Placement. Relayout places everything for a new client size and moves the window's controls.
    void Relayout(int clientWidth, int clientHeight, clsDynamicWindow* window);
    // Mark a group collapsed or expanded, place everything again, move the controls and change the
    // window's client size by the difference. An id that names no group, or a group already in the
    // asked state, changes nothing.
    void CollapseGroup(int id, clsDynamicWindow* window);
    void ExpandGroup(int id, clsDynamicWindow* window);
    static void ComputeCollapsedSizes(clsDWLayoutObject& object);
    static void PlaceFinal(clsDWLayoutObject& object, clsDynamicWindow* window);

private:
    void SetCollapsed(int id, bool collapsed, clsDynamicWindow* window);
};

// The width and height of a picture resource of the plug-in: type 0 a PNG, 3 a bitmap; false when
// it cannot be loaded.
bool GetResourcePictureSize(const UniString& name, int type, int& width, int& height);
