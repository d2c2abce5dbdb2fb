// The serial port on Windows: \\.\COMn opened exclusively with overlapped I/O,
// 76800 8N1 without flow control and with RTS off, and a monitor thread that
// writes the frame a job hands over and delivers what the radio sends.
//
// The monitor waits on three events, in this order of priority: shut-down,
// received data, a write request. Received data is waited for with a
// one-byte overlapped read rather than with WaitCommEvent: under Wine an
// overlapped WaitCommEvent on a serial port completes at once with
// ERROR_OPERATION_ABORTED, and an overlapped read started after it may never
// complete. A one-byte read completes as soon as a byte arrives, on Windows
// and on Wine alike; the rest of the input queue (ClearCommError says how
// much) is then read at once, at most 128 bytes a read. With the port's
// time-outs (read interval 100 ms, 2 ms a byte plus 100 ms in all) an idle
// read ends after about 102 ms and is started again: Windows completes it
// with 0 bytes, Wine fails it with ERROR_TIMEOUT; both mean "nothing came".

#include "serial/CSerialPort.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <array>
#include <cstdio>
#include <cwctype>
#include <initializer_list>
#include <optional>
#include <span>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>

#include "serial/LineSettings.h"
#include "serial/RadioSearch.h"
#include "serial/windows/FindRadioPort.h"
#include "serial/windows/PlatformHooks.h"

namespace trelvik {

namespace {

constexpr DWORD kAllPurges = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// Break, CTS, line errors, ring, the event character and received data.
constexpr DWORD kEventMask = EV_RXCHAR | EV_RXFLAG | EV_CTS | EV_BREAK | EV_ERR | EV_RING;
constexpr PortFailure::Operation kWriteOperation = PortFailure::Operation::Write;
constexpr PortFailure::Operation kReadOperation = PortFailure::Operation::Read;
constexpr PortFailure::Operation kReadCompletionOperation = PortFailure::Operation::ReadCompletion;

std::string Narrow(std::wstring_view wide)
{
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, narrow.data(), count, nullptr, nullptr);
    return narrow;
}

// The system's own words for an error code, without the line break it ends with.
std::string SystemText(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"Error " + std::to_wstring(error);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && std::iswspace(text.back())) text.pop_back();
    return Narrow(text);
}

// "COM9", "\\.\COM9" or "com9": the device path to open and the port number.
bool ParsePortName(const std::string& name, std::wstring& devicePath, int& number)
{
    std::string_view rest = name;
    if (rest.starts_with("\\\\.\\")) rest.remove_prefix(4);
    if (rest.size() < 4 || (rest[0] != 'C' && rest[0] != 'c') || (rest[1] != 'O' && rest[1] != 'o') ||
        (rest[2] != 'M' && rest[2] != 'm')) {
        return false;
    }
    number = 0;
    for (char c : rest.substr(3)) {
        if (c < '0' || c > '9' || number > 100000) return false;
        number = number * 10 + (c - '0');
    }
    if (number <= 0) return false;
    devicePath = L"\\\\.\\COM" + std::to_wstring(number);
    return true;
}

OpenFailure::Reason ReasonForOpenError(DWORD error, bool fixedPath)
{
    switch (error) {
    // A COM port that another program holds refuses a second opening with
    // "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return OpenFailure::Reason::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return fixedPath ? OpenFailure::Reason::NotFound : OpenFailure::Reason::FoundNoTty;
    default: return OpenFailure::Reason::FoundNoTty;
    }
}

class Event {
public:
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event()
    {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE Get() const { return handle_; }
    void Set() const { SetEvent(handle_); }
    void Reset() const { ResetEvent(handle_); }

private:
    HANDLE handle_;
};

}  // namespace

struct CSerialPort::Impl {
    explicit Impl(Options opts) : options(std::move(opts))
    {
        if (options.platform) hooks = *options.platform;
    }
    ~Impl()
    {
        Close();
        std::lock_guard lock(portLock);
        ReleaseRadioClaim();
    }

