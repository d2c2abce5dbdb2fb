// Drives the real trelvik.exe from outside, as a user would: starts it on the
// COM port where the simulated radio answers, finds its window by the
// caption, clicks START, a band's frequency field, a power up-down, the PTT
// button and WRITE with the mouse (SendInput), waits for each stage's status
// text, keeps a screenshot of each stage (PNG), closes the window and checks
// the frames the radio received. The program runs with --trace and its
// standard error in SCREENSHOT_DIR\trace.txt, which must hold the cycle's
// transcript. Exit 0 when every stage passed.
//
//   window_driver.exe PATH\trelvik.exe SCREENSHOT_DIR
//
// From its environment (with_sim_com_port.sh): TRELVIK_TEST_COM and
// TRELVIK_TEST_SIM_LOG.
//
//   window_driver.exe --ways-out-mid-tune WAY PATH\trelvik.exe SCREENSHOT_DIR APPDATA_DIR
//
// Opens Tools > Auto-tune with the simulated bench following the radio
// (with_sim_com_port.sh --bench: TRELVIK_TEST_SIM_BENCH), starts a tune of
// the power settings and, once the radio is keyed and a step is under way,
// takes the way out WAY:
//   close        WM_CLOSE to the main window, the modal dialog still up
//   end-session  WM_QUERYENDSESSION then WM_ENDSESSION to the main window;
//                the switch-off must be over when WM_ENDSESSION returns,
//                since Windows may end the process from then on
//   abort        the dialog's Abort, its Close, then the window's close
// The program must end by itself, the radio's last TransmitOn be followed by
// an acknowledged TransmitOff and no WriteBlock reach it. APPDATA_DIR (wiped)
// is the program's %LOCALAPPDATA%: the bench file, the backup and the
// transcript go there, never into a user's folders.

#include <windows.h>

#include <tlhelp32.h>
#include <wincodec.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/AutotuneDialog.h"
#include "ui/ControlIds.h"
#include "ui/Texts.h"
#include "win32/WideText.h"
#include "words/Texts.h"

namespace {

using namespace std::chrono_literals;
using trelvik::win32::Narrow;
using trelvik::win32::Widen;
namespace ids = trelvik::ids;
namespace text = trelvik::text;
namespace autotuneids = trelvik::autotuneids;
using trelvik::kAutotuneDialogCaption;

int failures = 0;

void Fail(const std::string& what)
{
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
    ++failures;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string TextOf(HWND hwnd)
{
    wchar_t buffer[512] = {};
    // WM_GETTEXT crosses processes; GetWindowText would not ask the window.
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, nullptr);
    return Narrow(buffer);
}

template <typename Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Moves the pointer to a point of the screen through the system's input
// queue, as a mouse would, and waits until it has arrived and stays: under
// Wine a pointer warped on the X display may for a moment still report, and
// fall back to, where it was.
bool MoveTo(POINT at)
{
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT move{};
    move.type = INPUT_MOUSE;
    move.mi.dx = static_cast<LONG>((at.x * 65535 + width / 2) / (width - 1));
    move.mi.dy = static_cast<LONG>((at.y * 65535 + height / 2) / (height - 1));
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    int stillThere = 0;
    return WaitUntil(
        [&] {
            POINT now{};
            GetCursorPos(&now);
            if (now.x != at.x || now.y != at.y) {
                SendInput(1, &move, sizeof(INPUT));
                stillThere = 0;
                return false;
            }
            return ++stillThere >= 3;
        },
        5s);
}

// The left button pressed and released at a point of the screen, once the
// pointer is there.
bool ClickAt(POINT at)
{
    const bool moved = MoveTo(at);
    if (!moved) return false;
    INPUT press[2] = {};
    press[0].type = press[1].type = INPUT_MOUSE;
    press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &press[0], sizeof(INPUT));
    std::this_thread::sleep_for(50ms);
    SendInput(1, &press[1], sizeof(INPUT));
    std::this_thread::sleep_for(100ms);
    POINT now{};
    GetCursorPos(&now);
    return now.x == at.x && now.y == at.y;
}

