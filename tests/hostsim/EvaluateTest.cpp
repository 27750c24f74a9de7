// The host's calculations: the Get functions, fields, variables, text literals and calls of
// registered functions, and the function registry.

#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>

#include "HostTestSupport.h"

using namespace hostsim_test;

namespace {

// Joins its parameters' texts with "+" after their count; id 2 refuses with 1234, id 3 throws.
fmx::ErrorCode Join(int16_t id, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data& result) {
    // Id 1 answers the parameter count and then each parameter's text, so ("a"; "b;c") gives
    // "2+a+b;c". Evaluate passes the 1234 from id 2 on unchanged, and the host turns the exception
    // from id 3 into 1200.
    if (id == 2) return 1234;
    if (id == 3) throw std::runtime_error("thrown");
    std::string out = std::to_string(parameters.Size());
    for (uint32_t i = 0; i < parameters.Size(); ++i) out += "+" + Utf8Of(parameters.AtAsText(i));
    fmx::LocaleHolder locale(1);
    result.SetAsText(*MakeText(out), *locale);
    return 0;
}

fmx::ErrorCode Register(const char* plugin, int16_t id, const std::string& name, int16_t min, int16_t max) {
    // Registers name under the four-character plug-in id with the prototype "name( x )" and the
    // given parameter bounds. Every registered function runs Join, which tells the functions apart
    // by id.
    fmx::QuadCharHolder pluginId(plugin[0], plugin[1], plugin[2], plugin[3]);
    return fmx::ExprEnv::RegisterExternalFunction(*pluginId, id, *MakeText(name), *MakeText(name + "( x )"),
                                                  min, max, fmx::kFuncFlagDisplayInAllDialogs, &Join);
}

class Evaluate : public ::testing::Test {
protected:
    void SetUp() override {
        hostsim::Host& host = hostsim::Host::Instance();
        host.Reset();
        host.SetLayoutTable("People");
        host.SetFilePath("file:/C:/Data/People.fmp12");
        host.SetUserName("Pat");
        host.SetRecordNumber(7);
        // These values let the cases check quotes inside a field value and a field name, a text
        // local variable $x and a date global $$y.
        host.SetValue("People::Name", fmx::kDTText, "Ann \"A\" Lee");
        host.SetValue("People::Age", fmx::kDTNumber, "30");
        host.SetValue("Other::Say \"hi\"", fmx::kDTText, "quoted");
        host.SetValue("$x", fmx::kDTText, "local");
        host.SetValue("$$y", fmx::kDTDate, "01/02/2026");
        // T_Join accepts one or two parameters. The cases check both bounds: no parameters gives
        // 1201 and three gives 1202.
        ASSERT_EQ(Register("TEST", 1, "T_Join", 1, 2), 0);
        ASSERT_EQ(Register("TEST", 2, "T_Refuse", 0, -1), 0);
        ASSERT_EQ(Register("TEST", 3, "T_Throw", 0, -1), 0);
    }

    // "type: text" of the result, or "error: N".
    std::string Run(const std::string& expression) {
        // Answers "type: text" on success or "error: N". kTypes is indexed by the native type, so
        // a text result shows as "text".
        auto environment = CurrentEnvironment();
        fmx::DataHolder result;
        fmx::ErrorCode code = environment->Evaluate(*MakeText(expression), *result);
        if (code) return "error: " + std::to_string(code);
        static const char* const kTypes[] = {"invalid", "text",      "number",    "date",
                                             "time",    "timestamp", "container", "boolean"};
        return std::string(kTypes[result->GetNativeType()]) + ": " + Utf8Of(result->GetAsText());
    }
};

}  // namespace

