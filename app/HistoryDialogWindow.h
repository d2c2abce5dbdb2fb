#pragma once
// File > History… on Qt: a thin view over the dialog's logic
// (ui/HistoryDialog): the serial listed, the records as a list (newest
// first; Ctrl or Shift picks two), the record or the comparison as text,
// and Show, Compare, Restore and Close.

#include <QDialog>

#include "ui/HistoryDialog.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace trelvik {

class HistoryDialogWindow : public QDialog {
    Q_OBJECT
public:
    HistoryDialogWindow(HistoryDialog& logic, QWidget* parent);

    QListWidget* List() const { return list_; }
    QPlainTextEdit* Text() const { return text_; }
    QPushButton* ShowButton() const { return show_; }
    QPushButton* CompareButton() const { return compare_; }
    QPushButton* RestoreButton() const { return restore_; }

private:
    void Fill();
    void SelectionChanged();
    std::vector<std::size_t> Selected() const;

    HistoryDialog& logic_;
    QLineEdit* serial_ = nullptr;
    QListWidget* list_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* show_ = nullptr;
    QPushButton* compare_ = nullptr;
    QPushButton* restore_ = nullptr;
};

}  // namespace trelvik
