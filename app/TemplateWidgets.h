#pragma once
// What the Qt dialogs laid out from a control template (ui/AutotuneDialog,
// ui/BenchDialog) share: the widgets made from the table in dialog units of
// the dialog's font, widened where a text would not fit its box; Tab in the
// table's order, a label's access key moving to the field after it; the
// controls found by id; and the few calls every such view answers alike.

#include <QMessageBox>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "ui/DialogTemplate.h"
#include "ui/DlgView.h"

class QDialog;
class QWidget;

namespace trelvik {

QString WithoutAccessKey(const char* text);
QMessageBox::Icon ToQtIcon(MessageIcon icon);

class TemplateWidgets {
public:
    struct Options {
        // The button Enter presses; -1 for none.
        int defaultButton = -1;
        // Room a button's, tick's or group's text needs beside it, in pixels.
        int boxMargin = 12;
        // A button of the table was pressed.
        std::function<void(int id)> onClicked;
        // Makes a control of a kind the table's common kinds do not cover
        // (a table, a progress bar); nullptr leaves it out.
        std::function<QWidget*(const ControlTemplate&)> makeOther;
    };

    // Makes the controls of `controls` on `dialog`, in the table's order.
    void Build(QDialog& dialog, std::span<const ControlTemplate> controls, const Options& options);

    QWidget* Control(int id) const;
    // A template rectangle in pixels of the dialog.
    QRect ToPixels(int x, int y, int w, int h) const;

    void SetLabelText(int id, const std::string& text);
    void Enable(int id, bool enable);
    void SetListItems(int id, const std::vector<std::string>& items);
    void SelectListItem(int id, int index);
    int SelectedListItem(int id) const;
    static void ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption, MessageIcon icon);

private:
    std::map<int, QWidget*> controls_;
    double unitX_ = 0.0;
    int unitY_ = 0;
};

}  // namespace trelvik
