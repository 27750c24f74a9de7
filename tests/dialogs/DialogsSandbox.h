#pragma once

// Shared set-up of the dialog tests: the headless backend with fixed text metrics, a private home,
// data, runtime and temporary folder, a preference folder of the plug-in's own, the debug log in the
// sandbox, a recording message box, and the host facts restored afterwards. A modal run is driven by
// a list of steps, one per pass of the modal loop.

#include "support/ScopedEnvironment.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "files/DebugLog.h"
#include "files/clsPrefs.h"
#include "gui/Backend.h"
#include "gui/Controls.h"
#include "gui/Form.h"
#include "gui/Menu.h"
#include "host/HostGlobals.h"
#include "os/SystemCodePage.h"
#include "text/UniString.h"
#include "windows/DialogServices.h"
#include "windows/clsDynamicWindow.h"

namespace dialogs_test {

inline std::string Utf8(const UniString& text) {
    return text.ToAnsiString(ucsUTF8).Bytes();
}
inline std::string Utf8(const std::u16string& text) {
    return Utf8(UniString(text.c_str(), static_cast<int>(text.size())));
}
inline UniString U(const std::string& utf8) {
    return UniString(utf8.c_str());
}

inline gui::Rect ScreenRect(const gui::Control& control) {
    gui::Point at = control.Parent() ? control.Parent()->ClientToScreen({control.Left(), control.Top()})
                                     : gui::Point{control.Left(), control.Top()};
    return {at.X, at.Y, at.X + control.Width(), at.Y + control.Height()};
}

// Tab, pressed from the first control that takes it, goes round every one of them once, in reading
// order: each next control lies inside the one before (a page control and its sheet's fields), on a
// lower row, or further right on the same row; Shift+Tab goes back. Answers the round's controls.
inline std::vector<gui::Control*> ExpectTabRoundInReadingOrder(gui::Form& form) {
    std::vector<gui::Control*> stops = form.TabStops();
    if (stops.empty()) {
        ADD_FAILURE() << "nothing takes the focus";
        return stops;
    }
    form.FocusControl(stops[0]);
    std::vector<gui::Control*> round{form.ActiveControl()};
    for (std::size_t i = 0; i < stops.size(); ++i) {
        form.UserKey(gui::vkTab, 0, 9);
        round.push_back(form.ActiveControl());
    }
    EXPECT_EQ(round.back(), stops[0]);  // round to the first again
    round.pop_back();
    EXPECT_EQ(round, stops);
    for (std::size_t i = 1; i < round.size(); ++i) {
        gui::Rect a = ScreenRect(*round[i - 1]), b = ScreenRect(*round[i]);
        bool inside = b.Left >= a.Left && b.Right <= a.Right && b.Top >= a.Top && b.Bottom <= a.Bottom;
        bool below = b.Top >= a.Bottom - 1;
        bool right = b.Top < a.Bottom && a.Top < b.Bottom && b.Left >= a.Right - 1;
        EXPECT_TRUE(inside || below || right)
            << "stop " << i << " at " << b.Left << "," << b.Top << " after " << a.Left << "," << a.Top;
    }
    form.UserKey(gui::vkTab, gui::ssShift, 9);
    EXPECT_EQ(form.ActiveControl(), stops.back());
    return round;
}

// The form's shown controls lie inside its client area and none covers another.
inline void ExpectTidyLayout(gui::Form& form) {
    std::vector<gui::Control*> shown;
    for (gui::Control* child : form.Children())
        if (child->Visible()) shown.push_back(child);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const gui::Control& c = *shown[i];
        EXPECT_TRUE(c.Left() >= 0 && c.Top() >= 0 && c.Left() + c.Width() <= form.ClientWidth() &&
                    c.Top() + c.Height() <= form.ClientHeight())
            << "control " << i << " leaves the " << form.ClientWidth() << " by " << form.ClientHeight()
            << " client area";
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            const gui::Control& d = *shown[j];
            bool apart = c.Left() + c.Width() <= d.Left() || d.Left() + d.Width() <= c.Left() ||
                         c.Top() + c.Height() <= d.Top() || d.Top() + d.Height() <= c.Top();
            EXPECT_TRUE(apart) << "controls " << i << " and " << j << " overlap";
        }
    }
}

