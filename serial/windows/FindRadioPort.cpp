#include "serial/windows/FindRadioPort.h"

#include <climits>
#include <cwchar>
#include <vector>

#include "serial/LineSettings.h"

namespace trelvik {

namespace {

constexpr std::size_t kPortNameMaxBytes = 100;  // 50 UTF-16 code units, terminator included

class WindowsRegistry final : public RegistryAccess {
public:
    HKEY OpenKey(HKEY parent, const std::wstring& subkey) override
    {
        HKEY key = nullptr;
        return RegOpenKeyExW(parent, subkey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS ? key : nullptr;
    }

    std::optional<std::wstring> QueryString(HKEY key, const std::wstring& name, std::size_t maxBytes) override
    {
        std::vector<wchar_t> buffer(maxBytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(maxBytes);
        DWORD type = 0;
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
            ERROR_SUCCESS) {
            return std::nullopt;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
        // The value need not end with its terminator; the buffer has one more.
        return std::wstring(buffer.data());
    }

    void CloseKey(HKEY key) override { RegCloseKey(key); }
};

// Closes what it holds when the lookup ends, whichever way it ends.
class OpenedKey {
public:
    OpenedKey(RegistryAccess& registry, HKEY key) : registry_(registry), key_(key) {}
    ~OpenedKey()
    {
        if (key_ != nullptr) registry_.CloseKey(key_);
    }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    HKEY Get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    RegistryAccess& registry_;
    HKEY key_;
};

std::wstring Widen(std::string_view ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

// "Vid_10c4&Pid_ea60": the IDs as lowercase hexadecimal without leading
// zeros, as the keys were always looked up (the registry ignores case).
std::wstring IdentityKey()
{
    wchar_t key[32];
    std::swprintf(key, 32, L"Vid_%x&Pid_%x", static_cast<unsigned>(kRadioVendorId),
                  static_cast<unsigned>(kRadioProductId));
    return key;
}

}  // namespace

RegistryAccess& SystemRegistry()
{
    static WindowsRegistry registry;
    return registry;
}

int PortNumberFromName(std::wstring_view portName)
{
    // The first three characters ("COM") are skipped unseen, whatever they are.
    if (portName.size() <= 3) return 0;
    long long value = 0;
    for (wchar_t c : portName.substr(3)) {
        if (c < L'0' || c > L'9') break;
        value = value * 10 + (c - L'0');
        if (value > INT_MAX) return 0;
    }
    return static_cast<int>(value);
}

int FindRadioPort(std::string_view instanceName, RegistryAccess& registry)
{
    const OpenedKey control(registry, registry.OpenKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\"));
    if (!control) return -1;
    const OpenedKey usb(registry, registry.OpenKey(control.Get(), L"Enum\\USB\\"));
    if (!usb) return -1;

    const std::wstring instance = Widen(instanceName);
    std::optional<std::wstring> portName;
    {
        // Key A, the device itself. Without it the interface key is not tried.
        const OpenedKey device(registry,
                               registry.OpenKey(usb.Get(), IdentityKey() + L"\\" + instance + L"\\Device Parameters\\"));
        if (!device) return -1;
        portName = registry.QueryString(device.Get(), L"PortName", kPortNameMaxBytes);
    }
    if (!portName) {
        // Key B, its interface 0: where a device with several interfaces has
        // its port recorded.
        const OpenedKey firstInterface(
            registry,
            registry.OpenKey(usb.Get(), IdentityKey() + L"&MI_00\\" + instance + L"_00\\Device Parameters\\"));
        if (!firstInterface) return -1;
        portName = registry.QueryString(firstInterface.Get(), L"PortName", kPortNameMaxBytes);
        if (!portName) return -1;
    }
    return PortNumberFromName(*portName);
}

}  // namespace trelvik