// A point of a control, as a fraction of its width and height.
void Click(HWND window, int id, double fx = 0.5, double fy = 0.5)
{
    const HWND control = GetDlgItem(window, id);
    RECT r{};
    GetWindowRect(control, &r);
    const POINT at{r.left + static_cast<LONG>((r.right - r.left) * fx), r.top + static_cast<LONG>((r.bottom - r.top) * fy)};
    if (!ClickAt(at)) Fail("the pointer did not stay on control " + std::to_string(id) + " for its click");
}

// The window as it stands on the screen, saved as PNG through the imaging
// component of Windows (WIC).
bool Screenshot(HWND window, const std::wstring& path)
{
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);

    bool saved = false;
    IWICImagingFactory* factory = nullptr;
    IWICBitmap* image = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
        SUCCEEDED(factory->CreateBitmapFromHBITMAP(bitmap, nullptr, WICBitmapIgnoreAlpha, &image)) &&
        SUCCEEDED(factory->CreateStream(&stream)) &&
        SUCCEEDED(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE)) &&
        SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
        SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
        SUCCEEDED(frame->WriteSource(image, nullptr)) && SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit())) {
        saved = true;
    }
    for (IUnknown* object : std::initializer_list<IUnknown*>{frame, encoder, stream, image, factory}) {
        if (object != nullptr) object->Release();
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return saved;
}

std::string SimLog()
{
    std::ifstream log(Env("TRELVIK_TEST_SIM_LOG"));
    std::stringstream all;
    all << log.rdbuf();
    return all.str();
}

class Driver {
public:
    Driver(HWND window, DWORD processId, std::wstring shots)
        : window_(window), shots_(std::move(shots)), processId_(processId)
    {
    }

    // One stage: act, then wait for the status text and for the job to have
    // ended, as a user waits before the next click; then keep a screenshot.
    void Stage(const char* name, const std::string& status, const std::function<void()>& act)
    {
        std::printf("stage %s\n", name);
        std::fflush(stdout);
        act();
        if (!WaitUntil([&] { return Status() == status && NoBox(); }, 20s)) {
            Fail(std::string(name) + ": the status line reads \"" + Status() + "\", not \"" + status + "\"");
        }
        if (!WaitUntilIdle()) Fail(std::string(name) + ": the job's threads did not end (" + std::to_string(ThreadCount()) + " threads, " + std::to_string(idleThreads_) + " when idle)");
        std::this_thread::sleep_for(300ms);  // the last repaint
        if (!Screenshot(window_, shots_ + L"\\" + Widen(name) + L".png")) Fail(std::string(name) + ": no screenshot");
    }

    std::string Status() const { return TextOf(GetDlgItem(window_, ids::StatusLine)); }

    // A thread the program starts in a stage and keeps for its life, such
    // as the bench's reader made for the first live reading: not a job's.
    void KeepsAThread() { ++keptThreads_; }

    // A job runs on the window's worker thread (started by the first job and
    // kept for the window's life) and the port's monitor thread, which ends
    // with the job: the job is over once the program has one thread more
    // than it had before the first job. A click that comes while a job runs
    // is refused, as it would be by hand.
    bool WaitUntilIdle()
    {
        if (idleThreads_ == 0) {
            std::this_thread::sleep_for(300ms);
            idleThreads_ = ThreadCount();
        }
        int idleLooks = 0;
        return WaitUntil(
            [&] {
                idleLooks = ThreadCount() <= idleThreads_ + keptThreads_ + 1 ? idleLooks + 1 : 0;
                return idleLooks >= 3;
            },
            20s);
    }

    int ThreadCount() const
    {
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return 0;
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        int count = 0;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID == processId_) ++count;
        }
        CloseHandle(snapshot);
        return count;
    }

    std::string Text(int id) const { return TextOf(GetDlgItem(window_, id)); }
    bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(window_, id)) != FALSE; }

    // An owned message box would mean the stage failed; its text says why.
    bool NoBox() const
    {
        const HWND box = GetWindow(window_, GW_ENABLEDPOPUP);
        if (box == nullptr || box == window_) return true;
        const std::string seen = TextOf(GetDlgItem(box, 0xFFFF));
        if (seen != lastBox_) {
            lastBox_ = seen;
            Fail("a message box: " + seen);
        }
        return false;
    }

