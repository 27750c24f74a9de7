/*
 * Starts each item as an immediate event with every number, flag and link zero or null.
 */
#include "host/clsFMPScriptItem.h"

clsFMPScriptItem::clsFMPScriptItem()
    : Kind(sekImmediate),
      FailedStarts(0),
      DateTime(0),
      Seconds(0),
      Repeat(0),
      Priority(0),
      Control(0),
      IdleFired(0),
      IntervalMark(0),
      IntervalMarkFor(0),
      HasIntervalMark(false),
      Next(nullptr) {}
