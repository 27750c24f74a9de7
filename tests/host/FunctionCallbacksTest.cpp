/*
 * Drives the plug-in's function callbacks with host calculation expressions and checks both the
 * typed text the host gets back and what the handler was given. Call evaluates an expression and
 * renders its result as "type: value". Seen gives the handler calls since it was last read, one
 * line each with the named parameters. Its text is empty when a parameter check refused the call
 * before any handler ran. SetUp fills one field of each host type, so expressions can pass text,
 * number, date, container and reference values through GetField. SetAnswer and gAnswer decide what
 * the handler hands back, and LogLines and ReadFile read the debug log.
 */
#include "host/FunctionCallbacks.h"

#include <gtest/gtest.h>

#include <string>

#include "CallbackTestSupport.h"
#include "hostsim/HostObjects.h"

using namespace host_test;

namespace {

// Fixture that stores one field of each kind the parameter checks tell apart; the tests read them
// by name through GetField.
class FunctionCallbacks : public CallbackTest {
protected:
    void SetUp() override {
        CallbackTest::SetUp();
        hostsim::Host& host = hostsim::Host::Instance();
        // Body's two lines are joined by a carriage return, which a list parameter splits into the
        // entries shown as L[b1|b2].
        ASSERT_EQ(host.SetValue("T::Body", fmx::kDTText, "b1\rb2"), "");
        ASSERT_EQ(host.SetValue("T::Num", fmx::kDTNumber, "7"), "");
        ASSERT_EQ(host.SetValue("T::Date", fmx::kDTDate, "01/02/2026"), "");
        // Pic holds one stream, so it is neither text nor a path; as an attachment it appears as a
        // bin entry.
        ASSERT_EQ(host.SetContainerFromStreams("T::Pic", {{"GIFf", "GIF89a"}}, "cat.gif"), "");
        // Ref holds only a file reference, which an attachment slot passes on as the reference's
        // text, not as binary data.
        host.SetContainerReference("T::Ref", "imagewin:/C:/Pictures/cat.jpg");
    }
};

// One expression, the exact text the host gets back, and the handler's record of the call.
struct Case {
    const char* expression;
    const char* result;
    const char* seen;  // empty: no handler ran
};

TEST_F(FunctionCallbacks, MailFunctionsCheckCountsKindsAndAttachments) {
    // The count is checked before any type: too few parameters give the count error, and
    // parameters past the last named one are dropped, as "more", the seventh attachment and
    // "ignored" show. An empty text still reaches the handler as T[], while an empty attachment
    // shows as "-". An attachment slot takes text as a path or a container; a number or a date
    // there is refused under the slot's own name. SendEmail takes "yes" as 1 and passes the number
    // 7 as I[7], but refuses "maybe".
    const Case cases[] = {
        {"D_Unknown(\"x\")", "text: ERROR: PluginFunctionCallback: Unknown Plug-in Function.", ""},
        {"D_GetDialogValue", "text: ERROR: GetDialogValue: Incorrect number of parameters.", ""},
        {"D_GetDialogValue(\"\")", "text: answer", "GetDialogValue Which=T[]"},
        {"D_GetDialogValue(GetField(\"T::Num\"); \"more\")", "text: answer", "GetDialogValue Which=T[7]"},
        {"D_GetDialogValue(GetField(\"T::Pic\"))",
         "text: ERROR: GetDialogValue: The 'Which' parameter must be text.", ""},
        {"D_SendMessage(\"a@x\")", "text: ERROR: SendMessage: Incorrect number of parameters.", ""},
        {"D_SendMessage(GetField(\"T::Pic\"); \"s\")",
         "text: ERROR: SendMessage: The 'To' parameter must be text.", ""},
        {"D_SendMessage(\"\"; \"\")", "text: answer", "SendMessage To=L[] Subject=T[] | - - -"},
        {"D_SendMessage(\"a@x\"; \"s\"; \"\")", "text: answer", "SendMessage To=L[a@x] Subject=T[s] | - - -"},
        // Every kind of attachment; the seventh parameter is not read.
        {"D_SendMessage(GetField(\"T::Body\"); \"s\"; GetField(\"T::Body\"); GetField(\"T::Pic\"); "
         "GetField(\"T::Ref\"); \"/home/pat/a.pdf\"; GetField(\"T::Pic\"))",
         "text: answer",
         "SendMessage To=L[b1|b2] Subject=T[s] Body=L[b1|b2] | bin[2] text[imagewin:/C:/Pictures/cat.jpg] "
         "text[/home/pat/a.pdf]"},
        {"D_SendMessage(\"a\"; \"s\"; \"b\"; \"\"; \"\"; GetField(\"T::Ref\"))", "text: answer",
         "SendMessage To=L[a] Subject=T[s] Body=L[b] | - - text[imagewin:/C:/Pictures/cat.jpg]"},
        {"D_SendMessage(\"a\"; \"s\"; \"b\"; GetField(\"T::Num\"))",
         "text: ERROR: SendMessage: The 'Attachment1' parameter must be either a Path and File Name or a "
         "Container field.",
         ""},
        {"D_SendMessage(\"a\"; \"s\"; \"b\"; \"\"; GetField(\"T::Date\"))",
         "text: ERROR: SendMessage: The 'Attachment2' parameter must be either a Path and File Name or a "
         "Container field.",
         ""},
        {"D_ShowMessageDialog", "text: answer", "ShowMessageDialog | - - -"},
        {"D_ShowMessageDialog(GetField(\"T::Pic\"))",
         "text: ERROR: ShowMessageDialog: The 'Addresses' parameter must be text.", ""},
        {"D_ShowMessageDialog(\"\"; \"\"; \"\"; \"\"; \"\"; GetField(\"T::Num\"))",
         "text: ERROR: ShowMessageDialog: The 'Attachment3' parameter must be either a Path and File Name or "
         "a "
         "Container field.",
         ""},
        {"D_ShowMessageDialog(\"a\"; \"s\"; \"b\"; \"\"; \"\"; \"\"; \"m\"; \"c\"; \"maybe\")",
         "text: ERROR: ShowMessageDialog: The 'SendEmail' parameter must be true or false.", ""},
        {"D_ShowMessageDialog(\"a\"; \"\"; \"\"; GetField(\"T::Pic\"); \"\"; \"\"; GetField(\"T::Body\"); "
         "\"c\"; "
         "\"yes\"; \"ignored\")",
         "text: answer",
         "ShowMessageDialog Addresses=L[a] MergeFields=L[b1|b2] Containers=L[c] SendEmail=I[1] | bin[2] - -"},
        {"D_ShowMessageDialog(\"\"; \"\"; \"\"; \"\"; \"\"; \"\"; \"\"; \"\"; GetField(\"T::Num\"))",
         "text: answer", "ShowMessageDialog SendEmail=I[7] | - - -"},
    };
    // Seen is read after every call, so each case compares only its own handler call; the
    // expression is printed on failure to name the case.
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.expression), c.result) << c.expression;
        EXPECT_EQ(Seen(), c.seen) << c.expression;
    }
}

