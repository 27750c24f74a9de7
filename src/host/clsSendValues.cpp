/*
 * Holds the texts and optional owned lists of the last message, reset through Clear.
 */
#include "host/clsSendValues.h"

clsSendValues::clsSendValues() {
    // Both lists are still null here, so only the three texts are emptied.
    Clear();
}

clsSendValues::~clsSendValues() {
    delete Body;
    Body = nullptr;
    delete Attachments;
    Attachments = nullptr;
}

void clsSendValues::Clear() {
    To.Clear();
    From.Clear();
    Subject.Clear();
    if (Body) Body->Clear();
    if (Attachments) Attachments->Clear();
}
