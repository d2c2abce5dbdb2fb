// The six frequency fields: validation, the test channel they choose, and the
// band selection that a band field's focus makes.

#include <cmath>

#include "model/TextNumbers.h"
#include "model/TestChannel.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {

namespace {

struct FrequencyLimits {
    float lower;
    float upper;
    const char* resetText;
};

// Limits are single-precision numbers, compared after widening to double:
// 470.01 is 470.010009765625, so "470.01" is accepted and "470.0101" is not.
// clang-format off
constexpr std::array<FrequencyLimits, 6> kFrequencyLimits = {{
    {403.0f, 403.0f,   "403.000000"},  // F1: fixed
    {403.0f, 430.0f,   "429.975000"},
    {430.0f, 445.0f,   "444.975000"},
    {445.0f, 460.0f,   "459.975000"},
    {460.0f, 470.01f,  "469.975000"},
    {403.0f, 470.01f,  "469.875000"},  // VCTCXO
}};
// clang-format on

const FrequencyLimits& LimitsOf(int fieldNumber)
{
    if (fieldNumber < 1 || fieldNumber > 6) return kFrequencyLimits[0];
    return kFrequencyLimits[static_cast<std::size_t>(fieldNumber - 1)];
}

constexpr std::uint32_t kFixedCode = TestChannel::FromMhz(403.0).Code();

}  // namespace

bool CQuorbelDlg::ValidateFrequency(int fieldNumber, const std::string& fieldText)
{
    const FrequencyLimits& limits = LimitsOf(fieldNumber);
    const double value = TextToDouble(fieldText);

    if (limits.lower == limits.upper) {
        live.SetTestChannelCode(kFixedCode);
        if (value == static_cast<double>(limits.lower)) return true;
        MessageBox(FormatDouble("It uses a fixed frequency of %3.0f MHz", limits.lower), text::FrequencyErrorCaption,
                   MessageIcon::Exclamation);
        return false;
    }

    // Not-a-number fails both comparisons and is rejected with the rest.
    if (value >= static_cast<double>(limits.lower) && value < static_cast<double>(limits.upper)) {
        live.SetTestChannelCode(TestChannel::FromMhz(value).Code());
        return true;
    }
    MessageBox("Please enter a number between " + FormatDouble("%3.0f", limits.lower) + " and " +
                   FormatDouble("%3.0f", limits.upper) + " MHz",
               text::FrequencyErrorCaption, MessageIcon::Exclamation);
    // The field goes back to its reset text, and the radio is to use what the
    // field then shows: never the upper limit, which is the next band's edge
    // or, for 470.01 MHz, outside the radio's range.
    live.SetTestChannelCode(TestChannel::FromMhz(TextToDouble(limits.resetText)).Code());
    return false;
}

void CQuorbelDlg::OnFrequencyKillFocus(int fieldNumber)
{
    const int field = ids::FrequencyField[static_cast<std::size_t>(fieldNumber - 1)];
    UpdateData(true);
    const std::string bound = BoundText(field);
    const bool accepted = ValidateFrequency(fieldNumber, bound);
    std::string decided;
    if (fieldNumber == 1) {
        decided = LimitsOf(1).resetText;
    } else if (accepted) {
        decided = FormatDouble("%3.6f", TextToDouble(bound));
    } else {
        decided = LimitsOf(fieldNumber).resetText;
    }
    // The bound text takes the decided text too: a handler that shows the
    // bound texts again (an up-down click does, after it took the focus from
    // this field) must not bring back a rejected or unapplied text.
    BoundText(field) = decided;
    SetText(field, decided);
}

void CQuorbelDlg::OnFrequencySetFocus(int band)
{
    const auto b = static_cast<std::size_t>(band);
    DisablePowerEditors();
    Enable(ids::LowPowerField[b], true);
    Enable(ids::HighPowerField[b], true);
    Enable(ids::LowPowerSpin[b], true);
    Enable(ids::HighPowerSpin[b], true);
    Enable(ids::LowPowerList[b], true);
    Enable(ids::HighPowerList[b], true);
    live.EndRuns();
}

}  // namespace trelvik
