// The window and the line's server: with records.server in the bench file,
// the bench's records go in the background from the window's start and after
// each job, and the line below the buttons says how many wait. Here the
// server is one nobody answers (a closed loopback port), so the records
// wait; tests/records and tests/cli send them to a real server.

#include <filesystem>
#include <fstream>
#include <thread>

#include "records/Ledger.h"
#include "tests/jobs/WindowFixture.h"

namespace trelvik::testing {
namespace {

namespace fs = std::filesystem;

template <typename Pred>
bool Eventually(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void AddRecords(const fs::path& file, int count)
{
    records::LedgerOpen open = records::OpenLedger(file);
    ASSERT_TRUE(open.ledger) << open.error;
    for (int i = 0; i < count; ++i) {
        records::Record r;
        r.serial = "SN-" + std::to_string(i);
        std::string error;
        ASSERT_TRUE(open.ledger->Begin(r, error)) << error;
    }
}

class LineSyncWindow : public WindowFixture {
protected:
    LineSyncWindow()
    {
        std::string pattern = (fs::temp_directory_path() / "trelvik-ls-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
    }
    ~LineSyncWindow() override
    {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    void Configure(CQuorbelDlg::Settings& settings) override
    {
        ASSERT_FALSE(root.empty());
        settings.benchFile = root / "bench";
        settings.ledgerFile = root / "records.sqlite";
        settings.radioSerial = "SN-LINE";  // READ asks for none
        std::ofstream(settings.benchFile) << "records.server host=127.0.0.1 port=1 dbname=line user=trelvik\n";
        AddRecords(settings.ledgerFile, 2);
    }

    fs::path root;
};

TEST_F(LineSyncWindow, SaysHowManyRecordsWaitFromTheStartAndAfterEachJob)
{
    const std::string two = "2 records wait for the line's server (it cannot be reached).";
    ASSERT_TRUE(Eventually([&] { return view.Text(ids::LineServerStatus) == two; })) << view.Text(ids::LineServerStatus);

    // A record made meanwhile (a command line on the same bench) and the
    // READ's own are counted after the job; the job itself goes as ever.
    AddRecords(root / "records.sqlite", 1);
    ReadRadio();
    EXPECT_TRUE(Eventually([&] {
        return view.Text(ids::LineServerStatus) == "4 records wait for the line's server (it cannot be reached).";
    })) << view.Text(ids::LineServerStatus);
}

TEST(LineServerWords, SayNothingWhenNoneWait)
{
    records::BackgroundSync::State state;
    EXPECT_EQ(LineServerWords(state), "");  // not known yet
    state.waiting = 0;
    state.fault = records::SyncFault::Unreachable;
    EXPECT_EQ(LineServerWords(state), "");
    state.waiting = 1;
    EXPECT_EQ(LineServerWords(state), "1 record waits for the line's server (it cannot be reached).");
    state.fault = records::SyncFault::Rejected;
    EXPECT_EQ(LineServerWords(state), "1 record waits for the line's server (it refused a record).");
}

}  // namespace
}  // namespace trelvik::testing
