#pragma once
// What the auto-tune's tests share: the shipped tuning profile and watts
// as dBm.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "autotune/TuningProfile.h"

namespace trelvik::autotune {

inline double Dbm(double watts) { return 10.0 * std::log10(watts * 1000.0); }

inline TuningProfile Shipped()
{
    const TuningProfileLoad load =
        LoadTuningProfile(std::filesystem::path(TRELVIK_TUNING_PROFILES) / "uhf-portable.json");
    EXPECT_TRUE(load.ok) << load.error;
    return load.profile;
}

}  // namespace trelvik::autotune
