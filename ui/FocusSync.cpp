/*
 * Steps the logic's focus towards the toolkit's, one notification per pass, reading the toolkit's
 * focus again after each handler.
 */
#include "ui/FocusSync.h"

namespace trelvik {

void FocusSync::Sync(DlgEvents& events, const Window& window)
{
    if (syncing_ || !window.forwarding()) return;
    syncing_ = true;
    while (true) {
        const int now = window.focus();
        if (now == logical_ || (window.noControlIsNoChange && now == kNoControl)) break;
        const int losing = logical_;
        if (window.isEdit(losing)) {
            // Cleared before the handler runs, so the field gets one kill-focus even if the
            // handler moves the focus.
            logical_ = kNoControl;
            events.OnKillFocus(losing);
            if (!window.forwarding()) break;
            continue;
        }
        logical_ = now;
        if (window.isEdit(now)) events.OnSetFocus(now);
        if (!window.forwarding()) break;
    }
    syncing_ = false;
}

}  // namespace trelvik
