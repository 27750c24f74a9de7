// The File_ callback: which ids it serves under the mask, its count, kind and container checks, which
// parameters reach the functions, and how results and escaping exceptions reach the host.

#include "filefunctions/FileFuncCallback.h"

#include "FileFuncsTestSupport.h"
#include "filefunctions/FileChooserDialogs.h"
#include "files/CrashLog.h"
#include "files/XFileSpec.h"
#include "os/CrashGuard.h"

namespace filefuncs_test {
namespace {

// GetSize gives the count of UTF-16 units. An empty text skips GetUnicode, so it is never handed
// an empty buffer.
std::u16string Units(const fmx::Text& text) {
    std::u16string out(text.GetSize(), u'\0');
    if (!out.empty()) text.GetUnicode(out.data(), 0, static_cast<uint32_t>(out.size()));
    return out;
}

class FileFuncCallbackTest : public FileFuncsTest {
protected:
    void SetUp() override {
        FileFuncsTest::SetUp();
        hostsim::Host& host = hostsim::Host::Instance();
        // Seeds four fields for the cases. T::Pic is a container with one six-byte "GIFf" stream
        // named cat.gif; the others are a number, a date and an empty text. An empty answer from
        // the host means the value was stored.
        ASSERT_EQ(host.SetContainerFromStreams("T::Pic", {{"GIFf", "GIF89a"}}, "cat.gif"), "");
        ASSERT_EQ(host.SetValue("T::Num", fmx::kDTNumber, "7"), "");
        ASSERT_EQ(host.SetValue("T::Day", fmx::kDTDate, "2/3/2024"), "");
        ASSERT_EQ(host.SetValue("T::Empty", fmx::kDTText, ""), "");
    }

    void TearDown() override {
        // ChoosersReadOnlyTheParametersGivenAndNotEmpty installs RecordFileDialog, so the default
        // table is restored for later tests.
        SetFileChooserDialogs(stcFileChooserDialogs());
        FileFuncsTest::TearDown();
    }

    // A host value: a field of the record ("T::Pic") or, otherwise, a text.
    static fmx::DataHolder Value(const std::string& what) {
        fmx::DataHolder value;
        // Names starting with "T::" are fetched by evaluating GetField in the simulated host's
        // current environment, so they keep their own type (container, number, date). Any other
        // string becomes a plain text through locale 1.
        if (what.rfind("T::", 0) == 0) {
            fmx::ExprEnvHolder environment;
            hostsim::Host::CurrentEnvironment(environment.get());
            fmx::TextHolder expression;
            expression->AssignUnicode(hostsim::Utf16("GetField(\"" + what + "\")").c_str());
            EXPECT_EQ(environment->Evaluate(*expression, *value), 0) << what;
            return value;
        }
        fmx::LocaleHolder locale(1);
        fmx::TextHolder text;
        text->AssignUnicode(hostsim::Utf16(what).c_str());
        value->SetAsText(*text, *locale, fmx::kDTText);
        return value;
    }

