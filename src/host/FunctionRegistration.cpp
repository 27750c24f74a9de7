/*
 * Describes the plug-in's calculation functions and registers them with the host, after the file
 * functions. kFunctionTable gives each function its id, base name, prototype, argument range,
 * callback and optional help. FunctionName and FunctionPrototype put the shared prefix in front.
 * The help is appended only when the AddHelp preference is on, which it is by default.
 * Registration stops at the first error the host answers. Withdrawal tries every entry whatever
 * happens to the others.
 */
#include "host/FunctionRegistration.h"

#include <string>

#include "files/clsFuncDebug.h"
#include "files/clsPrefs.h"
#include "host/FileFuncsRegistration.h"
#include "host/FunctionCallbacks.h"

namespace {

// Each help text starts with CR LF and a comment block, so it follows the prototype on its own
// lines.
constexpr char kGetDialogValueHelp[] =
    "\r\n/*Which = Which Dialog Value to Retrieve. [Specify \"To\", \"From\", \"Subject\", \"Body\", "
    "\"Attachment1\", \"Attachment2\", or \"Attachment3\".]*/";

constexpr char kSendMessageHelp[] =
    "\r\n/*"
    "\r\nTo = The Email Address for the Receipient of the Email."
    "\r\nSubject = The Subject for the Email."
    "\r\nBody = The Content of the Email."
    "\r\nAttachment[1,2,3] = The Attachments for the Email. [Specify either the Full Path and File Name, or "
    "a "
    "Container Field.]"
    "\r\n*/";

constexpr char kShowMessageDialogHelp[] =
    "\r\n/*"
    "\r\nAddresses = The Default Receipient Email Address[es] for the Dialog. [To present the user with a "
    "list "
    "to choose from, specify more than one separated by a return or paragraph mark.]"
    "\r\nSubject = The Default Subject for the Dialog."
    "\r\nBody = The Default Content of the Dialog."
    "\r\nAttachment[1,2,3] = The Default Attachments for the Dialog. [Specify either the Full Path and File "
    "Name, or a Container Field.]"
    "\r\nMergeFields = A Return- or Paragraph Mark-separated list of Merge Fields the user can Insert from "
    "the "
    "Contextual Menu."
    "\r\nContainers = A Return- or Paragrah Mark-separated list of Containers the user can specify as the "
    "source for Attachments."
    "\r\nSendEmail = If True, the dialog will actually Send the Message when the user presses \"Send\".  If "
    "False, the Dialog will simply close, allowing you to manipulate the data before sending. [Default is "
    "True.]"
    "\r\n*/";

constexpr char kConfigureHelp[] =
    "\r\n/*"
    "\r\nCalling this function with no parameters will show the Configuration Dialog."
    "\r\nOption = Specify the name of a Tab in the Configuration Dialog to show it opened to that Tab."
    "\r\n         Specify \"Get\" with the PrefName parameter to get a preference value. [If not found, and "
    "PrefValue is defined, PrefValue will be returned.]"
    "\r\n         Specify \"Set\" with the PrefName and PrefValue parameters to set a preference value."
    "\r\nPrefName = The Name of the Preference to Get or Set."
    "\r\nPrefValue = The Value of the Preference to Set."
    "\r\n*/";

// This prefix goes in front of every registered name and prototype.
constexpr char kPrefix[] = "Dovrane_";

// Registration and withdrawal both pass this id, so the two must agree.
fmx::QuadCharHolder PluginId() {
    return fmx::QuadCharHolder('Q', 'V', 'X', 'e');
}

}  // namespace

