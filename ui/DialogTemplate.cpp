/*
 * Holds the main window's layout and menu bar as constant tables and answers lookups in them by
 * control or command id. Small constexpr builders fill in what controls of one kind share, so most
 * kControls entries state little more than id, text and position. DialogControls and DialogMenus
 * hand out views of the tables, and FindControl and FindMenuItem search them. The accessible texts
 * come from the id arrays of ControlIds.h and the shared labels instead. The tables have static
 * storage and are never written, so returned spans and pointers stay valid while the program runs.
 */
#include "ui/DialogTemplate.h"

#include "ui/ControlIds.h"
#include "ui/Texts.h"

namespace trelvik {

namespace {

using K = ControlKind;

// Labels the template and the accessible names share.
constexpr const char* kFrequencyHeading = "Frequency (MHz)";
// This heading and the next serve only AccessibleName: the dialog draws both as one label, "Low
// Power\tHigh Power", and shows the unit in the group box title.
constexpr const char* kLowPowerHeading = "Low Power [V]";
constexpr const char* kHighPowerHeading = "High Power [V]";
// Indexed by band, F1 at 0, both for the row labels and for AccessibleDescription. The limits that
// are enforced stand apart, in kFrequencyLimits of FrequencyFields.cpp, so a changed range has to
// be changed in both places.
constexpr std::array<const char*, 5> kBandLabels = {"F1 = 403MHz", "403MHz <= F2 <  430MHz", "430MHz <= F3 <  445MHz",
                                                    "445MHz <= F4 <  460MHz", "460MHz <= F5 <=  470MHz"};
constexpr const char* kVctcxoLabel = "403MHz <= Freq <=  470MHz";

// Gives the zero-based position of the id, which for the per-band arrays is the band, or -1 when
// the id is not among them.
int IndexIn(std::span<const int> ids, int id)
{
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == id) return static_cast<int>(i);
    }
    return -1;
}

// The buttons share one row and one size, so y, w and h are fixed here and x alone places them.
constexpr ControlTemplate Button(int id, const char* text, int x, bool enabled)
{
    return {.id = id, .kind = K::PushButton, .text = text, .x = x, .y = 247, .w = 63, .h = 24, .tabStop = true,
            .enabled = enabled};
}
// Disabled at the start. The limit of kFrequencyMaxChars just holds a frequency with six decimals:
// "429.975000" is 10 characters.
constexpr ControlTemplate FreqEdit(int id, int x, int y)
{
    return {.id = id, .kind = K::Edit, .x = x, .y = y, .w = 56, .h = 14, .tabStop = true, .enabled = false,
            .centred = true, .maxChars = kFrequencyMaxChars};
}
// The power fields and the pot field: read-only, changed only by their spins.
constexpr ControlTemplate ValueEdit(int id, int x, int y)
{
    return {.id = id, .kind = K::Edit, .x = x, .y = y, .w = 24, .h = 14, .tabStop = true, .enabled = false,
            .readOnly = true};
}
// Starts hidden as well as disabled, so enabling a list does not by itself make it appear.
constexpr ControlTemplate List(int id, int x, int y)
{
    return {.id = id, .kind = K::DropList, .x = x, .y = y, .w = 38, .h = 220, .tabStop = true, .enabled = false,
            .visible = false};
}
// Not a tab stop: Tab passes from field to field. Each x is the right edge of the field the
// control belongs to, for example 206 + 24 = 230 for low power, so moving or widening a field
// means moving its up-down control too.
constexpr ControlTemplate Spin(int id, int x, int y)
{
    return {.id = id, .kind = K::UpDown, .x = x, .y = y, .w = 10, .h = 14, .enabled = false};
}
// Leaves the id at its default of -1, as Group does, so FindControl cannot return a label.
constexpr ControlTemplate Label(const char* text, int x, int y, int w, bool centred)
{
    return {.kind = K::Static, .text = text, .x = x, .y = y, .w = w, .h = 10, .centred = centred};
}
constexpr ControlTemplate Group(const char* text, int x, int y, int w, int h)
{
    return {.kind = K::GroupBox, .text = text, .x = x, .y = y, .w = w, .h = h};
}

