#pragma once
// Locates the radio's COM port the Windows way: the USB device enumerator
// records, for each USB device instance, the port name it was given, under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB. The radio's serial
// interface is vendor 10c4, product ea60, with the instance name "0006" (then
// "0001", tried by the caller); its "PortName" is read from the device's own
// key, or from its interface 0 ("&MI_00") when the device key holds none.

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trelvik {

// The registry as the lookup uses it, read only. Tests give a fake one.
class RegistryAccess {
public:
    virtual ~RegistryAccess() = default;
    // Opens `subkey` below `parent` for reading; nullptr when it cannot.
    virtual HKEY OpenKey(HKEY parent, const std::wstring& subkey) = 0;
    // A string value of an open key, at most `maxBytes` bytes of it;
    // nothing when it cannot be read.
    virtual std::optional<std::wstring> QueryString(HKEY key, const std::wstring& name, std::size_t maxBytes) = 0;
    virtual void CloseKey(HKEY key) = 0;
};

// The real registry (RegOpenKeyExW with KEY_READ, RegQueryValueExW).
RegistryAccess& SystemRegistry();

// The port number n of COMn for the instance name: n > 0 when a "PortName"
// was read, 0 when one was read but no number follows its first three
// characters, -1 when nothing was found. Every key opened is closed.
int FindRadioPort(std::string_view instanceName, RegistryAccess& registry = SystemRegistry());

// A "PortName" value read as the number after its first three characters
// (COM7: 7, COM12: 12; COM or COMx: 0). Leading zeros are allowed; reading
// stops at the first character that is not a digit.
int PortNumberFromName(std::wstring_view portName);

}  // namespace trelvik
