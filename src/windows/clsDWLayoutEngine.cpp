// The layout engine: natural sizes from kinds, texts and limits; groups stacking their children
// with fixed spacings; spare room shared among the children that stretch.
#include <algorithm>

#include "gui/Backend.h"
#include "windows/clsDWLayout.h"

namespace {

// Unframed groups share their parent's coordinate space: OffsetObject carries their children
// along, and StretchChildren never picks them to stretch.
bool IsUnframedGroup(const clsDWLayoutObject& o) {
    return o.IsGroup() && !o.HasFlag(dwfGroupFramed);
}

// Zero unless the object is a framed group; a framed group takes its left/top pair from margin
// situation 2 and its right/bottom pair from situation 3, the same margins a radio group's box
// gets.
void Insets(const clsDWLayoutObject& o, int& left, int& top, int& right, int& bottom) {
    left = top = right = bottom = 0;
    if (o.IsFramed()) {
        clsDWLayout::GetMargin(2, left, top);
        clsDWLayout::GetMargin(3, right, bottom);
    }
}

int ItemCount(const clsDWLayoutObject& o) {
    return o.Items ? static_cast<int>(o.Items->Items.size()) : 0;
}

}  // namespace

// Kinds 1 to 14 pick a row by position (kind 1 is the first row), so rows must stay in kind order.
// The tab control has its own row, and every other kind, including zero and negatives, gets a row
// that measures no text and stretches neither way.
const stcDWKindDefaults& clsDWLayout::GetKindDefaults(int kind) {
    static const stcDWKindDefaults kNone{false, 0, 0, 0, 0, false, false};
    static const stcDWKindDefaults kTable[] = {
        {true, 22, 0, 75, 10, false, false},   // 1 button
        {true, 22, 0, 22, 10, false, false},   // 2 small button
        {true, 16, 8, 0, 1, false, false},     // 3 label
        {false, 20, 0, 60, 0, true, false},    // 4 edit
        {true, 20, 12, 40, 36, false, false},  // 5 check box
        {true, 20, 6, 40, 36, true, false},    // 6 radio group
        {false, 20, 8, 60, 20, true, false},   // 7 popup
        {false, 50, 8, 60, 0, true, true},     // 8 list
        {false, 16, 0, 150, 0, true, false},   // 9 progress bar
        {false, 3, 0, 50, 0, false, false},    // 10 separator
        {false, 0, 0, 0, 0, false, false},     // 11 image
        {false, 25, 0, 100, 0, false, false},  // 12 slider
        {false, 50, 8, 60, 0, true, true},     // 13 web browser
        {true, 20, 12, 40, 36, false, false},  // 14 radio button
    };
    static const stcDWKindDefaults kTabControl{false, 0, 0, 0, 0, true, true};
    if (kind >= 1 && kind <= 14) return kTable[kind - 1];
    if (kind == dwkTabControl) return kTabControl;
    return kNone;
}

// Writes the pair for situations 0 to 13, for example 8 and 8 for situation 4. Any other situation
// leaves both outputs untouched, so callers start them with usable values.
void clsDWLayout::GetMargin(int situation, int& first, int& second) {
    static const int kMargins[14][2] = {{14, 14}, {14, 14}, {8, 22}, {10, 10}, {8, 8}, {14, 14}, {4, 4},
                                        {4, 4},   {6, 0},   {6, 0},  {8, 4},   {4, 4}, {6, 28},  {14, 10}};
    if (situation < 0 || situation > 13) return;
    first = kMargins[situation][0];
    second = kMargins[situation][1];
}

// width is in and out: a positive value on entry is the wrap width given to the measurer, zero or
// less means no wrapping. Example: text measured 40 by 15, with extra width 10, default height 22
// and minimum width 75, gives w = 10 + 40 + 20 = 70, raised to 75, and h = 22.
void clsDWLayout::MeasureText(int kind, const UniString& text, int& width, int& height) {
    const stcDWKindDefaults& d = GetKindDefaults(kind);
    int wrap = width;
    int w = d.kdExtraWidth;
    int h = d.kdHeight;
    if (d.kdMeasureText) {
        const os::WideString wide = text.ToWideString();
        gui::TextExtent extent = gui::CurrentBackend().Measurer().Measure(wide.Units(), wrap > 0 ? wrap : 0);
        w += extent.Width + 20;
        if (extent.Height > h) h = extent.Height;
    }
    if (d.kdMinWidth > w) w = d.kdMinWidth;
    width = w;
    height = h;
}

