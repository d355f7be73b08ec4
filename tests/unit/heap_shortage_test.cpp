// A whole run in-process, again and again: every module reset in one call,
// and a heap shortage at each allocation point of the run in turn.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "demo/queue_fixture.h"
#include "main/module_reset.h"
#include "main/readdress.h"
#include "main/startup.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

class InProcessRunTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        wandr::ResetAllModulesForTests();
        wandr::platform::SetEndProcessHook(&testing_support::ThrowProcessEnded);
    }
    void TearDown() override
    {
        wandr::ResetAllModulesForTests();
        fs::current_path(root_);
        DosTest::TearDown();
    }
    // A fresh demo installation; the run starts in C:\LURM.
    void Install()
    {
        fs::current_path(root_);
        fs::remove_all(HostPath("LURM"));
        wandr::demo::WriteDemoInstallation(root_);
        fs::current_path(HostPath("LURM"));
    }
    // The demo installation with a group file, aliases in use and no
    // destination pair yet.
    void InstallRicher()
    {
        Install();
        WriteHost("LURM/LURMNET.CFG", ReadHost("LURM/LURMNET.CFG") + "UseLurmAlias := TRUE\r\n");
        std::string groups(1024, '\0');
        groups.replace(464, 5, "\x04Zeta");
        groups.replace(512 + 464, 6, "\x05\x8Erger");
        WriteHost("LURM/MGRUPPEN.DAT", groups);
        WriteHost("LURM/NET/LN-ALIAS.DAT", std::string(104, 'a'));
        fs::remove(HostPath("LURM/NET/IO/0001BETA.PAR"));
        fs::remove(HostPath("LURM/NET/IO/0001BETA.DAT"));
    }
    // The start-up and the run as the program's main body does them; the
    // modules are reset afterwards.
    int Run()
    {
        const int status = testing_support::EndStatus([] {
            wandr::MarkProgramBody();
            wandr::StartAllModules();
            wandr::ReaddressRun();
        });
        wandr::ResetAllModulesForTests();
        return status;
    }
    // Names and bytes of every file in the queue directory.
    std::string QueueDirectory() const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(HostPath("LURM/NET/IO")))
            files[entry.path().filename().string()] = ReadHost("LURM/NET/IO/" + entry.path().filename().string());
        std::string all;
        for (const auto& [name, bytes] : files) all += name + "=" + std::to_string(bytes.size()) + ":" + bytes + "\n";
        return all;
    }
    std::string Queue(const std::string& stem) const
    {
        return ReadHost("LURM/NET/IO/" + stem + ".PAR") + "|" + ReadHost("LURM/NET/IO/" + stem + ".DAT");
    }
    bool Exists(const std::string& rel) const { return fs::exists(HostPath(rel)); }
};

// Open descriptors of this process, the run lock among them.
std::vector<std::string> OpenFiles()
{
    std::vector<std::string> open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (target.find("/proc/") == std::string::npos) open.push_back(target);
    }
    std::sort(open.begin(), open.end());
    return open;
}

// After a run, normal or fatal at any allocation point (files of the
// loaders open at some), the reset leaves every module as before its
// start-up: no file open, the heap empty, no handler in the exit chain.
TEST_F(InProcessRunTest, TheResetLeavesNothingBehind)
{
    for (std::uint32_t failAt = 1;; ++failAt) {
        InstallRicher();
        const std::vector<std::string> before = OpenFiles();
        const std::uint32_t heap = wandr::MemAvail();
        wandr::SetHeapFailAtForTests(failAt);
        const int status = Run();
        TakeOut();
        EXPECT_EQ(OpenFiles(), before) << failAt;
        EXPECT_EQ(wandr::MemAvail(), heap) << failAt;
        EXPECT_EQ(wandr::ExitChainHead(), nullptr) << failAt;
        EXPECT_FALSE(wandr::ConsoleOut().IsOpen()) << failAt;
        EXPECT_TRUE(wandr::LurmPath().empty()) << failAt;
        EXPECT_EQ(wandr::BoxCount(), 0) << failAt;
        EXPECT_EQ(wandr::GroupCount(), 0) << failAt;
        EXPECT_EQ(wandr::AliasCount(), 0) << failAt;
        EXPECT_EQ(wandr::FileMode(), 2) << failAt;
        if (status == 0) break;  // past the last allocation: a whole run
        ASSERT_EQ(status, 203) << failAt;
    }
}

// The reset gives the run lock up: a second run in the same installation
// finds the source moved, not another run at work.
TEST_F(InProcessRunTest, TheSameInstallationRunsAgainAfterTheReset)
{
    Install();
    ASSERT_EQ(Run(), 0);
    TakeOut();
    EXPECT_EQ(Run(), 0);
    EXPECT_NE(TakeOut().find("BETA0001.PAR/DAT nicht vorhanden."), std::string::npos);
}

// Each GetMem of a full run refused in turn: the run ends with 203, the
// final line names it, the report follows from the fatal-error handler's
// start-up on, and nothing in the queue directory is changed. Once with the
// demo installation, once with groups, aliases and no destination pair yet.
TEST_F(InProcessRunTest, EveryAllocationPointRefusedEndsWith203AndTouchesNoQueue)
{
    const std::regex finalLine("Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
    const std::regex reportLine("\r\nLauf-Fehler #203 bei [0-9a-f]{4}:[0-9a-f]{4} - nicht genug Speicher frei\r\n");
    for (bool richer : {false, true}) {
        SCOPED_TRACE(richer ? "groups, aliases, no destination" : "demo installation");
        const auto install = [&] { richer ? InstallRicher() : Install(); };
        install();
        const std::string before = QueueDirectory();
        bool reported = false;
        std::uint32_t covered = 0;
        for (std::uint32_t k = 1;; ++k) {
            install();
            wandr::SetHeapFailAtForTests(k);
            const int status = Run();
            const std::string out = TakeOut();
            if (status == 0) break;  // k is past the run's last allocation
            ++covered;
            ASSERT_EQ(status, 203) << "allocation " << k << "\n" << out;
            EXPECT_TRUE(std::regex_search(out, finalLine)) << "allocation " << k << "\n" << out;
            // Once the handler is in the chain, every later point is reported.
            const bool report = std::regex_search(out, reportLine);
            EXPECT_TRUE(report || !reported) << "allocation " << k << "\n" << out;
            reported = reported || report;
            EXPECT_EQ(QueueDirectory(), before) << "allocation " << k;
        }
        EXPECT_TRUE(reported);
        std::printf("heap shortage (%s): %u allocation points covered\n", richer ? "groups, aliases" : "demo",
                    static_cast<unsigned>(covered));
    }
}

}  // namespace
