#include "ui/DialogTemplate.h"

#include "ui/ControlIds.h"

namespace trelvik {

namespace {

using K = ControlKind;

// Labels the template and the accessible names share.
constexpr const char* kFrequencyHeading = "Frequency (MHz)";
constexpr const char* kLowPowerHeading = "Low Power [V]";
constexpr const char* kHighPowerHeading = "High Power [V]";
constexpr std::array<const char*, 5> kBandLabels = {"F1 = 403MHz", "403MHz <= F2 <  430MHz", "430MHz <= F3 <  445MHz",
                                                    "445MHz <= F4 <  460MHz", "460MHz <= F5 <=  470MHz"};
constexpr const char* kVctcxoLabel = "403MHz <= Freq <=  470MHz";

int IndexIn(std::span<const int> ids, int id)
{
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == id) return static_cast<int>(i);
    }
    return -1;
}

constexpr ControlTemplate Button(int id, const char* text, int x, bool enabled)
{
    return {id, K::PushButton, text, x, 247, 63, 24, true, enabled, true, false, false, 0};
}
constexpr ControlTemplate FreqEdit(int id, int x, int y)
{
    return {id, K::Edit, "", x, y, 56, 14, true, false, true, false, true, 10};
}
constexpr ControlTemplate PowerEdit(int id, int x, int y)
{
    return {id, K::Edit, "", x, y, 24, 14, true, false, true, true, false, 0};
}
constexpr ControlTemplate List(int id, int x, int y)
{
    return {id, K::DropList, "", x, y, 38, 220, true, false, false, false, false, 0};
}
constexpr ControlTemplate Spin(int id, int x, int y)
{
    return {id, K::UpDown, "", x, y, 10, 14, false, false, true, false, false, 0};
}
constexpr ControlTemplate Label(const char* text, int x, int y, int w, bool centred)
{
    return {-1, K::Static, text, x, y, w, 10, false, true, true, false, centred, 0};
}
constexpr ControlTemplate Group(const char* text, int x, int y, int w, int h)
{
    return {-1, K::GroupBox, text, x, y, w, h, false, true, true, false, false, 0};
}

// clang-format off
constexpr std::array kControls = {
    Button(1000, "START", 72, true),
    Button(1001, "WRITE", 228, false),
    FreqEdit(1066, 127, 193),
    ControlTemplate{1067, K::Edit, "", 207, 193, 24, 14, true, false, true, true, false, 0},
    // F1
    FreqEdit(1059, 126, 41), PowerEdit(1058, 206, 41), List(1383, 253, 158),
    PowerEdit(1090, 250, 41), List(1390, 264, 158),
    // F2
    FreqEdit(1061, 126, 62), PowerEdit(1063, 206, 62), List(1384, 253, 165),
    PowerEdit(1065, 250, 62), List(1391, 264, 165),
    // F3
    FreqEdit(1062, 126, 82), PowerEdit(1068, 206, 82), List(1385, 253, 174),
    PowerEdit(1070, 250, 82), List(1392, 264, 174),
    // F4
    FreqEdit(1077, 126, 102), PowerEdit(1073, 206, 102), List(1386, 253, 182),
    PowerEdit(1075, 250, 102), List(1393, 264, 182),
    // F5
    FreqEdit(1081, 126, 122), PowerEdit(1078, 206, 122), List(1387, 253, 190),
    PowerEdit(1080, 250, 122), List(1394, 264, 190),
    // power up-down controls, low F1..F5 then high F1..F5
    Spin(1060, 230, 41), Spin(1064, 230, 62), Spin(1069, 230, 82), Spin(1074, 230, 102), Spin(1079, 230, 122),
    Spin(1195, 274, 41), Spin(1200, 274, 62), Spin(1201, 274, 82), Spin(1205, 274, 102), Spin(1206, 274, 122),
    Group("Power Setting [V]", 15, 16, 277, 130),
    Label(kFrequencyHeading, 120, 29, 69, true),
    Label("Low Power\tHigh Power", 200, 29, 88, true),
    Label(kBandLabels[0], 64, 43, 60, false),
    Label(kBandLabels[1], 24, 64, 95, false),
    Label(kBandLabels[2], 24, 84, 95, false),
    Label(kBandLabels[3], 24, 104, 95, false),
    Label(kBandLabels[4], 24, 124, 95, false),
    Button(1002, "PTT Toggle", 152, false),
    ControlTemplate{1003, K::Static, "Click the START Button.", 74, 233, 215, 12, false, true, true, false, false, 0},
    Label(kFrequencyHeading, 120, 181, 69, true),
    Spin(1071, 231, 193),
    Group("VCTCXO Frequency Control Setting", 16, 166, 233, 50),
    Label(kVctcxoLabel, 27, 195, 95, false),
    Label("Pot", 206, 181, 31, true),
};
// clang-format on

}  // namespace

std::span<const ControlTemplate> DialogControls()
{
    return kControls;
}

std::string AccessibleName(int id)
{
    struct Column {
        std::span<const int> ids;
        const char* heading;
        const char* suffix;
    };
    const Column columns[] = {
        {ids::BandFrequency, kFrequencyHeading, ""},
        {ids::LowPowerField, kLowPowerHeading, ""},
        {ids::LowPowerSpin, kLowPowerHeading, " up-down"},
        {ids::LowPowerList, kLowPowerHeading, " selector"},
        {ids::HighPowerField, kHighPowerHeading, ""},
        {ids::HighPowerSpin, kHighPowerHeading, " up-down"},
        {ids::HighPowerList, kHighPowerHeading, " selector"},
    };
    for (const Column& column : columns) {
        const int band = IndexIn(column.ids, id);
        if (band >= 0) return "F" + std::to_string(band + 1) + " " + column.heading + column.suffix;
    }
    switch (id) {
    case ids::VctcxoFrequency: return std::string("VCTCXO ") + kFrequencyHeading;
    case ids::Pot: return "VCTCXO Pot";
    case ids::PotSpin: return "VCTCXO Pot up-down";
    default: return {};
    }
}

std::string AccessibleDescription(int id)
{
    const int band = IndexIn(ids::BandFrequency, id);
    if (band >= 0) return kBandLabels[static_cast<std::size_t>(band)];
    if (id == ids::VctcxoFrequency) return kVctcxoLabel;
    return {};
}

const ControlTemplate* FindControl(int id)
{
    if (id < 0) return nullptr;
    for (const auto& c : kControls) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

}  // namespace trelvik