// clang-format off
constexpr std::array kControls = {
    Button(ids::Start, "START", 72, true),
    Button(ids::Write, "WRITE", 228, false),
    FreqEdit(ids::VctcxoFrequency, 127, 193),
    ValueEdit(ids::Pot, 207, 193),
    // F1
    FreqEdit(ids::BandFrequency[0], 126, 41), ValueEdit(ids::LowPowerField[0], 206, 41), List(ids::LowPowerList[0], 253, 158),
    ValueEdit(ids::HighPowerField[0], 250, 41), List(ids::HighPowerList[0], 264, 158),
    // F2
    FreqEdit(ids::BandFrequency[1], 126, 62), ValueEdit(ids::LowPowerField[1], 206, 62), List(ids::LowPowerList[1], 253, 165),
    ValueEdit(ids::HighPowerField[1], 250, 62), List(ids::HighPowerList[1], 264, 165),
    // F3
    FreqEdit(ids::BandFrequency[2], 126, 82), ValueEdit(ids::LowPowerField[2], 206, 82), List(ids::LowPowerList[2], 253, 174),
    ValueEdit(ids::HighPowerField[2], 250, 82), List(ids::HighPowerList[2], 264, 174),
    // F4
    FreqEdit(ids::BandFrequency[3], 126, 102), ValueEdit(ids::LowPowerField[3], 206, 102), List(ids::LowPowerList[3], 253, 182),
    ValueEdit(ids::HighPowerField[3], 250, 102), List(ids::HighPowerList[3], 264, 182),
    // F5
    FreqEdit(ids::BandFrequency[4], 126, 122), ValueEdit(ids::LowPowerField[4], 206, 122), List(ids::LowPowerList[4], 253, 190),
    ValueEdit(ids::HighPowerField[4], 250, 122), List(ids::HighPowerList[4], 264, 190),
    // power up-down controls, low F1..F5 then high F1..F5
    Spin(ids::LowPowerSpin[0], 230, 41), Spin(ids::LowPowerSpin[1], 230, 62), Spin(ids::LowPowerSpin[2], 230, 82),
    Spin(ids::LowPowerSpin[3], 230, 102), Spin(ids::LowPowerSpin[4], 230, 122),
    Spin(ids::HighPowerSpin[0], 274, 41), Spin(ids::HighPowerSpin[1], 274, 62), Spin(ids::HighPowerSpin[2], 274, 82),
    Spin(ids::HighPowerSpin[3], 274, 102), Spin(ids::HighPowerSpin[4], 274, 122),
    Group("Power Setting [V]", 15, 16, 277, 130),
    Label(kFrequencyHeading, 120, 29, 69, true),
    Label("Low Power\tHigh Power", 200, 29, 88, true),
    Label(kBandLabels[0], 64, 43, 60, false),
    Label(kBandLabels[1], 24, 64, 95, false),
    Label(kBandLabels[2], 24, 84, 95, false),
    Label(kBandLabels[3], 24, 104, 95, false),
    Label(kBandLabels[4], 24, 124, 95, false),
    Button(ids::PttToggle, "PTT Toggle", 152, false),
    ControlTemplate{.id = ids::StatusLine, .kind = K::Static, .text = "Click the START Button.", .x = 74, .y = 233, .w = 215, .h = 12},
    Label(kFrequencyHeading, 120, 181, 69, true),
    Spin(ids::PotSpin, 231, 193),
    Group("VCTCXO Frequency Control Setting", 16, 166, 233, 50),
    Label(kVctcxoLabel, 27, 195, 95, false),
    Label("Pot", 206, 181, 31, true),
    // Enabled only while it shows a reading (the test transmitter is on).
    ControlTemplate{.id = ids::BenchReading, .kind = K::Static, .x = 74, .y = 220, .w = 215, .h = 12, .enabled = false},
    // Records waiting for the line's server; empty when none wait.
    ControlTemplate{.id = ids::LineServerStatus, .kind = K::Static, .x = 74, .y = 272, .w = 215, .h = 10, .enabled = false},
};
// clang-format on

}  // namespace

