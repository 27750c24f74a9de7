#pragma once

#include "hostsdk/Fmx.h"
#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// SendMessage( To ; Subject {; Body {; Attachment1 {; Attachment2 {; Attachment3 }}}} ): builds the
// global message from the parameters (the first line of "To", checked, and refused when another line
// is not blank, as the message has one recipient; the subject; the body lines; at most one file from
// each attachment value, container data exported to temporary files) and the preferences, substitutes
// merge fields, and delivers it through the SMTP controller with the status window shown. Returns only
// after the connection is closed again. The text result is "Email Sent Successfully." or one of:
//   "ERROR: SendMessage: Plug-in Variables Class is NULL."
//   "ERROR: SendMessage: You must specify the Recipient Email Address ('To' parameter)."
//   "ERROR: SendMessage: The To Email Address you specified appears to be invalid: " + why
//   "ERROR: SendMessage: Could not allocate memory for Attachments."
//   "ERROR: SendMessage: " + the attachment's error text
//   "ERROR: SendMessage: Missing or Invalid SMTP Host. (Please use Dovrane's Configuration Dialog to
//    define a Host.)"
//   "ERROR: SendMessage: Missing or Invalid From Email Address. (Please use Dovrane's Configuration
//    Dialog to defina a From Email Address.)"
//   "ERROR: SendMessage: Missing Recipient Email Addresses."
//   "ERROR: SendMessage: " + the SMTP controller's error (start-up, Connect, SendOneEmail).
// After a success the sent values are kept for GetDialogValue and the temporary files are deleted;
// after a failure the kept values are cleared. Host's thread only, inside a calculation call.
clsSingleVar DoSendMessage(clsMultiVar* parameters, fmx::Data* attachment1, fmx::Data* attachment2,
                           fmx::Data* attachment3, const fmx::ExprEnv& environment);
