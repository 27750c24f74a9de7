#include "filefunctions/FileFuncParams.h"

#include "files/XFileSpec.h"
#include "files/XFileSpecInternal.h"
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
    if (place.PathList == nullptr) return UniString();
    if (!withLastElement) place.SelectParentDir();
    UniString plain = place.GetPath(psWindows, true);
    // A bare drive is its root folder.
    if (plain.Length == 2 && plain[2] == u':') plain += UniString(u"\\");
    XFileSpec reparsed;
    if (reparsed.SetPath(plain) && XFSAccessPath(reparsed, true) == XFSAccessPath(place, true)) return plain;
    return ExactPathText(place);
}
