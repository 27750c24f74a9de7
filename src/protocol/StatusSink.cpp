/*
 * Holds the status sink in use, which falls back to the do-nothing default when none is installed.
 */
#include "protocol/StatusSink.h"

namespace {

clsStatusSink gDefaultSink;
clsStatusSink* gSink = &gDefaultSink;

}  // namespace

clsStatusSink& GetStatusSink() {
    return *gSink;
}

void SetStatusSink(clsStatusSink* sink) {
    gSink = sink ? sink : &gDefaultSink;
}
