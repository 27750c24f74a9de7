#pragma once

class clsMultiVar;

// Where a protocol controller forwards the status records of its worker: the status window. The
// windows subsystem installs the real one; until then the default sink is never shown and drops
// every record. Host's thread only.
class clsStatusSink {
public:
    virtual ~clsStatusSink() = default;
    // True while the status window is on screen.
    virtual bool IsShown() const { return false; }
    // Applies the record's "Text" and "Progress" items when the window is shown; a negative
    // progress is shown as indeterminate; other items are ignored. The record is not kept.
    virtual void Update(const clsMultiVar* /*record*/) {}
    // Gives the window's toolkit one pass while a wait goes on, so that the window is drawn and takes
    // the user's input between status records.
    virtual void KeepResponsive() {}
    // True once the user asked to stop (the window's close or Escape) since it was last shown.
    virtual bool CancelRequested() const { return false; }
};

// The sink in use; the do-nothing default until one is installed. Host's thread only.
clsStatusSink& GetStatusSink();
// Installs a sink (not owned; it must outlive its use), or the default again for null.
// Host's thread only.
void SetStatusSink(clsStatusSink* sink);
