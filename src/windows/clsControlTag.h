#pragma once
#include "gui/Control.h"

class clsListViewSorter;

// The record in a control's tag that ties the control to its layout object. A control's tag holds
// the record's address; 0 means none. Host's thread only.
class clsControlTag {
public:
    int ObjectID = 0;
    clsListViewSorter* Sorter = nullptr;  // a sorted list view's row order; freed by the window
};

// Creates the record when the tag is 0 (an allocation failure leaves it 0), then stores the id.
void SetControlTagID(gui::Control* control, int id);
// The record's id; 0 without a record.
int GetControlTagID(const gui::Control* control);
void SetControlTagSorter(gui::Control* control, clsListViewSorter* sorter);
clsListViewSorter* GetControlTagSorter(const gui::Control* control);
// Frees the record (not its sorter) and sets the tag to 0.
void FreeControlTag(gui::Control* control);
