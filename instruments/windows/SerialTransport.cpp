// A serial instrument on a COM port: blocking ReadFile and WriteFile bounded
// by COMMTIMEOUTS set from each exchange's deadline (a read returns as soon as
// bytes arrive, or at the deadline), which also behaves under Wine. The
// radio's port in serial/windows is built for its one fixed line and its
// monitor; an instrument's line comes from its profile.

#include "instruments/windows/SerialTransport.h"
#include "instruments/ReplyAssembler.h"

#include <windows.h>

namespace trelvik::instruments::windows_links {
namespace {

DWORD MillisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 1 : static_cast<DWORD>(left);
}

std::string SystemWords(DWORD error) {
    char text[256] = {};
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                    sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
    return words.empty() ? "error " + std::to_string(error) : words;
}

// The named claims the radio's link takes on a COM port (serial/windows):
// "trelvik-COMn-open" for each opening, "trelvik-COMn" while a window or a
// command holds its radio there. An instrument takes the first and refuses
// a port with either already taken.
struct PortClaims {
    HANDLE opening = nullptr;
    HANDLE radio = nullptr;
    void Release() {
        for (HANDLE* h : {&opening, &radio}) {
            if (*h != nullptr) ::CloseHandle(*h);
            *h = nullptr;
        }
    }
};

int ComNumber(const std::string& port) {
    if (port.size() < 4 || (port[0] != 'C' && port[0] != 'c') || (port[1] != 'O' && port[1] != 'o') ||
        (port[2] != 'M' && port[2] != 'm'))
        return -1;
    int number = 0;
    for (std::size_t i = 3; i < port.size(); ++i) {
        if (port[i] < '0' || port[i] > '9' || number > 9999) return -1;
        number = number * 10 + (port[i] - '0');
    }
    return number;
}

// A new claim leaves ERROR_SUCCESS, an existing one ERROR_ALREADY_EXISTS.
bool TakeClaim(const std::wstring& name, HANDLE& out) {
    HANDLE claim = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (claim == nullptr) return true;  // no claim can be kept: the share mode still guards the port
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(claim);
        return false;
    }
    out = claim;
    return true;
}

class ComPortTransport final : public Transport {
public:
    ComPortTransport(HANDLE handle, PortClaims claims) : handle_(handle), claims_(claims) {}
    ~ComPortTransport() override {
        ::CloseHandle(handle_);
        claims_.Release();
    }

    WriteResult Write(std::string_view message, Clock::time_point deadline) override {
        std::string line(message);
        line += '\n';
        if (Cancelled()) return {false, kCancelledWords};
        SetTimeouts(deadline);
        DWORD written = 0;
        if (!::WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr))
            return {false, SystemWords(::GetLastError())};
        if (written != line.size()) return {false, "the instrument takes no more input (write timed out)"};
        return {true, {}};
    }

    ReadResult Read(Clock::time_point deadline) override {
        for (;;) {
            if (auto message = pending_.Take()) return *message;
            if (Cancelled()) return CancelledRead(pending_.Unfinished(ReadStatus::LinkLost).text);
            if (Clock::now() >= deadline) return pending_.Unfinished(ReadStatus::TimedOut);
            // In slices, so that a cancel is seen within one.
            SetTimeouts(SliceEnd(deadline));
            char buffer[256];
            DWORD got = 0;
            if (!::ReadFile(handle_, buffer, sizeof buffer, &got, nullptr))
                return pending_.Unfinished(ReadStatus::LinkLost, SystemWords(::GetLastError()));
            pending_.Append(buffer, got);
        }
    }

    void Clear() override {
        pending_.Clear();
        ::PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }

    void DiscardInput() override {
        pending_.Clear();
        ::PurgeComm(handle_, PURGE_RXCLEAR);
    }

private:
    void SetTimeouts(Clock::time_point deadline) {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = MillisecondsUntil(deadline);
        timeouts.WriteTotalTimeoutConstant = MillisecondsUntil(deadline);
        ::SetCommTimeouts(handle_, &timeouts);
    }

    HANDLE handle_;
    PortClaims claims_;
    ReplyAssembler pending_;
};

}  // namespace

OpenResult OpenSerial(const std::string& port, const SerialSettings& settings) {
    OpenResult result;
    PortClaims claims;
    if (const int number = ComNumber(port); number >= 0) {
        const std::wstring name = L"Global\\trelvik-COM" + std::to_wstring(number);
        // The radio's claim is only looked at: taken and given back at once.
        HANDLE radio = nullptr;
        const bool radioFree = TakeClaim(name, radio);
        if (radio != nullptr) ::CloseHandle(radio);
        if (!radioFree || !TakeClaim(name + L"-open", claims.opening)) {
            claims.Release();
            result.error = port + " is in use by " +
                           std::string(radioFree ? "another Trelvik link" : "a Trelvik window or command holding its radio there");
            return result;
        }
    }
    std::string path = "\\\\.\\" + port;
    HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        claims.Release();
        result.error = error == ERROR_ACCESS_DENIED ? port + " is in use by another program"
                                                    : "cannot open " + port + ": " + SystemWords(error);
        return result;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ::GetCommState(handle, &dcb);
    dcb.BaudRate = settings.baud;
    dcb.fBinary = TRUE;
    dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
    dcb.fParity = settings.parity != Parity::None;
    dcb.Parity = settings.parity == Parity::Odd ? ODDPARITY : settings.parity == Parity::Even ? EVENPARITY : NOPARITY;
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fOutxCtsFlow = settings.flow == FlowControl::Hardware;
    dcb.fRtsControl = settings.flow == FlowControl::Hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = dcb.fInX = settings.flow == FlowControl::Software;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    if (!::SetCommState(handle, &dcb)) {
        result.error = "cannot set the line of " + port + ": " + SystemWords(::GetLastError());
        ::CloseHandle(handle);
        claims.Release();
        return result;
    }
    ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    result.transport = std::make_unique<ComPortTransport>(handle, claims);
    return result;
}

}  // namespace trelvik::instruments::windows_links
