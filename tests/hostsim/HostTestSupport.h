#pragma once

// Helpers shared by the host library's tests.

#include <string>

#include "hostsdk/Fmx.h"
#include "hostsim/Host.h"
#include "hostsim/TextForms.h"

namespace hostsim_test {

// The units of a host text.
inline std::u16string Units(const fmx::Text& text) {
    std::u16string out(text.GetSize(), u'\0');
    if (!out.empty()) text.GetUnicode(out.data(), 0, static_cast<uint32_t>(out.size()));
    return out;
}

inline std::string Utf8Of(const fmx::Text& text) {
    return hostsim::Utf8(Units(text));
}

inline fmx::TextHolder MakeText(const std::string& utf8) {
    fmx::TextHolder text;
    std::u16string units = hostsim::Utf16(utf8);
    text->AssignUnicode(units.c_str());
    return text;
}

// A data value holding a text read in a native type; the host's answer is checked by the caller.
inline fmx::ErrorCode SetFromText(fmx::Data& data, const std::string& text, int32_t type) {
    fmx::LocaleHolder locale(1);
    return data.SetAsText(*MakeText(text), *locale, type);
}

// An environment filled with the host's current one, as the call block's call-back fills it.
inline fmx::ExprEnvHolder CurrentEnvironment() {
    fmx::ExprEnvHolder environment;
    hostsim::Host::CurrentEnvironment(environment.get());
    return environment;
}

}  // namespace hostsim_test