TEST_F(FunctionCallbacks, VersionAndConfigureParameters) {
    // A Version parameter that is not text is left out of the record rather than refused, as the
    // missing var1 shows, and a number reaches it as text. Configure refuses a non-text Option or
    // PrefName, leaves out an empty Option, and drops a fourth parameter.
    const Case cases[] = {
        {"D_Version", "text: answer", "Version"},
        {"D_Version(\"\")", "text: answer", "Version var0=T[]"},
        {"D_Version(\"a\"; GetField(\"T::Pic\"); GetField(\"T::Num\"))", "text: answer",
         "Version var0=T[a] var2=T[7]"},
        {"D_Configure", "text: answer", "Configure"},
        {"D_Configure(\"\"; \"Port\")", "text: answer", "Configure PrefName=T[Port]"},
        {"D_Configure(\"Get\"; \"Port\"; \"25\"; GetField(\"T::Pic\"))", "text: answer",
         "Configure Option=T[Get] PrefName=T[Port] PrefValue=T[25]"},
        {"D_Configure(\"Set\"; GetField(\"T::Pic\"); \"x\")",
         "text: ERROR: Configure: The 'PrefName' parameter must be text.", ""},
        {"D_Configure(GetField(\"T::Ref\"))", "text: ERROR: Configure: The 'Option' parameter must be text.",
         ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(c.expression), c.result) << c.expression;
        EXPECT_EQ(Seen(), c.seen) << c.expression;
    }

    // The handler answers 1.0104 to the Version call with var0 "Auto Update", and
    // VersionAutoUpdate turns it into 01010400.
    SetAnswer(u"1.0104");
    EXPECT_EQ(Call("D_VersionAutoUpdate"), "text: 01010400");
    EXPECT_EQ(Seen(), "Version var0=T[Auto Update]");
    // The auto-update form ignores its own parameters and always sends the same var0.
    EXPECT_EQ(Call("D_VersionAutoUpdate(\"x\"; GetField(\"T::Pic\"))"), "text: 01010400");
    EXPECT_EQ(Seen(), "Version var0=T[Auto Update]");
    // Calling Version directly with the same var0 gives the handler's answer unchanged.
    EXPECT_EQ(Call("D_Version(\"Auto Update\")"), "text: 1.0104");
    EXPECT_EQ(Seen(), "Version var0=T[Auto Update]");
    // An answer starting with ERROR passes through VersionAutoUpdate without being reformatted.
    SetAnswer(u"ERROR: Version: broken.");
    EXPECT_EQ(Call("D_VersionAutoUpdate"), "text: ERROR: Version: broken.");
}