    bool Open(SerialOwner* newOwner);
    bool StartMonitor();
    void RequestWrite(const std::uint8_t* bytes, std::size_t count);
    void Close();

    void EndMonitor();
    void Prepare(SerialOwner* newOwner, const std::string& path, int number);
    bool OpenDevice(const std::wstring& path, bool fixedPath);
    std::wstring ClaimName(int number, bool opening) const;
    void ReleaseRadioClaim();
    bool Configure();
    void SetFailure(OpenFailure::Reason reason, std::string path, std::string detail);
    void ClosePort();  // with portLock held

    void MonitorThread(std::stop_token stop);
    bool TakeWriteRequest(std::array<std::uint8_t, kWriteBufferSize>& frame, std::size_t& length);
    void CancelRead(HANDLE port, OVERLAPPED& record, bool& readPending);
    void SendBuffer(HANDLE port, const std::uint8_t* frame, std::size_t length, const std::stop_token& stop,
                    bool reportFailure);
    bool DrainInput(HANDLE port, std::uint8_t first, const std::stop_token& stop);
    void Deliver(const std::uint8_t* bytes, std::size_t count, const std::stop_token& stop);
    void ReportError(PortFailure::Operation operation, DWORD error, const std::stop_token& stop);

    const Options options;
    PlatformHooks hooks;
    std::atomic<ErrorReporter*> reporter{nullptr};

    // Held by Open, StartMonitor and Close for their whole run, so one of them
    // never sees the thread half started or half ended by another.
    std::mutex lifecycleLock;
    std::jthread monitorThread;
    std::atomic<bool> threadAlive{false};

    // Guards the handle and what describes it.
    mutable std::mutex portLock;
    HANDLE portHandle = INVALID_HANDLE_VALUE;
    // Named claims: the opening's own, while the port is open, and the
    // window's on its radio (see OpenDevice).
    HANDLE openingClaim = nullptr;
    HANDLE radioClaim = nullptr;
    int radioClaimPort = -1;
    HANDLE pendingRadioClaim = nullptr;  // taken by OpenDevice, kept once Configure succeeds
    SerialOwner* owner = nullptr;
    int portNumber = -1;
    std::string devicePath;
    OpenFailure lastFailure;

    Event shutdownEvent;
    Event writeEvent;
    Event readEvent;      // the one-byte read's completion: data has come
    Event transferEvent;  // completion of the monitor's other reads and its writes
    Event startedEvent;   // the monitor thread has purged the line

    // The sender fills the buffer and raises the flag under writeLock, so the
    // monitor thread always takes a whole frame, each frame once.
    std::mutex writeLock;
    std::array<std::uint8_t, kWriteBufferSize> writeBuffer{};
    std::size_t writeLength = 0;
    std::atomic<int> writeRequested{0};
};

void CSerialPort::Impl::SetFailure(OpenFailure::Reason reason, std::string path, std::string detail)
{
    std::lock_guard lock(portLock);
    lastFailure.reason = reason;
    lastFailure.devicePath = std::move(path);
    lastFailure.detail = std::move(detail);
}

// Ends the monitor thread of the current opening and waits for it. A byte
// delivery or error report in progress is abandoned through the stop token.
// The stop is told to the thread by its shut-down event, not by a stop
// callback: this runtime's callbacks (and std::latch) wait on atomics, whose
// waits can miss their wake-up with the mingw-w64 GCC 12 runtime.
void CSerialPort::Impl::EndMonitor()
{
    if (monitorThread.joinable()) {
        monitorThread.request_stop();
        shutdownEvent.Set();
        monitorThread.join();
    }
    monitorThread = std::jthread();
}

void CSerialPort::Impl::Prepare(SerialOwner* newOwner, const std::string& path, int number)
{
    EndMonitor();
    shutdownEvent.Reset();
    writeEvent.Reset();
    {
        std::lock_guard lock(writeLock);
        writeLength = 0;
        writeRequested.store(0);
    }
    std::lock_guard lock(portLock);
    owner = newOwner;
    portNumber = number;
    devicePath = path;
    ClosePort();
}

