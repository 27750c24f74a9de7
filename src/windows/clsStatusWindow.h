#pragma once
#include "text/UniString.h"
#include "text/clsMultiVar.h"
#include "windows/clsDWEvents.h"

class clsDynamicWindow;

// The small modeless window that shows a send's status text, a progress bar and a percent label.
// Built on its first Show and kept (hidden between sends) until the library is unloaded; its
// controller is also the window's event sink. Host's thread only.
class clsStatusWindow : public clsDWEvents {
public:
    clsDynamicWindow* Window = nullptr;  // owned; null until a build succeeds
    bool Shown = false;
    UniString StatusText{"Idle."};
    int ProgressValue = 0;  // percent; negative = no known progress
    UniString Title;        // trimmed; empty = the default title
    // The user closed the window or pressed Escape in it since it was last shown: the send that
    // shows it stops. The window itself stays until the send hides it.
    bool CancelRequested = false;

    clsStatusWindow() = default;
    ~clsStatusWindow() override;

    // Builds the window when there is none (a failure is reported with a message box and nothing
    // is shown) and shows it modelessly. Nothing on a host that shows no windows or when shown.
    void Show();
    // Hides the window, which keeps its contents.
    void Hide();
    // Stores the title trimmed; while shown the window takes it, or "Dovrane Status" when empty.
    void SetTitle(UniString title);
    // Applies a status record ("Text": the status text, "Progress": the percent, negative for
    // indeterminate) while the window is shown; logs what changed at level Full and lets the
    // toolkit draw the change.
    void Update(const clsMultiVar* record);
    // The part of Update that changes the window; answers the text to log (empty for nothing).
    UniString Apply(const clsMultiVar* record);
    // Gives the toolkit one pass while shown: the window is drawn and takes the user's input.
    void KeepResponsive();
    // The window's close asks the send to stop; the window stays until the send hides it.
    void OnCloseQuery(bool& mayClose) override;

    // Whether the host can show windows (a client, not a server); null counts as a client. The
    // host bridge installs its test at start-up.
    static bool (*HostCanShowWindows)();

private:
    void Build();
    UniString DefaultTitle() const;
};

// The one status window of the process.
extern clsStatusWindow gStatusWindow;
