/*
 * Tests that DoVersion picks its answer by the first request word: the version text when the word
 * is missing or unknown, the auto-update number, the configuration dialog, or Get and Set. Get and
 * Set go through the configuration code, and the tests check their side effects.
 */
#include "functions/VersionHandler.h"

#include "HandlersSandbox.h"

using namespace handlers_test;

namespace {

class VersionTest : public HandlerTest {
protected:
    // Version with the given parameters as "var0", "var1" ...
    std::string Version(std::vector<std::string> words) {
        clsMultiVar parameters;
        for (size_t i = 0; i < words.size(); ++i)
            parameters.AddText(UniString(u"var") + UniString(static_cast<int>(i)), U(words[i]), true);
        clsSingleVar result;
        auto environment = Environment();
        // DoVersion both returns its answer and writes it into result; the next line requires the
        // two to match.
        clsSingleVar answer = DoVersion(&result, &parameters, *environment);
        EXPECT_EQ(Utf8(answer.GetAsText()), Utf8(result.GetAsText()));
        return Utf8(answer.GetAsText());
    }
};

TEST_F(VersionTest, RequestWordsAndTheirAnswers) {
    struct Case {
        std::vector<std::string> words;
        const char* answer;
    } cases[] = {
        {{}, "Dovrane v.1.1.4"},
        {{""}, "Dovrane v.1.1.4"},
        {{"hello"}, "Dovrane v.1.1.4"},
        {{" auto update "}, "1.0104"},
        {{"AutoUpdate"}, "1.0104"},
        {{"about"}, "Configuration Dialog Shown. (Initial Tab: ABOUT)"},
        {{" Configure "}, "Configuration Dialog Shown."},
        {{"get", "Port", "25"}, "25"},
        {{"GET", "Nothing"}, "ERROR: Configure: Could not Get Preference: Unknown Preference Name: Nothing"},
    };
    // The first word is streamed into the failure message so that a failing case can be
    // identified.
    for (const auto& c : cases) EXPECT_EQ(Version(c.words), c.answer) << (c.words.empty() ? "" : c.words[0]);
}

TEST_F(VersionTest, SetAndGetGoThroughConfigure) {
    // rfind with position 0 is a prefix test, because the file location that follows varies.
    EXPECT_EQ(Version({"set", "DebugLevel", "Info"}).rfind("Debug Level Set to \"Info\"; File Location=", 0),
              0u);
    // Setting DebugLevel also changes the global gDebugLevel.
    EXPECT_EQ(gDebugLevel.load(), dlInfo);
    EXPECT_EQ(Version({"Set", "Host", "mail.example.com"}), "Preference Set.");
    EXPECT_EQ(Version({"get", "host"}), "mail.example.com");
}

TEST_F(VersionTest, AutoUpdateNumberKeepsTwoDigitsPerPart) {
    // After the dot, each part takes two digits. For example, (2, 12, 30) gives "2.1230", and 123
    // keeps only "23".
    EXPECT_EQ(Utf8(AutoUpdateVersionText(1, 1, 4)), "1.0104");
    EXPECT_EQ(Utf8(AutoUpdateVersionText(2, 12, 30)), "2.1230");
    EXPECT_EQ(Utf8(AutoUpdateVersionText(3, 123, 0)), "3.2300");
}

}  // namespace