void CSerialPort::Impl::ClosePort()
{
    if (portHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(portHandle);
        portHandle = INVALID_HANDLE_VALUE;
    }
    if (openingClaim != nullptr) {
        CloseHandle(openingClaim);
        openingClaim = nullptr;
    }
    if (pendingRadioClaim != nullptr) {
        CloseHandle(pendingRadioClaim);
        pendingRadioClaim = nullptr;
    }
    // Without a lock place the claim on the radio lasts one opening only.
    if (!options.lockRadio) ReleaseRadioClaim();
}

void CSerialPort::Impl::ReleaseRadioClaim()
{
    if (radioClaim != nullptr) {
        CloseHandle(radioClaim);
        radioClaim = nullptr;
        radioClaimPort = -1;
    }
}

std::wstring CSerialPort::Impl::ClaimName(int number, bool opening) const
{
    const std::string& space = hooks.claimNamespace;
    return std::wstring(space.begin(), space.end()) + L"trelvik-COM" + std::to_wstring(number) +
           (opening ? L"-open" : L"");
}

// Share mode 0: Windows itself keeps every other opening out while this one
// lasts. Wine does not refuse a second opening of a serial device, so each
// opening also takes a named claim on the port ("Global\trelvik-COMn-open"),
// which keeps a second port object or program of ours out on both. Beyond
// that, a window keeps a claim on its radio ("Global\trelvik-COMn") from
// its first successful opening until it goes or opens another port, so a
// second window cannot take the radio between two jobs: it hears InUse.
bool CSerialPort::Impl::OpenDevice(const std::wstring& path, bool fixedPath)
{
    const auto fail = [&](OpenFailure::Reason reason, DWORD error, std::initializer_list<HANDLE> handles) {
        for (HANDLE h : handles) {
            if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
        SetFailure(reason, devicePath, error != ERROR_SUCCESS ? SystemText(error) : std::string());
        std::lock_guard lock(portLock);
        lastFailure.namedPath = fixedPath;
        lastFailure.holderIsTrelvik = reason == OpenFailure::Reason::InUse;
        return false;
    };
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return fail(ReasonForOpenError(error, fixedPath), error, {});
    }
    // A new claim leaves ERROR_SUCCESS, an existing one ERROR_ALREADY_EXISTS.
    SetLastError(ERROR_SUCCESS);
    const HANDLE opening = CreateMutexW(nullptr, FALSE, ClaimName(portNumber, true).c_str());
    if (opening == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
        const DWORD error = opening == nullptr ? GetLastError() : ERROR_BUSY;
        return fail(OpenFailure::Reason::Busy, error, {opening, handle});
    }
    HANDLE claim = nullptr;
    if (radioClaim == nullptr || radioClaimPort != portNumber) {
        SetLastError(ERROR_SUCCESS);
        claim = CreateMutexW(nullptr, FALSE, ClaimName(portNumber, false).c_str());
        if (claim == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) {
            return fail(OpenFailure::Reason::InUse, ERROR_SUCCESS, {claim, opening, handle});
        }
    }
    std::lock_guard lock(portLock);
    portHandle = handle;
    openingClaim = opening;
    pendingRadioClaim = claim;
    return true;
}

// 76800 8N1 without flow control, RTS off. On failure the handle stays open;
// the next Open or Close closes it.
namespace {

// "baud=76800 parity=N data=8 stop=1 xon=off"
std::wstring LineSettingsText()
{
    wchar_t text[64];
    std::swprintf(text, std::size(text), L"baud=%u parity=%c data=%u stop=%u xon=off", kLineSpeed,
                  static_cast<wchar_t>(kParity), kDataBits, kStopBits);
    return text;
}

}  // namespace

