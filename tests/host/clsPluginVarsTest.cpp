/*
 * Tests that deleting a clsPluginVars removes the temporary files it lists and this process's send
 * folders. It also checks that the email object is made and freed through the hooks in
 * gPluginVarsMakers, and that clsSendValues::Clear empties texts and lines while keeping the
 * lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <filesystem>
#include <fstream>
#include <thread>

#include "HostTestSupport.h"
#include "files/TempFileRemoval.h"
#include "host/clsPluginVars.h"
#include "host/clsSendValues.h"

namespace {

using PluginVarsTest = HostFrameTest;

// The listed files, and the send folders of this process: one kept for a caller, one still held by
// something (a worker left behind). Another process's send folder stays.
TEST_F(PluginVarsTest, ShutdownDeletesTheListedTemporaryFiles) {
    namespace fs = std::filesystem;
    // kept is not listed, so it must survive.
    std::string a = root_ + "/tmp/a.att", b = root_ + "/tmp/b.att", kept = root_ + "/tmp/kept.att";
    for (const std::string& path : {a, b, kept}) std::ofstream(path) << "data";
    const std::string exportFolder = root_ + "/tmp/Dovrane Temp";
    std::shared_ptr<TempSendFolder> held = TempSendFolder::Reserve(), stillUsed = TempSendFolder::Reserve();
    // A folder named as if another process made it, which must be left alone.
    const std::string other = exportFolder + "/send-1-0badcafe-1";
    for (const std::string& folder : {exportFolder + "/" + held->Name().ToAnsiString(ucsUTF8).Bytes(),
                                      exportFolder + "/" + stillUsed->Name().ToAnsiString(ucsUTF8).Bytes(), other}) {
        fs::create_directories(folder);
        std::ofstream(folder + "/report.pdf") << "data";
    }
    std::string windows = exportFolder;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    // The export folder is noted in Windows form, with a drive letter and backslashes; the test
    // expects the cleanup to reach it under root_ all the same.
    TempSendFolder::NoteExportFolder(UniString(("C:" + windows).c_str()));
    TempSendFolder::Hold(held);
    // After Hold the test drops its own reference to held, while stillUsed keeps one until the
    // last line.
    held.reset();
    auto* vars = new clsPluginVars();
    vars->TempFileList = new UniStringList();
    vars->TempFileList->Add(UniString(a.c_str()));
    // A missing file in the list does not stop b from being deleted.
    vars->TempFileList->Add(UniString((root_ + "/tmp/missing.att").c_str()));
    vars->TempFileList->Add(UniString(b.c_str()));
    vars->MergeFieldList = new UniStringList();
    vars->SendValues = new clsSendValues();
    delete vars;
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(kept));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(exportFolder)) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{other});
    stillUsed.reset();
}

TEST_F(PluginVarsTest, TheMessageComesFromTheRegisteredMakerAndIsFreedLast) {
    static char token;
    static int made = 0, freed = 0;
    gPluginVarsMakers.MakeEmail = [] {
        ++made;
        // The maker answers the token's address, which the free hook then compares against.
        return reinterpret_cast<clsSMTPEmail*>(&token);
    };
    gPluginVarsMakers.FreeEmail = [](clsSMTPEmail* email) {
        EXPECT_EQ(email, reinterpret_cast<clsSMTPEmail*>(&token));
        ++freed;
    };
    {
        clsPluginVars vars;
        EXPECT_EQ(vars.Email, reinterpret_cast<clsSMTPEmail*>(&token));
        EXPECT_EQ(vars.SendValues, nullptr);
        EXPECT_FALSE(vars.StatusTitleSet);
    }
    // Restores the default makers for later tests.
    gPluginVarsMakers = stcPluginVarsMakers{};
    EXPECT_EQ(made, 1);
    EXPECT_EQ(freed, 1);

    // A maker that throws: the start-up goes on without the state.
    gPluginVarsMakers.MakeEmail = []() -> clsSMTPEmail* { throw std::bad_alloc(); };
    // Start-up still answers 52 when the maker throws, and gPluginVars is left null.
    EXPECT_EQ(Init(), 52);
    EXPECT_EQ(gPluginVars, nullptr);
    gPluginVarsMakers = stcPluginVarsMakers{};
}

TEST(SendValuesTest, ClearEmptiesTextsAndLinesButKeepsTheLists) {
    clsSendValues values;
    values.Clear();
    EXPECT_EQ(values.Body, nullptr);
    EXPECT_EQ(values.Attachments, nullptr);
    values.To = UniString("a@example.com");
    values.Subject = UniString("Hi");
    values.Body = new UniStringList();
    values.Body->Add(UniString("line"));
    values.Clear();
    EXPECT_EQ(values.To.Length + values.Subject.Length, 0);
    ASSERT_NE(values.Body, nullptr);
    EXPECT_TRUE(values.Body->Items.empty());
    EXPECT_EQ(values.Attachments, nullptr);
}

}  // namespace
