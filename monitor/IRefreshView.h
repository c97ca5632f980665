#pragma once
// What a refresh pass does to the main window besides the contact rows. The
// worker calls these on the UI thread only (through the UI dispatcher).

#include "contacts/ContactListModel.h"

#include <string>

namespace lumiq {

class IRefreshView {
public:
    virtual ~IRefreshView() = default;

    // Assigns the bottom banner picture (bitmap 180) anew, so the status
    // label drawn over it loses its old text.
    virtual void ResetBanner() = 0;
    // Text of the status label 1012 (GBK).
    virtual void SetStatusText(const std::string& gbkText) = 0;
    // Marks the band under the status label, (0,246)-(289,269), for
    // repainting with its background erased.
    virtual void InvalidateStatusBand() = 0;
    // Paints the rows changed since the last call now, before the worker
    // goes on (called after a row changed).
    virtual void RepaintNow() = 0;
    // Whether the auto-refresh box 1026 is checked.
    virtual bool IsAutoRefreshChecked() = 0;

    // Notices for whoever keeps track of the run (no effect on the pass).
    // A probe gave the contact a known state (0 offline, 1 online), in the
    // step that wrote it; changed: the row took that state in that step.
    virtual void OnContactAnswered(ContactId /*id*/, int /*state*/, bool /*changed*/) {}
    // After a changed row, once it is settled whether the change was
    // reminded (the reminder, if any, is shown in the same step).
    virtual void OnContactChanged(ContactId /*id*/, int /*state*/, bool /*reminded*/) {}
    // A whole pass has ended.
    virtual void OnPassFinished() {}
};

} // namespace lumiq
