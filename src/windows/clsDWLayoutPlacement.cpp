// The placement pass: override bounds for a new client size or for collapsed groups, moving the
// window's controls as it goes. The computed bounds stay the natural layout it starts from.
#include "windows/clsDWLayout.h"
#include "windows/clsDynamicWindow.h"

namespace {

// A zero size means unset, so the fallback is used: Or(0, 120) gives 120 and Or(90, 120) gives 90.
int Or(int value, int fallback) {
    return value ? value : fallback;
}

}  // namespace

// Fills CollapsedWidth and CollapsedHeight bottom-up with the size an object takes once its
// collapsed descendants are left out. A value of 0 means the natural size still holds, which is
// how Or reads it later.
void clsDWLayout::ComputeCollapsedSizes(clsDWLayoutObject& o) {
    if (o.Collapsed || o.Children.empty()) return;
    if (o.IsGroup()) {
        bool horizontal = o.Kind == dwkHorizontalGroup;
        // Cleared first, so a group whose children are all expanded again goes back to its natural
        // size.
        o.CollapsedWidth = o.CollapsedHeight = 0;
        int w = o.Width, h = o.Height;
        auto& children = o.Children;
        for (std::size_t i = 0; i < children.size(); ++i) {
            clsDWLayoutObject& c = children[i];
            if (!c.Collapsed) {
                if (!c.Children.empty()) ComputeCollapsedSizes(c);
                // A non-collapsed child that shrank itself passes its loss on to this group, on
                // both axes.
                if (c.CollapsedWidth) w += c.CollapsedWidth - c.Width;
                if (c.CollapsedHeight) h += c.CollapsedHeight - c.Height;
            } else if (horizontal) {
                w -= c.Width;
                if (i + 1 < children.size()) w -= GetSpacing(c, children[i + 1], false);
            } else {
                h -= c.Height;
                if (i + 1 < children.size()) h -= GetSpacing(c, children[i + 1], true);
            }
        }
        if (w != o.Width) o.CollapsedWidth = w;
        if (h != o.Height) o.CollapsedHeight = h;
    } else if (o.Kind == dwkTabControl) {
        o.CollapsedWidth = o.CollapsedHeight = 0;
        // The page area is the tab control's size less 20 by 38, the same amounts PlaceFinal takes
        // off for its sheets. It only grows here, when a sheet needs more than it.
        int w = o.Width - 20, h = o.Height - 38;
        for (clsDWLayoutObject& sheet : o.Children) {
            ComputeCollapsedSizes(sheet);
            w = std::max(w, Or(sheet.CollapsedWidth, sheet.Width));
            h = std::max(h, Or(sheet.CollapsedHeight, sheet.Height));
        }
        if (o.Width - 20 != w) o.CollapsedWidth = w + 20;
        if (o.Height - 38 != h) o.CollapsedHeight = h + 38;
    }
}

