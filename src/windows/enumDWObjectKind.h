#pragma once

// The kind of a layout object. Kinds below 0 are structure, kinds above 0 are controls.
enum enumDWObjectKind : int {
    dwkRadioButtonGroup = -6,  // the group that radio buttons name in GroupID; no control
    dwkTabControl = -5,        // page control; each child is one tab sheet
    dwkFixedSpace = -4,        // empty space between a minimum and a maximum size
    dwkGap = -3,               // spacing-sized space between two neighbours, stretching along its group
    dwkVerticalGroup = -2,     // children top to bottom (dwfGroup... flags)
    dwkHorizontalGroup = -1,   // children left to right (dwfGroup... flags)
    dwkNone = 0,
    dwkButton = 1,        // dwfButton... flags
    dwkSmallButton = 2,   // square button opening a drop-down menu
    dwkLabel = 3,         // dwfLabel... flags
    dwkEdit = 4,          // dwfEdit... flags
    dwkCheckBox = 5,      // Value > 0 checked
    dwkRadioGroup = 6,    // Value the chosen index of Items
    dwkPopup = 7,         // combo box: dwfPopup... flags; Value index, Text the text
    dwkList = 8,          // list view: dwfList... flags; Value the selected data row
    dwkProgressBar = 9,   // Value 0..100
    dwkSeparator = 10,    // dwfSeparator... flags
    dwkImage = 11,        // Text the resource; dwfImage... flags; Value 0 PNG, 3 bitmap
    dwkSlider = 12,       // Min..Max, dwfSlider... flags
    dwkWebBrowser = 13,   // Text an address, or Items the HTML lines
    dwkRadioButton = 14,  // member of the radio-button group named by GroupID
};

// The bits of a layout object's Flags. Their meaning depends on the kind: each name says the kind
// that reads it. Bits a kind does not name are kept but mean nothing to it.

// Vertical and horizontal groups.
constexpr int dwfGroupFramed = 0x01;    // drawn as a group box captioned with Text
constexpr int dwfGroupTabSheet = 0x02;  // a page of a tab control
// Gaps.
constexpr int dwfGapVertical = 0x01;  // stretches down (set when the parent is a vertical group)
// Buttons.
constexpr int dwfButtonDefault = 0x01;       // the default button (Return)
constexpr int dwfButtonCancel = 0x02;        // the cancel button (Escape)
constexpr int dwfButtonClosesWindow = 0x04;  // a click closes the window
// Labels. Centred wins over right-aligned when both are set.
constexpr int dwfLabelLink = 0x01;          // a link: a click raises the link event and opens Text
constexpr int dwfLabelStretchH = 0x02;      // stretches across
constexpr int dwfLabelStretchV = 0x04;      // stretches down
constexpr int dwfLabelCentred = 0x08;       // centred text
constexpr int dwfLabelRightAligned = 0x10;  // right-aligned text
// Edit fields.
constexpr int dwfEditMultiLine = 0x01;         // a memo over Items with scroll bar and word wrap
constexpr int dwfEditPassword = 0x02;          // shows '*' for every character
constexpr int dwfEditReadOnly = 0x04;          // the user cannot change the text
constexpr int dwfEditSelectAllOnEntry = 0x08;  // entering the field selects its whole text
constexpr int dwfEditTabKey = 0x10;  // Tab is typed into the field; without dwfEditMultiLine a one-line memo
// Combo boxes.
constexpr int dwfPopupEditable = 0x01;  // editable text; otherwise a drop-down list
constexpr int dwfPopupSorted = 0x02;    // entries shown sorted
// List views.
constexpr int dwfListMultiSelect = 0x01;  // several rows can be selected
constexpr int dwfListSorted = 0x02;       // rows shown in the order of their sorted texts
// Separators.
constexpr int dwfSeparatorVertical = 0x01;  // a vertical line (set in a horizontal group)
// Images.
constexpr int dwfImageOwnSize = 0x01;      // shown at the picture's own size; without it nothing is shown
constexpr int dwfImageStretched = 0x02;    // the picture fills the control
constexpr int dwfImageTransparent = 0x04;  // a bitmap's background shows through (PNGs always do)
// Sliders.
constexpr int dwfSliderVertical = 0x01;  // moves up and down
