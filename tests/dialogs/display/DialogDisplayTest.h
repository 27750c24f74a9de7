#pragma once
// The fixture of the dialogs' display tests: the private Xvfb display of XvfbDisplayTest, and the
// plug-in folder (where the dialogs keep their preferences) in its sandbox. Include after every other
// header: it brings Xlib's macros.
#include <filesystem>
#include <string>

#include "files/clsPrefs.h"
#include "host/HostGlobals.h"

#include "XvfbDisplay.h"

class DialogDisplayTest : public XvfbDisplayTest {
protected:
    void SetUp() override {
        XvfbDisplayTest::SetUp();
        if (IsSkipped()) return;
        gHostAppType = 0;
        std::string folder = "C:" + (XvfbDisplay::sandbox / "plugin").string();
        std::filesystem::create_directories(XvfbDisplay::sandbox / "plugin");
        for (char& c : folder)
            if (c == '/') c = '\\';
        gPrefs.SetPluginFolderLocator([folder](UniString* out) {
            *out = UniString(folder.c_str());
            return true;
        });
    }
};
