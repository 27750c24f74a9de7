#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "../files/FilesSandbox.h"
#include "files/XFileSpec.h"
#include "hostsdk/CallBlock.h"
#include "hostsim/Host.h"
#include "os/Dispatcher.h"
#include "os/Volumes.h"
#include "text/Locations.h"

namespace {

class LocationsTest : public FilesSandbox {
protected:
    void TearDown() override {
        gCallBlock = nullptr;
        hostsim::Host::Instance().Reset();
        hostsim::Host::ClearFailures();
        FilesSandbox::TearDown();
    }
};

TEST_F(LocationsTest, DatabasePathFromTheHost) {
    hostsim::Host& host = hostsim::Host::Instance();
    host.Reset();
    host.SetFilePath("filewin:/C:/Data/Contacts.fmp12");
    fmx::CallBlock block{};
    block.currentEnv = &hostsim::Host::CurrentEnvironment;

    EXPECT_EQ(GetDatabasePath().PathList, nullptr);  // outside a call there is no call block
    gCallBlock = &block;
    XFileSpec path = GetDatabasePath();
    EXPECT_EQ(Utf8(path.GetPath(psWindows, true)), "C:\\Data\\Contacts.fmp12");

    host.SetCurrentEnvironmentAnswer(100);
    EXPECT_EQ(GetDatabasePath().PathList, nullptr);
    host.SetCurrentEnvironmentAnswer(0);

    hostsim::Host::FailCall("FM_ExprEnv_Evaluate", fmx::kErrorGeneral, 1);
    EXPECT_EQ(GetDatabasePath().PathList, nullptr);
    EXPECT_EQ(Utf8(GetDatabasePath().GetPath(psWindows, true)), "C:\\Data\\Contacts.fmp12");
}

TEST_F(LocationsTest, PluginAndProgramLocations) {
    os::Volumes::ResetTable();  // the real file system, read only
    char program[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    std::u16string expected;
    ASSERT_TRUE(os::Volumes::ToWindows(program, &expected));

    EXPECT_FALSE(My_GetPluginLocationX(nullptr));
    XFileSpec spec;
    ASSERT_TRUE(My_GetAppLocationX(&spec));
    EXPECT_EQ(spec.GetPath(psWindows, true).ToWideString().Units(), expected);
    // This code is linked into the test program, so that is the plug-in's file here; the program has
    // no plug-in load hook, so it keeps the address itself.
    KeepModuleHandle();
    ASSERT_NE(gModuleHandle, nullptr);
    ASSERT_TRUE(My_GetPluginLocationX(&spec));
    EXPECT_EQ(spec.GetPath(psWindows, true).ToWideString().Units(), expected);

    // A handle kept already is used as it is: here the host library's.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&hostsim::Host::CurrentEnvironment), &info), 0);
    const void* kept = gModuleHandle;
    gModuleHandle = info.dli_fbase;
    bool found = My_GetPluginLocationX(&spec);
    gModuleHandle = kept;
    ASSERT_TRUE(found);
    EXPECT_EQ(Utf8(spec.GetFileOrDirName(psWindows)), "libfmxhost.so");
}

// A plug-in whose folder name holds a "%", an escape's text or a backslash is placed in that folder,
// not in one whose name the escapes decode to: its location reaches the file itself.
TEST_F(LocationsTest, APluginFolderNamedWithEscapesIsThatFolder) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&hostsim::Host::CurrentEnvironment), &info), 0);
    char pattern[] = "/tmp/dovrane-locations-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string base = pattern;
    const void* kept = gModuleHandle;
    // The plug-in's file in `folder`: its location names the file and, above it, `name`; `drive` begins
    // its Windows path.
    auto expectPlaced = [&](const std::string& folder, const std::string& name, const std::string& drive) {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(info.dli_fname, folder + "/libcopy.so");
        void* library = dlopen((folder + "/libcopy.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        Dl_info copy{};
        void* symbol = dlsym(library, "_ZN7hostsim4Host18CurrentEnvironmentEPN3fmx7ExprEnvE");
        ASSERT_NE(symbol, nullptr);
        ASSERT_NE(dladdr(symbol, &copy), 0);
        gModuleHandle = copy.dli_fbase;
        XFileSpec spec;
        const bool found = My_GetPluginLocationX(&spec);
        gModuleHandle = kept;
        EXPECT_TRUE(found);
        EXPECT_EQ(Utf8(spec.GetPath(psWindows, true)).substr(0, 3), drive);
        EXPECT_EQ(Utf8(spec.GetFileOrDirName(psNative)), "libcopy.so");
        spec.SelectParentDir();
        EXPECT_EQ(Utf8(spec.GetFileOrDirName(psNative)), name);
        dlclose(library);
    };
    os::Volumes::ResetTable();
    for (const std::string name : {"p%25q", "p%2Fq", "p%5Cq", "p\\q", "p%q", "p:q"}) {
        SCOPED_TRACE(name);
        expectPlaced(base + "/" + name, name, "C:\\");
    }
    // A drive whose root folder holds an escape's text keeps its place in the table.
    os::Volumes::Volume c, d;
    d.letter = 'D';
    d.root = base + "/v%25w";
    os::Volumes::SetTable({c, d});
    CleanUpXFileSpec();
    expectPlaced(d.root + "/p%25q", "p%25q", "D:\\");
    os::Volumes::ResetTable();
    CleanUpXFileSpec();
    std::filesystem::remove_all(base);
}

TEST_F(LocationsTest, ShellOpenDocumentPassesTheTextAsOneArgument) {
    MakeDir("/bin");
    const std::string record = Native("/args.txt");
    WriteFile("/bin/xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record + ".tmp' && /bin/mv '" +
                                   record + ".tmp' '" + record + "'\n");
    chmod(Native("/bin/xdg-open").c_str(), 0700);
    SetEnv("PATH", Native("/bin"));
    const char16_t* text = u"/tmp/a b; $(touch pwned) `touch pwned2` 'q\" \u00e9.pdf";
    EXPECT_TRUE(ShellOpenDocument(UniString(text)));
    for (int i = 0; i < 500 && !Exists("/args.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile("/args.txt"), "1|/tmp/a b; $(touch pwned) `touch pwned2` 'q\" \xC3\xA9.pdf");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));

    SetEnv("PATH", Native("/nothing"));
    EXPECT_TRUE(ShellOpenDocument(UniString(u"https://example.invalid/")));
}

TEST(PumpMessages, RunsPostedWorkOfTheCallingThread) {
    auto dispatcher = os::Dispatcher::Current();
    int ran = 0;
    while (PumpOneMessage()) {
    }
    dispatcher->Post([&] { ++ran; });
    dispatcher->Post([] { throw std::runtime_error("fails"); });
    dispatcher->Post([&] { ++ran; });
    EXPECT_TRUE(PumpOneMessage());
    EXPECT_EQ(ran, 1);
    PumpMessages();
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(PumpOneMessage());
}

}  // namespace