bool CSerialPort::Impl::Configure()
{
    std::unique_lock lock(portLock);
    const HANDLE port = portHandle;
    auto fail = [&] {
        const DWORD error = GetLastError();
        const std::string path = devicePath;
        lock.unlock();
        SetFailure(OpenFailure::Reason::ConfigFailed, path, SystemText(error));
        return false;
    };
    const auto ms = [](std::chrono::milliseconds duration) { return static_cast<DWORD>(duration.count()); };
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = ms(kReadIntervalTimeout);
    timeouts.ReadTotalTimeoutMultiplier = ms(kReadTotalTimeoutPerByte);
    timeouts.ReadTotalTimeoutConstant = ms(kReadTotalTimeoutConstant);
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = ms(kWriteTotalTimeout);
    if (!SetCommTimeouts(port, &timeouts)) return fail();
    if (!SetCommMask(port, kEventMask)) return fail();
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(port, &line)) return fail();
    line.fRtsControl = RTS_CONTROL_DISABLE;
    if (!BuildCommDCBW(LineSettingsText().c_str(), &line)) return fail();
    // Whatever the settings text left of them: no handshake of any kind, RTS
    // off, and no XON/XOFF characters.
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDsrSensitivity = FALSE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fRtsControl = RTS_CONTROL_DISABLE;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.XonLim = 0;
    line.XoffLim = 0;
    line.XonChar = 0;
    line.XoffChar = 0;
    if (!SetCommState(port, &line)) return fail();
    PurgeComm(port, kAllPurges);
    lastFailure = {};
    if (pendingRadioClaim != nullptr) {
        ReleaseRadioClaim();
        radioClaim = pendingRadioClaim;
        radioClaimPort = portNumber;
        pendingRadioClaim = nullptr;
    }
    return true;
}

bool CSerialPort::Impl::Open(SerialOwner* newOwner)
{
    std::lock_guard lifecycle(lifecycleLock);
    if (shutdownEvent.Get() == nullptr || writeEvent.Get() == nullptr || readEvent.Get() == nullptr ||
        transferEvent.Get() == nullptr || startedEvent.Get() == nullptr) {
        SetFailure(OpenFailure::Reason::ConfigFailed, {}, SystemText(GetLastError()));
        return false;
    }
    if (!options.fixedPath.empty()) {
        std::wstring path;
        int number = -1;
        if (!ParsePortName(options.fixedPath, path, number)) {
            Prepare(newOwner, options.fixedPath, -1);
            SetFailure(OpenFailure::Reason::NotSerialPort, options.fixedPath, "not a COM port name such as COM3");
            std::lock_guard lock(portLock);
            lastFailure.namedPath = true;
            return false;
        }
        Prepare(newOwner, "COM" + std::to_string(number), number);
        return OpenDevice(path, true) && Configure();
    }

    RegistryAccess& registry = hooks.registry != nullptr ? *hooks.registry : SystemRegistry();
    const RadioSearchEnd end = SearchRadioPort(
        [&registry](std::string_view instance) {
            const int number = FindRadioPort(instance, registry);
            PortLookup lookup;
            if (number == 0) {
                // A "PortName" without a number.
                lookup.outcome = PortLookup::Outcome::Unusable;
                lookup.detail = "the radio's PortName names no COM port";
            } else if (number > 0) {
                lookup.outcome = PortLookup::Outcome::Found;
                lookup.devicePath = "COM" + std::to_string(number);
                lookup.portNumber = number;
            }
            return lookup;
        },
        [this, newOwner](const PortLookup& lookup) {
            Prepare(newOwner, lookup.devicePath, lookup.portNumber);
            OpenAttempt attempt;
            if (lookup.outcome != PortLookup::Outcome::Found) return attempt;
            if (!OpenDevice(L"\\\\.\\COM" + std::to_wstring(lookup.portNumber), false)) {
                std::lock_guard lock(portLock);
                attempt.failure = lastFailure;
                return attempt;
            }
            attempt.outcome = Configure() ? OpenAttempt::Outcome::Opened : OpenAttempt::Outcome::SetUpFailed;
            return attempt;
        });
    if (end.failure) SetFailure(end.failure->reason, end.failure->devicePath, end.failure->detail);
    return end.opened;
}

