#pragma once
#include <gtest/gtest.h>

#include "gui/Backend.h"
#include "text/UniString.h"

// Lays out and builds windows on the headless backend with fixed text metrics: every unit 6
// pixels wide, every line 13 pixels high.
class HeadlessWindowsTest : public ::testing::Test {
protected:
    void SetUp() override { gui::SetBackend(&backend); }
    void TearDown() override { gui::SetBackend(nullptr); }
    gui::HeadlessBackend backend;
};

inline UniString U(const char* text) {
    return UniString(text);
}
