// A dry run on a whole installation: it names the queue files, the lock and
// the journal, reports the lines the run would write and the counts, and
// changes nothing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../../demo/queue_fixture.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

struct DemoInstallation {
    DemoInstallation()
    {
        wandr::demo::WriteDemoInstallation(inst.Root());
        fs::copy_file(WANDRPM_BINARY, inst.Path("LURM/wandrpm"));  // placed before the snapshots
        root = fs::canonical(inst.Root()).string();
    }
    e2e::RunResult DryRun() const
    {
        e2e::RunOptions options;
        options.args = {"--dry-run"};
        return inst.Run(options);
    }
    e2e::Installation inst;
    std::string root;
};

bool Has(const std::string& out, const std::string& line) { return out.find(line + "\r\n") != std::string::npos; }

TEST(DryRunOfTheRun, NamesTheQueuesAndCountsWhatWouldMove)
{
    DemoInstallation d;
    const std::string io = "C:\\LURM\\NET\\IO\\";
    const std::string hostIo = d.root + "/LURM/NET/IO/";
    const std::string before = d.inst.Snapshot();
    const e2e::RunResult r = d.DryRun();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(d.inst.Snapshot(), before);
    const std::string expected[] = {
        "WandrPM Version 1.2 ALPHA -> BETA",
        "Quell-Queue " + io + "BETA0001.PAR (" + hostIo + "BETA0001.PAR) vorhanden.",
        "Quell-Queue " + io + "BETA0001.DAT (" + hostIo + "BETA0001.DAT) vorhanden.",
        "Ziel-Queue " + io + "0001BETA.PAR (" + hostIo + "0001BETA.PAR) vorhanden.",
        "Behalten-Queue " + io + "WPMBEH.TXT (" + hostIo + "WPMBEH.TXT) nicht vorhanden.",
        "Kein anderer WandrPM-Lauf aktiv: " + io + "WANDRPM.LCK (" + hostIo + "WANDRPM.LCK)",
        "Keine Wiederherstellung offen: " + io + "WANDRPM.JRN (" + hostIo + "WANDRPM.JRN)",
        "PM nicht an ALPHA: An: Klaus Wolf @ GAMMA",
        "Probelauf: 3 PM w\x81rden weitergeleitet, 1 PM behalten.",
    };
    for (const std::string& line : expected) EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
}

// Another process holding the lock and a journal left behind are both
// shown, with what the recovery would do (a journal that is no journal of
// this program would be refused: 65); the dry run still changes nothing.
TEST(DryRunOfTheRun, TellsOfAHeldLockAndAPendingRecovery)
{
    DemoInstallation d;
    d.inst.Write("LURM/NET/IO/WANDRPM.LCK", "");
    d.inst.Write("LURM/NET/IO/WANDRPM.JRN", "a journal of an interrupted run");
    const int fd = open(d.inst.Path("LURM/NET/IO/WANDRPM.LCK").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string before = d.inst.Snapshot();
    const e2e::RunResult r = d.DryRun();
    close(fd);
    EXPECT_EQ(r.status, 65) << r.out << r.err;
    EXPECT_EQ(d.inst.Snapshot(), before);
    EXPECT_TRUE(Has(r.out, "Ein anderer WandrPM-Lauf ist aktiv: C:\\LURM\\NET\\IO\\WANDRPM.LCK")) << r.out;
    EXPECT_TRUE(Has(r.out, "Wiederherstellung eines unterbrochenen Laufs steht an: C:\\LURM\\NET\\IO\\WANDRPM.JRN\r\n"
                           "Journal passt nicht: Pr\x81"
                           "fsumme falsch.\r\n"
                           "Probelauf: Wiederherstellung w\x81rde abgelehnt, der Lauf endete mit 65."))
        << r.out;
}

// A read-only copy (its files not writable by the user who runs the dry
// run): nothing is opened for writing, and the dry run shows what the run
// would do to a writable installation, ending as that run would.
TEST(DryRunOfTheRun, AReadOnlyCopyShowsWhatTheRunWouldDo)
{
    DemoInstallation d;
    const e2e::RunResult writable = d.DryRun();
    ASSERT_EQ(writable.status, 0) << writable.out;
    const std::string before = d.inst.Snapshot();
    for (const auto& e : fs::recursive_directory_iterator(d.inst.Root()))
        fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    fs::permissions(d.inst.Root(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    e2e::RunOptions options;
    options.args = {"--dry-run"};
    // Root may write anything: the dry run is made by another user then.
    if (geteuid() == 0) options.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const e2e::RunResult r = d.inst.Run(options);
    fs::permissions(d.inst.Root(), fs::perms::owner_all, fs::perm_options::add);
    for (const auto& e : fs::recursive_directory_iterator(d.inst.Root()))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "Probelauf: C:\\LURM\\NET\\IO\\ ist schreibgesch\x81tzt; gezeigt wird, was der Lauf an "
                           "einer beschreibbaren Installation t\x84te."))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Probelauf: 3 PM w\x81rden weitergeleitet, 1 PM behalten.")) << r.out;
    EXPECT_EQ(d.inst.Snapshot(), before);
}

// Run by root on a tree another user owns, every file it creates takes the
// owner and group of its directory: the next run as that user opens them.
TEST(Ownership, FilesARootRunCreatesBelongToTheirDirectorysOwner)
{
    if (geteuid() != 0) {
        // Without root no run creates files for another user; nothing to see.
        SUCCEED();
        return;
    }
    DemoInstallation d;
    const uid_t user = 65534;
    const gid_t group = 65534;
    for (const auto& e : fs::recursive_directory_iterator(d.inst.Root()))
        ASSERT_EQ(lchown(e.path().c_str(), user, group), 0) << e.path();
    ASSERT_EQ(chown(d.inst.Root().c_str(), user, group), 0);
    e2e::RunOptions asRoot;
    const e2e::RunResult r = d.inst.Run(asRoot);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& e : fs::recursive_directory_iterator(d.inst.Root())) {
        struct stat st {};
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user) << e.path();
        EXPECT_EQ(st.st_gid, group) << e.path();
    }
    // The installation's user runs next, and finds every file its own.
    wandr::demo::WriteQueue(fs::path(d.inst.Root()) / "LURM" / "NET" / "IO" / "BETA0001",
                            wandr::demo::BuildQueue(wandr::demo::DemoSourceMessages()));
    for (const char* name : {"BETA0001.PAR", "BETA0001.DAT"})
        ASSERT_EQ(chown(d.inst.Path(std::string("LURM/NET/IO/") + name).c_str(), user, group), 0);
    e2e::RunOptions asUser;
    asUser.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const e2e::RunResult next = d.inst.Run(asUser);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
}

}  // namespace
