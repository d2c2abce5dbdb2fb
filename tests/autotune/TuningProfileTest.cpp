// The tuning profile: the shipped one loads with the values its document
// gives, and every kind of mistake in a file is named by file and field.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "autotune/TuningProfile.h"

namespace trelvik::autotune {
namespace {

using nlohmann::json;

// Checks that a tuning profile is read from a file or a text, written back as JSON, and refused
// with an exact message when something in it is wrong. The shipped profile is the base of nearly
// everything: its values are pinned, it makes the round trip through text, and each malformed case
// is its JSON with one change. A load carries an ok flag, an error text and the profile, so the
// tests look at ok before they use the profile.
const std::filesystem::path kShipped = std::filesystem::path(TRELVIK_TUNING_PROFILES) / "uhf-portable.json";

json ShippedJson()
{
    // Read from disk on each call, so every caller has a copy of its own to alter. If the file
    // cannot be opened, the parse throws and the test fails there.
    std::ifstream in(kShipped);
    return json::parse(in);
}

TEST(TuningProfile, ShippedProfileLoadsWithItsDocumentedValues)
{
    const TuningProfileLoad load = LoadTuningProfile(kShipped);
    ASSERT_TRUE(load.ok) << load.error;
    const TuningProfile& p = load.profile;
    EXPECT_EQ(p.file, "uhf-portable.json");
    EXPECT_DOUBLE_EQ(p.toleranceDb, 0.3);
    EXPECT_EQ(p.maxCodeStep, 8);
    EXPECT_DOUBLE_EQ(p.ceilingW, 5.0);
    EXPECT_EQ(p.maxKeyed, std::chrono::seconds(60));
    EXPECT_EQ(p.coolDown, std::chrono::seconds(15));
    const double testMhz[kBands] = {403.0, 416.5, 437.5, 452.5, 465.0};
    for (int band = 0; band < kBands; ++band) {
        SCOPED_TRACE(BandName(band));
        EXPECT_DOUBLE_EQ(p.bands[static_cast<std::size_t>(band)].testMhz, testMhz[band]);
        // Index 0 is the low power and index 1 the high one.
        EXPECT_DOUBLE_EQ(p.bands[static_cast<std::size_t>(band)].targetW[0], 1.0);
        EXPECT_DOUBLE_EQ(p.bands[static_cast<std::size_t>(band)].targetW[1], 4.0);
    }
    EXPECT_DOUBLE_EQ(p.vctcxoTestMhz, 469.875);
    EXPECT_DOUBLE_EQ(p.maxErrorPpm, 1.0);
    // One ppm of a frequency in MHz is that many Hz: 1.0 ppm of 469.875 MHz is 469.875 Hz.
    EXPECT_NEAR(p.MaxErrorHz(), 469.875, 1e-9);
}

TEST(TuningProfile, JsonOfAProfileReadsBackTheSame)
{
    const TuningProfileLoad load = LoadTuningProfile(kShipped);
    ASSERT_TRUE(load.ok) << load.error;
    // The parser refuses names it does not know, so a field the writer misspells already fails at
    // ok, before any value is compared.
    const TuningProfileLoad again = ParseTuningProfile(TuningProfileJson(load.profile), "again.json");
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.profile.name, load.profile.name);
    EXPECT_EQ(again.profile.maxKeyed, load.profile.maxKeyed);
    EXPECT_EQ(again.profile.maxPotStep, load.profile.maxPotStep);
    for (int band = 0; band < kBands; ++band) {
        EXPECT_EQ(again.profile.bands[static_cast<std::size_t>(band)].targetW,
                  load.profile.bands[static_cast<std::size_t>(band)].targetW);
    }
}

struct Malformed {
    const char* what;
    // Takes the document by reference, so a row can replace it whole, as the last one does with a
    // list.
    std::function<void(json&)> change;
    const char* error;  // the whole message after "mine.json: "
};

TEST(TuningProfile, EveryMistakeIsNamedByFileAndField)
{
    // Each row makes a single mistake, so the message cannot depend on which check runs first. Two
    // rows sit close to a limit: 4.9 W plus 0.3 dB is about 5.25 W, over the 5 W ceiling, while
    // the shipped 4 W comes to about 4.29 W; and a low_w of 4.0 equals high_w, which shows that
    // equal powers are refused too.
    const Malformed cases[] = {
        {"name missing", [](json& j) { j.erase("name"); }, "name: missing"},
        {"name empty", [](json& j) { j["name"] = ""; }, "name: must be a text in quotes that is not empty"},
        {"misspelt field", [](json& j) { j["max_code_steps"] = 4; }, "max_code_steps: is no field of a tuning profile"},
        {"tolerance a text", [](json& j) { j["power_tolerance_db"] = "0.3"; }, "power_tolerance_db: must be a number"},
        {"tolerance zero", [](json& j) { j["power_tolerance_db"] = 0; }, "power_tolerance_db: must be between 0.05 and 3"},
        {"step a fraction", [](json& j) { j["max_code_step"] = 2.5; }, "max_code_step: must be a whole number"},
        {"step too large", [](json& j) { j["max_code_step"] = 64; }, "max_code_step: must be between 1 and 63"},
        {"ceiling missing", [](json& j) { j.erase("power_ceiling_w"); }, "power_ceiling_w: missing"},
        {"keyed too short", [](json& j) { j["max_keyed_s"] = 1; }, "max_keyed_s: must be between 5 and 600"},
        {"cool-down negative", [](json& j) { j["cool_down_s"] = -1; }, "cool_down_s: must be between 0 and 3600"},
        {"bands a list", [](json& j) { j["bands"] = json::array(); }, "bands: must be an object { ... }"},
        {"band missing", [](json& j) { j["bands"].erase("F4"); }, "bands.F4: missing"},
        {"band unknown", [](json& j) { j["bands"]["F6"] = j["bands"]["F5"]; }, "bands.F6: is no field of a tuning profile"},
        {"test frequency below the range", [](json& j) { j["bands"]["F2"]["test_mhz"] = 150.0; },
         "bands.F2.test_mhz: must be between 403 and 470"},
        {"target above the ceiling", [](json& j) { j["bands"]["F3"]["high_w"] = 4.9; },
         "bands.F3.high_w: 4.9 W plus the tolerance exceeds power_ceiling_w (5 W)"},
        {"low above high", [](json& j) { j["bands"]["F1"]["low_w"] = 4.0; }, "bands.F1.low_w: must be below high_w"},
        {"target zero", [](json& j) { j["bands"]["F5"]["low_w"] = 0; }, "bands.F5.low_w: must be between 0.001 and 100"},
        {"vctcxo missing", [](json& j) { j.erase("vctcxo"); }, "vctcxo: missing"},
        {"vctcxo error missing", [](json& j) { j["vctcxo"].erase("max_error_ppm"); }, "vctcxo.max_error_ppm: missing"},
        {"vctcxo frequency above the range", [](json& j) { j["vctcxo"]["test_mhz"] = 470.5; },
         "vctcxo.test_mhz: must be between 403 and 470"},
        {"vctcxo pot step zero", [](json& j) { j["vctcxo"]["max_pot_step"] = 0; },
         "vctcxo.max_pot_step: must be between 1 and 63"},
        {"not an object", [](json& j) { j = json::array({1, 2}); }, "(file): must be one JSON object { ... }"},
    };
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row, or the mistakes of earlier rows would pile up.
        json j = ShippedJson();
        c.change(j);
        const TuningProfileLoad load = ParseTuningProfile(j.dump(), "mine.json");
        EXPECT_FALSE(load.ok);
        EXPECT_EQ(load.error, std::string("mine.json: ") + c.error);
    }
}

