#pragma once
// Opening and closing the window logic on the headless view, the way the Qt
// shell does it: built and initialised on the window's thread, and closed
// there (jobs stopped, the transmitter left off) before it is destroyed.

#include <memory>

#include "model/ParameterImage.h"
#include "tests/support/QueueUiThread.h"
#include "tests/support/RecordingView.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik::testing {

inline std::unique_ptr<CQuorbelDlg> OpenHeadlessWindow(QueueUiThread& ui, RecordingView& view, ParameterImage& image,
                                                       const CQuorbelDlg::Settings& settings)
{
    std::unique_ptr<CQuorbelDlg> dlg;
    ui.Invoke([&] {
        dlg = std::make_unique<CQuorbelDlg>(view, ui, image, settings);
        view.Attach(dlg.get());
        dlg->OnInitDialog();
    });
    return dlg;
}

inline void CloseHeadlessWindow(QueueUiThread& ui, RecordingView& view, std::unique_ptr<CQuorbelDlg>& dlg)
{
    if (!dlg) return;
    ui.Invoke([&] {
        dlg->OnClose();
        view.Attach(nullptr);
        dlg.reset();
    });
}

}  // namespace trelvik::testing
