#pragma once

#include "text/clsMultiVar.h"
#include "text/clsSingleVar.h"

// GetDialogValue( Which ): one value of the last message that SendMessage sent or ShowMessageDialog
// showed, as kept in the global plug-in state's send values. "Which" (trimmed, any case) is one of
// "To", "From", "Subject", "Body" (a list value), "Attachment1" .. "Attachment3" (also written
// "Attachment 1", "Attach1", "Attach 1"; the empty text when fewer attachments were kept). Before
// anything was kept the answer is the empty text whatever Which says.
// Errors (as the text result): "ERROR: GetDialogValue: You must specify which Dialog Value to
// Retrieve ('Which' parameter).", "ERROR: GetDialogValue: Plug-in Variables Class is NULL.",
// "ERROR: GetDialogValue: Unknown Dialog Value.  Please specify 'To', 'From', 'Subject', 'Body',
// 'Attachment1', 'Attachment2', or 'Attachment3'.". Reads only. Host's thread.
clsSingleVar DoGetDialogValue(clsMultiVar* parameters);
