#pragma once

#include <cstdint>

#include "text/DateTime.h"
#include "text/UniString.h"

// When a queued host script is due.
enum enumFMPScriptEventKind {
    sekImmediate = 0,  // at the next idle call
    sekDateTime = 1,   // once its date and time has come
    sekInterval = 2,   // every Seconds, counted from DateTime
    sekIdle = 3,       // once the user has been idle for Seconds
};

// One queued call of a host script, linked into one queue of clsFMPScripts through Next. Host's thread
// only.
class clsFMPScriptItem {
public:
    clsFMPScriptItem();
    clsFMPScriptItem(const clsFMPScriptItem&) = delete;
    clsFMPScriptItem& operator=(const clsFMPScriptItem&) = delete;

    int Kind;          // an enumFMPScriptEventKind
    int FailedStarts;  // start attempts that failed since the item became current
    UniString EventName;
    UniString DatabaseName;  // the host file that holds the script
    UniString ScriptName;
    UniString Parameter;  // the script parameter; empty means none
    // Kind 1: the moment to start; kind 2: the moment the interval counts from, set anew whenever the
    // item is found due.
    TDateTime DateTime;
    std::uint32_t Seconds;   // kind 2: the interval; kind 3: the idle time
    std::uint8_t Repeat;     // a kind 2 or 3 item stays queued after it has run
    int Priority;            // the highest host idle level at which the item may start
    std::uint8_t Control;    // the host's script-control value, passed on unchanged
    std::uint8_t IdleFired;  // a kind 3 item has fired in the current idle period
    // Kind 2: the monotonic second (MonotonicSeconds) the interval counts from, and the DateTime it
    // was taken for. Whoever sets DateTime need not touch these: a DateTime that differs from
    // IntervalMarkFor is taken over afresh at the next look.
    std::int64_t IntervalMark;
    TDateTime IntervalMarkFor;
    bool HasIntervalMark;
    clsFMPScriptItem* Next;  // the next item of the same queue; null at the end
};
