/*
 * Checks the lines the plug-in writes to its debug log during start-up, string requests, the
 * preferences command and shutdown. SetUp writes a preferences file that asks for full logging and
 * also sets the level directly. TearDown restores the level saved in SetUp, because that level is
 * a process-wide atomic. Log reads the log file from the simulated home Desktop, and InOrder
 * checks that the expected lines appear in sequence, though not necessarily next to each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "HostTestSupport.h"
#include "files/DebugLog.h"
#include "host/HostGlobals.h"

namespace {

class PluginLogTest : public HostFrameTest {
protected:
    void SetUp() override {
        HostFrameTest::SetUp();
        savedLevel_ = gDebugLevel.load();
        // The level comes from the preferences that the start-up loads.
        std::ofstream(root_ + "/plugin/Dovrane Prefs", std::ios::binary) << "DebugLevel=\"Full\"\r\n";
        gDebugLevel.store(dlFull);
    }
    void TearDown() override {
        HostFrameTest::TearDown();
        gDebugLevel.store(savedLevel_);
    }
    std::string Log() const {
        std::ifstream in(root_ + "/home/Desktop/Dovrane Debug Log.txt", std::ios::binary);
        // A missing log file reads as an empty string, which makes every InOrder check fail.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int savedLevel_ = 0;
};

// Whether the lines appear in this order, each somewhere after the one before.
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& lines) {
    // Each search starts just past the previous match. For a log "b a" and lines {"a","b"}, "a" is
    // found at 2, then "b" is searched from 3 and is reported missing.
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = log.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing in order: " << line << "\n" << log;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PluginLogTest, StartUpRequestsAndShutdownLogTheirSteps) {
    // With no version text given, the log records an empty version string.
    ASSERT_EQ(Init(57, 0, nullptr), 52);
    // ID 130 has no string, so the buffer stays untouched and the unknown ID is logged.
    EXPECT_EQ(Request(130, 16), "(untouched)");
    // Application type 3 makes the preferences command act as on a server host. The type is reset
    // before shutdown.
    gHostAppType = 3;
    Call(fmx::kFMXT_DoAppPreferences);
    gHostAppType = 0;
    Call(fmx::kFMXT_Shutdown);
    EXPECT_TRUE(InOrder(Log(), {
                                   "==>> PluginInit\r\n",
                                   "PluginInit: Init Globals\r\n",
                                   "InitGlobals: FileMaker API Version: 57\r\n",
                                   "InitGlobals: FileMaker Product: 0\r\n",
                                   "InitGlobals: FileMaker Version Str: \r\n",
                                   "PluginInit: Startup Common\r\n",
                                   "PluginInit: Load Prefs\r\n",
                                   "PluginInit: Internal Plugin Init\r\n",
                                   "==>> clsPluginVars Constructor\r\n",
                                   "PluginInit: Registering Functions\r\n",
                                   "Internal Register Functions: Adding Help to Functions\r\n",
                                   "Internal Register Functions: Adding File Functions\r\n",
                                   "Internal Register Functions: Adding Plug-in Functions\r\n",
                                   "Internal Register Functions: Adding GetDialogValue Function\r\n",
                                   "Internal Register Functions: Adding Configure Function\r\n",
                                   "PluginInit: 52\r\n",
                                   "<<== PluginInit\r\n",
                                   "PluginGetString: Unknown ID: 130\r\n",
                                   "==>> PluginAppPrefs\r\n",
                                   "<<== PluginAppPrefs\r\n",
                                   "PluginShutdown: Unregistering Functions\r\n",
                                   "Internal Unregister Functions: Removing File Functions\r\n",
                                   "Internal Unregister Functions: Removing Plug-in Functions\r\n",
                                   "PluginShutdown: Internal Plugin Shutdown\r\n",
                                   "==>> clsPluginVars Destructor\r\n",
                                   "PluginShutdown: Shutdown Common\r\n",
                               }));
    // The server host's preferences command writes nothing beyond its scope lines.
    std::string log = Log();
    size_t begin = log.find("==>> PluginAppPrefs"), end = log.find("<<== PluginAppPrefs");
    ASSERT_NE(begin, std::string::npos);
    // Between the start of the entry line and the exit line there is exactly one newline, the
    // entry line's own, so nothing else was logged in between.
    EXPECT_EQ(std::count(log.begin() + begin, log.begin() + end, '\n'), 1);
}

TEST_F(PluginLogTest, RefusalsLogTheirReasonAndResult) {
    // API 49 fails the version check with -1, and the refused start-up still logs shutdown's
    // unregistering. API 57 with type 3 fails with -2.
    EXPECT_EQ(Init(49, 3), -1);
    EXPECT_EQ(Init(57, 3), -2);
    EXPECT_TRUE(InOrder(Log(), {
                                   "PluginInit: Cannot load: Wrong API version.\r\n",
                                   "PluginInit: -1\r\n",
                                   "PluginShutdown: Unregistering Functions\r\n",
                                   "PluginInit: Cannot load: Wrong FM Application. (Client-side plug-in "
                                   "attempting to be loaded on server.)\r\n",
                                   "PluginInit: -2\r\n",
                               }));
}

}  // namespace
