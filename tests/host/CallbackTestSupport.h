#pragma once

// The callbacks registered with the simulated host under test names, and handlers that record what
// reaches them and answer what a test sets.

#include <string>
#include <vector>

#include "HostTestSandbox.h"
#include "host/FunctionCallbacks.h"
#include "host/FunctionHandlers.h"
#include "host/HostGlobals.h"
#include "host/clsParameterExtractor.h"
#include "text/UniStringList.h"

namespace host_test {

// What the handlers saw, one line per call: the function, the collection ("Name=T[text]" with T
// text, I integer, L list of "|"-joined lines) and, for the mail functions, the three attachment
// values after " | " ("-" empty, "text[...]", "bin[stream count]").
inline std::vector<std::string> gSeen;
// What the handlers answer; a text unless a test sets another value.
inline clsSingleVar gAnswer;
// Run by a handler before it answers, when set.
inline void (*gInsideHandler)() = nullptr;

inline std::string Describe(const clsMultiVar* parameters) {
    std::string out;
    for (const clsSingleVar& var : parameters->VarContainer) {
        out += " " + Utf8(var.Name) + "=";
        if (var.Type == vtList) {
            std::string lines;
            if (var.List != nullptr) {
                for (size_t i = 0; i < var.List->Items.size(); ++i)
                    lines += (i ? "|" : "") + Utf8(var.List->Items[i]);
            }
            out += "L[" + lines + "]";
        } else {
            out += std::string(var.Type == vtInteger ? "I"
                               : var.Type == vtText  ? "T"
                                                     : "?") +
                   "[" + Utf8(var.GetAsText()) + "]";
        }
    }
    return out;
}

inline std::string Describe(const fmx::Data* attachment) {
    if (attachment == nullptr) return " null";
    if (attachment->IsEmpty()) return " -";
    if (attachment->GetNativeType() == fmx::kDTBinary) {
        return " bin[" + std::to_string(attachment->GetBinaryData().GetCount()) + "]";
    }
    return " text[" + hostsim::Utf8(Units(attachment->GetAsText())) + "]";
}

inline clsSingleVar Answer() {
    if (gInsideHandler != nullptr) gInsideHandler();
    return gAnswer;
}

inline clsSingleVar RecordGetDialogValue(clsMultiVar* parameters) {
    gSeen.push_back("GetDialogValue" + Describe(parameters));
    return Answer();
}

inline clsSingleVar RecordSendMessage(clsMultiVar* parameters, fmx::Data* a1, fmx::Data* a2, fmx::Data* a3,
                                      const fmx::ExprEnv&) {
    gSeen.push_back("SendMessage" + Describe(parameters) + " |" + Describe(a1) + Describe(a2) + Describe(a3));
    return Answer();
}

inline clsSingleVar RecordShowMessageDialog(clsMultiVar* parameters, fmx::Data* a1, fmx::Data* a2,
                                            fmx::Data* a3, const fmx::ExprEnv&) {
    gSeen.push_back("ShowMessageDialog" + Describe(parameters) + " |" + Describe(a1) + Describe(a2) +
                    Describe(a3));
    return Answer();
}

inline clsSingleVar RecordVersion(clsSingleVar* result, clsMultiVar* parameters, const fmx::ExprEnv&) {
    gSeen.push_back("Version" + Describe(parameters));
    result->Assign(Answer());
    return *result;
}

inline clsSingleVar RecordConfigure(clsSingleVar* result, clsMultiVar* parameters, const fmx::ExprEnv&) {
    gSeen.push_back("Configure" + Describe(parameters));
    result->Assign(Answer());
    return *result;
}

class CallbackTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        gSeen.clear();
        gInsideHandler = nullptr;
        SetAnswer(u"answer");
        gHostAppType = 0;
        stcFunctionHandlers handlers;
        handlers.GetDialogValue = &RecordGetDialogValue;
        handlers.SendMessage = &RecordSendMessage;
        handlers.ShowMessageDialog = &RecordShowMessageDialog;
        handlers.Version = &RecordVersion;
        handlers.Configure = &RecordConfigure;
        previous_ = SetFunctionHandlers(handlers);
        Register(10, "D_GetDialogValue", &PluginFunctionCallback);
        Register(20, "D_SendMessage", &PluginFunctionCallback);
        Register(30, "D_ShowMessageDialog", &PluginFunctionCallback);
        Register(40, "D_Unknown", &PluginFunctionCallback);
        Register(1000, "D_Version", &VersionCallback);
        Register(1003, "D_VersionAutoUpdate", &VersionCallback);
        Register(1002, "D_Configure", &ConfigureCallback);
    }
    void TearDown() override {
        SetFunctionHandlers(previous_);
        DestroyParameterExtractor();
        gInsideHandler = nullptr;
        gHostAppType = 0;
        HostTest::TearDown();
    }

    static void SetAnswer(const char16_t* text) {
        gAnswer.Clear(true);
        gAnswer.Type = vtText;
        gAnswer.Text = UniString(text);
    }

    static void Register(int16_t id, const std::string& name, fmx::ExtComputeProc callback) {
        fmx::QuadCharHolder plugin('D', 'o', 'v', 'r');
        ASSERT_EQ(fmx::ExprEnv::RegisterExternalFunction(
                      *plugin, id, *MakeText(hostsim::Utf16(name)), *MakeText(hostsim::Utf16(name + "( x )")),
                      0, fmx::kNoMaximum, fmx::kFuncFlagDisplayInAllDialogs, callback),
                  0);
    }

    // "type: text" of the calculation's result; the host must get error code 0.
    static std::string Call(const std::string& expression) {
        fmx::ErrorCode code = 0;
        fmx::DataHolder result = Evaluate(expression, &code);
        EXPECT_EQ(code, 0) << expression;
        static const char* const kTypes[] = {"invalid", "text",      "number",    "date",
                                             "time",    "timestamp", "container", "boolean"};
        return std::string(kTypes[result->GetNativeType()]) + ": " +
               hostsim::Utf8(Units(result->GetAsText()));
    }

    // What the handlers saw since the last call of Seen, joined by newlines.
    static std::string Seen() {
        std::string out;
        for (const auto& line : gSeen) out += (out.empty() ? "" : "\n") + line;
        gSeen.clear();
        return out;
    }

private:
    stcFunctionHandlers previous_;
};

}  // namespace host_test
