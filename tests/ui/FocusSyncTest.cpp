#include "ui/FocusSync.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace trelvik {
namespace {

// Edits 1, 2 and 3; 9 is a button. The toolkit's focus is `focus`; a handler
// may move it or close the window.
class FocusSyncTest : public ::testing::Test, public DlgEvents {
protected:
    void OnClicked(int) override {}
    void OnDeltaPos(int, int) override {}
    void OnSelChange(int) override {}
    void OnSetFocus(int id) override
    {
        heard.push_back("set " + std::to_string(id));
    }
    void OnKillFocus(int id) override
    {
        heard.push_back("kill " + std::to_string(id));
        if (id == moveOnKill) focus = moveTo;
        if (id == closeOnKill) open = false;
    }

    FocusSync::Window Window(bool noControlIsNoChange = false)
    {
        return {[this] { return focus; }, [](int id) { return id >= 1 && id <= 3; }, [this] { return open; },
                noControlIsNoChange};
    }
    void MoveTo(int id, bool noControlIsNoChange = false)
    {
        focus = id;
        sync.Sync(*this, Window(noControlIsNoChange));
    }

    FocusSync sync;
    std::vector<std::string> heard;
    int focus = FocusSync::kNoControl;
    bool open = true;
    int moveOnKill = -1, moveTo = 0, closeOnKill = -1;
};

TEST_F(FocusSyncTest, EditsOnly_KillBeforeSet)
{
    MoveTo(1);
    MoveTo(9);  // a button: the edit loses the focus, the button is not heard of
    MoveTo(2);
    MoveTo(3);
    EXPECT_EQ(heard, (std::vector<std::string>{"set 1", "kill 1", "set 2", "kill 2", "set 3"}));
    EXPECT_EQ(sync.Logical(), 3);
}

TEST_F(FocusSyncTest, HandlerMovesTheFocus_TheWindowIsLookedAtAfresh)
{
    MoveTo(1);
    moveOnKill = 1;
    moveTo = 3;  // leaving field 1 puts the focus on field 3, not on 2
    MoveTo(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"set 1", "kill 1", "set 3"}));
}

TEST_F(FocusSyncTest, FocusOnNoControl_IsAChangeOnlyWhereTheViewSaysSo)
{
    MoveTo(1);
    MoveTo(FocusSync::kNoControl, true);  // a message box: field 1 keeps the focus
    EXPECT_EQ(sync.Logical(), 1);
    MoveTo(FocusSync::kNoControl, false);
    EXPECT_EQ(heard, (std::vector<std::string>{"set 1", "kill 1"}));
    EXPECT_EQ(sync.Logical(), FocusSync::kNoControl);
}

TEST_F(FocusSyncTest, WindowClosedByAHandler_HearsNoMore)
{
    MoveTo(1);
    closeOnKill = 1;
    MoveTo(2);  // kill 1 closes the window: set 2 is not heard
    EXPECT_EQ(heard, (std::vector<std::string>{"set 1", "kill 1"}));
}

}  // namespace
}  // namespace trelvik
