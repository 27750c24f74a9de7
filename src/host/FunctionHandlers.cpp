/*
 * Keeps the single handler table the callbacks read. Every entry starts null. SetFunctionHandlers
 * replaces the table whole and returns the old one, so a caller can put it back.
 */
#include "host/FunctionHandlers.h"

namespace {

stcFunctionHandlers gHandlers;

}  // namespace

const stcFunctionHandlers& GetFunctionHandlers() {
    return gHandlers;
}

stcFunctionHandlers SetFunctionHandlers(const stcFunctionHandlers& handlers) {
    stcFunctionHandlers previous = gHandlers;
    gHandlers = handlers;
    return previous;
}

UniString FunctionNotAvailableText(const UniString& functionName) {
    return UniString(u"ERROR: ") + functionName +
           UniString(u": This function is not available in this build.");
}
