#pragma once

// The host's calculation evaluator for the expressions plug-ins evaluate:
//   Get(FilePath), Get(LayoutTableName), Get(CurrentDate), Get(CurrentTime), Get(UserName),
//   Get(RecordNumber); GetField(text) with "Table::Field" (a name without "::" is taken from the
//   layout's table; a calculation field is evaluated at each read); $name and $$name variables (an
//   unset one is empty); text literals in double quotes, in which \" stands for a quote and \\ for a
//   backslash; calls of registered functions with their parameters separated by ";" (a function of no
//   parameters may be called by its name alone).
// Names of functions and Get parameters ignore ASCII case. Anything else answers a non-zero host
// error code: 1203 unexpected end, 1204 value expected, 1206 unterminated text, 1207 unbalanced
// parenthesis, 1208 unknown function or operator missing, 1215 unknown Get parameter, 1201/1202 too
// few/many parameters, 102 missing field; a registered function's own non-zero answer is passed on,
// and an exception that leaves it answers 1200, as does nesting deeper than 200 levels. Host's
// thread only.

#include <string>

#include "hostsdk/HostTypes.h"

namespace hostsim {

class Host;
struct DataObj;

class Evaluator {
public:
    Evaluator(Host& host, const std::u16string& expression) : host_(host), s_(expression) {}
    fmx::ErrorCode Run(DataObj& result);

private:
    fmx::ErrorCode Expression(DataObj& result);
    fmx::ErrorCode Value(DataObj& result);
    fmx::ErrorCode Literal(DataObj& result);
    fmx::ErrorCode Call(const std::u16string& name, bool hasParentheses, DataObj& result);
    fmx::ErrorCode GetFunction(DataObj& result);
    void Blanks();
    bool Peek(char16_t c);
    std::u16string Name();

    Host& host_;
    const std::u16string& s_;
    size_t i_ = 0;
    int nesting_ = 0;  // expressions being read inside one another
};

}  // namespace hostsim
