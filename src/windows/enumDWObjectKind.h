#pragma once

// The kind of a layout object. Kinds below 0 are structure, kinds above 0 are controls.
enum enumDWObjectKind : int {
    dwkRadioButtonGroup = -6,  // the group that radio buttons name in GroupID; no control
    dwkTabControl = -5,        // page control; each child is one tab sheet
    dwkFixedSpace = -4,        // empty space between a minimum and a maximum size
    dwkGap = -3,               // spacing-sized space between two neighbours, stretching along its group
    dwkVerticalGroup = -2,     // children top to bottom (Flags 1 framed, 2 tab sheet)
    dwkHorizontalGroup = -1,   // children left to right (Flags 1 framed, 2 tab sheet)
    dwkNone = 0,
    dwkButton = 1,       // Flags 1 default, 2 cancel, 4 closes the window
    dwkSmallButton = 2,  // square button opening a drop-down menu
    dwkLabel = 3,        // Flags 1 link, 2 stretches across, 4 stretches down, 8 centred, 0x10 right
    dwkEdit = 4,         // Flags 1 multi-line, 2 password, 4 read-only, 8 select all on entry, 0x10 tab key
    dwkCheckBox = 5,     // Value > 0 checked
    dwkRadioGroup = 6,   // Value the chosen index of Items
    dwkPopup = 7,        // combo box: Flags 1 editable, 2 sorted; Value index, Text the text
    dwkList = 8,         // list view: Flags 1 multi-select, 2 sorted; Value the selected data row
    dwkProgressBar = 9,  // Value 0..100
    dwkSeparator = 10,   // Flags 1 vertical
    dwkImage = 11,   // Text the resource; Flags 1 own size, 2 stretched, 4 transparent; Value 0 PNG, 3 bitmap
    dwkSlider = 12,  // Min..Max, Flags 1 vertical
    dwkWebBrowser = 13,   // Text an address, or Items the HTML lines
    dwkRadioButton = 14,  // member of the radio-button group named by GroupID
};
