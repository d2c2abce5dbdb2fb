// The Windows searches: the COM ports the system knows. There is no usbtmc
// driver and no VXI-11 here; the listing says what to use instead.

#include "instruments/Discovery.h"

#include <windows.h>

namespace trelvik::instruments {

Discovery DiscoverLan(std::chrono::milliseconds)
{
    Discovery discovery;
    discovery.available = false;
    discovery.note = "no VXI-11 broadcast on Windows (the mDNS search and an installed VISA list LAN instruments); "
                     "or name one as TCPIP::host::5025::SOCKET";
    return discovery;
}

Discovery ListUsbtmc(const std::string&)
{
    Discovery discovery;
    discovery.available = false;
    discovery.note = "no usbtmc on Windows: USB instruments are reached through an installed VISA, or use the "
                     "instrument's LAN socket or its serial port";
    return discovery;
}

Discovery ListSerialPorts(const std::string&)
{
    Discovery discovery;
    // QueryDosDevice names a COM port that exists, opened or not, without
    // touching the device.
    for (int number = 1; number <= 256; ++number) {
        const std::wstring name = L"COM" + std::to_wstring(number);
        wchar_t target[512];
        if (::QueryDosDeviceW(name.c_str(), target, sizeof target / sizeof target[0]) == 0) continue;
        FoundResource found;
        found.resource = "ASRL" + std::to_string(number) + "::INSTR";
        found.detail = "COM" + std::to_string(number);
        discovery.found.push_back(std::move(found));
    }
    return discovery;
}

std::filesystem::path ProgramFolder()
{
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return {};
    path.resize(length);
    return std::filesystem::path(path).parent_path();
}

}  // namespace trelvik::instruments
