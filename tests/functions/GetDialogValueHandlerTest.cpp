/*
 * Checks that DoGetDialogValue answers, for the word given in its "Which" parameter, the matching
 * value from the clsSendValues kept in gPluginVars->SendValues. Ask builds that one-parameter
 * call, and Keep installs a kept message with fixed To, From and Subject, an optional two-line
 * body and the given attachment paths. The tests cover spelling variants of each word, the body
 * returned as a list, calls made with no values kept, and a null gPluginVars.
 */
#include "functions/GetDialogValueHandler.h"

#include "HandlersSandbox.h"

using namespace handlers_test;

namespace {

const char kNoWhich[] =
    "ERROR: GetDialogValue: You must specify which Dialog Value to Retrieve ('Which' parameter).";
const char kUnknown[] =
    "ERROR: GetDialogValue: Unknown Dialog Value.  Please specify 'To', 'From', 'Subject', 'Body', "
    "'Attachment1', 'Attachment2', or 'Attachment3'.";

class GetDialogValueTest : public HandlerTest {
protected:
    // The "Which" text is passed as given, blanks and case included, so the handler's own matching
    // is what is tested.
    clsSingleVar Ask(const char* which) {
        clsMultiVar parameters;
        parameters.AddText(UniString(u"Which"), U(which), true);
        return DoGetDialogValue(&parameters);
    }

    // Keeps a message's values as a send would.
    void Keep(std::vector<std::string> attachments, bool withBody = true) {
        auto* kept = new clsSendValues;
        kept->To = U("Ann <ann@example.com>");
        kept->From = U("pat@example.com");
        kept->Subject = U("Hello");
        if (withBody) {
            kept->Body = new UniStringList;
            kept->Body->Add(U("line 1"));
            kept->Body->Add(U("line 2"));
        }
        kept->Attachments = new UniStringList;
        for (const auto& path : attachments) kept->Attachments->Add(U(path));
        gPluginVars->SendValues = kept;
    }
};

struct WhichCase {
    const char* which;
    const char* answer;
};

TEST_F(GetDialogValueTest, EachWordAnswersItsKeptValue) {
    Keep({"/a.pdf", "/b.pdf"});
    // Case and blanks inside or around the word do not matter ("attach 2", "ATTACH2"). A number
    // past the kept attachments gives empty text, not an error, while "CC", "Attachment4" and a
    // blank word give error texts.
    const WhichCase cases[] = {
        {" from ", "pat@example.com"},
        {"To", "Ann <ann@example.com>"},
        {"subject", "Hello"},
        {"Attachment1", "/a.pdf"},
        {"attach 2", "/b.pdf"},
        {"ATTACH2", "/b.pdf"},
        {"Attachment 2", "/b.pdf"},
        {"attach1", "/a.pdf"},
        {"Attachment3", ""},
        {"ATTACH 3", ""},
        {"CC", kUnknown},
        {"Attachment4", kUnknown},
        {"  ", kNoWhich},
    };
    for (const auto& c : cases) {
        clsSingleVar answer = Ask(c.which);
        EXPECT_EQ(answer.Type, vtText) << c.which;
        EXPECT_EQ(Utf8(answer.GetAsText()), c.answer) << c.which;
    }
}

TEST_F(GetDialogValueTest, BodyIsAListValueAndAMissingListIsEmptyText) {
    Keep({"/a.pdf"});
    clsSingleVar body = Ask("body");
    ASSERT_EQ(body.Type, vtList);
    ASSERT_NE(body.List, nullptr);
    EXPECT_NE(body.List, gPluginVars->SendValues->Body);  // a copy, not the kept list
    EXPECT_EQ(Utf8(body.GetAsText()), "line 1\rline 2");
    EXPECT_EQ(Utf8(Ask("Attach 2").GetAsText()), "");  // one attachment kept

    // The first kept values are deleted before a second set is kept with no body, so a null Body
    // list is asked for and answers empty text instead of a list.
    delete gPluginVars->SendValues;
    gPluginVars->SendValues = nullptr;
    Keep({}, false);
    clsSingleVar none = Ask("Body");
    EXPECT_EQ(none.Type, vtText);
    EXPECT_EQ(Utf8(none.Text), "");
}

TEST_F(GetDialogValueTest, BeforeAnySendEveryWordIsEmptyButAMissingWhichIsAnError) {
    // With no values kept, any non-blank word, even an unknown one, answers empty text; only a
    // missing or empty Which is an error.
    EXPECT_EQ(Utf8(Ask("CC").GetAsText()), "");
    EXPECT_EQ(Utf8(Ask("To").GetAsText()), "");
    EXPECT_EQ(Utf8(Ask("").GetAsText()), kNoWhich);
    clsMultiVar none;
    EXPECT_EQ(Utf8(DoGetDialogValue(&none).GetAsText()), kNoWhich);

    delete gPluginVars;
    gPluginVars = nullptr;
    // With gPluginVars null, a named word reports the null state, but a blank Which still gives
    // kNoWhich, so the Which check runs first.
    EXPECT_EQ(Utf8(Ask("To").GetAsText()), "ERROR: GetDialogValue: Plug-in Variables Class is NULL.");
    EXPECT_EQ(Utf8(Ask(" ").GetAsText()), kNoWhich);
}

}  // namespace