// A zero limit means no limit; the minimum is applied first, so a maximum below the minimum wins.
static void ClampToLimits(clsDWLayoutObject& o) {
    if (o.MinWidth && o.MinWidth > o.Width) o.Width = o.MinWidth;
    if (o.MaxWidth && o.MaxWidth < o.Width) o.Width = o.MaxWidth;
    if (o.MinHeight && o.MinHeight > o.Height) o.Height = o.MinHeight;
    if (o.MaxHeight && o.MaxHeight < o.Height) o.Height = o.MaxHeight;
}

// Sets stretch flags before anything else, so objects of kind zero or less leave with defined
// flags and a 0 by 0 size. Children are ignored; LayoutGroup later replaces the sizes of groups
// and tab controls.
void clsDWLayout::MeasureObject(clsDWLayoutObject& o) {
    o.Width = o.Height = 0;
    const stcDWKindDefaults& d = GetKindDefaults(o.Kind);
    switch (o.Kind) {
        case dwkLabel:
            o.StretchH = o.HasFlag(dwfLabelStretchH);
            o.StretchV = o.HasFlag(dwfLabelStretchV);
            break;
        case dwkEdit:
            // An edit stretches across only without a maximum width, and down only when multi-line
            // without a maximum height.
            o.StretchH = o.MaxWidth == 0;
            o.StretchV = o.HasFlag(dwfEditMultiLine) && o.MaxHeight == 0;
            break;
        case dwkSeparator:
        case dwkGap:
            // Both kinds name their vertical bit alike.
            static_assert(dwfSeparatorVertical == dwfGapVertical);
            // Stretches along its line only; AddGap sets the vertical bit in vertical groups, so a
            // gap follows its group's axis.
            if (o.HasFlag(dwfSeparatorVertical))
                o.StretchV = true;
            else
                o.StretchH = true;
            break;
        case dwkFixedSpace:
            // A zero maximum, or one above the minimum, leaves that axis stretching.
            o.StretchH = o.MaxWidth == 0 || o.MaxWidth > o.MinWidth;
            o.StretchV = o.MaxHeight == 0 || o.MaxHeight > o.MinHeight;
            break;
        default:
            o.StretchH = d.kdStretchH;
            o.StretchV = d.kdStretchV;
    }
    o.StretchCapped = false;
    if (o.Kind <= 0) return;

    switch (o.Kind) {
        case dwkRadioGroup: {
            if (!o.Items) o.AddItem(UniString("No Items"));
            int boxLeft = 0, boxTop = 0, boxRight = 0, boxBottom = 0;
            GetMargin(2, boxLeft, boxTop);
            GetMargin(3, boxRight, boxBottom);
            int largestWidth = 0, largestHeight = 0;
            int count = ItemCount(o);
            for (int i = 0; i < count; ++i) {
                // Each item wraps at MaxWidth less 18 when MaxWidth is set, otherwise not at all.
                int w = o.MaxWidth ? o.MaxWidth - 18 : 0, h = 0;
                MeasureText(dwkRadioGroup, o.Items->Items[i], w, h);
                largestWidth = std::max(largestWidth, w);
                largestHeight = std::max(largestHeight, h);
            }
            o.Width = boxLeft + boxRight + largestWidth;
            // Items stack at the tallest item's height with the kind's item spacing between: three
            // items 20 high with a spacing of 6 give 3*20 + 2*6 = 72, plus the box margins.
            o.Height = boxTop + boxBottom + count * largestHeight + (count - 1) * d.kdItemSpacing;
            ClampToLimits(o);
            break;
        }
        // Thickness 3 and a length of at least 25 or 50, raised to the minimum; without
        // ClampToLimits a maximum has no effect.
        case dwkSeparator:
            if (o.HasFlag(dwfSeparatorVertical)) {
                o.Width = 3;
                o.Height = std::max(o.MinHeight, 25);
            } else {
                o.Width = std::max(o.MinWidth, 50);
                o.Height = 3;
            }
            break;
        case dwkSlider:
            if (o.HasFlag(dwfSliderVertical)) {
                o.Width = 25;
                o.Height = std::max(o.MinHeight, 100);
            } else {
                o.Width = std::max(o.MinWidth, 100);
                o.Height = 25;
            }
            break;
        // Stays 0 by 0 unless it asks for its own size and the picture named by Text and Value is
        // found; that size is used unclamped.
        case dwkImage: {
            int w = 0, h = 0;
            if (o.HasFlag(dwfImageOwnSize) && GetResourcePictureSize(o.Text, o.Value, w, h)) {
                o.Width = w;
                o.Height = h;
            }
            break;
        }
        default: {
            // MaxWidth doubles as the wrap width, so text wraps at the maximum before it is
            // clamped.
            int w = o.MaxWidth, h = 0;
            MeasureText(o.Kind, o.Text, w, h);
            o.Width = w;
            o.Height = h;
            ClampToLimits(o);
        }
    }
}

