/*
 * Implements the window event interface as a recording test double. Every handler except
 * OnKeyPress appends one short line to Log, and the public fields preset the answers the handlers
 * hand back. Tests compare Log with the lines they expect, or use Count for repeated lines.
 * OnKeyPress only refuses the unit held in Refuse.
 */
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "windows/clsDWEvents.h"

// A sink that writes down every event as a short line, and answers as the test tells it.
class RecordingSink : public clsDWEvents {
public:
    std::vector<std::string> Log;
    bool MayClose = true;
    bool CloseAnswer = false;  // the answer to OnButton; `keepButtonFlag` leaves the preset
    bool KeepButtonFlag = false;
    UniString LinkAnswer;
    bool ReplaceLink = false;
    char16_t Refuse = 0;

    // Converts through the system code page so that each log line is a plain std::string.
    static std::string Text(const UniString& t) { return t.ToAnsiString(ucsSystem).c_str(); }
    int Count(const std::string& line) const {
        return static_cast<int>(std::count(Log.begin(), Log.end(), line));
    }

    void OnShow() override { Log.push_back("show"); }
    void OnCloseQuery(bool& mayClose) override {
        Log.push_back("close query");
        mayClose = MayClose;
    }
    void OnMenuItem(int id, UniString caption, UniString value) override {
        // The caption and value are joined by '|', so an empty value leaves the line ending in
        // '|'.
        Log.push_back("menu " + std::to_string(id) + " " + Text(caption) + "|" + Text(value));
    }
    void OnRadioButtonGroup(int id) override { Log.push_back("radio group " + std::to_string(id)); }
    void OnButton(int id, bool& close) override {
        Log.push_back("button " + std::to_string(id));
        // With KeepButtonFlag set, the caller's preset answer stands.
        if (!KeepButtonFlag) close = CloseAnswer;
    }
    void OnLink(int id, UniString& text) override {
        Log.push_back("link " + std::to_string(id));
        if (ReplaceLink) text = LinkAnswer;
    }
    void OnTextChange(int id) override { Log.push_back("text " + std::to_string(id)); }
    void OnKeyPress(int, char16_t ch, int, bool& accept) override {
        if (ch == Refuse) accept = false;
    }
    void OnCheckBox(int id) override { Log.push_back("check " + std::to_string(id)); }
    void OnRadioGroup(int id) override { Log.push_back("radios " + std::to_string(id)); }
    void OnComboBox(int id) override { Log.push_back("combo " + std::to_string(id)); }
    void OnListSelect(int id, int row, bool multiple) override {
        Log.push_back("select " + std::to_string(id) + " " + std::to_string(row) + (multiple ? " many" : ""));
    }
    void OnListDoubleClick(int id, int row, bool) override {
        Log.push_back("double " + std::to_string(id) + " " + std::to_string(row));
    }
};