// The order of the entries matters to callers, because the tab stops are visited in it; a new
// control belongs where Tab should reach it.
std::span<const ControlTemplate> DialogControls()
{
    return kControls;
}

namespace {

// clang-format off
constexpr MenuItemTemplate kFileItems[] = {
    {.id = ids::MenuSaveBlockAs, .text = text::MenuSaveBlockAs, .shortcut = "Ctrl+S", .enabled = false},
    {.id = ids::MenuLoadBlock, .text = text::MenuLoadBlock, .shortcut = "Ctrl+O", .enabled = false},
    {.id = ids::MenuOpenBackups, .text = text::MenuOpenBackups},
    {.id = ids::MenuOpenReports, .text = text::MenuOpenReports},
    {.id = ids::MenuHistory, .text = text::MenuHistory},
};
// A checkable item has no initial check mark in the template; the mark is set through
// DlgView::CheckMenuItem.
constexpr MenuItemTemplate kToolsItems[] = {
    {.id = ids::MenuVerifyAfterWrite, .text = text::MenuVerifyAfterWrite, .checkable = true},
    {.id = ids::MenuShowTranscript, .text = text::MenuShowTranscript},
    {.id = ids::MenuBenchInstruments, .text = text::MenuBenchInstruments},
    {.id = ids::MenuAutotune, .text = text::MenuAutotune},
    {.id = ids::MenuLogReading, .text = text::MenuLogReading, .checkable = true},
};
constexpr MenuItemTemplate kHelpItems[] = {
    {.id = ids::MenuAbout, .text = text::MenuAbout},
};
// Each entry's span points at one of the arrays above, so the item count follows when a command is
// added there.
const MenuTemplate kMenus[] = {
    {text::MenuFile, kFileItems},
    {text::MenuTools, kToolsItems},
    {text::MenuHelp, kHelpItems},
};
// clang-format on

}  // namespace

std::span<const MenuTemplate> DialogMenus()
{
    return kMenus;
}

// Searches every menu in turn and returns null for an id that is no menu command, control ids
// included.
const MenuItemTemplate* FindMenuItem(int id)
{
    for (const MenuTemplate& menu : kMenus) {
        for (const MenuItemTemplate& item : menu.items) {
            if (item.id == id) return &item;
        }
    }
    return nullptr;
}

// Tries the per-band columns first, then the single controls. Id 1069 is found at index 2 of
// LowPowerSpin and so becomes "F3 Low Power [V] up-down".
std::string AccessibleName(int id)
{
    struct Column {
        std::span<const int> ids;
        const char* heading;
        const char* suffix;
    };
    // No id occurs in two of these arrays, so the order of the columns does not affect the result.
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
    // The last two cases are static texts that get a name all the same, since their own text is a
    // changing value or empty and would not say what it is about. The status line and the buttons
    // fall through to the empty string.
    switch (id) {
    case ids::VctcxoFrequency: return std::string("VCTCXO ") + kFrequencyHeading;
    case ids::Pot: return "VCTCXO Pot";
    case ids::PotSpin: return "VCTCXO Pot up-down";
    case ids::BenchReading: return "Live reading of the carrier";
    case ids::LineServerStatus: return "Records waiting for the line's server";
    default: return {};
    }
}

// Only the frequency fields have a description. The power controls of the same row, and the pot,
// give an empty string.
std::string AccessibleDescription(int id)
{
    const int band = IndexIn(ids::BandFrequency, id);
    if (band >= 0) return kBandLabels[static_cast<std::size_t>(band)];
    if (id == ids::VctcxoFrequency) return kVctcxoLabel;
    return {};
}

const ControlTemplate* FindControl(int id)
{
    // Labels and group boxes all carry id -1, so without this check a search for -1 would return
    // the first group box as if it were the control asked for.
    if (id < 0) return nullptr;
    for (const auto& c : kControls) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

}  // namespace trelvik