// These ids are the ones the callbacks switch on. Version and VersionAutoUpdate share
// VersionCallback, which tells them apart by id 1003. A maximum of -1 leaves the argument count
// open.
const stcFunctionEntry kFunctionTable[6] = {
    {10, "GetDialogValue", "GetDialogValue( Which )", 1, 1, &PluginFunctionCallback, kGetDialogValueHelp},
    {20, "SendMessage",
     "SendMessage( To ; Subject {; Body {; Attachment1 {; Attachment2 {; Attachment3 }}}} )", 1, -1,
     &PluginFunctionCallback, kSendMessageHelp},
    {30, "ShowMessageDialog",
     "ShowMessageDialog{( Addresses {; Subject {; Body {; Attachment1 {; Attachment2 {; Attachment3 {; "
     "MergeFields {; Containers {; SendEmail }}}}}}}} )}",
     0, -1, &PluginFunctionCallback, kShowMessageDialogHelp},
    {1000, "Version", "Version", 0, -1, &VersionCallback, nullptr},
    {1003, "VersionAutoUpdate", "VersionAutoUpdate", 0, -1, &VersionCallback, nullptr},
    {1002, "Configure", "Configure{( Option {; PrefName {; PrefValue }} )}", 0, -1, &ConfigureCallback,
     kConfigureHelp},
};

std::string FunctionName(const stcFunctionEntry& entry) {
    return std::string(kPrefix) + entry.BaseName;
}

std::string FunctionPrototype(const stcFunctionEntry& entry, bool addHelp) {
    // For example, Configure becomes the prefix plus "Configure{( Option ...)}", followed by
    // kConfigureHelp when addHelp is on.
    std::string prototype = std::string(kPrefix) + entry.Prototype;
    // The Version entries have no help, so their prototype stays bare.
    if (addHelp && entry.Help) prototype += entry.Help;
    return prototype;
}

fmx::ErrorCode InternalRegisterFunctions() {
    clsFuncDebug debug(u"Internal Register Functions", dlFull);
    fmx::QuadCharHolder pluginId = PluginId();
    fmx::TextHolder name;
    fmx::TextHolder prototype;

    // Help is added unless the preference turns it off.
    bool addHelp = gPrefs.GetBoolean(UniString("AddHelp"), true);
    if (addHelp) debug.Log(dlFull, u"Adding Help to Functions");

    debug.Log(dlInfo, u"Adding File Functions");
    SetFileFuncsMask(0);
    // The file functions go first. If they fail, the loop below registers no entry and that error
    // is returned.
    fmx::ErrorCode error = RegisterFileFuncs(addHelp, true);

    debug.Log(dlInfo, u"Adding Plug-in Functions");
    for (const stcFunctionEntry& entry : kFunctionTable) {
        // Checking at the top of the loop makes the returned error the first failure, with no
        // later entry tried.
        if (error != 0) break;
        debug.Log(dlInfo, UniString("Adding ") + UniString(entry.BaseName) + UniString(" Function"));
        // The two holders are reused and reassigned for each entry.
        name->Assign(FunctionName(entry).c_str(), fmx::kEncodingUTF8);
        prototype->Assign(FunctionPrototype(entry, addHelp).c_str(), fmx::kEncodingUTF8);
        error = fmx::ExprEnv::RegisterExternalFunction(*pluginId, entry.Id, *name, *prototype, entry.MinArgs,
                                                       entry.MaxArgs, kFunctionFlags, entry.Callback);
    }
    return error;
}

void InternalUnregisterFunctions() {
    clsFuncDebug debug(u"Internal Unregister Functions", dlFull);
    // Withdrawing is best effort: nothing the host answers or raises stops the next withdrawal, and
    // nothing leaves this function, so the rest of a shutdown always runs.
    try {
        fmx::QuadCharHolder pluginId = PluginId();
        debug.Log(dlInfo, u"Removing File Functions");
        try {
            // The inner catch keeps a failure here from skipping the plug-in functions.
            UnregisterFileFuncs();
        } catch (...) {
        }
        debug.Log(dlInfo, u"Removing Plug-in Functions");
        for (const stcFunctionEntry& entry : kFunctionTable) {
            try {
                // Each entry has its own catch, and the host's answer is ignored, so every id is
                // withdrawn whatever an earlier one did.
                fmx::ExprEnv::UnRegisterExternalFunction(*pluginId, entry.Id);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}
