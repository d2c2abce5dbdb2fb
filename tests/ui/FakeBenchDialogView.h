#pragma once
// The bench dialog's view, headless: keeps each control's text, state, list
// and selection, records boxes and focus, and how the dialog ended.

#include <map>
#include <string>
#include <vector>

#include "ui/BenchDialog.h"

namespace trelvik::testing {

class FakeBenchDialogView : public BenchDialogView {
public:
    void SetControlText(int id, const std::string& text) override { texts[id] = text; }
    std::string ControlText(int id) const override
    {
        const auto it = texts.find(id);
        return it == texts.end() ? "" : it->second;
    }
    void EnableControl(int id, bool enable) override { disabled[id] = !enable; }
    void SetListItems(int id, const std::vector<std::string>& items) override { lists[id] = items; }
    void SelectListItem(int id, int index) override { selected[id] = index; }
    int SelectedListItem(int id) const override
    {
        const auto it = selected.find(id);
        return it == selected.end() ? -1 : it->second;
    }
    void SetControlFocus(int id) override { focus = id; }
    void ShowMessageBox(const std::string& text, const std::string&, MessageIcon) override { boxes.push_back(text); }
    void EndDialog(bool accepted) override { ended = accepted ? 1 : 0; }

    // The item whose text starts with `prefix`, picked.
    bool Pick(int id, const std::string& prefix)
    {
        const auto& items = lists[id];
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].rfind(prefix, 0) == 0) {
                selected[id] = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }

    std::map<int, std::string> texts;
    std::map<int, bool> disabled;
    std::map<int, std::vector<std::string>> lists;
    std::map<int, int> selected;
    int focus = 0;
    std::vector<std::string> boxes;
    int ended = -1;  // -1 still open, 0 cancelled, 1 accepted
};

}  // namespace trelvik::testing
