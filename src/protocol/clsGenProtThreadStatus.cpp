// Status reports of the worker: copied into the controller's mailbox, paced so that an unchanged
// report crosses at most once per half time-out, never waited for.
#include "protocol/clsGenProt.h"
#include "protocol/clsGenProtThread.h"
#include "text/DateTime.h"

std::int64_t clsGenProtThread::StatusNow() const {
    return StatusClock ? StatusClock() : MonotonicSeconds();
}

int clsGenProtThread::StatusPeriod() const {
    return (TimeoutSeconds > 0 ? TimeoutSeconds : clsGenProtData::kDefaultTimeoutSeconds) / 2;
}

void clsGenProtThread::HandStatusOver() {
    Owner->Status.Assign(LastStatus);
    Owner->StatusChanged = true;
    Owner->StatusAtMs = MonotonicMilliseconds();
    // Read under the lock: the controller sets it while it holds the lock in its wait.
    const bool wake = Owner->StatusWakes;
    Owner->ReleaseVarLock();
    if (wake) Owner->SignalController();
}

bool clsGenProtThread::CopyStatusToController() {
    if (!Owner || !Owner->TryVarLock()) return false;
    HandStatusOver();
    return true;
}

void clsGenProtThread::SetStatus(const UniString& text, int progress) {
    const std::int64_t now = StatusNow();
    clsMultiVar::const_iterator item;
    UniString oldText;
    if (LastStatus.FindConst(UniString(kStatusTextKey), &item)) oldText = item->GetAsText();
    bool changed = !(text == oldText);
    if (progress <= 100) {
        int oldProgress = kNoProgress;
        if (LastStatus.FindConst(UniString(kStatusProgressKey), &item)) oldProgress = item->Integer;
        if (oldProgress != progress) changed = true;
    }
    if (!changed && now - StatusPeriod() < LastStatusTime) return;
    if (!Owner || !Owner->TryVarLock()) return;
    // With the lock: the record that really reaches the controller becomes the one compared with.
    LastStatus.Clear();
    LastStatus.SetText(UniString(kStatusTextKey), text);
    if (progress <= 100) LastStatus.SetInteger(UniString(kStatusProgressKey), progress);
    HandStatusOver();
    LastStatusTime = now;
}

void clsGenProtThread::SetStatusRecord(const clsMultiVar& record) {
    const std::int64_t now = StatusNow();
    if (record.IsEqual(LastStatus) && now - StatusPeriod() < LastStatusTime) return;
    if (!Owner || !Owner->TryVarLock()) return;
    LastStatus.Assign(record);
    HandStatusOver();
    LastStatusTime = now;
}