TEST(TuningProfile, FilesThatAreNoProfileAreRefusedByName)
{
    const TuningProfileLoad broken = ParseTuningProfile("{\"name\": \"x\",", "cut.json");
    EXPECT_FALSE(broken.ok);
    // Only the start is compared, since the reason after it is the JSON library's own wording.
    EXPECT_EQ(broken.error.rfind("cut.json: (file): not JSON: ", 0), 0u) << broken.error;

    const auto folder = std::filesystem::temp_directory_path() / ("trelvik-profile-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    const TuningProfileLoad directory = LoadTuningProfile(folder);
    EXPECT_FALSE(directory.ok);
    // The message gives the last part of the path, not the whole of it.
    EXPECT_EQ(directory.error, folder.filename().string() + ": (file): not a regular file");
    const TuningProfileLoad missing = LoadTuningProfile(folder / "none.json");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "none.json: (file): no such file");
    const auto big = folder / "big.json";
    // 71,680 spaces against a limit of 65,536 bytes. Spaces alone are no JSON either, so the
    // message shows that the size is judged before the text is parsed. The unnamed stream closes
    // at the end of the statement, so the file is complete when it is loaded.
    std::ofstream(big) << std::string(70 * 1024, ' ');
    EXPECT_EQ(LoadTuningProfile(big).error, "big.json: (file): larger than a tuning profile can be (64 KiB)");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace trelvik::autotune
