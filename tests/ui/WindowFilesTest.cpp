// The window and the files a technician's machine may hold where a block
// file, the settings or the transcript should be: special files are never
// waited on nor replaced, and a transcript lost to a full disk is told once.
// Linux: the special files are made in a folder of the test's own.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "storage/BackupStore.h"
#include "tests/jobs/WindowFixture.h"

namespace trelvik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

class WindowFilesTest : public WindowFixture {
protected:
    WindowFilesTest()
    {
        std::string pattern = (fs::temp_directory_path() / "trelvik-wf-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
    }
    ~WindowFilesTest() override
    {
        if (socketFd >= 0) ::close(socketFd);
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    void Configure(CQuorbelDlg::Settings& settings) override
    {
        ASSERT_FALSE(root.empty());
        settings.transcriptDirectory = root / "logs";
        settings.preferencesFile = root / "config" / "settings";
        fs::create_directories(root / "config");
        // The settings file is a pipe nobody writes: the window must open.
        ASSERT_EQ(::mkfifo(settings.preferencesFile.c_str(), 0600), 0);
    }

    void MakeSocket(const fs::path& path)
    {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }

    fs::path root;
    int socketFd = -1;
};

TEST_F(WindowFilesTest, SettingsFileThatIsAPipe_WindowOpensWithTheDefaultsAndLeavesItAlone)
{
    // Reaching here means the window was made; the default holds.
    EXPECT_FALSE(view.Checked(ids::MenuVerifyAfterWrite));
    view.Click(ids::MenuVerifyAfterWrite);
    EXPECT_TRUE(view.Checked(ids::MenuVerifyAfterWrite));
    EXPECT_EQ(fs::symlink_status(root / "config" / "settings").type(), fs::file_type::fifo);
}

TEST_F(WindowFilesTest, LoadOrSaveWithASpecialFile_RefusedAtOnceSayingWhatItIs)
{
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_directory(root / "folder");
    MakeSocket(root / "socket");
    fs::create_symlink(root / "nothing", root / "dangling");
    ReadRadio();

    struct Case {
        const char* name;
        const char* loadSays;
        const char* saveSays;
    };
    for (const Case c : {Case{"fifo", "it is a named pipe (FIFO), not a regular file",
                              "it is a named pipe (FIFO) that nothing reads from"},
                         Case{"folder", "Is a directory", "it is a folder, not a file"},
                         Case{"socket", "it is a socket, not a file", "it is a socket, not a file"},
                         Case{"dangling", "it is a symbolic link to a file that does not exist",
                              "it is a symbolic link to a file that does not exist"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = (root / c.name).string();
        const fs::file_type before = fs::symlink_status(path).type();
        view.ClearMessageBoxes();
        const auto start = Clock::now();
        EXPECT_FALSE(dlg->OnLoadBlock(path));
        EXPECT_FALSE(dlg->OnSaveBlockAs(path));
        EXPECT_LT(Clock::now() - start, 2s);
        const auto boxes = view.MessageBoxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_THAT(boxes[0].text, StartsWith(std::string(text::LoadRefused) + path + ": " + c.loadSays));
        EXPECT_THAT(boxes[1].text, StartsWith(std::string(text::SaveFailed) + path + ": " + c.saveSays));
        EXPECT_EQ(fs::symlink_status(path).type(), before) << "replaced";
        EXPECT_EQ(view.Text(ids::StatusLine), text::TuningMode) << "the block in the editors was touched";
    }
}

// A full disk, here a file size limit of the test's process (SIGXFSZ
// ignored, so the write fails with EFBIG): the transcript's loss is told
// once, in a box and on the terminal, and the read stands.
TEST_F(WindowFilesTest, TranscriptLostToAFullDisk_ToldOnceInABoxAndOnTheTerminal)
{
    const fs::path transcript = dlg->TranscriptPath();
    ASSERT_FALSE(transcript.empty());
    struct Limit {
        rlimit before{};
        void (*oldHandler)(int) = SIG_DFL;
        Limit(rlim_t bytes)
        {
            oldHandler = ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &before);
            const rlimit low{bytes, before.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &low);
        }
        ~Limit()
        {
            ::setrlimit(RLIMIT_FSIZE, &before);
            ::signal(SIGXFSZ, oldHandler);
        }
    };
    {
        const Limit full(static_cast<rlim_t>(fs::file_size(transcript)) + 20);
        // A read writes many lines, each one lost: it is said once.
        view.Click(ids::Start);
        WaitIdle();
    }
    EXPECT_EQ(view.Text(ids::StatusLine), text::TuningMode);
    const auto boxes = view.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0].text, HasSubstr("The session's transcript " + transcript.string() + " is incomplete"));
    EXPECT_THAT(boxes[0].text, HasSubstr(std::make_error_code(std::errc::file_too_large).message()));
    EXPECT_EQ(boxes[0].icon, MessageIcon::Exclamation);
    std::lock_guard lock(logMutex);
    std::size_t said = 0;
    for (const auto& line : logLines) said += line.find("The session's transcript") != std::string::npos;
    EXPECT_EQ(said, 1u);
}

}  // namespace
}  // namespace trelvik::testing