void clsDWLayout::MeasureTree(clsDWLayoutObject& o) {
    for (clsDWLayoutObject& child : o.Children) MeasureTree(child);
    MeasureObject(o);
}

// Spacing between adjacent siblings; each situation holds an across and a down value, and vertical
// takes the down one. Rules apply in order: none beside a gap or fixed space, situation 5 beside
// any group, situation 4 between different kinds (none after a radio-button group), else a
// per-kind situation. Example: two check boxes get 6 side by side but 0 stacked.
int clsDWLayout::GetSpacing(const clsDWLayoutObject& previous, const clsDWLayoutObject& next, bool vertical) {
    auto pick = [vertical](int situation) {
        int across = 0, down = 0;
        GetMargin(situation, across, down);
        return vertical ? down : across;
    };
    auto isSpace = [](const clsDWLayoutObject& o) { return o.Kind == dwkGap || o.Kind == dwkFixedSpace; };
    if (isSpace(previous) || isSpace(next)) return 0;
    if (previous.IsGroup() || next.IsGroup()) return pick(5);
    if (previous.Kind != next.Kind) return previous.Kind == dwkRadioButtonGroup ? 0 : pick(4);
    switch (previous.Kind) {
        case dwkButton:
            return pick(6);
        case dwkSmallButton:
            return pick(7);
        case dwkEdit:
            return pick(10);
        case dwkCheckBox:
            return pick(9);
        case dwkRadioGroup:
        case dwkRadioButton:
            return pick(8);
        case dwkRadioButtonGroup:
            return 0;
        default:
            return pick(4);
    }
}

// Framed groups and tab controls move alone; their children's positions do not follow.
void clsDWLayout::OffsetObject(clsDWLayoutObject& o, int dx, int dy) {
    o.Left += dx;
    o.Top += dy;
    if (IsUnframedGroup(o))
        for (clsDWLayoutObject& child : o.Children) OffsetObject(child, dx, dy);
}

