#pragma once
// How a view turns its toolkit's focus into the logic's OnKillFocus and
// OnSetFocus, for both views. The logic hears only of edit fields, a kill
// before the set that follows it, and one step at a time: a handler may move
// the focus again or open a box, so the toolkit's focus is looked at afresh
// after each one.

#include <functional>

#include "ui/DlgView.h"

namespace trelvik {

class FocusSync {
public:
    static constexpr int kNoControl = 0;

    struct Window {
        // The id of the control the toolkit's focus is on; kNoControl for none.
        std::function<int()> focus;
        std::function<bool(int id)> isEdit;
        // Whether notifications still reach the logic (a handler may close the window).
        std::function<bool()> forwarding;
        // The focus on no control of the window (a message box, another
        // program) is no change: the field that had it keeps it.
        bool noControlIsNoChange = false;
    };

    // Brings the logic's focus to the toolkit's. A call from within a
    // handler it runs does nothing: the running call looks again afterwards.
    void Sync(DlgEvents& events, const Window& window);

    // The control the logic last heard has the focus.
    int Logical() const { return logical_; }

private:
    int logical_ = kNoControl;
    bool syncing_ = false;
};

}  // namespace trelvik
