// Status reports of the worker: copied into the controller's mailbox, paced so that an unchanged
// report crosses at most once per half time-out, never waited for; a report that finds the mailbox
// busy crosses with the run loop's next hold of the lock, before any answer.
#include "protocol/clsGenProt.h"
#include "protocol/clsGenProtThread.h"
#include "text/DateTime.h"

std::int64_t clsGenProtThread::StatusNow() const {
    return StatusClock ? StatusClock() : MonotonicSeconds();
}

int clsGenProtThread::StatusPeriod() const {
    return (TimeoutSeconds > 0 ? TimeoutSeconds : clsGenProtData::kDefaultTimeoutSeconds) / 2;
}

bool clsGenProtThread::PutStatusIntoMailbox() {
    Owner->Status.Assign(LastStatus);
    Owner->StatusChanged = true;
    Owner->StatusAtMs = MonotonicMilliseconds();
    StatusUnsent = false;
    LastStatusTime = StatusNow();
    // Read under the lock: the controller sets it while it holds the lock in its wait.
    return Owner->StatusWakes;
}

void clsGenProtThread::HandStatusOver() {
    const bool wake = PutStatusIntoMailbox();
    Owner->ReleaseVarLock();
    if (wake) Owner->SignalController();
}

bool clsGenProtThread::HandOverUnsentStatus() {
    if (!StatusUnsent || !Owner) return false;
    return PutStatusIntoMailbox();
}

bool clsGenProtThread::CopyStatusToController() {
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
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
    if (!changed && !StatusUnsent && now - StatusPeriod() < LastStatusTime) return;
    LastStatus.Clear();
    LastStatus.SetText(UniString(kStatusTextKey), text);
    if (progress <= 100) LastStatus.SetInteger(UniString(kStatusProgressKey), progress);
    // A report that cannot cross now is not lost: the last one is what the window must show when the
    // work ends, so the run loop hands it over with its next hold of the lock.
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    StatusUnsent = Owner != nullptr;
    if (!Owner || !Owner->TryVarLock()) return;
    HandStatusOver();
}

void clsGenProtThread::SetStatusRecord(const clsMultiVar& record) {
    const std::int64_t now = StatusNow();
    if (record.IsEqual(LastStatus) && !StatusUnsent && now - StatusPeriod() < LastStatusTime) return;
    LastStatus.Assign(record);
    std::lock_guard<std::recursive_mutex> link(OwnerLock);
    StatusUnsent = Owner != nullptr;
    if (!Owner || !Owner->TryVarLock()) return;
    HandStatusOver();
}