// Sets each child's override bounds from the parent's override bounds, which the caller sets
// first, recursing depth-first and moving each placed control when a window is given. Collapsed
// objects and their subtrees are skipped, and their controls stay where they were.
void clsDWLayout::PlaceFinal(clsDWLayoutObject& o, clsDynamicWindow* window) {
    if (o.Collapsed || o.Children.empty()) return;
    auto& children = o.Children;
    if (o.Kind == dwkTabControl) {
        for (clsDWLayoutObject& sheet : children) {
            sheet.OverrideLeft = 6;
            sheet.OverrideTop = 0;
            sheet.OverrideWidth = o.OverrideWidth - 20;
            sheet.OverrideHeight = o.OverrideHeight - 38;
            PlaceFinal(sheet, window);
            if (window) window->ApplyObjectBounds(sheet);
        }
        return;
    }
    if (!o.IsGroup()) return;
    bool horizontal = o.Kind == dwkHorizontalGroup;
    bool framed = o.IsFramed();
    int left = 0, top = 0, right = 0, bottom = 0;
    if (framed) {
        GetMargin(2, left, top);
        GetMargin(3, right, bottom);
    }
    auto counted = [horizontal](const clsDWLayoutObject& c) {
        return !c.Collapsed && (horizontal ? c.StretchH : c.StretchV);
    };
    auto mainSize = [horizontal](const clsDWLayoutObject& c) { return horizontal ? c.Width : c.Height; };

    // The spare space starts as the override size minus the group's effective natural size; adding
    // back each stretching child's natural size gives the pool the stretchers share.
    int spare = horizontal ? o.OverrideWidth - Or(o.CollapsedWidth, o.Width)
                           : o.OverrideHeight - Or(o.CollapsedHeight, o.Height);
    int n = 0;
    for (clsDWLayoutObject& c : children) {
        if (!counted(c)) continue;
        ++n;
        spare += mainSize(c);
        c.StretchCapped = false;
    }
    // Children whose natural size reaches the even share keep that size and leave the pool, and
    // the scan restarts with a new share. Example: a pool of 300 over 3 gives 100; a child 150
    // wide is capped, leaving 150 over 2, so children 40 and 50 wide get 75 each.
    if (n > 0 && spare > 0) {
        int share = spare / n;
        std::size_t i = 0;
        while (i < children.size() && n >= 1 && spare >= 1) {
            clsDWLayoutObject& c = children[i];
            if (counted(c) && !c.StretchCapped && mainSize(c) >= share) {
                c.StretchCapped = true;
                spare -= mainSize(c);
                --n;
                if (n > 0 && spare > 0) {
                    share = spare / n;
                    i = 0;
                    continue;
                }
                break;
            }
            ++i;
        }
    }
    // Integer division drops the remainder, so 301 over 3 gives 100 each. If capping used up the
    // pool, share is 0 and the uncapped stretchers keep their natural size.
    int share = (n > 0 && spare > 0) ? spare / n : 0;

    // The cross-direction position: a framed group's children are relative to its box.
    int crossOrigin = framed ? 0 : (horizontal ? o.OverrideTop : o.OverrideLeft);
    int shift = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        clsDWLayoutObject& c = children[i];
        // A collapsed child pulls every later sibling back by the distance from its start to the
        // next sibling's start, which is its extent plus the spacing.
        if (c.Collapsed) {
            if (i + 1 < children.size())
                shift -= horizontal ? children[i + 1].Left - c.Left : children[i + 1].Top - c.Top;
            continue;
        }
        bool tookShare = counted(c) && !c.StretchCapped && share > 0;
        if (horizontal) {
            c.OverrideLeft = c.Left + shift;
            c.OverrideTop = crossOrigin + top;
            c.OverrideWidth = tookShare ? share : c.Width;
            c.OverrideHeight = c.StretchV ? o.OverrideHeight - top - bottom : c.Height;
        } else {
            c.OverrideLeft = crossOrigin + left;
            c.OverrideTop = c.Top + shift;
            c.OverrideWidth = c.StretchH ? o.OverrideWidth - left - right : c.Width;
            c.OverrideHeight = tookShare ? share : c.Height;
        }
        if (!c.Children.empty()) PlaceFinal(c, window);
        if (window) window->ApplyObjectBounds(c);
        // A stretched child pushes its later siblings on by what it grew: natural 80 with a share
        // of 120 moves them 40.
        if (tookShare) shift += share - mainSize(c);
    }
}

// The root is inset 14 on every side, so a 400 by 300 client gives root bounds 14, 14, 372, 272.
void clsDWLayout::Relayout(int clientWidth, int clientHeight, clsDynamicWindow* window) {
    Root.OverrideLeft = 14;
    Root.OverrideTop = 14;
    Root.OverrideWidth = clientWidth - 28;
    Root.OverrideHeight = clientHeight - 28;
    PlaceFinal(Root, window);
}

void clsDWLayout::SetCollapsed(int id, bool collapsed, clsDynamicWindow* window) {
    int oldWidth = Or(Root.CollapsedWidth, Root.Width);
    int oldHeight = Or(Root.CollapsedHeight, Root.Height);
    clsDWLayoutObject* group = FindObjectByID(Root, id);
    if (!group || !group->IsGroup() || group->Collapsed == collapsed) return;
    group->Collapsed = collapsed;
    ComputeCollapsedSizes(Root);
    int newWidth = Or(Root.CollapsedWidth, Root.Width);
    int newHeight = Or(Root.CollapsedHeight, Root.Height);
    Root.OverrideLeft = 14;
    Root.OverrideTop = 14;
    // The root gets its new effective size rather than the window's present size, and the client
    // is then changed by the difference. A root shrinking from 372 to 300 wide shrinks the client
    // by 72.
    Root.OverrideWidth = newWidth;
    Root.OverrideHeight = newHeight;
    PlaceFinal(Root, window);
    ClientWidth = 28 + newWidth;
    ClientHeight = 28 + newHeight;
    int dw = newWidth - oldWidth, dh = newHeight - oldHeight;
    if (window && (dw || dh)) window->SetClientSize(dw, dh, true);
}

void clsDWLayout::CollapseGroup(int id, clsDynamicWindow* window) {
    SetCollapsed(id, true, window);
}

void clsDWLayout::ExpandGroup(int id, clsDynamicWindow* window) {
    SetCollapsed(id, false, window);
}