// Grows group to the target size. Spare room along the group's axis is shared among children
// stretching that way; children stretching across get the full inner cross size. With
// shiftSiblings, later siblings move by each child's growth, needed once positions are set.
void clsDWLayout::StretchChildren(clsDWLayoutObject& group, int targetWidth, int targetHeight,
                                  bool shiftSiblings) {
    if (!group.IsGroup() || group.Children.empty()) return;
    bool horizontal = group.Kind == dwkHorizontalGroup;
    int left, top, right, bottom;
    Insets(group, left, top, right, bottom);
    auto eligible = [](const clsDWLayoutObject& c) { return !IsUnframedGroup(c) && c.Kind != dwkFixedSpace; };
    auto stretchesMain = [horizontal](const clsDWLayoutObject& c) {
        return horizontal ? c.StretchH : c.StretchV;
    };
    auto mainSize = [horizontal](clsDWLayoutObject& c) -> int& { return horizontal ? c.Width : c.Height; };
    auto& children = group.Children;

    // Adding each stretcher's own size below makes spare the total the stretchers will share.
    int spare = horizontal ? targetWidth - group.Width : targetHeight - group.Height;
    int n = 0;
    for (clsDWLayoutObject& c : children) {
        if (!eligible(c)) continue;
        if (stretchesMain(c)) {
            ++n;
            spare += mainSize(c);
            c.StretchCapped = false;
        }
        if (horizontal && c.StretchV) c.Height = targetHeight - top - bottom;
        if (!horizontal && c.StretchH) c.Width = targetWidth - left - right;
    }
    // Children already at least as large as the share keep their size and leave their room.
    if (n > 0 && spare > 0) {
        // Example: 60 spare plus stretchers of 40 and 150 gives 250 and a share of 125; the 150
        // one is capped, leaving 100 for one child, so the 40 one grows to 100.
        int share = spare / n;
        std::size_t i = 0;
        while (i < children.size() && n >= 1 && spare >= 1) {
            clsDWLayoutObject& c = children[i];
            if (eligible(c) && stretchesMain(c) && !c.StretchCapped && mainSize(c) >= share) {
                c.StretchCapped = true;
                spare -= mainSize(c);
                --n;
                if (n > 0 && spare > 0) {
                    share = spare / n;
                    // The share is recomputed, so the scan restarts to recheck earlier children.
                    i = 0;
                    continue;
                }
                break;
            }
            ++i;
        }
    }
    // The division remainder goes unused: 100 spare over three children gives 33 each.
    if (n > 0 && spare > 0) {
        int share = spare / n;
        for (std::size_t i = 0; i < children.size(); ++i) {
            clsDWLayoutObject& c = children[i];
            if (!eligible(c) || !stretchesMain(c) || c.StretchCapped || mainSize(c) >= share) continue;
            int growth = share - mainSize(c);
            mainSize(c) = share;
            if (shiftSiblings)
                for (std::size_t j = i + 1; j < children.size(); ++j)
                    OffsetObject(children[j], horizontal ? growth : 0, horizontal ? 0 : growth);
        }
    }
    // The group only grows; a smaller target leaves it as it is.
    if (targetWidth > group.Width) group.Width = targetWidth;
    if (targetHeight > group.Height) group.Height = targetHeight;
}

