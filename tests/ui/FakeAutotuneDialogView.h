/*
 * Stands in for the auto-tune dialog's window by recording what the dialog asks of it in public
 * members, which a test reads afterwards. Calls about the present state overwrite the last value,
 * while progress, boxes, questions and opened paths are appended in call order. In the other
 * direction a test sets the selection, ticks, answer and chosen path before the dialog asks for
 * them. Nothing here waits for a user.
 */
#pragma once
// The auto-tune dialog's view, headless: keeps each control's text, state,
// ticks, table cells and progress, the plot's points, the boxes shown, and
// lets a test act when a reading arrives or a box asks.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/AutotuneDialog.h"

namespace trelvik::testing {

class FakeAutotuneDialogView : public AutotuneDialogView {
public:
    void SetControlText(int id, const std::string& text) override { texts[id] = text; }
    // Stored inverted, so a control the dialog has not touched has no entry and counts as enabled.
    void EnableControl(int id, bool enable) override { disabled[id] = !enable; }
    void SetListItems(int id, const std::vector<std::string>& items) override { lists[id] = items; }
    void SelectListItem(int id, int index) override { selected[id] = index; }
    int SelectedListItem(int id) const override
    {
        // Looked up with find, since operator[] would add an entry and cannot be used in a const
        // method; -1 means nothing was selected.
        const auto it = selected.find(id);
        return it == selected.end() ? -1 : it->second;
    }
    void SetChecked(int id, bool on) override { checked[id] = on; }
    bool IsChecked(int id) const override
    {
        const auto it = checked.find(id);
        return it != checked.end() && it->second;
    }
    // The table's id is dropped and the key is row and column alone, so this holds the cells of a
    // single table.
    void SetTableCell(int, int row, int column, const std::string& text) override { cells[{row, column}] = text; }
    void SetProgress(int, int percent) override { progress.push_back(percent); }
    // Starts a new plot but leaves the readings count running: after five points and a clear, the
    // next point is reading 6 though plot holds one.
    void ClearPlot(const std::string& title) override
    {
        plotTitle = title;
        plot.clear();
        band.reset();
        taken.reset();
    }
    void SetPlotBand(double low, double high) override { band = std::make_pair(low, high); }
    void MarkPlotTaken(int value, double reading) override { taken = std::make_pair(value, reading); }
    void ShowTableRow(int, int row) override { shownRows.push_back(row); }
    void AddPlotPoint(int value, double reading) override
    {
        plot.emplace_back(value, reading);
        ++readings;
        // Called last, so the hook finds its own point in plot and already counted; an empty
        // std::function would throw if called.
        if (onReading) onReading(readings);
    }
    void ShowMessageBox(const std::string& text, const std::string&, MessageIcon) override { boxes.push_back(text); }
    bool AskChoice(const std::string& text, const std::string&, MessageIcon, const std::string&,
                   const std::string&) override
    {
        asked.push_back(text);
        return answer;
    }
    bool OpenWithDesktop(const std::string& path) override
    {
        opened.push_back(path);
        return true;
    }
    std::string AskProfilePath(const std::string& folder) override
    {
        // Recorded even when the answer is a cancel, which is the default.
        chooserFolders.push_back(folder);
        return chosenPath;
    }
    void EndDialog() override { ended = true; }

    bool Enabled(int id) const
    {
        const auto it = disabled.find(id);
        return it == disabled.end() || !it->second;
    }
    std::string Cell(int row, int column) const
    {
        const auto it = cells.find({row, column});
        return it == cells.end() ? "" : it->second;
    }

    std::map<int, std::string> texts;
    std::map<int, bool> disabled;
    std::map<int, std::vector<std::string>> lists;
    std::map<int, int> selected;
    std::map<int, bool> checked;
    std::map<std::pair<int, int>, std::string> cells;
    std::vector<int> progress;
    std::string plotTitle;
    std::vector<std::pair<int, double>> plot;
    std::optional<std::pair<double, double>> band;  // low, high
    std::optional<std::pair<int, double>> taken;    // ringed
    std::vector<int> shownRows;                     // scrolled to, in turn
    int readings = 0;
    // Called on the window's thread with the count of readings so far.
    std::function<void(int)> onReading;
    std::vector<std::string> boxes;
    std::vector<std::string> asked;
    bool answer = true;
    std::vector<std::string> opened;
    // What the file chooser answers ("" cancels), and where it opened.
    std::string chosenPath;
    std::vector<std::string> chooserFolders;
    bool ended = false;
};

}  // namespace trelvik::testing
