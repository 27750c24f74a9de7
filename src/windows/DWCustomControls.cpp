/*
 * Implements the remembering SetEnabled of the three containers through one template, the key
 * filters of the edit and memo, the record kept behind a control's Tag value, and the list-view
 * sorter. The tag setters create the record on first use; the getters answer 0 or null without
 * one; FreeControlTag deletes it. The sorter keeps data-row indices in display order.
 */
#include "windows/DWCustomControls.h"

#include "text/UniStringList.h"
#include "windows/clsControlTag.h"
#include "windows/clsListViewSorter.h"

#include <algorithm>
#include <new>

namespace {

// The one rule of the three containers; `inherited` sets the container's own state.
template <class Base>
void ApplyEnabled(Base& self, IntBoolMap& memory, bool enabled) {
    // Leaving early on an unchanged state stops a second disable from overwriting the recorded
    // states with all false.
    if (self.Enabled() == enabled) return;
    // The qualified call reaches the base class and avoids recursing into the override.
    self.Base::SetEnabled(enabled);
    for (gui::Control* child : self.Children()) {
        if (!enabled) {
            memory[child->Tag] = child->Enabled();
            child->SetEnabled(false);
        } else {
            // A child with no recorded state gets a false entry and stays disabled. Children with
            // equal Tag values share one entry.
            auto [entry, added] = memory.try_emplace(child->Tag, false);
            if (entry->second) child->SetEnabled(true);
        }
    }
}

}  // namespace

void TMyGroupBox::SetEnabled(bool enabled) {
    ApplyEnabled<gui::GroupBox>(*this, ChildEnabled, enabled);
}
void TMyPageControl::SetEnabled(bool enabled) {
    ApplyEnabled<gui::PageControl>(*this, ChildEnabled, enabled);
}
void TMyTabSheet::SetEnabled(bool enabled) {
    ApplyEnabled<gui::TabSheet>(*this, ChildEnabled, enabled);
}

void TTntEdit_WithWideKeyPress::WideKeyPress(char16_t& ch, int shift) {
    if (OnWideKeyPress) OnWideKeyPress(this, ch, shift);
}

void TTntMemo_WithWideKeyPress::WideKeyPress(char16_t& ch, int shift) {
    if (OnWideKeyPress) OnWideKeyPress(this, ch, shift);
}

// ---- tags

static clsControlTag* TagOf(const gui::Control* control) {
    return control ? reinterpret_cast<clsControlTag*>(control->Tag) : nullptr;
}

static clsControlTag* EnsureTag(gui::Control* control) {
    if (!control) return nullptr;
    // When allocation fails, Tag stays 0, TagOf answers null and the setter stores nothing.
    if (control->Tag == 0) control->Tag = reinterpret_cast<std::intptr_t>(new (std::nothrow) clsControlTag);
    return TagOf(control);
}

void SetControlTagID(gui::Control* control, int id) {
    if (clsControlTag* tag = EnsureTag(control)) tag->ObjectID = id;
}

int GetControlTagID(const gui::Control* control) {
    const clsControlTag* tag = TagOf(control);
    return tag ? tag->ObjectID : 0;
}

void SetControlTagSorter(gui::Control* control, clsListViewSorter* sorter) {
    if (clsControlTag* tag = EnsureTag(control)) tag->Sorter = sorter;
}

clsListViewSorter* GetControlTagSorter(const gui::Control* control) {
    const clsControlTag* tag = TagOf(control);
    return tag ? tag->Sorter : nullptr;
}

void FreeControlTag(gui::Control* control) {
    if (!control) return;
    // Only the record is deleted; its sorter is left to its owner.
    delete TagOf(control);
    control->Tag = 0;
}

// ---- sorter

void clsListViewSorter::Sort() {
    if (!List) return;
    Order.clear();
    for (unsigned i = 0; i < List->Items.size(); ++i) Order.push_back(i);
    // Order is rebuilt as 0..n-1 and then sorted by the items. For example, if item 2 < item 0 <
    // item 1, Order becomes {2, 0, 1}.
    std::sort(Order.begin(), Order.end(), [this](unsigned a, unsigned b) { return Compare(a, b); });
}

bool clsListViewSorter::Compare(unsigned a, unsigned b) const {
    if (!List) return true;
    return List->Items[a] < List->Items[b];
}

int clsListViewSorter::FindRow(int dataRow) const {
    // Linear search for the display position of a data row; with Order {2, 0, 1}, data row 0 gives
    // 1. Answers -1 when absent, which includes before any Sort.
    for (std::size_t i = 0; i < Order.size(); ++i)
        if (static_cast<int>(Order[i]) == dataRow) return static_cast<int>(i);
    return -1;
}