// One message box call as the dialogs made it.
struct stcShownMessage {
    std::string Text;
    int Buttons;
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui::SetBackend(&backend);
        char pattern[] = "/tmp/dovrane-dialogs-test-XXXXXX";
        root_ = ::mkdtemp(pattern);
        for (const char* dir : {"/home/Desktop", "/data", "/run", "/tmp", "/plugin"})
            std::filesystem::create_directories(root_ + dir);
        SetEnv("HOME", root_ + "/home");
        SetEnv("XDG_DATA_HOME", root_ + "/data");
        SetEnv("XDG_CONFIG_HOME", root_ + "/config");
        SetEnv("XDG_RUNTIME_DIR", root_ + "/run");
        SetEnv("TMPDIR", root_ + "/tmp");
        CloseDebugLog();
        gDebugLevel = dlNone;
        gDebugCallDepth = 0;
        std::string folder = "C:" + root_ + "/plugin";
        std::replace(folder.begin(), folder.end(), '/', '\\');
        gPrefs.SetPluginFolderLocator([folder](UniString* out) {
            *out = UniString(folder.c_str());
            return true;
        });
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
        savedServices_ = gDialogServices;
        current_ = this;
        gDialogServices.MessageBox = [](UniString message, int buttons, UniString, bool*, UniString, int) {
            current_->messages.push_back({Utf8(message), buttons});
            return current_->messageAnswer;
        };
        gDialogServices.ShiftAndCtrlDown = [] { return current_->shiftAndCtrl; };
        savedAppType_ = gHostAppType;
        gHostAppType = 0;
    }

    void TearDown() override {
        gDialogServices = savedServices_;
        current_ = nullptr;
        gHostAppType = savedAppType_;
        CloseDebugLog();
        gDebugLevel = dlNone;
        gDebugCallDepth = 0;
        gPrefs.LocalLayer.Clear();
        gPrefs.SystemLayer.Clear();
        // The plug-in's folder above is removed with the sandbox: the store is left finding none.
        gPrefs.SetPluginFolderLocator([](UniString*) { return false; });
        env_.Restore();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        gui::SetBackend(nullptr);
    }

    void SetEnv(const std::string& name, const std::string& value) { env_.Set(name, value); }

    // Runs the steps, one per pass of the next modal loop; when they are used up the window is closed
    // as the user closes it.
    void Drive(std::vector<std::function<void(clsDynamicWindow&)>> steps) {
        steps_ = std::move(steps);
        pass_ = 0;
        backend.ModalDriver = [this](gui::Form& form) {
            if (pass_ >= steps_.size()) return false;
            steps_[pass_++](dynamic_cast<clsDynamicWindow&>(form));
            return true;
        };
    }

    template <class T>
    static T& Control(clsDynamicWindow& window, int id) {
        T* control = dynamic_cast<T*>(clsDynamicWindow::FindControl(&window, id));
        if (control == nullptr) throw std::runtime_error("no control " + std::to_string(id));
        return *control;
    }
    static std::string EditText(clsDynamicWindow& window, int id) {
        return Utf8(Control<gui::CustomEdit>(window, id).Text());
    }
    // Replaces an edit's whole text as the user does: focus (which selects all), then type.
    static void TypeInto(clsDynamicWindow& window, int id, const std::u16string& text) {
        gui::CustomEdit& edit = Control<gui::CustomEdit>(window, id);
        edit.UserFocus();
        edit.SelectAll();
        if (text.empty())
            edit.KeyChar(8, 0);
        else
            edit.UserType(text);
    }
    static void Click(clsDynamicWindow& window, int id) { Control<gui::Button>(window, id).UserClick(); }

    // Opens the debug log in the sandbox at `level`.
    void OpenLog(int level) {
        CloseDebugLog();
        gDebugLevel = level;
        OpenDebugLog();
    }
    std::string DebugLogFile() const { return root_ + "/home/Desktop/Dovrane Debug Log.txt"; }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every file under the sandbox, read whole and joined (to look for texts written in the clear).
    std::string AllFiles() const {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
            if (entry.is_regular_file()) all += ReadFile(entry.path().string());
        return all;
    }

    gui::HeadlessBackend backend;
    std::vector<stcShownMessage> messages;
    int messageAnswer = dbOK;
    bool shiftAndCtrl = false;
    std::string root_;

private:
    static inline DialogTest* current_ = nullptr;
    test_support::ScopedEnvironment env_;
    std::vector<std::function<void(clsDynamicWindow&)>> steps_;
    size_t pass_ = 0;
    stcDialogServices savedServices_;
    uint8_t savedAppType_ = 0;
};

}  // namespace dialogs_test