    // Calls the callback with the values and shows its result as "text: ...", "number: ..." or
    // "container: [streams]".
    static std::string Call(int16_t id, std::vector<std::string> values, fmx::Data* keep = nullptr) {
        fmx::DataVectHolder parameters;
        for (const std::string& what : values) parameters->PushBack(*Value(what));
        fmx::ExprEnvHolder environment;
        fmx::DataHolder result;
        // The callback must report 0 even when it fails: its errors arrive as "ERROR: ..." text in
        // the result, which every expectation reads.
        EXPECT_EQ(FileFuncCallback(id, *environment, *parameters, *result), 0);
        int type = result->GetNativeType();
        if (keep != nullptr) keep->SetBinaryData(result->GetBinaryData(), true);
        // A binary result is shown as each stream's four-character code and byte size, for example
        // "FILE 5, FNAM ..." for a five-byte import.
        if (type == fmx::kDTBinary) {
            const fmx::BinaryData& data = result->GetBinaryData();
            std::string streams;
            for (int32_t i = 0; i < data.GetCount(); ++i) {
                fmx::QuadCharHolder code;
                data.GetType(i, *code);
                std::string name;
                for (int j = 0; j < 4; ++j) name += static_cast<char>((*code)[j]);
                streams += (i ? ", " : "") + name + " " + std::to_string(data.GetSize(i));
            }
            return "container: [" + streams + "]";
        }
        // Anything that is neither binary nor a number, dates included, is shown through its text
        // form.
        return std::string(type == fmx::kDTNumber ? "number: " : "text: ") +
               hostsim::Utf8(Units(result->GetAsText()));
    }
};

TEST_F(FileFuncCallbackTest, ServesOnlyKnownIdsWhoseBitIsSet) {
    OpenLog(dlFull);
    // With mask 0, even id 2010, which answers as File_Copy elsewhere, is refused, and File_Copy
    // never appears in the full-level log.
    SetFileFuncsEnableMask(0);
    EXPECT_EQ(Call(2010, {"a", "b"}), "text: ERROR: FileFuncCallback: Unknown File Function.");
    EXPECT_EQ(LogCount("File_Copy"), 0);
    // 0x3FFF sets the fourteen low bits, the fixture's all-enabled mask. Id 2011 is refused even
    // so, because it is not a served id at all.
    SetFileFuncsEnableMask(0x3FFF);
    EXPECT_EQ(Call(2011, {"a", "b"}), "text: ERROR: FileFuncCallback: Unknown File Function.");
    // Clearing only bit 0x80 refuses 2075, and setting only that bit serves it, so that bit alone
    // gates id 2075.
    SetFileFuncsEnableMask(0x3FFF & ~0x80u);
    EXPECT_EQ(Call(2075, {}), "text: ERROR: FileFuncCallback: Unknown File Function.");
    SetFileFuncsEnableMask(0x80);
    EXPECT_EQ(Call(2075, {}), "text: C");
}

TEST_F(FileFuncCallbackTest, CountKindAndContainerChecksComeBeforeTheWork) {
    struct Case {
        int16_t id;
        std::vector<std::string> values;
        std::string answer;
    };
    const Case cases[] = {
        {2010, {"a"}, "text: ERROR: File_Copy: Incorrect number of parameters."},
        {2050, {"T::Pic"}, "text: ERROR: File_Export: Incorrect number of parameters."},
        {2080, {}, "text: ERROR: File_Import: Incorrect number of parameters."},
        {2100, {"a"}, "text: ERROR: File_Rename: Incorrect number of parameters."},
        {2030, {"T::Pic"}, "text: ERROR: File_Delete: The 'File' parameter must be text."},
        {2010, {"/a", "T::Pic"}, "text: ERROR: File_Copy: The 'Destination' parameter must be text."},
        {2080, {"/a", "T::Pic"}, "text: ERROR: File_Import: The 'Type' parameter must be text."},
        {2050,
         {"T::Num", "/a"},
         "text: ERROR: File_Export: The 'Container' parameter must be a container field."},
        {2050, {"T::Pic", "T::Pic"}, "text: ERROR: File_Export: The 'Path' parameter must be text."},
        // Numbers and dates reach the work as their text form.
        {2065,
         {"T::Num"},
         "text: ERROR: GetPath: Unknown Path Type.  Specify \"Database\", \"FileMaker\", \"Root\", "
         "\"System\", "
         "\"Desktop\", \"Preferences\", \"Temporary\", \"Applications\", or \"Documents\"."},
        {2040, {"T::Day"}, "text: ERROR: File_Exists: One of the Parent Folders does not exist: 02"},
        // The hidden variants ignore what they are given.
        {2075, {"T::Pic", "x"}, "text: C"},
    };
    // Each case fails on its parameter count, its kind or its container check before any file is
    // touched. The exceptions are the number and date cases, which show their text form reaching
    // the work, and 2075, which ignores its arguments.
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.id, c.values), c.answer) << c.id << " " << c.values.size();
    }
}

