#pragma once
// The window with a bench description and profile folder of the test's own:
// a bench written before the window opens, as a technician's settings would
// hold it.

#include <filesystem>
#include <fstream>
#include <string>

#include "storage/BenchDescription.h"
#include "tests/ui/EditorFixture.h"

namespace trelvik::testing {

class BenchFixture : public EditorFixture {
protected:
    static std::filesystem::path Scratch()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::filesystem::temp_directory_path() /
               ("trelvik-uibench-" + std::string(info->test_suite_name()) + "-" + info->name());
    }

    void SetUp() override
    {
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
