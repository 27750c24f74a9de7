/*
 * Keeps the immediate and timed queues of script items as singly linked chains with head and tail
 * pointers, and picks the item due to run. AddItem appends to one chain by kind. FindNextItem
 * scans the immediate chain, then the whole timed chain, updating interval and idle state on the
 * way. RemoveItem and Clear delete items and clear Current, so no freed item stays as Current.
 */
#include "host/clsFMPScripts.h"

#include "files/DebugLog.h"

namespace {

// DateTimeToSeconds64 takes a pointer, so the value is converted through this local copy.
std::int64_t SecondsOf(TDateTime dateTime) {
    return DateTimeToSeconds64(&dateTime);
}

// The monotonic second a kind 2 item's interval counts from. A DateTime set since the last look is
// taken over by its distance from the wall clock now; after that the interval runs on the monotonic
// clock alone, so that a change of the wall clock neither fires nor stalls the item.
std::int64_t IntervalStart(clsFMPScriptItem* item, std::int64_t nowWall, std::int64_t nowMonotonic) {
    // Example: the wall clock now is 1000 s, DateTime is 940 s and the monotonic clock is 5000 s.
    // The mark becomes 4940, and a 60-second interval is due at monotonic 5000.
    if (!item->HasIntervalMark || item->IntervalMarkFor != item->DateTime) {
        item->IntervalMark = nowMonotonic - (nowWall - SecondsOf(item->DateTime));
        item->IntervalMarkFor = item->DateTime;
        item->HasIntervalMark = true;
    }
    return item->IntervalMark;
}

}  // namespace

clsFMPScripts::~clsFMPScripts() {
    Clear();
}

void clsFMPScripts::AddItem(clsFMPScriptItem* item) {
    if (!item) return;
    item->Next = nullptr;
    // Both references name the same queue, so a kind 0 item goes to the immediate chain and every
    // other kind goes to the timed chain.
    clsFMPScriptItem*& head = item->Kind == sekImmediate ? ImmediateHead : TimedHead;
    clsFMPScriptItem*& tail = item->Kind == sekImmediate ? ImmediateTail : TimedTail;
    if (tail) {
        tail->Next = item;
    } else {
        head = item;
    }
    tail = item;
}

clsFMPScriptItem* clsFMPScripts::FindNextItem(int idleLevel, std::int64_t idleSince) {
    // Example: idle level 2 allows priority 3; idle level 4 does not.
    auto eligible = [idleLevel](const clsFMPScriptItem* item) { return idleLevel <= item->Priority; };

    if (ImmediateHead && eligible(ImmediateHead)) {
        WriteDebugLog(dlFull, u"Found an Immediate Event (top)");
        return ImmediateHead;
    }
    // The head was checked above only to log it differently; this search starts after it and
    // answers the first eligible item that follows.
    for (clsFMPScriptItem* item = ImmediateHead ? ImmediateHead->Next : nullptr; item; item = item->Next) {
        if (eligible(item)) {
            WriteDebugLog(dlFull, u"Found an Immediate Event");
            return item;
        }
    }

    TDateTime now = 0;
    DateTimeNow(&now);
    const std::int64_t nowSeconds = SecondsOf(now);
    const std::int64_t nowMonotonic = MonotonicSeconds();
    clsFMPScriptItem* found = nullptr;
    // The loop never stops early: every eligible item is checked, interval and idle state is
    // updated on each, and a later due item replaces an earlier one.
    for (clsFMPScriptItem* item = TimedHead; item; item = item->Next) {
        if (!eligible(item)) continue;
        switch (item->Kind) {
            case sekImmediate:
                WriteDebugLog(dlFull, u"Found an Immediate Event (in Timed Event Queue?)");
                found = item;
                break;
            case sekDateTime:
                if (SecondsOf(item->DateTime) <= nowSeconds) {
                    WriteDebugLog(dlFull, u"Found a Date Time Event.");
                    found = item;
                }
                break;
            case sekInterval:
                if (IntervalStart(item, nowSeconds, nowMonotonic) + item->Seconds <= nowMonotonic) {
                    // The due item is re-armed from now, so its next run is a full interval away.
                    item->DateTime = now;
                    item->IntervalMark = nowMonotonic;
                    item->IntervalMarkFor = now;
                    WriteDebugLog(dlFull, u"Found an Internval Event.");
                    found = item;
                }
                break;
            case sekIdle:
                // An unknown idle start leaves the fired flag as it is.
                if (idleSince == 0) break;
                if (nowMonotonic >= idleSince + item->Seconds) {
                    if (!item->IdleFired) {
                        item->IdleFired = 1;
                        WriteDebugLog(dlFull, u"Found an Idle Event.");
                        found = item;
                    }
                } else if (item->IdleFired) {
                    item->IdleFired = 0;
                    WriteDebugLog(dlFull, u"Reset an Idle Event.");
                }
                break;
            default:
                break;
        }
    }
    return found;
}

void clsFMPScripts::RemoveItem(clsFMPScriptItem* item) {
    if (!item) return;
    if (!Unlink(ImmediateHead, ImmediateTail, item) && !Unlink(TimedHead, TimedTail, item)) return;
    // Current is cleared before the delete, so a new item made at the same address is not taken
    // for it.
    if (Current == item) Current = nullptr;
    delete item;
}

void clsFMPScripts::Clear() {
    Current = nullptr;
    DeleteChain(ImmediateHead, ImmediateTail);
    DeleteChain(TimedHead, TimedTail);
}

bool clsFMPScripts::Unlink(clsFMPScriptItem*& head, clsFMPScriptItem*& tail, clsFMPScriptItem* item) {
    clsFMPScriptItem* previous = nullptr;
    for (clsFMPScriptItem* at = head; at; previous = at, at = at->Next) {
        if (at != item) continue;
        if (previous) {
            previous->Next = at->Next;
        } else {
            head = at->Next;
        }
        // Removing the last item moves the tail back to the previous one; removing the only item
        // leaves both ends null.
        if (tail == at) tail = previous;
        at->Next = nullptr;
        return true;
    }
    return false;
}

// Reads Next before deleting each item, then nulls the tail so the empty chain keeps head and tail
// together.
void clsFMPScripts::DeleteChain(clsFMPScriptItem*& head, clsFMPScriptItem*& tail) {
    while (head) {
        clsFMPScriptItem* next = head->Next;
        delete head;
        head = next;
    }
    tail = nullptr;
}