TEST_F(FileFuncCallbackTest, APathHoldingANulCharacterIsRefusedAndTouchesNoFile) {
    // Cut at the NUL, each of these names the file "keep.txt" or the folder "keep"; none may reach it.
    std::string keep = MakeFile("keep.txt", "kept");
    std::string folder = MakeFolder("keep");
    hostsim::Host& host = hostsim::Host::Instance();
    // The length constructor is needed because a string literal would stop at the embedded NUL and
    // drop the rest of the name.
    ASSERT_EQ(host.SetValue("T::File", fmx::kDTText, keep + std::string("\0.tmp", 5)), "");
    ASSERT_EQ(host.SetValue("T::Folder", fmx::kDTText, folder + std::string("\0/x", 3)), "");
    ASSERT_EQ(host.SetValue("T::Name", fmx::kDTText, std::string("keep.txt\0.bak", 13)), "");
    std::string other = MakeFile("other.txt", "other");
    struct Case {
        int16_t id;
        std::vector<std::string> values;
        std::string answer;
    };
    const Case cases[] = {
        {2030, {"T::File"}, "File_Delete: The 'File' parameter"},
        {2040, {"T::File"}, "File_Exists: The 'File' parameter"},
        {2110, {"T::File"}, "File_Size: The 'File' parameter"},
        {2080, {"T::File"}, "File_Import: The 'File' parameter"},
        {2010, {"T::File", Path("copy.txt")}, "File_Copy: The 'Source' parameter"},
        {2010, {other, "T::File"}, "File_Copy: The 'Destination' parameter"},
        {2090, {other, "T::File"}, "File_Move: The 'Destination' parameter"},
        {2100, {"T::File", "new.txt"}, "File_Rename: The 'File' parameter"},
        {2100, {other, "T::Name"}, "File_Rename: The 'NewName' parameter"},
        {2035, {"T::Folder"}, "File_DeleteFolder: The 'Folder' parameter"},
        {2020, {"T::Folder"}, "File_CreateFolder: The 'Folder' parameter"},
        {2050, {"T::Pic", "T::Folder"}, "File_Export: The 'Path' parameter"},
        {2050, {"T::Pic", folder, "T::Name"}, "File_Export: The 'SaveAs' parameter"},
        {2115, {"T::Folder"}, "File_SelectFileWithDialog: The 'StartPath' parameter"},
    };
    for (const Case& c : cases) {
        // Every case is refused with the function and parameter named. The checks after the loop
        // confirm that no file was changed, created or deleted and the folder stayed empty.
        EXPECT_EQ(Call(c.id, c.values), "text: ERROR: " + c.answer + " holds a NUL character (U+0000).")
            << c.answer;
    }
    EXPECT_EQ(ReadFile(keep), "kept");
    EXPECT_EQ(ReadFile(other), "other");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(std::filesystem::exists(Path("copy.txt")));
    // A text that names no file is still cut as every host text is.
    EXPECT_EQ(Call(2065, {"T::Name"}).rfind("text: ERROR: GetPath: Unknown Path Type.", 0), 0u);
}

// What the file dialog was asked for.
std::string gDialogCall;

// Always cancels after recording. "types yes" or "none" tells whether a list pointer was passed at
// all, which distinguishes an absent FileTypes from an empty one.
bool RecordFileDialog(XFileSpec* location, int kind, UniStringList* types, int*, bool,
                      const UniString& prompt) {
    gDialogCall = "kind " + std::to_string(kind) + " types " + (types ? "yes" : "none") + " start [" +
                  Utf8(location->GetPath(psWindows, true)) + "] prompt [" + Utf8(prompt) + "]";
    location->ErrorText = UniString(u"Dialog Canceled.");
    return false;
}