private:
    HWND window_;
    std::wstring shots_;
    mutable std::string lastBox_;
    DWORD processId_;
    int idleThreads_ = 0;
    int keptThreads_ = 0;
};

// Starts the program with its standard error in `tracePath`.
bool StartProgram(std::wstring commandLine, const std::wstring& tracePath, PROCESS_INFORMATION& process)
{
    SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
    const HANDLE trace = CreateFileW(tracePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (trace == INVALID_HANDLE_VALUE) {
        std::printf("FAILED: could not create %s\n", Narrow(tracePath).c_str());
        return false;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = nullptr;
    startup.hStdError = trace;
    const bool started =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(trace);
    if (!started) std::printf("FAILED: could not start %s\n", Narrow(commandLine).c_str());
    return started;
}

std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream all;
    all << file.rdbuf();
    return all.str();
}

// The radio's frame log from `from` on, as the simulator writes it: "rx HEX
// (Name)" for each frame it received, "tx HEX" for its answer.
struct RadioLog {
    std::string text;

    std::size_t Last(const char* name) const
    {
        const std::size_t at = text.rfind(name);
        return at == std::string::npos ? 0 : at + 1;
    }
    bool Has(const char* name) const { return text.find(name) != std::string::npos; }
    // Keyed now: a TransmitOn after the last TransmitOff.
    bool Keyed() const { return Last("(TransmitOn") > Last("(TransmitOff"); }
    // A power step tried on the air since the radio was last keyed.
    bool StepSinceKeyed() const { return Keyed() && Last("(SetPowerLive") > Last("(TransmitOn"); }
    // Keyed at some time, and the last TransmitOn followed by a TransmitOff
    // the radio answered.
    bool SwitchedOffAfterKeying() const
    {
        const std::size_t off = Last("(TransmitOff");
        return Last("(TransmitOn") != 0 && off > Last("(TransmitOn") && text.find("\ntx ", off) != std::string::npos;
    }
};

RadioLog RadioLogFrom(std::size_t from)
{
    const std::string all = SimLog();
    return {from < all.size() ? all.substr(from) : std::string()};
}

// The simulated bench's power meter and counter, as the simulator announced
// them, written as the program's bench file.
bool WriteBenchFile(const std::filesystem::path& file)
{
    std::ifstream announced(Env("TRELVIK_TEST_SIM_BENCH"));
    std::ostringstream bench;
    std::string role, resource, profile, lossWord, loss;
    int roles = 0;
    while (announced >> role >> resource >> profile >> lossWord >> loss) {
        if (resource.rfind("TCPIP::", 0) != 0 || (role != "power-meter" && role != "frequency-counter")) continue;
        bench << role << ".resource " << resource << "\n"
              << role << ".profile " << profile << "\n"
              << role << ".loss-db " << loss << "\n";
        ++roles;
    }
    std::ofstream out(file, std::ios::binary);
    out << bench.str();
    return roles == 2 && out.good();
}

HWND OwnedDialog(HWND owner, const char* caption)
{
    HWND found = nullptr;
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", Widen(caption).c_str()); w != nullptr;
         w = FindWindowExW(nullptr, w, L"#32770", Widen(caption).c_str())) {
        if (GetWindow(w, GW_OWNER) == owner && IsWindowVisible(w)) found = w;
    }
    return found;
}

bool Checked(HWND dialog, int id)
{
    DWORD_PTR state = 0;
    SendMessageTimeoutW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &state);
    return state == BST_CHECKED;
}

// window_driver --ways-out-mid-tune WAY PATH\trelvik.exe SCREENSHOT_DIR APPDATA_DIR
// The started program's window, found by its caption as a user (or a test
// robot) finds it; none, said and the program ended, when it does not show.
HWND FindProgramWindow(const std::wstring& caption, const PROCESS_INFORMATION& process)
{
    HWND window = nullptr;
    WaitUntil([&] { return (window = FindWindowW(nullptr, caption.c_str())) != nullptr && IsWindowVisible(window); },
              30s);
    if (window == nullptr) {
        std::printf("FAILED: no window with the caption \"%s\"\n", text::WindowCaption);
        TerminateProcess(process.hProcess, 1);
        return nullptr;
    }
    SetForegroundWindow(window);
    return window;
}

