/*
 * Checks which texts TextToBoolean recognises and what it writes to its out flag, running each
 * case with the flag preset both ways.
 */
#include "text/TextToBoolean.h"

#include <gtest/gtest.h>

namespace {

TEST(TextToBoolean, RecognisedWordsAndNumbers) {
    struct Case {
        const char* text;
        bool recognised;
        bool value;  // *out afterwards, which starts as the opposite of `value` when recognised
    };
    const Case cases[] = {
        {"t", true, true},        {" True ", true, true}, {"y", true, true},       {"yes", true, true},
        {"\tON\r\n", true, true}, {"1", true, true},      {"42", true, true},      {"7 days", true, true},
        {"f", true, false},       {"FALSE", true, false}, {"n", true, false},      {"No", true, false},
        {"off", true, false},     {"", true, false},      {"  ", true, false},     {"0", true, false},
        {"x0", true, false},      {"-1", false, false},   {"maybe", false, false}, {"oui", false, false},
    };
    for (const Case& c : cases) {
        for (bool preset : {false, true}) {
            bool out = preset;
            EXPECT_EQ(TextToBoolean(UniString(c.text), &out), c.recognised) << c.text;
            // An unrecognised text leaves the flag at its preset, so the flag must not be written
            // on failure.
            EXPECT_EQ(out, c.recognised ? c.value : preset) << c.text;
        }
    }
    // With no flag to write to, even a recognised word reports false.
    EXPECT_FALSE(TextToBoolean(UniString("yes"), nullptr));
}

}  // namespace