// measure computes the subtree's sizes and place positions it; a tab control measures its sheets
// first and places them later. Leaves return at once and are handled in their parent's loop.
void clsDWLayout::LayoutGroup(clsDWLayoutObject& o, bool measure, bool place) {
    if (o.Children.empty()) return;
    // A tab control is its largest sheet, or its minimums, plus 20 across and 38 down; placing
    // strips those amounts, lays out each sheet at the inner size and shifts it by 6, 4.
    if (o.Kind == dwkTabControl) {
        if (measure) {
            int w = 0, h = 0;
            for (clsDWLayoutObject& sheet : o.Children) {
                LayoutGroup(sheet, true, false);
                w = std::max(w, sheet.Width);
                h = std::max(h, sheet.Height);
                o.StretchH = o.StretchH || sheet.StretchH;
                o.StretchV = o.StretchV || sheet.StretchV;
            }
            w = std::max(w, o.MinWidth);
            h = std::max(h, o.MinHeight);
            o.Width = w + 20;
            o.Height = h + 38;
        }
        if (place) {
            int innerWidth = o.Width - 20, innerHeight = o.Height - 38;
            for (clsDWLayoutObject& sheet : o.Children) {
                StretchChildren(sheet, innerWidth, innerHeight, false);
                sheet.Width = innerWidth;
                sheet.Height = innerHeight;
                LayoutGroup(sheet, false, true);
            }
            for (clsDWLayoutObject& sheet : o.Children) OffsetObject(sheet, 6, 4);
        }
        return;
    }
    if (!o.IsGroup()) return;
    bool horizontal = o.Kind == dwkHorizontalGroup;
    auto& children = o.Children;

    for (std::size_t i = 0; i < children.size(); ++i) {
        clsDWLayoutObject& c = children[i];
        if (!c.Children.empty()) {
            LayoutGroup(c, measure, place);
        } else if (measure) {
            if (c.Kind == dwkGap) {
                // operator== compares IDs, so first or last is judged by ID. An edge gap gets no
                // size; an inner one gets its neighbours' spacing along the axis.
                if (c == children.front() || c == children.back()) {
                    c.Width = c.Height = 0;
                } else {
                    int s = GetSpacing(children[i - 1], children[i + 1], !horizontal);
                    c.Width = horizontal ? s : 0;
                    c.Height = horizontal ? 0 : s;
                }
            } else if (c.Kind == dwkFixedSpace) {
                c.Width = c.MinWidth;
                c.Height = c.MinHeight;
            } else {
                c.Left = 0;
                c.Top = c.Kind == dwkLabel ? 1 : 0;
            }
        }
    }
    int left, top, right, bottom;
    Insets(o, left, top, right, bottom);

    if (measure) {
        int w = 0, h = 0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            clsDWLayoutObject& c = children[i];
            int s = i > 0 ? GetSpacing(children[i - 1], c, !horizontal) : 0;
            if (horizontal) {
                w += c.Width + s;
                h = std::max(h, c.Height);
            } else {
                h += c.Height + s;
                w = std::max(w, c.Width);
            }
            o.StretchH = o.StretchH || c.StretchH;
            o.StretchV = o.StretchV || c.StretchV;
        }
        o.Width = w;
        o.Height = h;
        bool grew = false;
        // Minimums include the insets: MinWidth 200 with insets 10 and 10 and content 150 gives an
        // inner width of 180, the children are stretched to it, then 200 results.
        if (o.MinWidth - left - right > w) {
            w = o.MinWidth - left - right;
            grew = true;
        }
        if (o.MinHeight - top - bottom > h) {
            h = o.MinHeight - top - bottom;
            grew = true;
        }
        if (grew) {
            StretchChildren(o, w, h, false);
            o.Width = w;
            o.Height = h;
        }
        o.Width += left + right;
        o.Height += top + bottom;
    }

    if (place) {
        // Child groups are stretched across to the inner cross size, keeping their main size.
        int innerWidth = o.Width - left - right, innerHeight = o.Height - top - bottom;
        for (clsDWLayoutObject& c : children) {
            if (c.Children.empty()) continue;
            if (horizontal)
                StretchChildren(c, c.Width, innerHeight, true);
            else
                StretchChildren(c, innerWidth, c.Height, true);
        }
        // OffsetObject adds to a position, so placing relies on each child starting at its group's
        // origin.
        int cursor = horizontal ? children[0].Width : children[0].Height;
        if (left > 0 || top > 0) {
            OffsetObject(children[0], left, top);
            cursor += horizontal ? left : top;
        }
        for (std::size_t i = 1; i < children.size(); ++i) {
            clsDWLayoutObject& c = children[i];
            int s = GetSpacing(children[i - 1], c, !horizontal);
            if (horizontal) {
                OffsetObject(c, cursor + s, top);
                cursor += c.Width + s;
            } else {
                OffsetObject(c, left, cursor + s);
                cursor += c.Height + s;
            }
        }
    }
}

// Order matters: measure every node, measure and place from the root, stretch it, shift it by the
// margins and size the client area. A collapsed root size from ComputeCollapsedSizes then sets
// override bounds, runs PlaceFinal and replaces the client size on that axis.
void clsDWLayout::Arrange() {
    int marginLeft = 14, marginTop = 14, marginRight = 14, marginBottom = 14;
    GetMargin(0, marginLeft, marginTop);
    GetMargin(1, marginRight, marginBottom);
    MeasureTree(Root);
    LayoutGroup(Root, true, true);
    StretchChildren(Root, Root.Width, Root.Height, true);
    OffsetObject(Root, marginLeft, marginTop);
    ClientWidth = marginLeft + marginRight + Root.Width;
    ClientHeight = marginTop + marginBottom + Root.Height;
    ComputeCollapsedSizes(Root);
    if (Root.CollapsedWidth || Root.CollapsedHeight) {
        Root.OverrideLeft = marginLeft;
        Root.OverrideTop = marginTop;
        Root.OverrideWidth = Root.CollapsedWidth ? Root.CollapsedWidth : Root.Width;
        Root.OverrideHeight = Root.CollapsedHeight ? Root.CollapsedHeight : Root.Height;
        PlaceFinal(Root, nullptr);
        if (Root.CollapsedWidth) ClientWidth = marginLeft + marginRight + Root.CollapsedWidth;
        if (Root.CollapsedHeight) ClientHeight = marginTop + marginBottom + Root.CollapsedHeight;
    }
}
