// Registration of the File_ family under its enable mask: which functions the host is told about, in
// which order, with which prototypes and flags, and how the plug-in's registration step reaches it.

#include "filefunctions/FileFuncsRegistry.h"

#include <cstdlib>

#include "FileFuncsTestSupport.h"
#include "filefunctions/FileFuncCallback.h"
#include "host/FunctionRegistration.h"

namespace filefuncs_test {
namespace {

using RegistrationTest = FileFuncsTest;

// One host registration with its name and prototype turned into UTF-8, so tests compare plain
// strings.
struct Registered {
    int id;
    std::string name, prototype;
    int minArgs, maxArgs;
    uint32_t flags;
};

// Keeps registrations with ids 2000 to 2999 inclusive, in the host's order, and expects each to
// carry plug-in id "QVXe". Ids outside that range, like those the plug-in's own registration step
// adds, are skipped.
std::vector<Registered> FileFunctions() {
    std::vector<Registered> out;
    for (const auto& f : hostsim::Host::Instance().Functions()) {
        if (f.id < 2000 || f.id > 2999) continue;
        EXPECT_EQ(f.pluginId, "QVXe");
        out.push_back(
            {f.id, hostsim::Utf8(f.name), hostsim::Utf8(f.prototype), f.minArgs, f.maxArgs, f.flags});
    }
    return out;
}

std::vector<int> Ids(const std::vector<Registered>& functions) {
    std::vector<int> ids;
    for (const Registered& f : functions) ids.push_back(f.id);
    return ids;
}

// The expected registration order with every bit set. It follows the table, not the ids: 2065
// comes before 2060, and 2115 and 2116 come before 2110.
const std::vector<int> kAllIds = {2010, 2020, 2030, 2035, 2040, 2050, 2055, 2065, 2060,
                                  2070, 2075, 2080, 2090, 2100, 2115, 2116, 2110};

// With mask 0, registration succeeds but adds nothing. At dlFull the log names the scope twice and
// has no "Adding " line.
TEST_F(RegistrationTest, MaskZeroRegistersNothingAndLogsOnlyTheScope) {
    OpenLog(dlFull);
    SetFileFuncsEnableMask(0);
    EXPECT_EQ(RegisterFileFuncsWithHost(true, true), 0);
    EXPECT_TRUE(hostsim::Host::Instance().Functions().empty());
    EXPECT_EQ(LogCount("RegisterFileFuncs"), 2);
    EXPECT_EQ(LogCount("Adding "), 0);
}

// Bit 0x80 alone selects ids 2065, 2060, 2070 and 2075. The fourth takes no arguments, and its
// prototype is its bare name. The log has one "Function\r\n" line per function, four in all.
TEST_F(RegistrationTest, GetPathBitRegistersItsFourFunctionsInTableOrder) {
    OpenLog(dlInfo);
    SetFileFuncsEnableMask(0x80);
    EXPECT_EQ(RegisterFileFuncsWithHost(true, true), 0);
    std::vector<Registered> functions = FileFunctions();
    EXPECT_EQ(Ids(functions), (std::vector<int>{2065, 2060, 2070, 2075}));
    EXPECT_EQ(
        functions[0].prototype,
        "Dovrane_File_GetPath( Type )\r\n/*Type = Which Path Type you need. Specify \"Database\", "
        "\"FileMaker\", \"Root\", \"System\", \"Desktop\", \"Preferences\", \"Temporary\", \"Applications\", "
        "or \"Documents\".*/");
    EXPECT_EQ(functions[3].name, "Dovrane_File_GetRoot");
    EXPECT_EQ(functions[3].prototype, "Dovrane_File_GetRoot");
    EXPECT_EQ(functions[3].maxArgs, 0);
    EXPECT_EQ(LogCount("Adding File_GetPath Function"), 1);
    EXPECT_EQ(LogCount("Adding File_GetRoot Function"), 1);
    EXPECT_EQ(LogCount("Function\r\n"), 4);
}

// Index 5 is id 2050 and index 11 is 2080. The flags come in three groups: 2115 and 2116 get
// 0xFF00, the three GetPath-group ids 2060, 2070 and 2075 get 0x0001, and the rest get 0xFF01.
TEST_F(RegistrationTest, EveryBitRegistersTheSeventeenWithTheirCountsHelpAndFlags) {
    EXPECT_EQ(RegisterFileFuncsWithHost(true, true), 0);
    std::vector<Registered> functions = FileFunctions();
    EXPECT_EQ(Ids(functions), kAllIds);
    EXPECT_EQ(
        functions[0].prototype,
        "Dovrane_File_Copy( Source ; Destination )\r\n/*\r\nSource = The Path and File Name of the File you "
        "want to Copy.\r\nDestination = The Path to the Folder where you want the Copy. [You can optionally "
        "specify a File Name to Rename the File.]\r\n*/");
    EXPECT_EQ(
        functions[2].prototype,
        "Dovrane_File_Delete( File )\r\n/*File = The Path and File Name of the File you want to Delete.*/");
    // File_Export and File_Import are registered with lower minimums than they need; the callback checks.
    EXPECT_EQ(functions[5].minArgs, 1);
    EXPECT_EQ(functions[5].maxArgs, -1);
    EXPECT_EQ(functions[11].minArgs, 0);
    for (const Registered& f : functions) {
        uint32_t wanted = (f.id == 2115 || f.id == 2116)                   ? 0xFF00u
                          : (f.id == 2060 || f.id == 2070 || f.id == 2075) ? 0x0001u
                                                                           : 0xFF01u;
        EXPECT_EQ(f.flags, wanted) << f.name;
    }
}

TEST_F(RegistrationTest, WithoutHelpOrDialogListingPrototypesAreBareAndFlagsLose0xFF00) {
    EXPECT_EQ(RegisterFileFuncsWithHost(false, false), 0);
    for (const Registered& f : FileFunctions()) {
        EXPECT_EQ(f.prototype.find("/*"), std::string::npos) << f.name;
        uint32_t wanted = (f.id == 2115 || f.id == 2116) ? 0x0000u : 0x0001u;
        EXPECT_EQ(f.flags, wanted) << f.name;
    }
    EXPECT_EQ(FileFunctions()[0].prototype, "Dovrane_File_Copy( Source ; Destination )");
}

// Id 2030 is taken first, so the host refuses it. Registration reports the error after 2010 and
// 2020, which stay registered. 2030 keeps the foreign name and is listed first because it was
// registered first.
TEST_F(RegistrationTest, AHostRefusalStopsTheRegistrationAndKeepsWhatWasRegistered) {
    hostsim::RegisteredFunction taken;
    taken.pluginId = "QVXe";
    taken.id = 2030;
    taken.name = u"Someone_Else";
    taken.function = &FileFuncCallback;
    ASSERT_EQ(hostsim::Host::Instance().Register(taken), 0);

    fmx::ErrorCode code = RegisterFileFuncsWithHost(true, true);
    EXPECT_NE(code, 0);
    EXPECT_EQ(Ids(FileFunctions()), (std::vector<int>{2030, 2010, 2020}));
    EXPECT_EQ(FileFunctions()[0].name, "Someone_Else");
}

// Withdrawal ignores the mask. With one withdrawal set to fail through FailCall, 2010 alone
// remains and every other id is still withdrawn.
TEST_F(RegistrationTest, UnregisteringWithdrawsAllSeventeenWhateverTheMask) {
    EXPECT_EQ(RegisterFileFuncsWithHost(true, true), 0);
    SetFileFuncsEnableMask(0);
    UnregisterFileFuncsFromHost();
    EXPECT_TRUE(hostsim::Host::Instance().Functions().empty());
    // Withdrawing ids that were never registered is normal.
    UnregisterFileFuncsFromHost();
    // A withdrawal the host cannot make does not stop the others.
    SetFileFuncsEnableMask(0x3FFF);
    EXPECT_EQ(RegisterFileFuncsWithHost(true, true), 0);
    hostsim::Host::FailCall("FM_ExprEnv_UnRegisterExternalFunction", 2, 1);
    UnregisterFileFuncsFromHost();
    EXPECT_EQ(Ids(FileFunctions()), (std::vector<int>{2010}));
}

// Without an override, the plug-in's step leaves gFileFuncsMask at 0 even after
// SetFileFuncsEnableMask(0x3FFF). It registers no File_ ids but does register other functions, and
// unregistering removes them all. Override 0x201 yields 2010 and 2090.
TEST_F(RegistrationTest, ThePluginsRegistrationStepOffersNoneUnlessAnOverrideEnablesThem) {
    InstallFileFuncsHooks();
    SetFileFuncsEnableMask(0x3FFF);
    EXPECT_EQ(InternalRegisterFunctions(), 0);
    EXPECT_TRUE(FileFunctions().empty());
    EXPECT_EQ(gFileFuncsMask, 0u);
    EXPECT_FALSE(hostsim::Host::Instance().Functions().empty());
    InternalUnregisterFunctions();
    EXPECT_TRUE(hostsim::Host::Instance().Functions().empty());

    SetFileFuncsMaskOverride(0x201);
    EXPECT_EQ(InternalRegisterFunctions(), 0);
    EXPECT_EQ(Ids(FileFunctions()), (std::vector<int>{2010, 2090}));
    InternalUnregisterFunctions();
    SetFileFuncsMaskOverride(std::nullopt);
    EXPECT_TRUE(hostsim::Host::Instance().Functions().empty());
}

}  // namespace
}  // namespace filefuncs_test
