// Job launch through the runner, the live steps that wait for a job's end,
// and closing the window. Every conversation with the radio is one job: the
// runner opens the link, its worker runs the job and at its end closes the
// link and waits for the next.

#include <utility>

#include "ui/CQuorbelDlg.h"
#include "words/PortMessages.h"

namespace trelvik {

bool CQuorbelDlg::LaunchJob(JobKind kind, const std::function<bool()>& precondition)
{
    // A press while a job runs does nothing.
    switch (runner.LaunchJob(kind, precondition)) {
    case JobRunner::Launch::Started: OnWindowThread([this] { view.ShowBusy(true); }); return true;
    case JobRunner::Launch::NoLink:
        MessageBox(NoDeviceMessage(session.LastOpenFailure()), text::Caption, MessageIcon::Information);
        break;
    case JobRunner::Launch::NoThread: MessageBox(text::NoThread, settings.appName, MessageIcon::Information); break;
    case JobRunner::Launch::Busy:
    case JobRunner::Launch::Declined:
    case JobRunner::Launch::NoMonitor: break;
    }
    return false;
}

void CQuorbelDlg::OnJobEnded()
{
    if (autotuneEnd) std::exchange(autotuneEnd, nullptr)();
    if (lineSync) lineSync->Request();
    // Wakes a window waiting for the job to end, and runs a live step that
    // came in meanwhile. The window stays busy until no job follows.
    PostToWindow([this] {
        RunPendingLiveStep();
        if (!runner.Running()) view.ShowBusy(false);
    });
}

void CQuorbelDlg::QueueOrLaunchLiveStep(JobKind kind)
{
    // Never lost, never a second job: while a job runs, the step waits for
    // its end and goes out with the values the editors hold then.
    if (runner.QueueLiveStepWhileRunning(kind)) return;
    if (!BenchAllowsKeying(kind == JobKind::PowerAdjust ? live.Power().level : 0)) return;
    LaunchJob(kind, [this] { return live.TuningMode(); });
}

void CQuorbelDlg::RunPendingLiveStep()
{
    if (closing || shuttingDown || runner.Running()) return;
    if (const auto kind = runner.TakeLiveStep()) QueueOrLaunchLiveStep(*kind);
}

void CQuorbelDlg::OnStart()
{
    // The serial of a radio not seen yet; then the record, once the port is open.
    if (!runner.Running() && !AskSerialForRead()) return;
    EndRecordAfterLaunch(LaunchJob(JobKind::Read, [this] { return BeginRecord(records::RecordKind::Read); }));
}

void CQuorbelDlg::OnPttToggle()
{
    // Keying into the bench: the radio's level is not known here.
    if (!runner.Running() && !live.TransmitterOn() && !BenchAllowsKeying(kHighestLevel)) return;
    LaunchJob(JobKind::TransmitToggle);
}

void CQuorbelDlg::OnWrite()
{
    LaunchWrite(blockFromFile ? records::RecordKind::LoadAndWrite : records::RecordKind::Write, false);
}

bool CQuorbelDlg::OnClose()
{
    if (!shuttingDown) {
        shuttingDown = true;
        runner.DropLiveSteps();
        // The window stays until the radio has confirmed the switch-off, or
        // the user, told how to stop the radio, closes it anyway.
        while (!SwitchOffBeforeLeaving()) {
            transcript->Line("box", std::string(text::Caption) + ": " + text::MayStillTransmit);
            const bool again = view.AskChoice(text::MayStillTransmit, text::Caption, MessageIcon::Stop,
                                              text::TryAgain, text::CloseAnyway);
            transcript->Line("box", again ? text::TryAgain : text::CloseAnyway);
            if (!again) break;
        }
        session.Link().Close();
        closeDone = true;
    }
    return !TransmitterMayBeOn();
}

bool CQuorbelDlg::CloseForExit()
{
    if (!closeDone) {
        shuttingDown = true;
        runner.DropLiveSteps();
        if (!SwitchOffBeforeLeaving()) transcript->Line("note", text::MayStillTransmit);
        session.Link().Close();
        closeDone = true;
    }
    return !TransmitterMayBeOn();
}

bool CQuorbelDlg::SwitchOffBeforeLeaving()
{
    // Stop further tries at once and wait for the worker, serving its calls.
    // A job stopped this way shows no box.
    closing = true;
    quiet = true;
    return runner.LeaveTransmitterOff([this](const std::function<bool()>& done) { ui.ServeUntil(done); });
}

}  // namespace trelvik