bool CSerialPort::Impl::StartMonitor()
{
    std::lock_guard lifecycle(lifecycleLock);
    {
        std::lock_guard lock(portLock);
        if (portHandle == INVALID_HANDLE_VALUE || monitorThread.joinable()) return false;
    }
    threadAlive.store(true);
    // Returns once the thread has purged the line, so that every byte that
    // arrives after StartMonitor is delivered.
    startedEvent.Reset();
    try {
        monitorThread = std::jthread([this](std::stop_token stop) { MonitorThread(std::move(stop)); });
    } catch (const std::system_error&) {
        threadAlive.store(false);
        return false;
    }
    WaitForSingleObject(startedEvent.Get(), INFINITE);
    return true;
}

void CSerialPort::Impl::RequestWrite(const std::uint8_t* bytes, std::size_t count)
{
    {
        std::lock_guard lock(writeLock);
        writeLength = std::min(count, kWriteBufferSize);
        std::copy(bytes, bytes + writeLength, writeBuffer.begin());
        writeRequested.store(1);
    }
    writeEvent.Set();
}

void CSerialPort::Impl::Close()
{
    std::lock_guard lifecycle(lifecycleLock);
    if (monitorThread.get_id() == std::this_thread::get_id()) {
        // Called from within a delivery on the monitor thread: it cannot wait
        // for itself. It ends after this delivery; the next Open or Close joins it.
        monitorThread.request_stop();
        shutdownEvent.Set();
        return;
    }
    {
        std::lock_guard lock(portLock);
        if (portHandle != INVALID_HANDLE_VALUE) SetCommMask(portHandle, 0);
    }
    EndMonitor();
    std::lock_guard lock(portLock);
    if (portHandle != INVALID_HANDLE_VALUE) PurgeComm(portHandle, kAllPurges);
    ClosePort();
}

bool CSerialPort::Impl::TakeWriteRequest(std::array<std::uint8_t, kWriteBufferSize>& frame, std::size_t& length)
{
    std::lock_guard lock(writeLock);
    if (writeRequested.exchange(0) == 0) return false;
    frame = writeBuffer;
    length = writeLength;
    return true;
}

void CSerialPort::Impl::MonitorThread(std::stop_token stop)
{
    HANDLE port = INVALID_HANDLE_VALUE;
    {
        std::lock_guard lock(portLock);
        port = portHandle;
        if (port != INVALID_HANDLE_VALUE) PurgeComm(port, kAllPurges);
    }
    startedEvent.Set();

    // The one-byte read that stands for "data has come". Its buffer and
    // record live as long as the loop, which never leaves a read pending.
    OVERLAPPED pendingRead{};
    pendingRead.hEvent = readEvent.Get();
    std::uint8_t firstByte = 0;
    bool readPending = false;
    // A line that failed a read is not read again in this opening: the
    // thread sleeps until shut-down or the next write, and the user hears of
    // the unplugged radio once.
    bool lineDead = port == INVALID_HANDLE_VALUE;
    std::array<std::uint8_t, kWriteBufferSize> frame{};
    std::size_t length = 0;
    const HANDLE waitHandles[3] = {shutdownEvent.Get(), readEvent.Get(), writeEvent.Get()};

    for (;;) {
        if (!lineDead && !readPending) {
            readEvent.Reset();
            pendingRead.Offset = 0;
            pendingRead.OffsetHigh = 0;
            // Completed at once or pending, the read signals readEvent.
            if (ReadFile(port, &firstByte, 1, nullptr, &pendingRead) || GetLastError() == ERROR_IO_PENDING) {
                readPending = true;
            } else {
                ReportError(kReadOperation, GetLastError(), stop);
                lineDead = true;
            }
        }
        const DWORD woken = WaitForMultipleObjects(3, waitHandles, FALSE, INFINITE);
        if (WaitForSingleObject(writeEvent.Get(), 0) == WAIT_OBJECT_0) writeEvent.Reset();
        // A waiting frame goes out before anything else, shut-down included.
        if (TakeWriteRequest(frame, length)) {
            CancelRead(port, pendingRead, readPending);
            SendBuffer(port, frame.data(), length, stop, !lineDead);
            continue;
        }
        if (stop.stop_requested() || woken == WAIT_OBJECT_0) break;
        if (woken == WAIT_OBJECT_0 + 1 && readPending) {
            DWORD got = 0;
            const BOOL ok = GetOverlappedResult(port, &pendingRead, &got, FALSE);
            const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
            readPending = false;
            readEvent.Reset();
            if (ok && got == 1) {
                lineDead = !DrainInput(port, firstByte, stop);
            } else if (!ok && error != ERROR_TIMEOUT && error != ERROR_OPERATION_ABORTED) {
                // The read's time-out ends an idle read (Windows: 0 bytes,
                // Wine: ERROR_TIMEOUT); a purge aborts it. Anything else is a
                // line that is gone.
                ReportError(kReadCompletionOperation, error, stop);
                lineDead = true;
            }
        }
    }

    CancelRead(port, pendingRead, readPending);
    std::lock_guard lock(portLock);
    ClosePort();
    threadAlive.store(false);
}