// Texts used as addresses or paths are refused when they hold U+0000; other texts are passed on
// cut at it.
TEST_F(FunctionCallbacks, TextsNamingMailboxesOrFilesRefuseANulCharacter) {
    hostsim::Host& host = hostsim::Host::Instance();
    // Cut at the NUL, each would name a mailbox or a file other than the one written.
    ASSERT_EQ(host.SetValue("T::To", fmx::kDTText, std::string("a@example.org\0b@example.org", 27)), "");
    ASSERT_EQ(host.SetValue("T::Path", fmx::kDTText, std::string("/w/keep.txt\0.tmp", 16)), "");
    ASSERT_EQ(host.SetValue("T::Subject", fmx::kDTText, std::string("s\0t", 3)), "");
    // Appended only to refused cases, whose listed result is the start of the error text.
    const char* nul = " parameter holds a NUL character (U+0000).";
    const Case cases[] = {
        {"D_SendMessage(GetField(\"T::To\"); \"s\")", "ERROR: SendMessage: The 'To'", ""},
        {"D_SendMessage(\"a@x\"; \"s\"; \"b\"; \"\"; GetField(\"T::Path\"))",
         "ERROR: SendMessage: The 'Attachment2'", ""},
        {"D_ShowMessageDialog(GetField(\"T::To\"))", "ERROR: ShowMessageDialog: The 'Addresses'", ""},
        {"D_ShowMessageDialog(\"\"; \"\"; \"\"; \"\"; \"\"; GetField(\"T::Path\"))",
         "ERROR: ShowMessageDialog: The 'Attachment3'", ""},
        {"D_Configure(\"Set\"; \"From\"; GetField(\"T::To\"))", "ERROR: Configure: The 'PrefValue'", ""},
        {"D_Configure(\" set \"; \" attachments \"; GetField(\"T::Path\"))",
         "ERROR: Configure: The 'PrefValue'", ""},
        {"D_Version(\"Set\"; \"ReplyTo\"; GetField(\"T::To\"))", "ERROR: Version: The 'PrefValue'", ""},
        // Texts that name no mailbox or file are cut at the NUL as before.
        {"D_SendMessage(\"a@x\"; GetField(\"T::Subject\"))", "answer",
         "SendMessage To=L[a@x] Subject=T[s] | - - -"},
        {"D_Configure(\"Set\"; \"Subject\"; GetField(\"T::Subject\"))", "answer",
         "Configure Option=T[Set] PrefName=T[Subject] PrefValue=T[s]"},
        {"D_Configure(\"Get\"; \"From\"; GetField(\"T::To\"))", "answer",
         "Configure Option=T[Get] PrefName=T[From] PrefValue=T[a@example.org]"},
    };
    for (const Case& c : cases) {
        // An empty seen text marks a refusal, so the NUL message completes its expected prefix;
        // other cases expect the handler's answer as it is.
        std::string expected = std::string("text: ") + c.result + (std::string(c.seen).empty() ? nul : "");
        EXPECT_EQ(Call(c.expression), expected) << c.expression;
        EXPECT_EQ(Seen(), c.seen) << c.expression;
    }
}

