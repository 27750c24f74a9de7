/*
 * Tests start-up, shutdown and function registration against the simulated host. Init returns 52
 * when the API version and application type pass, -1 when the version fails, and -2 for a wrong
 * application type or a failed registration. A refused start-up leaves no functions registered and
 * no clsPluginVars. Registered lists the host's functions as plug-in id, function id and name, and
 * kAllFunctions gives them in registration order.
 */
#include <gtest/gtest.h>

#include "HostTestSupport.h"
#include "host/FunctionRegistration.h"
#include "host/HostGlobals.h"
#include "host/PluginStartup.h"
#include "host/clsPluginVars.h"

namespace {

const std::vector<std::string> kAllFunctions = {
    "QVXe 10 Dovrane_GetDialogValue",      "QVXe 20 Dovrane_SendMessage",
    "QVXe 30 Dovrane_ShowMessageDialog",   "QVXe 1000 Dovrane_Version",
    "QVXe 1003 Dovrane_VersionAutoUpdate", "QVXe 1002 Dovrane_Configure"};

using PluginStartupTest = HostFrameTest;

TEST_F(PluginStartupTest, HostChecksDecideTheResultAndARefusalLeavesNothingBehind) {
    struct Case {
        int16_t api;
        uint8_t appType;
        intptr_t result;
    };
    // Versions 50, 57 and 255 pass and 49, 256, -1 and -32768 fail. Types 0 to 2 pass, while 3 and
    // 200 fail.
    const Case cases[] = {
        {50, 0, 52},     {255, 2, 52}, {57, 1, 52},   {49, 0, -1}, {256, 0, -1}, {-1, 0, -1},
        {-32768, 0, -1}, {57, 3, -2},  {57, 200, -2}, {49, 3, -1},  // the API version is tested first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("api " + std::to_string(c.api) + ", application type " + std::to_string(c.appType));
        EXPECT_EQ(Init(c.api, c.appType), c.result);
        if (c.result == 52) {
            EXPECT_EQ(Registered(), kAllFunctions);
            EXPECT_NE(gPluginVars, nullptr);
            EXPECT_EQ(gHostAPIVersion, c.api);
            EXPECT_EQ(gHostAppType, c.appType);
        } else {
            EXPECT_TRUE(Registered().empty());
            EXPECT_EQ(gPluginVars, nullptr);
        }
        // Shutdown after each case, refused or not, leaves no functions and no state, so each case
        // starts fresh.
        Call(fmx::kFMXT_Shutdown);
        EXPECT_TRUE(Registered().empty());
        EXPECT_EQ(gPluginVars, nullptr);
    }
}

TEST_F(PluginStartupTest, HostFactsAreKeptAndAMissingVersionTextIsEmpty) {
    ASSERT_EQ(Init(60, 2, u"Pro 12.0v1"), 52);
    EXPECT_TRUE(gHostVersion == UniString("Pro 12.0v1"));
    Call(fmx::kFMXT_Shutdown);
    // Shutdown keeps the facts until the next start-up overwrites them.
    EXPECT_TRUE(gHostVersion == UniString("Pro 12.0v1"));
    EXPECT_EQ(gHostAPIVersion, 60);
    // A null version text replaces the earlier text with an empty one.
    ASSERT_EQ(Init(57, 0, nullptr), 52);
    EXPECT_EQ(gHostVersion.Length, 0);
}

TEST_F(PluginStartupTest, RegistrationFailuresRefuseTheStartUpAndWithdrawWhatWasRegistered) {
    // A name already taken by another plug-in: the host answers 1210 for SendMessage.
    hostsim::RegisteredFunction other;
    other.pluginId = "Othr";
    other.id = 7;
    other.name = u"Dovrane_SendMessage";
    other.prototype = u"Dovrane_SendMessage";
    ASSERT_EQ(hostsim::Host::Instance().Register(other), 0);
    // The name clash refuses start-up with -2 and withdraws the plug-in's own registrations,
    // leaving only the other plug-in's function.
    EXPECT_EQ(Init(), -2);
    EXPECT_EQ(Registered(), std::vector<std::string>{"Othr 7 Dovrane_SendMessage"});
    EXPECT_EQ(gPluginVars, nullptr);

    // The host reports a failure of the call itself through the error record.
    hostsim::Host::Instance().Reset();
    for (int32_t code : {1, 2}) {
        // Both codes refuse start-up the same way. Once no armed failure is left, start-up
        // succeeds.
        hostsim::Host::FailCall("FM_ExprEnv_RegisterExternalFunction", code, 1);
        EXPECT_EQ(Init(), -2);
        EXPECT_TRUE(Registered().empty());
        EXPECT_EQ(gPluginVars, nullptr);
    }
    EXPECT_EQ(Init(), 52);
}

TEST_F(PluginStartupTest, FailingRegistrationStopsAtTheFailingRow) {
    ASSERT_EQ(Init(), 52);
    InternalUnregisterFunctions();
    hostsim::RegisteredFunction other;
    other.pluginId = "Othr";
    other.id = 7;
    other.name = u"Dovrane_SendMessage";
    ASSERT_EQ(hostsim::Host::Instance().Register(other), 0);
    // Registration goes in table order and stops at the first failure: GetDialogValue is
    // registered, SendMessage returns 1210, and the rest are never tried.
    EXPECT_EQ(InternalRegisterFunctions(), 1210);
    EXPECT_EQ(Registered(),
              (std::vector<std::string>{"Othr 7 Dovrane_SendMessage", "QVXe 10 Dovrane_GetDialogValue"}));
}

TEST_F(PluginStartupTest, ASecondStartUpKeepsTheStateAndTheFunctions) {
    ASSERT_EQ(Init(), 52);
    clsPluginVars* first = gPluginVars;
    ASSERT_NE(first, nullptr);
    // A second Init returns 52 without making new state or registering the functions twice.
    EXPECT_EQ(Init(), 52);
    EXPECT_EQ(gPluginVars, first);
    EXPECT_EQ(Registered(), kAllFunctions);
}

TEST_F(PluginStartupTest, ShutdownIsSafeBeforeStartUpAndTwiceInARow) {
    Call(fmx::kFMXT_Shutdown);
    Call(fmx::kFMXT_Shutdown);
    EXPECT_TRUE(Registered().empty());
    ASSERT_EQ(Init(), 52);
    Call(fmx::kFMXT_Shutdown);
    Call(fmx::kFMXT_Shutdown);
    EXPECT_TRUE(Registered().empty());
    EXPECT_EQ(gPluginVars, nullptr);
    // A later start-up repeats every step.
    EXPECT_EQ(Init(), 52);
    EXPECT_EQ(Registered(), kAllFunctions);
}

TEST_F(PluginStartupTest, PrototypesCarryHelpOnlyWhenAddHelpIsOn) {
    ASSERT_EQ(Init(), 52);
    for (bool addHelp : {false, true}) {
        SCOPED_TRACE(addHelp ? "with help" : "without help");
        gPrefs.SetBoolean(UniString("AddHelp"), addHelp);
        InternalUnregisterFunctions();
        // The functions are unregistered first, so the new registration uses the current AddHelp
        // value.
        ASSERT_EQ(InternalRegisterFunctions(), 0);
        const auto& functions = hostsim::Host::Instance().Functions();
        ASSERT_EQ(functions.size(), 6u);
        for (size_t i = 0; i < functions.size(); ++i) {
            const stcFunctionEntry& entry = kFunctionTable[i];
            std::string expected = std::string("Dovrane_") + entry.Prototype;
            // Help is appended only when AddHelp is on and the entry has help text. The flags and
            // argument counts come straight from the table.
            if (addHelp && entry.Help) expected += entry.Help;
            EXPECT_EQ(std::string(functions[i].prototype.begin(), functions[i].prototype.end()), expected);
            EXPECT_EQ(functions[i].flags, 0xFF01u);
            EXPECT_EQ(functions[i].minArgs, entry.MinArgs);
            EXPECT_EQ(functions[i].maxArgs, entry.MaxArgs);
        }
    }
    // Help is on now; Version and VersionAutoUpdate never carry a comment.
    const auto& functions = hostsim::Host::Instance().Functions();
    EXPECT_TRUE(functions[3].prototype == u"Dovrane_Version");
    EXPECT_TRUE(functions[4].prototype == u"Dovrane_VersionAutoUpdate");
}

TEST_F(PluginStartupTest, HelpCommentsAreTheExactTexts) {
    // The help follows the prototype after a CRLF, as a block comment.
    EXPECT_EQ(FunctionPrototype(kFunctionTable[0], true),
              "Dovrane_GetDialogValue( Which )\r\n/*Which = Which Dialog Value to Retrieve. [Specify \"To\", "
              "\"From\", \"Subject\", \"Body\", \"Attachment1\", \"Attachment2\", or \"Attachment3\".]*/");
    EXPECT_EQ(
        FunctionPrototype(kFunctionTable[5], true),
        "Dovrane_Configure{( Option {; PrefName {; PrefValue }} )}\r\n/*\r\nCalling this function with no "
        "parameters will show the Configuration Dialog.\r\nOption = Specify the name of a Tab in the "
        "Configuration Dialog to show it opened to that Tab.\r\n         Specify \"Get\" with the PrefName "
        "parameter to get a preference value. [If not found, and PrefValue is defined, PrefValue will be "
        "returned.]\r\n         Specify \"Set\" with the PrefName and PrefValue parameters to set a "
        "preference value.\r\nPrefName = The Name of the Preference to Get or Set.\r\nPrefValue = The Value "
        "of the Preference to Set.\r\n*/");
}

TEST_F(PluginStartupTest, UnregisteringGoesOnPastHostFailures) {
    ASSERT_EQ(Init(), 52);
    // With the first two removals failing, the call still goes on and removes the other four,
    // leaving the first two registered.
    hostsim::Host::FailCall("FM_ExprEnv_UnRegisterExternalFunction", 2, 2);
    InternalUnregisterFunctions();
    EXPECT_EQ(Registered(),
              (std::vector<std::string>{"QVXe 10 Dovrane_GetDialogValue", "QVXe 20 Dovrane_SendMessage"}));
}

}  // namespace
