#pragma once
#include <functional>
#include <map>

#include "gui/Controls.h"

// Child enabled states a container recorded when it was last disabled, by the child's tag value.
typedef std::map<std::intptr_t, bool> IntBoolMap;

// Containers that remember which direct children were enabled when they were disabled, so that
// enabling them again restores exactly those states: disabling records each child's state and
// disables it; enabling re-enables the children recorded as enabled and leaves the others alone.
// Setting the state a container already has changes nothing. Host's thread only.
class TMyGroupBox : public gui::GroupBox {
public:
    IntBoolMap ChildEnabled;
    void SetEnabled(bool enabled) override;
};

class TMyPageControl : public gui::PageControl {
public:
    IntBoolMap ChildEnabled;
    void SetEnabled(bool enabled) override;
};

class TMyTabSheet : public gui::TabSheet {
public:
    IntBoolMap ChildEnabled;
    void SetEnabled(bool enabled) override;
};

// The handler of a typed UTF-16 unit: it may replace the unit or set it to 0 to drop it.
typedef std::function<void(gui::Control* sender, char16_t& ch, int shift)> TWideKeyPressEvent;

// An edit and a memo that show every typed or pasted unit to OnWideKeyPress before taking it.
class TTntEdit_WithWideKeyPress : public gui::Edit {
public:
    TWideKeyPressEvent OnWideKeyPress;
    void WideKeyPress(char16_t& ch, int shift);

protected:
    void FilterChar(char16_t& ch, int shift) override { WideKeyPress(ch, shift); }
};

class TTntMemo_WithWideKeyPress : public gui::Memo {
public:
    TWideKeyPressEvent OnWideKeyPress;
    void WideKeyPress(char16_t& ch, int shift);

protected:
    void FilterChar(char16_t& ch, int shift) override { WideKeyPress(ch, shift); }
};

// The track bar of slider objects.
class TSlider : public gui::TrackBar {};
