#pragma once
// The window fixture with what the editor tests share: waiting until no live
// step is left, the status texts and commands since a point, and the editor
// rows by band and level.

#include <algorithm>
#include <thread>

#include "tests/jobs/WindowFixture.h"

namespace trelvik::testing {

inline const PowerEditorRow& Row(int band, bool high)
{
    for (const auto& row : kPowerEditorRows) {
        if (row.band == band && row.high == high) return row;
    }
    return kPowerEditorRows[0];
}

class EditorFixture : public WindowFixture {
protected:
    // Waits until no job runs. A step that came while a job ran starts from
    // the worker's last post to the window's thread, which may follow the
    // idle signal by a moment: the pause lets it reach the queue. Tests that
    // rely on such a step wait for its effect with Eventually first.
    void Settle()
    {
        do {
            WaitIdle();
            if (HasFatalFailure()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ui.Invoke([] {});
        } while (dlg->JobRunning());
    }

    template <typename Pred>
    static bool Eventually(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::size_t StatusMark() const { return view.StatusHistory().size(); }
    std::vector<std::string> StatusSince(std::size_t mark) const
    {
        const auto all = view.StatusHistory();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
    }

    // The commands on the line in order, each run of tries counted once.
    std::vector<Command> CommandsOnLine() const
    {
        std::vector<Command> commands;
        for (const auto& f : radio.Frames()) {
            const auto c = static_cast<Command>(f.Code());
            if (commands.empty() || commands.back() != c) commands.push_back(c);
        }
        return commands;
    }
};

}  // namespace trelvik::testing
