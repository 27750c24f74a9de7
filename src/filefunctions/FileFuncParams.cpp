/*
 * Helpers the File_ functions share. The lookups read a named parameter from a clsMultiVar and
 * give empty text or 0 when the list is null or lacks the name. The builders make text and integer
 * answers, and the path helper formats a location through AnswerPathText.
 */
#include "filefunctions/FileFuncParams.h"

#include "files/XFileSpec.h"
#include "functions/ContainerFileInfo.h"

UniString FileFuncParam(const clsMultiVar* params, const char16_t* name) {
    clsMultiVar::const_iterator position;
    if (params == nullptr || !params->FindConst(UniString(name), &position)) return UniString();
    return position->GetAsText();
}

int FileFuncIntegerParam(const clsMultiVar* params, const char16_t* name) {
    clsMultiVar::const_iterator position;
    if (params == nullptr || !params->FindConst(UniString(name), &position)) return 0;
    return position->Integer;
}

clsSingleVar FileFuncAnswer(clsSingleVar result, const UniString& errorText) {
    if (errorText.Length > 0) {
        // Clear(false) drops the old value before the type becomes text, so no integer or other
        // payload remains beside the error.
        result.Clear(false);
        result.Type = vtText;
        result.Text = errorText;
    }
    return result;
}

clsSingleVar FileFuncText(const UniString& text) {
    clsSingleVar result;
    result.Type = vtText;
    result.Text = text;
    return result;
}

clsSingleVar FileFuncInteger(int value) {
    clsSingleVar result;
    result.Type = vtInteger;
    result.Integer = value;
    return result;
}

UniString FileFuncPathText(const XFileSpec& location, bool withLastElement) {
    XFileSpec place(location);
    // The copy keeps the caller's location. For example, a file's location yields the folder
    // holding it.
    if (!withLastElement) place.SelectParentDir();
    return AnswerPathText(place);
}