TEST_F(FileFuncCallbackTest, ExportTakesTheContainerAndOnlyTheOptionsGiven) {
    std::string folder = MakeFolder("out");
    // With no SaveAs, the file takes the container's own name, cat.gif, and its bytes are the
    // stream's "GIF89a".
    EXPECT_EQ(Call(2050, {"T::Pic", folder}), "text: Exported file to: " + Win(folder + "/cat.gif"));
    EXPECT_EQ(ReadFile(folder + "/cat.gif"), "GIF89a");
    // An empty SaveAs is left out: the container's own name is used, and ReqType still counts.
    EXPECT_EQ(Call(2050, {"T::Pic", folder, "T::Empty", "JPEG"}),
              "text: ERROR: File_Export: The Requested Container Type was not found in the container.");
    // GIFf is found, but cat.gif already exists from the first export, so the export refuses
    // rather than overwrite it.
    EXPECT_EQ(Call(2050, {"T::Pic", folder, "T::Empty", "GIFf"}),
              "text: ERROR: File_Export: A File with the specified File Name already exists in the Folder: " +
                  Win(folder + "/cat.gif"));
    // A new SaveAs name avoids that clash and the export succeeds.
    EXPECT_EQ(Call(2050, {"T::Pic", folder, "copy.gif", "GIFf"}),
              "text: Exported file to: " + Win(folder + "/copy.gif"));
    // A text is accepted as the container; the export decides what it makes of it.
    EXPECT_EQ(Call(2050, {"some text", folder, "t.txt"}), "text: Exported Text to " + Win(folder + "/t.txt"));
    EXPECT_EQ(ReadFile(folder + "/t.txt"), "some text");
}

TEST_F(FileFuncCallbackTest, ChoosersReadOnlyTheParametersGivenAndNotEmpty) {
    stcFileChooserDialogs dialogs;
    dialogs.SelectFile = &RecordFileDialog;
    SetFileChooserDialogs(dialogs);
    // With no parameters, the dialog gets no types, an empty start and an empty prompt.
    EXPECT_EQ(Call(2115, {}), "text: ERROR: File_SelectFileWithDialog: Dialog Canceled.");
    EXPECT_EQ(gDialogCall, "kind 0 types none start [] prompt []");
    // An empty StartPath is ignored, and the prompt is trimmed.
    EXPECT_EQ(Call(2115, {"T::Empty", "  Pick one "}),
              "text: ERROR: File_SelectFileWithDialog: Dialog Canceled.");
    EXPECT_EQ(gDialogCall, "kind 0 types none start [] prompt [Pick one]");
    // An empty prompt field gives an empty prompt, and the start is shown in Windows form.
    Call(2115, {"/srv/in", "T::Empty"});
    EXPECT_EQ(gDialogCall, "kind 0 types none start [C:\\srv\\in] prompt []");
    // Id 2116 answers the empty text here, with SelectFolder not set in the installed table.
    EXPECT_EQ(Call(2116, {}), "text: ");
}

TEST_F(FileFuncCallbackTest, ImportStoresItsOwnResult) {
    std::string path = MakeFile("a.bin", "12345");
    // A five-byte file gives a "FILE" stream of size 5 followed by an "FNAM" stream.
    EXPECT_EQ(Call(2080, {path}).rfind("container: [FILE 5, FNAM ", 0), 0u);
    // An empty Type behaves as no Type.
    EXPECT_EQ(Call(2080, {path, "T::Empty"}).rfind("container: [FILE 5, FNAM ", 0), 0u);
    // "PDF" is padded to the four-character code "PDF ", hence the two spaces before the size.
    EXPECT_EQ(Call(2080, {path, "PDF"}).rfind("container: [PDF  5, FNAM ", 0), 0u);
    EXPECT_EQ(Call(2080, {Path("none.bin")}), "text: ERROR: File_Import: File does not exist.");
}

TEST_F(FileFuncCallbackTest, AnEscapingHostExceptionBecomesACrashReport) {
    InstallCrashLogReporter();
    SetCrashLogPath(UniString());
    std::string path = MakeFile("a.bin", "12345");
    // Makes the simulated host's FM_BinaryData_Add fail with kErrorGeneral, so the import's
    // container building raises. The callback still returns 0 and answers the crash log path.
    hostsim::Host::FailCall("FM_BinaryData_Add", fmx::kErrorGeneral, 1);
    std::string answer = Call(2080, {path});
    std::string crashLog = Utf8(GetCrashLogPath());
    ASSERT_FALSE(crashLog.empty());
    EXPECT_EQ(answer, "text: ERROR: FileFuncCallback: Crash Log Generated: " + crashLog);
    // Clearing the crash log path before and after the test means the path read at 441 was set by
    // this failure alone and does not reach later tests.
    SetCrashLogPath(UniString());
}

}  // namespace
}  // namespace filefuncs_test
