/*
 * Checks how instrument profiles go from JSON text to use: one text is parsed and its setup
 * commands filled in, folders of files are merged into a set, and the set is matched against an
 * instrument's identity. Faults must come back as messages that name the file and the field. The
 * folder tests write real files under a temporary root that is made and removed for each test,
 * while the tests of folder paths and unit conversion touch no disk. Most of them start from one
 * valid profile text and change a single part of it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "instruments/Instrument.h"
#include "instruments/Profile.h"

namespace trelvik::instruments {
namespace {

namespace fs = std::filesystem;

// The folder tests edit copies of this text by searching for "Bench meter" and for "meter" in its
// quotes, so both must stay in it. The quoted search finds the pattern and not the name, because
// in the name no quote stands directly before the word.
const char* kGood = R"({
  "name": "Bench meter",
  "identify": { "pattern": "meter" },
  "setup": ["FREQ {carrier_mhz} MHZ", "CORR {carrier_hz}"],
  "measurements": {
    "rf_power": { "query": "POW?", "unit": "mW", "settle_ms": 100, "timeout_ms": 500, "tolerance": 0.1 },
    "frequency": { "query": "FETC?", "unit": "Hz", "field": 1, "settle_ms": 100, "timeout_ms": 500, "tolerance": 1 }
  },
  "max_input_dbm": 20,
  "serial": { "baud": 19200, "parity": "even", "stop_bits": 2, "flow": "rts/cts" }
})";

TEST(ProfileTest, ReadsAProfileAndFillsInTheCarrier) {
    // The path is not opened, since the text is passed in. It supplies the id, the file name
    // without its extension, and the name that error messages start with.
    ProfileLoad load = ParseProfile(kGood, "/x/bench-meter.json");
    ASSERT_TRUE(load.ok) << load.error;
    const Profile& p = load.profile;
    EXPECT_EQ(p.id, "bench-meter");
    const MeasurementProfile& power = p.measurements.at(MeasurementKind::RfPower);
    EXPECT_EQ(power.query, "POW?");
    EXPECT_EQ(power.settle, std::chrono::milliseconds(100));
    // The text sets no limit on reads, so this is the default.
    EXPECT_EQ(power.maxReads, 8);
    EXPECT_EQ(power.field, -1) << "without a field the whole reply is the reading";
    EXPECT_EQ(p.measurements.at(MeasurementKind::Frequency).field, 1);
    EXPECT_EQ(p.serial.baud, 19200u);
    EXPECT_EQ(p.serial.parity, Parity::Even);
    EXPECT_EQ(p.serial.stopBits, 2);
    EXPECT_EQ(p.serial.flow, FlowControl::Hardware);
    // {carrier_mhz} is filled in with six decimals, which is a resolution of 1 Hz, and
    // {carrier_hz} as a whole number. 440.0125e6 Hz therefore appears as 440.012500 and as
    // 440012500.
    EXPECT_EQ(ExpandSetup(p, 440.0125e6), (std::vector<std::string>{"FREQ 440.012500 MHZ", "CORR 440012500"}));
}

TEST(ProfileTest, ABrokenProfileNamesTheFileAndTheField) {
    // Some texts lack more than the field they are about: the third has no name, but no
    // measurements and no max_input_dbm either. The expected words thus also say which fault must
    // be mentioned. Items of a list are counted from zero, so the 5 in ["A", 5] is setup[1].
    struct Case {
        const char* json;
        const char* mentions;
    } cases[] = {
        {"{ \"name\": ", "not valid JSON"},
        {"[1, 2]", "(top): must be an object"},
        {R"({"identify": {"pattern": "x"}})", "name: missing"},
        {R"({"name": "m", "identify": {"pattern": "(("}})", "identify.pattern: is no valid regular expression"},
        {R"({"name": "m", "identify": {"pattern": "x"}, "max_input_dbm": 10})", "measurements: missing"},
        {R"({"name": "m", "identify": {"pattern": "x"}, "max_input_dbm": 10,
             "measurements": {"swr": {"query": "S?", "unit": "Hz", "settle_ms": 1, "timeout_ms": 100, "tolerance": 1}}})",
         "measurements.swr: unknown measurement"},
        {R"({"name": "m", "identify": {"pattern": "x"}, "max_input_dbm": 10,
             "measurements": {"frequency": {"query": "F?", "unit": "dBm", "settle_ms": 1, "timeout_ms": 100, "tolerance": 1}}})",
         "measurements.frequency.unit"},
        {R"({"name": "m", "identify": {"pattern": "x"}, "max_input_dbm": 10,
             "measurements": {"frequency": {"query": "F?", "unit": "Hz", "settle_ms": "fast", "timeout_ms": 100, "tolerance": 1}}})",
         "measurements.frequency.settle_ms: must be a number"},
        {R"({"name": "m", "identify": {"pattern": "x"}, "max_input_dbm": 10,
             "measurements": {"frequency": {"query": "F?", "unit": "Hz", "settle_ms": 1, "tolerance": 1}}})",
         "measurements.frequency.timeout_ms: missing"},
        {R"({"name": "m", "identify": {"pattern": "x"},
             "measurements": {"frequency": {"query": "F?", "unit": "Hz", "settle_ms": 1, "timeout_ms": 100, "tolerance": 1}}})",
         "max_input_dbm: missing"},
        {R"({"name": "m", "identify": {"pattern": "x"}, "max_input_dbm": 10, "serial": {"parity": "mark"},
             "measurements": {"frequency": {"query": "F?", "unit": "Hz", "settle_ms": 1, "timeout_ms": 100, "tolerance": 1}}})",
         "serial.parity"},
        {R"({"name": "m", "identify": {"pattern": "x"}, "max_input_dbm": 10,
             "measurements": {"frequency": {"query": "F?", "unit": "Hz", "field": 40, "settle_ms": 1, "timeout_ms": 100, "tolerance": 1}}})",
         "measurements.frequency.field: must be between 0 and 31"},
        {R"({"name": "m", "identify": {"pattern": "x"}, "max_input_dbm": 10,
             "measurements": {"frequency": {"query": "F?", "unit": "Hz", "field": 1.5, "settle_ms": 1, "timeout_ms": 100, "tolerance": 1}}})",
         "measurements.frequency.field: must be a whole number"},
        {R"({"name": "m", "identify": {"pattern": "x"}, "max_input_dbm": 10, "setup": ["A", 5],
             "measurements": {"frequency": {"query": "F?", "unit": "Hz", "settle_ms": 1, "timeout_ms": 100, "tolerance": 1}}})",
         "setup[1]"},
    };
    for (const Case& c : cases) {
        ProfileLoad load = ParseProfile(c.json, "my-meter.json");
        EXPECT_FALSE(load.ok) << c.json;
        // Searching backwards from position 0 can match at the very start alone, so this checks
        // that the message begins with the file's name.
        EXPECT_EQ(load.error.rfind("my-meter.json: ", 0), 0u) << load.error;
        EXPECT_NE(load.error.find(c.mentions), std::string::npos) << load.error;
    }
}

TEST(ProfileTest, TheShippedProfilesLoadAndOfferWhatTheirInstrumentsMeasure) {
    ProfileSet set = LoadProfiles({TRELVIK_SHIPPED_PROFILES});
    // The message after << is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(set.errors.empty()) << set.errors.front();
    const Profile* meter = set.Find("generic-power-meter");
    const Profile* counter = set.Find("generic-frequency-counter");
    const Profile* testSet = set.Find("generic-radio-test-set");
    ASSERT_TRUE(meter && counter && testSet);
    EXPECT_TRUE(meter->measurements.count(MeasurementKind::RfPower));
    EXPECT_TRUE(counter->measurements.count(MeasurementKind::Frequency));
    EXPECT_EQ(testSet->measurements.size(), 3u);
}

class ProfileFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random number in the name keeps test processes that run at the same time out of each
        // other's folders. SetUp still clears the path first, in case an earlier run left the same
        // name behind.
        root_ = fs::temp_directory_path() / ("trelvik-profiles-" + std::to_string(std::random_device{}()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "shipped");
        fs::create_directories(root_ / "user");
    }
    void TearDown() override { fs::remove_all(root_); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and
    // LoadProfiles can read it at once. The folder must already exist, as opening a file creates
    // none.
    void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    fs::path root_;
};

TEST_F(ProfileFolderTest, AUserProfileReplacesTheShippedOneOfTheSameNameAndABrokenOneIsReported) {
    Write(root_ / "shipped" / "bench-meter.json", kGood);
    std::string mine = kGood;
    mine.replace(mine.find("Bench meter"), 11, "My meter");
    Write(root_ / "user" / "bench-meter.json", mine);
    Write(root_ / "user" / "broken.json", "{");
    Write(root_ / "user" / "notes.txt", "not a profile");
    // Folders are read in the order given and a later one wins, so "My meter" replaces the shipped
    // profile with the same file name. The one expected error is for broken.json: the .txt file is
    // passed over and a missing folder is no error.
    ProfileSet set = LoadProfiles({root_ / "shipped", root_ / "user", root_ / "missing"});
    ASSERT_EQ(set.profiles.size(), 1u);
    EXPECT_EQ(set.profiles[0].name, "My meter");
    ASSERT_EQ(set.errors.size(), 1u);
    EXPECT_NE(set.errors[0].find("broken.json"), std::string::npos);
}

TEST_F(ProfileFolderTest, PatternsABacktrackingMatcherHangsOnIdentifyNothingAtOnce) {
    for (const char* pattern : {"(a+)+$", "(a|aa)+$", "Heldout.*RTS-7"}) {
        std::string text = kGood;
        // Replaces the seven characters of "meter" with its quotes. The patterns go into the JSON
        // as they are, so they must hold no quote or backslash.
        text.replace(text.find("\"meter\""), 7, std::string("\"") + pattern + "\"");
        static int n = 0;
        Write(root_ / "user" / ("evil-" + std::to_string(++n) + ".json"), text);
    }
    ProfileSet set = LoadProfiles({root_ / "user"});
    ASSERT_EQ(set.profiles.size(), 3u) << (set.errors.empty() ? "" : set.errors.front());
    // Forty letters and a final b make a backtracking matcher try a number of splits that grows
    // exponentially before it gives up. Without the b, both of the first two patterns match.
    EXPECT_TRUE(set.Matching(std::string(40, 'a') + "b").empty());
    EXPECT_EQ(set.Matching(std::string(40, 'a')).size(), 2u);
    // A 60 KB *IDN?: no recursion to overflow, and the name past the first
    // 4 KiB is not looked at.
    EXPECT_TRUE(set.Matching("Heldout," + std::string(60 * 1024, 'x') + ",RTS-7").empty());
    // The same pattern does match when the text is short: RTS-7 starts at 8 + 60 + 1 = 69 here,
    // against 61449 in the long reply above.
    EXPECT_EQ(set.Matching("Heldout," + std::string(60, 'x') + ",RTS-7").size(), 1u);
}

TEST_F(ProfileFolderTest, TheUsersFolderIsMadeForTheOwnerAloneAndAnExistingOneIsLeftAlone) {
    // Opens the root to others on purpose, so that the check further down can tell whether
    // creating the folders inside it changed its permissions.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    ProfileEnvironment env;
    env.platform = HostPlatform();
    // This and localAppData get the same folder, so the test holds on Linux and on Windows,
    // whichever of the two is read.
    env.xdgConfigHome = (root_ / "cfg").string();
    env.home = root_.string();
    env.localAppData = (root_ / "cfg").string();
    const fs::path folder = UserProfileFolder(env);
    EXPECT_EQ(folder.parent_path().parent_path(), root_ / "cfg");
    std::string error;
    ASSERT_TRUE(CreateUserProfileFolder(env, error)) << error;
    ASSERT_TRUE(fs::is_directory(folder));
    ASSERT_TRUE(CreateUserProfileFolder(env, error)) << error;  // there already: fine
    if (HostPlatform() == Platform::Linux) {
        for (const fs::path& made : {root_ / "cfg", folder.parent_path(), folder}) {
            // The mask leaves out the set-id and sticky bits, which a new folder may inherit from
            // its parent. The two folders between the root and the last one are checked as well,
            // since they were created by the same call.
            EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
        }
        EXPECT_NE(fs::status(root_).permissions() & fs::perms::others_read, fs::perms::none);
    }
    // A plain file where the configuration folder should be makes the creation fail, even for a
    // user with full rights.
    Write(root_ / "file", "in the way");
    env.xdgConfigHome = (root_ / "file").string();
    env.localAppData = env.xdgConfigHome;
    EXPECT_FALSE(CreateUserProfileFolder(env, error));
    EXPECT_NE(error.find("file"), std::string::npos) << error;
    // With every path empty there is no base folder to build on, so this must fail and not create
    // something relative to the working directory.
    EXPECT_FALSE(CreateUserProfileFolder(ProfileEnvironment{HostPlatform(), "", "", "", ""}, error));
}

TEST(ProfileFoldersTest, LooksInTheShippedFolderThenTheUsersConfiguration) {
    // The platform is a value in the environment, so both layouts are checked on any machine. A
    // relative xdgConfigHome is ignored in favour of .config in the home folder.
    ProfileEnvironment onLinux{Platform::Linux, "/usr/share/trelvik/instruments", "/home/t/.cfg", "/home/t", ""};
    EXPECT_EQ(ProfileFolders(onLinux),
              (std::vector<fs::path>{"/usr/share/trelvik/instruments", "/home/t/.cfg/trelvik/instruments"}));
    onLinux.xdgConfigHome = "relative/ignored";
    EXPECT_EQ(ProfileFolders(onLinux)[1], fs::path("/home/t/.config/trelvik/instruments"));
    ProfileEnvironment windows{Platform::Windows, "C:/Trelvik/instruments", "", "", "C:/Users/t/AppData/Local"};
    EXPECT_EQ(ProfileFolders(windows)[1], fs::path("C:/Users/t/AppData/Local") / "Trelvik" / "instruments");
}

TEST(ProfileUnitsTest, RepliesAreGivenInDbmOrHzAtTheRadio) {
    // The third value is a factor applied to the reply, as the -0.25 * 1000 = -250 Hz below shows.
    // One watt is 1000 mW, and 10 * log10(1000) = 30 dBm. Zero watts has no logarithm, so it must
    // come back as Malformed and not as minus infinity.
    MeasurementProfile watts{"P?", "W", 1.0, {}, {}, 0.1, 8, -1};
    auto dbm = ToCanonical(MeasurementKind::RfPower, watts, Value{1.0, ""});
    ASSERT_TRUE(std::holds_alternative<Value>(dbm));
    EXPECT_NEAR(std::get<Value>(dbm).number, 30.0, 1e-9);
    EXPECT_TRUE(std::holds_alternative<Malformed>(ToCanonical(MeasurementKind::RfPower, watts, Value{0.0, ""})));
    MeasurementProfile mhz{"F?", "MHz", 1.0, {}, {}, 1, 8, -1};
    EXPECT_NEAR(std::get<Value>(ToCanonical(MeasurementKind::Frequency, mhz, Value{440.0125, ""})).number, 440.0125e6, 1e-3);
    // The instrument's own unit wins over the profile's.
    EXPECT_NEAR(std::get<Value>(ToCanonical(MeasurementKind::Frequency, mhz, Value{12.0, "KHZ"})).number, 12e3, 1e-9);
    MeasurementProfile scaled{"F?", "Hz", 1000.0, {}, {}, 1, 8, -1};
    EXPECT_NEAR(std::get<Value>(ToCanonical(MeasurementKind::FrequencyError, scaled, Value{-0.25, ""})).number, -250.0, 1e-9);
}

}  // namespace
}  // namespace trelvik::instruments
