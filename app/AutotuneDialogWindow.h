#pragma once
// Tools > Auto-tune on Qt: a thin AutotuneDialogView laid out from the
// dialog's template (ui/AutotuneDialog) in dialog units of the dialog font,
// with a plot beside it that plots the current setting's readings against
// the code (or the pot) as they come, with the band they must end in and
// the reading taken ringed; a click on a row of the table plots that
// setting. The table scrolls to the setting being tuned. Tab follows the template's order, a
// label's access key moves to the field after it, Space toggles a tick;
// Escape and the close button close when idle and ask while tuning.

#include <QDialog>

#include "app/TemplateWidgets.h"
#include "ui/AutotuneDialog.h"


namespace trelvik {

class AutotuneDialogWindow : public QDialog, public AutotuneDialogView {
    Q_OBJECT
public:
    AutotuneDialogWindow(AutotuneDialog& logic, QWidget* parent);
    ~AutotuneDialogWindow() override;

    // Shows the dialog modal until it is closed.
    void Run();

    QWidget* Control(int id) const { return widgets_.Control(id); }
    QRect ToPixels(int x, int y, int w, int h) const { return widgets_.ToPixels(x, y, w, h); }
    // The points plotted for the current setting.
    int PlottedPoints() const;
    class ReadingsPlot& Plot() const { return *plot_; }

    // AutotuneDialogView
    void SetControlText(int id, const std::string& text) override { widgets_.SetLabelText(id, text); }
    void EnableControl(int id, bool enable) override { widgets_.Enable(id, enable); }
    void SetListItems(int id, const std::vector<std::string>& items) override { widgets_.SetListItems(id, items); }
    void SelectListItem(int id, int index) override { widgets_.SelectListItem(id, index); }
    int SelectedListItem(int id) const override { return widgets_.SelectedListItem(id); }
    void SetChecked(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void SetTableCell(int id, int row, int column, const std::string& text) override;
    void SetProgress(int id, int percent) override;
    void ClearPlot(const std::string& title) override;
    void AddPlotPoint(int value, double reading) override;
    void SetPlotBand(double low, double high) override;
    void MarkPlotTaken(int value, double reading) override;
    void ShowTableRow(int id, int row) override;
    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    bool AskChoice(const std::string& text, const std::string& caption, MessageIcon icon, const std::string& first,
                   const std::string& second) override;
    bool OpenWithDesktop(const std::string& path) override;
    std::string AskProfilePath(const std::string& folder) override;
    void EndDialog() override;
    // The display is gone: the logic draws nothing more on this dialog.
    void SetDisplayGone();

public slots:
    // Escape: as Close.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    AutotuneDialog& logic_;
    TemplateWidgets widgets_;
    bool ending_ = false;
    class ReadingsPlot* plot_ = nullptr;
};

}  // namespace trelvik
