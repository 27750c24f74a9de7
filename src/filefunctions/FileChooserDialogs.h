#pragma once

#include "text/UniString.h"
#include "text/UniStringList.h"

class XFileSpec;

// The file and folder dialogs the choosers show: by default the location's own dialogs
// (XFileSpec::SelectFileNameDlg, XFileSpec::SelectDirNameDlg) and its type-list normaliser
// (XFileSpec::GenerateFileTypeList). Tests may install their own. Host's thread.
struct stcFileChooserDialogs {
    // The open (kind 0) or save-as (kind 1) dialog starting at *location; on OK *location becomes the
    // chosen file. False with the location's error text otherwise.
    bool (*SelectFile)(XFileSpec* location, int kind, UniStringList* fileTypes, int* filterIndex,
                       bool hideFileTypes, const UniString& prompt) = nullptr;
    // The folder dialog with `prompt` as its caption; on OK *location becomes the chosen folder.
    bool (*SelectFolder)(XFileSpec* location, const UniString& prompt) = nullptr;
    // Replaces file-type keywords by the dialog's filter lines.
    void (*GenerateFileTypeList)(UniStringList* fileTypes) = nullptr;
};

// The dialogs in use.
const stcFileChooserDialogs& GetFileChooserDialogs();

// Replaces the dialogs (a null entry keeps the location's own) and answers the ones replaced.
stcFileChooserDialogs SetFileChooserDialogs(const stcFileChooserDialogs& dialogs);
