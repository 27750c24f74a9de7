#pragma once

#include "hostsdk/Fmx.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// ShowMessageDialog( Addresses ; Subject {; Body {; Attachment1 .. 3 {; MergeFields {; Containers
// {; SendEmail }}}}} ): prepares the global message like SendMessage (without a recipient), lets the
// user complete it in the modal compose dialog (the offered addresses and containers are checked
// first), substitutes merge fields, turns the containers the user picked ("Container: " + field name
// entries) into temporary files, keeps what the user entered for GetDialogValue, and then sends it as
// SendMessage does, or, when "SendEmail" is false, only answers "Message Dialog Accepted.". Other
// results: "Email Sent Successfully.", "Message Dialog was Cancelled.", and the errors, each beginning
// "ERROR: ShowMessageDialog: ": "This function is not available from FileMaker Server or the Web
// Publishing Engine.", "Plug-in Variables Class is NULL.", "Could not allocate memory for To Email
// Addresses or Containers.", the attachment errors, the host and sender checks, and the SMTP
// controller's errors. A container the user picked that cannot be read is left out and only logged.
// Host's thread only, inside a calculation call.
clsSingleVar DoShowMessageDialog(clsMultiVar* parameters, fmx::Data* attachment1, fmx::Data* attachment2,
                                 fmx::Data* attachment3, const fmx::ExprEnv& environment);
