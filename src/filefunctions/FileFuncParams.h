#pragma once

#include "text/UniString.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

class XFileSpec;

// What the File_ functions share to read their named parameters and to answer. Any thread.

// The text form of the parameter of that name; the empty text when it is absent. Not trimmed.
UniString FileFuncParam(const clsMultiVar* params, const char16_t* name);

// The integer value of the parameter of that name (clsSingleVar::Integer); 0 when it is absent.
int FileFuncIntegerParam(const clsMultiVar* params, const char16_t* name);

// The answer of a File_ function: the error text when it is not empty (the result cleared, its name
// kept, then made a text), otherwise `result` as it stands.
clsSingleVar FileFuncAnswer(clsSingleVar result, const UniString& errorText);

// A text value holding `text`.
clsSingleVar FileFuncText(const UniString& text);

// An integer value holding `value`.
clsSingleVar FileFuncInteger(int value);

// A location as a File_ function answers it (AnswerPathText): a Windows path that a File_ function
// given it back parses into this very location. Without `withLastElement`, the folder that holds it.
UniString FileFuncPathText(const XFileSpec& location, bool withLastElement);
