#pragma once
// Tools > Bench instruments on Qt: a thin BenchDialogView laid out from the
// dialog's template (ui/BenchDialog) in dialog units of the dialog font,
// widened where a text needs more room. Tab follows the template's order;
// a label's access key (Alt and the underlined letter) moves to the field
// after it; Enter is OK, Escape and the close button are Cancel.

#include <QDialog>

#include "app/TemplateWidgets.h"
#include "ui/BenchDialog.h"

class QWidget;

namespace trelvik {

class BenchInstrumentsDialog : public QDialog, public BenchDialogView {
    Q_OBJECT
public:
    BenchInstrumentsDialog(BenchDialog& logic, QWidget* parent);
    ~BenchInstrumentsDialog() override;

    // Shows the dialog modal until OK or Cancel; true when OK ended it.
    bool Run();

    QWidget* Control(int id) const { return widgets_.Control(id); }
    // A template rectangle in pixels of this dialog.
    QRect ToPixels(int x, int y, int w, int h) const { return widgets_.ToPixels(x, y, w, h); }

    // BenchDialogView
    void SetControlText(int id, const std::string& text) override;
    std::string ControlText(int id) const override;
    void EnableControl(int id, bool enable) override { widgets_.Enable(id, enable); }
    void SetListItems(int id, const std::vector<std::string>& items) override { widgets_.SetListItems(id, items); }
    void SelectListItem(int id, int index) override { widgets_.SelectListItem(id, index); }
    int SelectedListItem(int id) const override { return widgets_.SelectedListItem(id); }
    void SetControlFocus(int id) override;
    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override
    {
        TemplateWidgets::ShowMessageBox(this, text, caption, icon);
    }
    void EndDialog(bool accepted) override;
    // The display is gone: the tests' results go nowhere.
    void SetDisplayGone();

public slots:
    // Escape and the close button: as Cancel.
    void reject() override;

private:
    BenchDialog& logic_;
    TemplateWidgets widgets_;
    bool ended_ = false;
};

}  // namespace trelvik