// The result's host type follows gAnswer: a list becomes text joined with carriage returns, and an
// integer becomes a number.
TEST_F(FunctionCallbacks, AnswersTakeTheHostTypesOfTheirValues) {
    gAnswer.Clear(true);
    UniStringList lines;
    lines.Add(UniString(u"x"));
    lines.Add(UniString(u"y"));
    gAnswer.SetList(&lines, false);
    EXPECT_EQ(Call("D_GetDialogValue(\"Body\")"), "text: x\ry");
    gAnswer.Clear(true);
    // An integer answer with no value set comes back as the number 0.
    gAnswer.Type = vtInteger;
    EXPECT_EQ(Call("D_Configure(\"Get\"; \"Port\")"), "number: 0");
    gAnswer.Clear(true);
    // A cleared answer holds no valid result, which the callback reports as an error text instead
    // of an empty value.
    EXPECT_EQ(Call("D_Version"),
              "text: ERROR: PluginFunctionCallback: Function did not return a valid result.");
}

TEST_F(FunctionCallbacks, MissingHandlersAnswerNotAvailable) {
    // A value-initialized handler table leaves each function without a handler, as every case
    // below expects.
    SetFunctionHandlers(stcFunctionHandlers());
    const Case cases[] = {
        {"D_GetDialogValue(\"To\")",
         "text: ERROR: GetDialogValue: This function is not available in this build.", ""},
        {"D_SendMessage(\"a\"; \"s\")",
         "text: ERROR: SendMessage: This function is not available in this build.", ""},
        {"D_ShowMessageDialog",
         "text: ERROR: ShowMessageDialog: This function is not available in this build.", ""},
        {"D_Version", "text: ERROR: Version: This function is not available in this build.", ""},
        {"D_VersionAutoUpdate",
         "text: ERROR: VersionAutoUpdate: This function is not available in this build.", ""},
        {"D_Configure", "text: ERROR: Configure: This function is not available in this build.", ""},
        {"D_SendMessage(\"a\")", "text: ERROR: SendMessage: Incorrect number of parameters.", ""},
    };
    // The last case shows that the parameter count is still checked before the missing handler is
    // noticed.
    for (const Case& c : cases) EXPECT_EQ(Call(c.expression), c.result) << c.expression;
}

// The result's locale is the first parameter's; without parameters the host's system locale.
TEST_F(FunctionCallbacks, ResultTakesTheFirstParametersLocale) {
    // Its locale type 7 differs from the type 1 that results get without parameters, so the checks
    // can tell which locale a result took.
    hostsim::DataObj first;
    first.text = u"To";
    first.locale.type = 7;
    fmx::ExprEnvHolder environment;
    fmx::DataVectHolder parameters;
    fmx::DataHolder result;
    // Each callback is called directly with an empty parameter vector and must still return 0.
    for (fmx::ExtComputeProc callback : {&PluginFunctionCallback, &VersionCallback, &ConfigureCallback}) {
        int16_t id = callback == &PluginFunctionCallback ? 30 : 1000;
        EXPECT_EQ(callback(id, *environment, *parameters, *result), 0);
        EXPECT_EQ(hostsim::Of(result.get())->locale.type, 1);
    }
    // The same holder becomes the first parameter, so each result below must carry its locale type
    // 7.
    parameters->PushBack(*hostsim::To(&first));
    for (fmx::ExtComputeProc callback : {&PluginFunctionCallback, &VersionCallback, &ConfigureCallback}) {
        int16_t id = callback == &PluginFunctionCallback ? 10 : 1000;
        EXPECT_EQ(callback(id, *environment, *parameters, *result), 0);
        EXPECT_EQ(hostsim::Of(result.get())->locale.type, 7);
    }
}

