#pragma once
// The ten power editor rows: a band's low- or high-power field with its spin,
// hidden selector list and image bytes. Built from the control-id arrays and
// the image layout, so neither is written down twice.

#include <array>
#include <cstddef>

#include "model/ParameterImage.h"
#include "ui/ControlIds.h"

namespace trelvik {

inline constexpr std::size_t kBands = 5;

struct PowerEditorRow {
    int band;          // 0..4 for F1..F5
    bool high;         // false: low power (level 0), true: high power (level 1)
    int field;
    int spin;
    int list;
    std::size_t codeByte;      // image byte of the power code
    std::size_t selectorByte;  // image byte of the band's selector pair
};

// Low power F1..F5, then high power F1..F5.
inline constexpr std::array<PowerEditorRow, 2 * kBands> kPowerEditorRows = [] {
    std::array<PowerEditorRow, 2 * kBands> rows{};
    for (std::size_t band = 0; band < kBands; ++band) {
        const std::size_t selector = ParameterImage::kSelectorFirst + band;
        rows[band] = {static_cast<int>(band),        false,
                      ids::LowPowerField[band],      ids::LowPowerSpin[band],
                      ids::LowPowerList[band],       ParameterImage::kLowPowerFirst + band,
                      selector};
        rows[kBands + band] = {static_cast<int>(band),         true,
                               ids::HighPowerField[band],      ids::HighPowerSpin[band],
                               ids::HighPowerList[band],       ParameterImage::kHighPowerFirst + band,
                               selector};
    }
    return rows;
}();

// The corners of the radio's table: F1 low is field 1058 on byte 3, F5 high
// field 1080 on byte 14, both halves of a band share one selector byte.
static_assert(ids::BandFrequency.size() == kBands && ids::LowPowerField.size() == kBands &&
              ids::HighPowerList.size() == kBands);
static_assert(kPowerEditorRows[0].field == 1058 && kPowerEditorRows[0].spin == 1060 &&
              kPowerEditorRows[0].list == 1383 && kPowerEditorRows[0].codeByte == 3 &&
              kPowerEditorRows[0].selectorByte == 17);
static_assert(kPowerEditorRows[9].field == 1080 && kPowerEditorRows[9].spin == 1206 &&
              kPowerEditorRows[9].list == 1394 && kPowerEditorRows[9].codeByte == 14 &&
              kPowerEditorRows[9].selectorByte == 21);
static_assert(kPowerEditorRows[1].selectorByte == kPowerEditorRows[kBands + 1].selectorByte);

const PowerEditorRow* FindPowerRowByField(int id);
const PowerEditorRow* FindPowerRowBySpin(int id);
const PowerEditorRow* FindPowerRowByList(int id);

// The 16 items of every selector list.
inline constexpr std::array<const char*, 16> kSelectorItems = {"-12.5", "-11.9", "-11.5", "-11.1", "-10.4", "-9.5",
                                                               "-9.1",  "-8.9",  "5.0",   "5.3",   "5.5",   "5.8",
                                                               "6.2",   "6.7",   "6.9",   "7.0"};

}  // namespace trelvik
