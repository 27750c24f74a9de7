#pragma once

#include <cstdint>

#include "host/clsFMPScriptItem.h"

// The two queues of host script calls, each a chain of items through their Next pointers: the
// immediate queue, searched first, and the timed queue. The queues own their items. Host's thread
// only; no lock.
class clsFMPScripts {
public:
    clsFMPScripts() = default;
    // Deletes every item left in the queues.
    ~clsFMPScripts();
    clsFMPScripts(const clsFMPScripts&) = delete;
    clsFMPScripts& operator=(const clsFMPScripts&) = delete;

    // Takes the item and appends it: a kind 0 item to the immediate queue, any other to the timed one.
    // A null item is ignored.
    void AddItem(clsFMPScriptItem* item);

    // The item to run next for the host's idle level and the moment the user became idle (seconds of
    // MonotonicSeconds; 0 when unknown), or null. An item is eligible while the idle level
    // is not above its priority. The first eligible item of the immediate queue wins; otherwise every
    // eligible item of the timed queue is examined and the last that is due is answered. On the way a
    // due kind 2 item is re-armed from now and a kind 3 item's idle-fired flag is set or cleared.
    // Writes what it finds to the debug log at dlFull.
    clsFMPScriptItem* FindNextItem(int idleLevel, std::int64_t idleSince);

    // Unlinks the item from its queue and deletes it (and forgets it as Current); a null item or one in
    // neither queue is ignored.
    void RemoveItem(clsFMPScriptItem* item);

    // Deletes every item of the immediate queue, then of the timed queue; Current becomes null.
    void Clear();

    // The item picked to run and neither started nor given up yet (ProcessFMPScripts); null when none.
    // Whatever deletes an item forgets it here, so that a new item made at the same address is never
    // taken for it.
    clsFMPScriptItem* Current = nullptr;
    clsFMPScriptItem* ImmediateHead = nullptr;
    clsFMPScriptItem* ImmediateTail = nullptr;
    clsFMPScriptItem* TimedHead = nullptr;
    clsFMPScriptItem* TimedTail = nullptr;

private:
    // Unlinks the item from the chain from head to tail; answers whether it was there.
    static bool Unlink(clsFMPScriptItem*& head, clsFMPScriptItem*& tail, clsFMPScriptItem* item);
    static void DeleteChain(clsFMPScriptItem*& head, clsFMPScriptItem*& tail);
};