// Ends a pending one-byte read and waits until the system has let go of its
// record and buffer. A byte it took is dropped: it had not been delivered,
// and what was not delivered when a frame goes out is discarded.
void CSerialPort::Impl::CancelRead(HANDLE port, OVERLAPPED& record, bool& readPending)
{
    if (!readPending) return;
    readPending = false;
    CancelIoEx(port, &record);
    DWORD got = 0;
    GetOverlappedResult(port, &record, &got, TRUE);
    readEvent.Reset();
}

// Discards whatever is unread or unsent, then writes the whole frame, within
// the write time-out. A completion that fails ends the write silently.
void CSerialPort::Impl::SendBuffer(HANDLE port, const std::uint8_t* frame, std::size_t length,
                                   const std::stop_token& stop, bool reportFailure)
{
    DWORD error = ERROR_SUCCESS;
    {
        std::lock_guard lock(portLock);
        if (port == INVALID_HANDLE_VALUE) return;
        PurgeComm(port, kAllPurges);
        OVERLAPPED write{};
        write.hEvent = transferEvent.Get();
        transferEvent.Reset();
        DWORD written = 0;
        if (!WriteFile(port, frame, static_cast<DWORD>(length), &written, &write)) {
            if (GetLastError() == ERROR_IO_PENDING) {
                while (!GetOverlappedResult(port, &write, &written, TRUE)) {
                    if (GetLastError() != ERROR_IO_INCOMPLETE) {
                        DWORD errors = 0;
                        ClearCommError(port, &errors, nullptr);
                        break;
                    }
                }
            } else {
                error = GetLastError();
                DWORD errors = 0;
                ClearCommError(port, &errors, nullptr);
            }
        }
    }
    if (error != ERROR_SUCCESS && reportFailure) ReportError(kWriteOperation, error, stop);
}

// Delivers the byte the one-byte read took together with whatever else is
// in the input queue, then reads and delivers until the queue is empty.
// Gives way to shut-down and to a waiting frame between reads; the frame's
// purge then discards what was not read. False when the line is gone.
bool CSerialPort::Impl::DrainInput(HANDLE port, std::uint8_t first, const std::stop_token& stop)
{
    std::array<std::uint8_t, kReadChunk> received{};
    received[0] = first;
    std::size_t count = 1;
    for (;;) {
        DWORD want = 0;
        std::optional<PortFailure::Operation> failed;
        DWORD error = ERROR_SUCCESS;
        {
            std::lock_guard lock(portLock);
            DWORD errors = 0;
            COMSTAT status{};
            if (ClearCommError(port, &errors, &status)) {
                want = static_cast<DWORD>(std::min<std::size_t>(status.cbInQue, kReadChunk - count));
            }
            if (want > 0) {
                // As many bytes as are waiting: the read completes at once.
                OVERLAPPED read{};
                read.hEvent = transferEvent.Get();
                transferEvent.Reset();
                DWORD got = 0;
                if (ReadFile(port, received.data() + count, want, &got, &read)) {
                    count += got;
                } else if (GetLastError() != ERROR_IO_PENDING) {
                    failed = kReadOperation;
                    error = GetLastError();
                } else if (GetOverlappedResult(port, &read, &got, TRUE)) {
                    count += got;
                } else {
                    failed = kReadCompletionOperation;
                    error = GetLastError();
                }
            }
        }
        if (count > 0) Deliver(received.data(), count, stop);
        count = 0;
        if (failed) {
            ReportError(*failed, error, stop);
            return false;
        }
        if (want == 0 || stop.stop_requested() || writeRequested.load() != 0) return true;
    }
}

