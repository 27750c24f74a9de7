/*
 * Starts queued host scripts from the idle handler. ProcessFMPScripts keeps gFMPScripts.Current
 * across calls: it drops the current item when it is no longer due, asks FindNextItem for another
 * when none is left, and hands the item to DoFMPScript. DoFMPScript turns the names and parameter
 * into host texts and calls the call block's start-script call-back. A failed start keeps the item
 * current so the next call retries it; a finished item leaves its queue unless it repeats.
 */
#include "host/FMPScriptQueue.h"

#include "files/DebugLog.h"
#include "host/HostValueConversions.h"
#include "hostsdk/Fmx.h"
#include "text/DateTime.h"
#include "text/Locations.h"

clsFMPScripts gFMPScripts;

namespace {

// FailedStarts is checked after its increment, so failures 1 to 20 stay for a retry and the 21st
// (21 > 20) gives up.
constexpr int kMostFailedStarts = 20;

}  // namespace

bool DoFMPScript(UniString databaseName, UniString scriptName, UniString parameter, std::uint8_t control) {
    if (databaseName.Length == 0 || scriptName.Length == 0) return false;
    fmx::CallBlock* block = gCallBlock;
    if (!block || !block->startScript) return false;
    fmx::TextHolder database;
    AssignUniStringToFMText(databaseName, *database);
    fmx::TextHolder script;
    AssignUniStringToFMText(scriptName, *script);
    fmx::ErrorCode code;
    if (parameter.Length > 0) {
        fmx::TextHolder text;
        AssignUniStringToFMText(parameter, *text);
        fmx::LocaleHolder locale(1);
        fmx::DataHolder value;
        value->SetAsText(*text, *locale, fmx::kDTText);
        code = block->startScript(database.get(), script.get(), control, value.get());
    } else {
        code = block->startScript(database.get(), script.get(), control, nullptr);
    }
    if (code != 0) {
        WriteDebugLog(dlError, UniString(u"DoFMPScript: FMX_StartScript returned an error: ") +
                                   UniString(static_cast<int>(code)));
        return false;
    }
    return true;
}

void ProcessFMPScripts(bool startScripts, int idleLevel, std::int64_t idleSince) {
    clsFMPScriptItem* item = gFMPScripts.Current;
    if (item) {
        if (item->Kind == sekIdle) {
            // An idle item whose wait has not run out is dropped from Current, e.g. idleSince 100,
            // Seconds 30, now 120 < 130; the lookup below then picks an item.
            if (MonotonicSeconds() < idleSince + item->Seconds) item = nullptr;
        } else if (idleLevel > item->Priority) {
            item = nullptr;
        }
    }
    gFMPScripts.Current = item;

    if (!item) {
        item = gFMPScripts.FindNextItem(idleLevel, idleSince);
        if (!item) return;
        // A fresh pick starts its retry count at zero, so failures from an earlier turn do not
        // count.
        item->FailedStarts = 0;
        gFMPScripts.Current = item;
    }

    bool finished = true;
    if (startScripts && item->DatabaseName.Length > 0 && item->ScriptName.Length > 0) {
        if (DoFMPScript(item->DatabaseName, item->ScriptName, item->Parameter, item->Control)) {
            WriteDebugLog(dlInfo, UniString(u"ProcessFMPScripts: Called script \"") + item->ScriptName +
                                      UniString(u"\" in db \"") + item->DatabaseName + UniString(u"\"."));
        } else {
            ++item->FailedStarts;
            WriteDebugLog(dlError, u"ProcessFMPScripts: failed to call script");
            if (item->FailedStarts > kMostFailedStarts) {
                WriteDebugLog(dlError, u"ProcessFMPScripts: failure: giving up");
            } else {
                finished = false;
            }
        }
    }
    // An unfinished item stays current, so the next call retries it without a lookup.
    if (!finished) return;

    gFMPScripts.Current = nullptr;
    // Only repeating interval or idle items stay queued; every other finished item is removed.
    bool stays = (item->Kind == sekInterval || item->Kind == sekIdle) && item->Repeat;
    if (!stays) gFMPScripts.RemoveItem(item);
}
