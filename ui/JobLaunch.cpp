// Job launch and the worker thread. Every conversation with the radio is one
// job: the link is opened, the monitor starts, the worker runs the job and at
// its end closes the link and waits for the next.

#include <system_error>

#include "ui/CQuorbelDlg.h"
#include "ui/PortMessages.h"

namespace trelvik {

void CQuorbelDlg::LaunchJob(JobKind kind, const std::function<bool()>& precondition)
{
    // At most one job at a time: the jobs share the session. A press while
    // one runs does nothing.
    if (jobRunning) return;

    const bool opened = session.Open();
    if (const std::string note = session.TakeLinkNote(); !note.empty()) Log(note);
    if (!opened) {
        MessageBox(NoDeviceMessage(session.LastOpenFailure()), text::Caption, MessageIcon::Information);
        return;
    }
    if (precondition && !precondition()) return;

    jobKind = static_cast<int>(kind);
    if (!session.StartMonitor()) return;

    // The worker is made for the first job and waits for the next one after
    // each: a thread started afresh for every job costs a live step more
    // than the window's own work does.
    if (!workerThread.joinable()) {
        try {
            workerThread = std::thread(&CQuorbelDlg::JobWorker, this);
        } catch (const std::system_error&) {
            MessageBox(text::NoThread, settings.appName, MessageIcon::Information);
            return;
        }
    }
    {
        std::lock_guard lock(idleMutex);
        jobRunning = true;
        jobWaiting = true;
        ++jobsLaunched;
    }
    workerCv.notify_one();
    OnWindowThread([this] { view.ShowBusy(true); });
}

void CQuorbelDlg::JobWorker()
{
    std::unique_lock lock(idleMutex);
    for (;;) {
        workerCv.wait(lock, [this] { return jobWaiting || workerQuits; });
        if (!jobWaiting) return;
        jobWaiting = false;
        lock.unlock();

        RunJob(static_cast<JobKind>(jobKind.load()));
        session.EndJob();

        lock.lock();
        jobRunning = false;
        // Wakes a window waiting for the job to end, and runs a live step that
        // came in meanwhile. The window stays busy until no job follows.
        PostToWindow([this] {
            RunPendingLiveStep();
            if (!jobRunning) view.ShowBusy(false);
        });
        ++jobsEnded;
        lastJobEnd = std::chrono::steady_clock::now();
        idleCv.notify_all();
    }
}

void CQuorbelDlg::QueueOrLaunchLiveStep(JobKind kind)
{
    if (jobRunning) {
        // Never lost, never a second job: the step runs when the job ends,
        // with the values the editors hold then.
        for (JobKind pending : pendingLiveSteps) {
            if (pending == kind) return;
        }
        pendingLiveSteps.push_back(kind);
        return;
    }
    LaunchJob(kind, [this] { return tuningModeActive != 0; });
}

void CQuorbelDlg::RunPendingLiveStep()
{
    if (closing || shuttingDown || jobRunning || pendingLiveSteps.empty()) return;
    const JobKind kind = pendingLiveSteps.front();
    pendingLiveSteps.erase(pendingLiveSteps.begin());
    QueueOrLaunchLiveStep(kind);
}

void CQuorbelDlg::OnStart()
{
    LaunchJob(JobKind::Read);
}

void CQuorbelDlg::OnPttToggle()
{
    LaunchJob(JobKind::TransmitToggle);
}

void CQuorbelDlg::OnWrite()
{
    LaunchJob(JobKind::Write, [this] {
        if (pttOn) {
            MessageBox(text::PttFirst, text::Caption, MessageIcon::Information);
            Enable(ids::PttToggle, true);
            return false;
        }
        // The block the radio holds is replaced only when a backup of it is
        // on the disk, or the user chose to go on without one.
        if (!radioBlockBackedUp) {
            transcript->Line("box", std::string(text::Caption) + ": " + text::NoBackupWriteAnyway);
            const bool anyway = view.AskChoiceSecondByDefault(text::NoBackupWriteAnyway, text::Caption,
                                                              MessageIcon::Exclamation, text::Yes, text::No);
            transcript->Line("box", anyway ? text::Yes : text::No);
            if (!anyway) return false;
        }
        writeBlock = image.Block();
        writeVerifies = verifyAfterWrite;
        return true;
    });
}

bool CQuorbelDlg::OnClose()
{
    if (!shuttingDown) {
        shuttingDown = true;
        pendingLiveSteps.clear();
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
        pendingLiveSteps.clear();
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
    session.Cancel();
    ui.ServeUntil([this] { return !jobRunning.load(); });
    if (!TransmitterMayBeOn()) return true;

    // Never leave the radio transmitting behind: TransmitOff with the
    // command's own tries, also when a TransmitOn went out whose
    // acknowledgement never came.
    closing = false;
    session.Resume();
    LaunchJob(JobKind::TransmitOffOnClose);
    ui.ServeUntil([this] { return !jobRunning.load(); });
    closing = true;
    session.Cancel();
    return !TransmitterMayBeOn();
}

}  // namespace trelvik