void CSerialPort::Impl::Deliver(const std::uint8_t* bytes, std::size_t count, const std::stop_token& stop)
{
    SerialOwner* target = nullptr;
    int number = -1;
    {
        std::lock_guard lock(portLock);
        target = owner;
        number = portNumber;
    }
    if (target != nullptr && count > 0 && !stop.stop_requested()) {
        target->OnSerialBytes(std::span<const std::uint8_t>(bytes, count), number, stop);
    }
}

void CSerialPort::Impl::ReportError(PortFailure::Operation operation, DWORD error, const std::stop_token& stop)
{
    PortFailure failure;
    failure.operation = operation;
    failure.error = static_cast<int>(error);
    failure.systemText = SystemText(error);
    {
        std::lock_guard lock(portLock);
        failure.portNumber = portNumber;
    }
    if (ErrorReporter* target = reporter.load()) {
        target->ReportError(failure, stop);
    } else {
        std::fprintf(stderr, "port COM%d: %s\n", failure.portNumber, failure.systemText.c_str());
    }
}

CSerialPort::CSerialPort() : CSerialPort(Options{}) {}

CSerialPort::CSerialPort(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

CSerialPort::~CSerialPort() = default;

void CSerialPort::SetErrorReporter(ErrorReporter* reporter)
{
    impl_->reporter.store(reporter);
}

bool CSerialPort::Open(SerialOwner* owner)
{
    return impl_->Open(owner);
}

bool CSerialPort::StartMonitor()
{
    return impl_->StartMonitor();
}

void CSerialPort::RequestWrite(const std::uint8_t* bytes, std::size_t count)
{
    impl_->RequestWrite(bytes, count);
}

void CSerialPort::Close()
{
    impl_->Close();
}

// Replies reach the job through the monitor thread here, always.
bool CSerialPort::ReadWhileWaiting(std::chrono::steady_clock::time_point /*deadline*/,
                                   const std::function<bool()>& /*done*/)
{
    return false;
}

void CSerialPort::WakeWaiting() {}

bool CSerialPort::IsOpen() const
{
    std::lock_guard lock(impl_->portLock);
    return impl_->portHandle != INVALID_HANDLE_VALUE;
}

bool CSerialPort::IsMonitoring() const
{
    return impl_->threadAlive.load();
}

int CSerialPort::PortNumber() const
{
    std::lock_guard lock(impl_->portLock);
    return impl_->portNumber;
}

std::string CSerialPort::DevicePath() const
{
    std::lock_guard lock(impl_->portLock);
    return impl_->devicePath;
}

OpenFailure CSerialPort::LastOpenFailure() const
{
    std::lock_guard lock(impl_->portLock);
    return impl_->lastFailure;
}

std::string CSerialPort::TakeNote()
{
    // The named claims need no directory that could be missing or read-only:
    // nothing to say.
    return {};
}

void CSerialPort::RecordTransmitterMayBeOn(bool) {}

bool CSerialPort::TakeStaleKeyed() { return false; }

void CSerialPort::ReleaseRadioLocks()
{
    // The named claims go with the process, whichever way it ends.
}

}  // namespace trelvik
