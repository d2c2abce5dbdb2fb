#pragma once
// The window with a bench description and profile folder of the test's own:
// a bench written before the window opens, as a technician's settings would
// hold it.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "storage/BenchDescription.h"
#include "tests/ui/EditorFixture.h"

namespace trelvik::testing {

class BenchFixture : public EditorFixture {
protected:
    // A folder of this test's own: another user's run, or one that
    // crashed, may have left one of the same test behind.
    const std::filesystem::path& Scratch() const { return scratch_; }

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        scratch_ = std::filesystem::temp_directory_path() /
                   ("trelvik-uibench-" + std::string(info->name()) + "-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(Scratch());
        std::filesystem::create_directories(Scratch() / "profiles");
        EditorFixture::SetUp();
    }
    void TearDown() override
    {
        EditorFixture::TearDown();
        std::filesystem::remove_all(Scratch());
    }

    void Configure(CQuorbelDlg::Settings& settings) override
    {
        settings.benchFile = Scratch() / "bench";
        settings.instrumentProfileFolders = {Scratch() / "profiles"};
    }

    void WriteProfile(const std::string& id, const std::string& json)
    {
        std::ofstream(Scratch() / "profiles" / (id + ".json"), std::ios::binary) << json;
    }

    // The window opened again, so that it reads the bench and profiles
    // written since.
    std::filesystem::path scratch_;

    void ReopenWithBench(const BenchDescription& bench)
    {
        std::error_code error;
        ASSERT_TRUE(SaveBenchDescription(Scratch() / "bench", bench, error)) << error.message();
        CloseWindow();
        CQuorbelDlg::Settings settings;
        Connect(settings);
        settings.appName = kAppName;
        settings.log = [this](const std::string& line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        };
        Configure(settings);
        dlg = OpenHeadlessWindow(ui, view, image, settings);
    }
};

}  // namespace trelvik::testing