int WaysOutMidTune(const std::string& way, const char* program, const std::wstring& shots,
                   const std::wstring& appData)
{
    namespace fs = std::filesystem;
    if (way != "close" && way != "end-session" && way != "abort") {
        std::printf("FAILED: no way out named %s (close, end-session, abort)\n", way.c_str());
        return 2;
    }
    std::error_code ignored;
    fs::remove_all(appData, ignored);
    fs::create_directories(fs::path(appData) / "Trelvik", ignored);
    if (!WriteBenchFile(fs::path(appData) / "Trelvik" / "bench")) {
        std::printf("FAILED: the simulated bench's power meter and counter were not announced (run with "
                    "with_sim_com_port.sh --bench)\n");
        return 1;
    }
    SetEnvironmentVariableW(L"LOCALAPPDATA", appData.c_str());
    CreateDirectoryW(shots.c_str(), nullptr);

    const std::wstring tracePath = appData + L"\\trace.txt";
    PROCESS_INFORMATION process{};
    if (!StartProgram(L"\"" + Widen(program) + L"\" --trace --port " + Widen(Env("TRELVIK_TEST_COM")), tracePath,
                      process)) {
        return 1;
    }
    HWND window = FindProgramWindow(Widen(text::WindowCaption), process);
    if (window == nullptr) return 1;

    std::printf("stage open Tools > Auto-tune\n");
    std::fflush(stdout);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(ids::MenuAutotune, 0), 0);
    HWND dialog = nullptr;
    if (!WaitUntil([&] { return (dialog = OwnedDialog(window, kAutotuneDialogCaption)) != nullptr; }, 20s)) {
        Fail("Tools > Auto-tune opened no dialog over the window");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    // All settings come ticked: the ten power settings are kept (the
    // simulated bench settles a setting in well under a second, so the tune
    // needs them all to be still under way when the way out comes); the
    // VCTCXO, which needs the counter as well, is not.
    const std::size_t powerSettings = autotuneids::Tick.size() - 1;
    std::this_thread::sleep_for(300ms);
    Click(dialog, autotuneids::Tick[powerSettings], 0.3);
    for (std::size_t i = 0; i < autotuneids::Tick.size(); ++i) {
        if (Checked(dialog, autotuneids::Tick[i]) != (i < powerSettings)) {
            Fail("tick " + std::to_string(i) + " is not as clicked");
        }
    }
    if (!Checked(dialog, autotuneids::WriteAtEnd)) Fail("Write when done is not ticked by default");

    std::printf("stage start the tune\n");
    std::fflush(stdout);
    const std::size_t tuneStart = SimLog().size();
    Click(dialog, autotuneids::Start);
    const auto keyedMidStep = [&] { return RadioLogFrom(tuneStart).StepSinceKeyed(); };
    // The screenshot once two settings have ended and the third is keyed,
    // so the table shows what a tune fills in.
    const auto thirdKeyed = [&] {
        const RadioLog log = RadioLogFrom(tuneStart);
        std::size_t keyings = 0;
        for (std::size_t at = log.text.find("(TransmitOn"); at != std::string::npos;
             at = log.text.find("(TransmitOn", at + 1)) {
            ++keyings;
        }
        return keyings >= 3 && log.StepSinceKeyed();
    };
    if (!WaitUntil(thirdKeyed, 60s)) {
        Fail("the tune never keyed the radio and stepped a setting; the dialog says \"" +
             TextOf(GetDlgItem(dialog, autotuneids::Status)) + "\"");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    if (!Screenshot(dialog, shots + L"\\autotune-mid-tune.png")) Fail("no screenshot of the dialog mid-tune");
    // The screenshot may have taken the moment between two settings.
    if (!WaitUntil(keyedMidStep, 30s)) Fail("the radio was not keyed again for the way out");

    std::printf("stage way out: %s, the radio keyed\n", way.c_str());
    std::fflush(stdout);
    if (way == "close") {
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else if (way == "end-session") {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer)) {
            Fail("WM_QUERYENDSESSION got no answer within 10 s");
        }
        if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 15000, &answer)) {
            Fail("WM_ENDSESSION got no answer within 15 s");
        }
        // From here on Windows may end the process at any moment.
        if (!RadioLogFrom(tuneStart).SwitchedOffAfterKeying()) {
            Fail("WM_ENDSESSION returned before the radio had acknowledged TransmitOff");
        }
    } else {
        Click(dialog, autotuneids::Abort);
        const std::string aborted = "Aborted: the transmitter is off and nothing was written.";
        if (!WaitUntil([&] { return TextOf(GetDlgItem(dialog, autotuneids::Status)) == aborted; }, 20s)) {
            Fail("after Abort the dialog says \"" + TextOf(GetDlgItem(dialog, autotuneids::Status)) + "\", not \"" +
                 aborted + "\"");
        }
        if (!RadioLogFrom(tuneStart).SwitchedOffAfterKeying()) Fail("Abort did not switch the transmitter off");
        if (!WaitUntil([&] { return IsWindowEnabled(GetDlgItem(dialog, autotuneids::Start)) != FALSE; }, 10s)) {
            Fail("Start is not enabled again after the abort");
        }
        Click(dialog, autotuneids::Close);
        if (!WaitUntil([&] { return IsWindow(dialog) == FALSE; }, 20s)) Fail("the dialog's Close did not close it");
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

    // The program ends by itself: the dialog does not hold it.
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
        Fail("the program did not end within 20 s of the way out" +
             std::string(IsWindow(dialog) ? " (the Auto-tune dialog is still open)" : ""));
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
    } else {
        DWORD status = 0;
        GetExitCodeProcess(process.hProcess, &status);
        if (status != 0) Fail("the program ended with status " + std::to_string(status));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    const RadioLog log = RadioLogFrom(tuneStart);
    if (!log.SwitchedOffAfterKeying()) Fail("the radio's last TransmitOn was not followed by an acknowledged TransmitOff");
    if (RadioLogFrom(0).Has("(WriteBlock")) Fail("a block was written to the radio");
    const std::string traced = ReadWhole(fs::path(tracePath));
    if (traced.find(text::MayStillTransmit) != std::string::npos) Fail("the program said the radio may still transmit");
    std::printf(failures == 0 ? "all stages passed\n" : "%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

// window_driver PATH\trelvik.exe SCREENSHOT_DIR: the program on the COM port
// with_sim_com_port.sh gives (TRELVIK_TEST_COM), the radio's log checked.
// window_driver --demo PATH\trelvik.exe SCREENSHOT_DIR: the program on its
// own simulated radio, in process.
int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--ways-out-mid-tune") {
        if (argc < 6 || Env("TRELVIK_TEST_COM").empty()) {
            std::printf("usage: window_driver --ways-out-mid-tune close|end-session|abort PATH\\trelvik.exe "
                        "SCREENSHOT_DIR APPDATA_DIR (run by with_sim_com_port.sh --bench)\n");
            return 2;
        }
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const int status = WaysOutMidTune(argv[2], argv[3], Widen(argv[4]), Widen(argv[5]));
        CoUninitialize();
        return status;
    }
    const bool demo = argc > 1 && std::string(argv[1]) == "--demo";
    if (demo) {
        ++argv;
        --argc;
    }
    if (argc < 3 || (!demo && Env("TRELVIK_TEST_COM").empty())) {
        std::printf("usage: window_driver [--demo] PATH\\trelvik.exe SCREENSHOT_DIR (without --demo, run by "
                    "with_sim_com_port.sh)\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring shots = Widen(argv[2]);
    CreateDirectoryW(shots.c_str(), nullptr);

    std::wstring commandLine = L"\"" + Widen(argv[1]) + L"\" --trace" +
                               (demo ? std::wstring(L" --demo") : L" --port " + Widen(Env("TRELVIK_TEST_COM")));
    // --trace's lines go to the standard error the program is given.
    const std::wstring tracePath = shots + L"\\trace.txt";
    PROCESS_INFORMATION process{};
    if (!StartProgram(commandLine, tracePath, process)) return 1;

    // The demo's caption says that its radio is simulated.
    HWND window =
        FindProgramWindow(Widen(text::WindowCaption) + (demo ? L" \u2014 simulated radio" : L""), process);
    if (window == nullptr) return 1;
    Driver driver(window, process.dwProcessId, shots);

    driver.Stage("00-start", text::ClickStart, [] {});
    if (driver.Enabled(ids::PttToggle) || driver.Enabled(ids::Write) || !driver.Enabled(ids::Start)) {
        Fail("at start only START is enabled");
    }

    driver.Stage("01-read", text::TuningMode, [&] { Click(window, ids::Start); });
    // The simulated radio's block: F1 low-power code 20 reads 1.75 V, the pot 32.
    if (driver.Text(ids::LowPowerField[0]) != "1.75") Fail("F1 low power shows " + driver.Text(ids::LowPowerField[0]));
    if (driver.Text(ids::Pot) != "32") Fail("the pot shows " + driver.Text(ids::Pot));

    // F2's frequency field chooses the band; its low-power up-down steps the
    // setting and tries it on the air at once. The demo's simulated bench
    // reads the carrier of that first step on the reader's own thread.
    if (demo) driver.KeepsAThread();
    driver.Stage("02-power-step", "Power adjustment of F2", [&] {
        Click(window, ids::BandFrequency[1]);
        Click(window, ids::LowPowerSpin[1], 0.5, 0.25);
    });
    if (driver.Text(ids::LowPowerField[1]) != "1.86") Fail("F2 low power shows " + driver.Text(ids::LowPowerField[1]));
    // The demo's meter and counter, served on the loopback by the program
    // itself, measure the keyed carrier: power and frequency error beside
    // the status line, gone once the transmitter is off.
    const auto reading = [&] { return driver.Text(ids::BenchReading); };
    if (demo && !WaitUntil([&] {
            return reading().find(" dBm") != std::string::npos && reading().find(" ppm") != std::string::npos;
        }, 10s)) {
        Fail("no live reading of the demo's carrier: \"" + reading() + "\"");
    }

    driver.Stage("03-ptt-off", text::StandByMode, [&] { Click(window, ids::PttToggle); });
    if (!WaitUntil([&] { return reading().empty(); }, 5s)) Fail("a reading stays with the transmitter off: " + reading());
    driver.Stage("04-write", text::Completed, [&] { Click(window, ids::Write); });

    // The close button's way out: the program ends by itself.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
        Fail("the program did not end after its window was closed");
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    // The whole cycle in --trace's output, as the transcript has it.
    const std::string traced = ReadWhole(std::filesystem::path(tracePath));
    for (const char* line : {"job     read: start", "sent    Ping 01 72 92 74 ef 04", "recv    ReplyData 01 80 03",
                             "sent    TransmitOff", "sent    WriteBlock", "job     write: completed"}) {
        if (traced.find(line) == std::string::npos) Fail(std::string("not in --trace's output: ") + line);
    }

    if (demo) {
        // The radio lived and ended with the program; the stages' texts are
        // what it answered.
        std::printf(failures == 0 ? "all stages passed\n" : "%d failures\n", failures);
        CoUninitialize();
        return failures == 0 ? 0 : 1;
    }

    // The radio saw the whole cycle, and the block it stored carries the step:
    // F2's low-power code 22 became 23 (byte 4 of the block).
    const std::string log = SimLog();
    for (const char* command : {"(Ping)", "(EnterTuningMode)", "(ReadBlock)", "(SetTestChannel)", "(SetPowerLive)",
                                "(TransmitOff)", "(WriteBlock)", "(ExitTuningMode)"}) {
        if (log.find(command) == std::string::npos) Fail(std::string("the radio never received ") + command);
    }
    if (log.find("rx 01 72 01 30 00 00 1C 5A 01 10 14 17 ") == std::string::npos) {
        Fail("WriteBlock did not carry F2's stepped low-power code");
    }
    std::printf(failures == 0 ? "all stages passed\n" : "%d failures\n", failures);
    CoUninitialize();
    return failures == 0 ? 0 : 1;
}
