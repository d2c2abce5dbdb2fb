// The registry lookup of the radio's COM port, against a fake registry that
// records every key opened and closed, and once against Wine's (or
// Windows') own registry.

#include "serial/windows/FindRadioPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cwctype>
#include <map>

namespace trelvik {
namespace {

using ::testing::ElementsAre;

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Keys by their full path below HKEY_LOCAL_MACHINE, compared without regard
// to case as the registry does; a key maps to its "PortName", if it has one.
class FakeRegistry final : public RegistryAccess {
public:
    void AddKey(const std::wstring& path, std::optional<std::wstring> portName = std::nullopt)
    {
        keys_[Lower(path)] = std::move(portName);
    }

    HKEY OpenKey(HKEY parent, const std::wstring& subkey) override
    {
        const std::wstring path =
            parent == HKEY_LOCAL_MACHINE ? subkey : open_.at(reinterpret_cast<std::uintptr_t>(parent)) + subkey;
        opened.push_back(path);
        if (keys_.count(Lower(path)) == 0) return nullptr;
        const auto handle = next_++;
        open_[handle] = path;
        return reinterpret_cast<HKEY>(handle);
    }

    std::optional<std::wstring> QueryString(HKEY key, const std::wstring& name, std::size_t maxBytes) override
    {
        EXPECT_EQ(name, L"PortName");
        EXPECT_EQ(maxBytes, 100u);
        return keys_.at(Lower(open_.at(reinterpret_cast<std::uintptr_t>(key))));
    }

    void CloseKey(HKEY key) override { open_.erase(reinterpret_cast<std::uintptr_t>(key)); }

    std::vector<std::wstring> opened;  // every path asked for, in order
    std::size_t StillOpen() const { return open_.size(); }

private:
    std::map<std::wstring, std::optional<std::wstring>> keys_;
    std::map<std::uintptr_t, std::wstring> open_;
    std::uintptr_t next_ = 0x100;
};

const std::wstring kUsb = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\";
const std::wstring kKeyA = kUsb + L"Vid_10c4&Pid_ea60\\0006\\Device Parameters\\";
const std::wstring kKeyB = kUsb + L"Vid_10c4&Pid_ea60&MI_00\\0006_00\\Device Parameters\\";

class FindRadioPortInRegistry : public ::testing::Test {
protected:
    FindRadioPortInRegistry()
    {
        registry.AddKey(L"SYSTEM\\CurrentControlSet\\");
        registry.AddKey(kUsb);
    }
    void TearDown() override { EXPECT_EQ(registry.StillOpen(), 0u) << "a key was left open"; }
    FakeRegistry registry;
};

TEST_F(FindRadioPortInRegistry, DeviceKeyWithPortName_GivesItsNumberWithoutAskingTheInterface)
{
    registry.AddKey(kKeyA, L"COM12");
    registry.AddKey(kKeyB, L"COM3");
    EXPECT_EQ(FindRadioPort("0006", registry), 12);
    EXPECT_THAT(registry.opened, ElementsAre(L"SYSTEM\\CurrentControlSet\\", kUsb, kKeyA));
}

TEST_F(FindRadioPortInRegistry, DeviceKeyWithoutPortName_FallsBackToInterfaceZero)
{
    registry.AddKey(kKeyA);
    registry.AddKey(kKeyB, L"COM3");
    EXPECT_EQ(FindRadioPort("0006", registry), 3);
    EXPECT_EQ(registry.opened.back(), kKeyB);
}

TEST_F(FindRadioPortInRegistry, NoDeviceKey_NotFoundAndTheInterfaceKeyIsNotTried)
{
    registry.AddKey(kKeyB, L"COM3");
    EXPECT_EQ(FindRadioPort("0006", registry), -1);
    EXPECT_EQ(registry.opened.back(), kKeyA);
}

TEST_F(FindRadioPortInRegistry, NeitherKeyHoldsAPortName_NotFound)
{
    registry.AddKey(kKeyA);
    registry.AddKey(kKeyB);
    EXPECT_EQ(FindRadioPort("0006", registry), -1);
}

TEST_F(FindRadioPortInRegistry, OnlyTheInstanceAskedFor_IsFound)
{
    registry.AddKey(kUsb + L"VID_10C4&PID_EA60\\0001\\Device Parameters\\", L"COM7");
    registry.AddKey(kUsb + L"Vid_10c4&Pid_ea60\\0002\\Device Parameters\\", L"COM8");
    EXPECT_EQ(FindRadioPort("0006", registry), -1);
    EXPECT_EQ(FindRadioPort("0001", registry), 7);  // key names compare without case
}

TEST(FindRadioPortWithoutEnum, MissingRegistryBranches_NotFoundAndNothingLeftOpen)
{
    FakeRegistry empty;
    EXPECT_EQ(FindRadioPort("0006", empty), -1);
    EXPECT_THAT(empty.opened, ElementsAre(L"SYSTEM\\CurrentControlSet\\"));
    FakeRegistry noUsb;
    noUsb.AddKey(L"SYSTEM\\CurrentControlSet\\");
    EXPECT_EQ(FindRadioPort("0006", noUsb), -1);
    EXPECT_EQ(noUsb.StillOpen(), 0u);
}

TEST(PortNumberFromName, ReadsTheNumberAfterTheFirstThreeCharacters)
{
    struct Case {
        const wchar_t* name;
        int number;
    };
    for (const Case& c : {Case{L"COM7", 7}, Case{L"COM12", 12}, Case{L"COM007", 7}, Case{L"com3", 3},
                          Case{L"XYZ5", 5}, Case{L"COM", 0}, Case{L"COMx", 0}, Case{L"COM4a", 4}, Case{L"CO", 0},
                          Case{L"", 0}, Case{L"COM99999999999", 0}}) {
        EXPECT_EQ(PortNumberFromName(c.name), c.number) << std::wstring(c.name).size();
    }
}

// The real registry: the keys the USB enumerator writes, made by hand in the
// Wine prefix (or on Windows, where a user without the right to write them
// skips this), under an instance name of its own.
TEST(FindRadioPortInTheSystemRegistry, KeysAsTheEnumeratorWritesThem_AreFound)
{
    const std::wstring device = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_10C4&PID_EA60\\T15X";
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (device + L"\\Device Parameters").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        GTEST_SKIP() << "this user may not write HKEY_LOCAL_MACHINE";
    }
    const wchar_t value[] = L"COM42";
    RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
    RegCloseKey(key);

    EXPECT_EQ(FindRadioPort("T15X"), 42);
    EXPECT_EQ(FindRadioPort("T15Y"), -1);

    RegDeleteTreeW(HKEY_LOCAL_MACHINE, device.c_str());
}

}  // namespace
}  // namespace trelvik