TEST_F(Evaluate, ExpressionsTheHostKnows) {
    struct Case {
        const char* expression;
        const char* result;
    };
    const Case cases[] = {
        {R"("plain")", "text: plain"},
        {R"("say \"hi\" \\ now")", R"(text: say "hi" \ now)"},
        {R"("keep \n")", R"(text: keep \n)"},
        {"Get(FilePath)", "text: file:/C:/Data/People.fmp12"},
        {"  get ( layouttablename )  ", "text: People"},
        {"Get(UserName)", "text: Pat"},
        {"Get(RecordNumber)", "number: 7"},
        {R"(GetField("People::Name"))", R"(text: Ann "A" Lee)"},
        {R"(GetField("people::age"))", "number: 30"},
        {R"(GetField("Name"))", R"(text: Ann "A" Lee)"},
        {R"(GetField("Other::Say \"hi\""))", "text: quoted"},
        {"$x", "text: local"},
        {"$$y", "date: 01/02/2026"},
        {"$nothing", "text: "},
        {R"(T_Join("a"; "b;c"))", "text: 2+a+b;c"},
        {R"(t_join ( $x ; T_Join("n") ))", "text: 2+local+1+n"},
        {R"(T_Join(GetField("People::Age")))", "text: 1+30"},
        // Everything else is refused with a code.
        {"", "error: 1203"},
        {"1+2", "error: 1204"},
        {R"("open)", "error: 1206"},
        {R"(T_Join("a")))", "error: 1207"},
        {R"(T_Join("a" "b"))", "error: 1208"},
        {R"("a" & "b")", "error: 1208"},
        {"Unknown(1)", "error: 1208"},
        {"Get(Nonsense)", "error: 1215"},
        {"Get(FilePath", "error: 1203"},
        {R"(GetField("People::Missing"))", "error: 102"},
        {R"(GetField("::Name"))", "error: 102"},
        {"T_Join", "error: 1201"},
        {R"(T_Join("a";"b";"c"))", "error: 1202"},
        {"T_Refuse", "error: 1234"},
        {"T_Throw()", "error: 1200"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.expression), c.result) << c.expression;

    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "T_Join(";
    // A hundred thousand nested calls must be refused with 1200 instead of recursing without
    // bound.
    EXPECT_EQ(Run(deep), "error: 1200");  // refused, never a stack overflow
}

TEST_F(Evaluate, CurrentDateAndTimeHaveTheirTypes) {
    // The current date and time change, so only their types and text shapes are checked.
    EXPECT_TRUE(std::regex_match(Run("Get(CurrentDate)"), std::regex(R"(date: \d\d/\d\d/\d{4})")));
    EXPECT_TRUE(std::regex_match(Run("Get(CurrentTime)"), std::regex(R"(time: \d\d:\d\d:\d\d)")));
}

TEST_F(Evaluate, AnEnvironmentMustBeFilledFirst) {
    fmx::ExprEnvHolder environment;
    fmx::DataHolder result;
    // An environment that was never filled answers 3. A fill that fails with 401 leaves it
    // unfilled, and only a fill that answers 0 lets Evaluate succeed.
    EXPECT_EQ(environment->Evaluate(*MakeText(R"("x")"), *result), 3);
    hostsim::Host::Instance().SetCurrentEnvironmentAnswer(401);
    EXPECT_EQ(hostsim::Host::CurrentEnvironment(environment.get()), 401);
    EXPECT_EQ(environment->Evaluate(*MakeText(R"("x")"), *result), 3);
    hostsim::Host::Instance().SetCurrentEnvironmentAnswer(0);
    EXPECT_EQ(hostsim::Host::CurrentEnvironment(environment.get()), 0);
    EXPECT_EQ(environment->Evaluate(*MakeText(R"("x")"), *result), 0);
}

TEST_F(Evaluate, RegistryRefusesDuplicates) {
    // Duplicates are refused with 1210, whether they share plug-in and id or share a name in any
    // case. Removing the same function a second time answers 113. Once it is withdrawn, its name
    // stops evaluating until it is registered again.
    EXPECT_EQ(Register("TEST", 1, "T_Other", 0, 0), 1210);  // same plug-in and id
    EXPECT_EQ(Register("ELSE", 9, "t_join", 0, 0), 1210);   // same name
    EXPECT_EQ(Register("ELSE", 1, "E_Join", 0, 0), 0);      // same id, other plug-in
    fmx::QuadCharHolder test('T', 'E', 'S', 'T');
    EXPECT_EQ(fmx::ExprEnv::UnRegisterExternalFunction(*test, 1), 0);
    EXPECT_EQ(fmx::ExprEnv::UnRegisterExternalFunction(*test, 1), 113);
    EXPECT_EQ(Run(R"(T_Join("a"))"), "error: 1208");
    EXPECT_EQ(Register("TEST", 1, "T_Join", 1, 2), 0);  // free again once withdrawn
    EXPECT_EQ(Run(R"(T_Join("a"))"), "text: 1+a");
}
