#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "HostTestSupport.h"
#include "files/TempFileRemoval.h"
#include "host/clsPluginVars.h"
#include "host/clsSendValues.h"

namespace {

using PluginVarsTest = HostFrameTest;

// With the files a send's worker wrote and listed from its own thread.
TEST_F(PluginVarsTest, ShutdownDeletesTheListedTemporaryFiles) {
    std::string a = root_ + "/tmp/a.att", b = root_ + "/tmp/b.att", kept = root_ + "/tmp/kept.att";
    const std::string written = root_ + "/tmp/written.att";
    for (const std::string& path : {a, b, kept, written}) std::ofstream(path) << "data";
    std::thread([&] { TempFileRemoval::Keep(UniString(written.c_str())); }).join();
    auto* vars = new clsPluginVars();
    vars->TempFileList = new UniStringList();
    vars->TempFileList->Add(UniString(a.c_str()));
    vars->TempFileList->Add(UniString((root_ + "/tmp/missing.att").c_str()));
    vars->TempFileList->Add(UniString(b.c_str()));
    vars->MergeFieldList = new UniStringList();
    vars->SendValues = new clsSendValues();
    delete vars;
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_FALSE(std::filesystem::exists(written));
    EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST_F(PluginVarsTest, TheMessageComesFromTheRegisteredMakerAndIsFreedLast) {
    static char token;
    static int made = 0, freed = 0;
    gPluginVarsMakers.MakeEmail = [] {
        ++made;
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
    gPluginVarsMakers = stcPluginVarsMakers{};
    EXPECT_EQ(made, 1);
    EXPECT_EQ(freed, 1);

    // A maker that throws: the start-up goes on without the state.
    gPluginVarsMakers.MakeEmail = []() -> clsSMTPEmail* { throw std::bad_alloc(); };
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