TEST_F(FunctionCallbacks, DebugLogShowsStepsResultsAndErrors) {
    // Setting the level reopens an emptied log, so LogLines holds only the lines of the calls
    // below.
    SetDebugLevel(dlInfo);
    SetAnswer(u"ERROR: SendMessage: refused by the handler.");
    Call("D_SendMessage(\"a\"; \"s\")");
    Call("D_SendMessage(\"a\")");
    Call("D_Unknown");
    gAnswer.Clear(true);
    UniStringList lines;
    lines.Add(UniString(u"listed"));
    gAnswer.SetList(&lines, false);
    Call("D_GetDialogValue(\"x\")");
    SetAnswer(u"v");
    Call("D_Configure(GetField(\"T::Pic\"))");
    // PluginFunctionCallback logs a known function's name at Info before checking the count, and
    // logs its count and unknown-function refusals as Err. A handler answer starting with ERROR is
    // logged as Res, while an ordinary list answer adds no line. ConfigureCallback logs its own
    // parameter refusal as Res.
    std::vector<std::string> expected = {
        "Info:  PluginFunctionCallback: SendMessage",
        "Res :  PluginFunctionCallback: ERROR: SendMessage: refused by the handler.",
        "Info:  PluginFunctionCallback: SendMessage",
        "Err :  PluginFunctionCallback: ERROR: SendMessage: Incorrect number of parameters.",
        "Err :  PluginFunctionCallback: ERROR: PluginFunctionCallback: Unknown Plug-in Function.",
        "Info:  PluginFunctionCallback: GetDialogValue",
        "Info:  ConfigureCallback: Configure",
        "Res :  ConfigureCallback: ERROR: Configure: The 'Option' parameter must be text.",
    };
    EXPECT_EQ(LogLines(), expected);
}

// A preference whose name holds "password" keeps its value out of the debug log; the handler and the
// host still get it.
TEST_F(FunctionCallbacks, SecretsStayOutOfTheDebugLog) {
    // At dlFull the log also holds the lines that extract parameters, so both those and the result
    // lines must hide the value.
    SetDebugLevel(dlFull);
    SetAnswer(u"Preference Set.");
    // The name is matched without regard to case, so SMTPPassWord counts as a password name.
    EXPECT_EQ(Call("D_Configure(\"Set\"; \"SMTPPassWord\"; \"s3cret!\")"), "text: Preference Set.");
    EXPECT_EQ(Seen(), "Configure Option=T[Set] PrefName=T[SMTPPassWord] PrefValue=T[s3cret!]");
    SetAnswer(u"s3cret!");
    EXPECT_EQ(Call("D_Configure(\"Get\"; \"smtppassword\")"), "text: s3cret!");
    // Version with a Get or Set option also serves preferences, so its answers are censored too,
    // with the option matched ignoring case and spaces.
    EXPECT_EQ(Call("D_Version(\" get \"; \"SMTPPassword\")"), "text: s3cret!");
    EXPECT_EQ(Call("D_Version(\"SET\"; \"Password\"; \"s3cret!\")"), "text: s3cret!");
    EXPECT_EQ(Seen(),
              "Configure Option=T[Get] PrefName=T[smtppassword]\n"
              "Version var0=T[ get ] var1=T[SMTPPassword]\n"
              "Version var0=T[SET] var1=T[Password] var2=T[s3cret!]");
    std::string log = ReadFile(DebugLogFile());
    // The value must not appear anywhere in the log, neither in a parameter line nor in a result
    // line.
    EXPECT_EQ(log.find("s3cret!"), std::string::npos) << log;
    // Two extractor lines and four results.
    size_t censored = 0;
    // Each search starts one past the last match, so every occurrence is counted once.
    for (size_t at = log.find("[CENSORED]"); at != std::string::npos; at = log.find("[CENSORED]", at + 1))
        ++censored;
    EXPECT_EQ(censored, 6u) << log;
    EXPECT_NE(log.find("Res :  ConfigureCallback: [CENSORED]"), std::string::npos);

    // The callback's own error names the parameter only and is logged as it is.
    SetDebugLevel(dlResult);
    EXPECT_EQ(Call("D_Configure(\"Set\"; \"SMTPPassword\"; GetField(\"T::Pic\"))"),
              "text: ERROR: Configure: The 'PrefValue' parameter must be text.");
    // At dlResult only the Res line is written, with no Info line before it.
    EXPECT_EQ(LogLines(),
              std::vector<std::string>{
                  "Res :  ConfigureCallback: ERROR: Configure: The 'PrefValue' parameter must be text."});

    // Other preferences are logged as they are.
    SetDebugLevel(dlFull);
    SetAnswer(u"25");
    EXPECT_EQ(Call("D_Configure(\"Set\"; \"Port\"; \"25\")"), "text: 25");
    // The log was reopened empty by SetDebugLevel, so this reads only the lines of the Port call.
    log = ReadFile(DebugLogFile());
    EXPECT_EQ(log.find("[CENSORED]"), std::string::npos);
    EXPECT_NE(log.find("Res :  ConfigureCallback: 25"), std::string::npos);
}

}  // namespace
