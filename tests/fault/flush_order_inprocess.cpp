// Whole runs in-process on the fault seam: the moved messages are on disk
// (destination text, index and their directory flushed) before the first
// file of the source is deleted; records another program appends while the
// run syncs are checked before they are moved.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "config/config.h"
#include "log/netlog.h"
#include "main/readdress.h"
#include "members/alias.h"
#include "members/groups.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "framework/fatal_handler.h"
#include "framework/screen_disk.h"
#include "seam_hook.h"
#include "test_support.h"
#include "framework/dostime.h"
#include "text/text.h"

namespace {

struct TraceLine {
    std::string kind, path;
};

std::vector<TraceLine> ReadTrace(const std::string& file)
{
    std::ifstream in(file);
    std::vector<TraceLine> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long index = 0;
        TraceLine t;
        fields >> index >> t.kind;
        std::getline(fields >> std::ws, t.path);
        lines.push_back(t);
    }
    return lines;
}

// Index of the first line of that kind and path at or after `from`; -1 when none.
long Find(const std::vector<TraceLine>& trace, const std::string& kind, const std::string& path, long from = 0)
{
    for (long i = from; i < static_cast<long>(trace.size()); ++i)
        if (trace[i].kind == kind && trace[i].path == path) return i;
    return -1;
}

long Last(const std::vector<TraceLine>& trace, const std::string& kind, const std::string& path)
{
    for (long i = static_cast<long>(trace.size()) - 1; i >= 0; --i)
        if (trace[i].kind == kind && trace[i].path == path) return i;
    return -1;
}

// The program's start-up and the run, as the program's entry makes them.
void StartAndRun()
{
    using namespace wandr;
    RangeCheckHookStartup();
    IoReportStartup();
    platform::ScreenStartup();
    TextUtilStartup();
    ConfigStartup();
    ModuleRegistryStartup();
    TimeStartup();
    NetDefStartup();
    VideoStartup();
    DiskStartup();
    EmptyModuleStartup();
    UtilgStartup();
    GroupsStartup();
    EmptyModuleStartup();
    AliasStartup();
    NetLogStartup();
    NetNamesStartup();
    ReaddressRun();
}

class FlushOrderTest : public testing_support::DosTest {
protected:
    void TearDown() override
    {
        wandr::platform::sys::SetCallHook(nullptr);
        DosTest::TearDown();
    }
};

TEST_F(FlushOrderTest, DestinationIsFlushedBeforeTheSourceIsDeleted)
{
    namespace demo = wandr::demo;
    demo::WriteDemoInstallation(root_);
    std::filesystem::current_path(HostPath("LURM"));
    const std::string trace = HostPath("trace.txt");
    setenv("WANDR_FAULT_TRACE", trace.c_str(), 1);  // read at the seam's first call

    const int status = testing_support::EndStatus(&StartAndRun);
    ASSERT_EQ(status, 0) << TakeOut();

    const std::vector<TraceLine> lines = ReadTrace(trace);
    const std::string io = HostPath("LURM/NET/IO");
    const long textUnlink = Find(lines, "unlink", io + "/WPMQUELL.DAT");
    const long indexUnlink = Find(lines, "unlink", io + "/WPMQUELL.PAR");
    ASSERT_NE(textUnlink, -1);
    ASSERT_NE(indexUnlink, -1);
    const long firstUnlink = std::min(textUnlink, indexUnlink);
    for (const std::string& dest : {io + "/0001BETA.DAT", io + "/0001BETA.PAR"}) {
        const long lastWrite = Last(lines, "write", dest);
        ASSERT_NE(lastWrite, -1) << dest;
        const long sync = Find(lines, "fsync", dest, lastWrite);
        EXPECT_NE(sync, -1) << dest;
        EXPECT_LT(sync, firstUnlink) << dest;
        const long dirSync = Find(lines, "dirsync", io, sync);
        EXPECT_NE(dirSync, -1) << dest;
        EXPECT_LT(dirSync, firstUnlink) << dest;
    }
}

// A source that is empty when the run checks it may get records while the
// run syncs its targets; they are checked like the others before they are
// moved, so a damaged one is refused, not read.
std::string grownSource;  // the source's index, appended to at the first sync
bool grown = false;

void AppendDamagedRecordAtFirstSync(const char* kind, const std::string& path)
{
    if (grown || std::string(kind) != "fsync" || !path.ends_with("/0001BETA.DAT")) return;
    grown = true;
    // A personal record whose text lies beyond the (empty) text file.
    const wandr::demo::QueueFiles added = wandr::demo::BuildQueue({{{'P', 1, 2, 7, 0, 0, 0x30}, "An: X @ BETA\r"}});
    std::ofstream(grownSource, std::ios::binary | std::ios::app) << added.index;
}

TEST_F(FlushOrderTest, RecordsAddedToAnEmptySourceDuringTheSyncAreCheckedFirst)
{
    namespace demo = wandr::demo;
    demo::WriteDemoInstallation(root_);
    WriteHost("LURM/NET/IO/BETA0001.PAR", "");
    WriteHost("LURM/NET/IO/BETA0001.DAT", "");
    std::filesystem::current_path(HostPath("LURM"));
    // Through a handle the other program still holds: the pair under its private name.
    grownSource = HostPath("LURM/NET/IO/WPMQUELL.PAR");
    grown = false;
    wandr::platform::sys::SetCallHook(&AppendDamagedRecordAtFirstSync);

    const int status = testing_support::EndStatus(&StartAndRun);
    const std::string out = TakeOut();
    EXPECT_TRUE(grown);
    EXPECT_EQ(status, 65) << out;
    EXPECT_NE(out.find("BETA0001.DAT: Text eines Satzes liegt au\xE1"
                       "erhalb der Datei, Queue bleibt unver\x84ndert."),
              std::string::npos)
        << out;
}

}  // namespace
