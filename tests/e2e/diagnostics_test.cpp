// Every end other than 0 leaves one line on the standard error, so that
// cron's mail and the system journal hold it when the console goes to
// /dev/null: the file concerned, what happened and the next step. (The
// standard output is taken apart from it.)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "demo/queue_fixture.h"
#include "harness.h"
#include "kept_fixture.h"

namespace {

namespace demo = wandr::demo;
using e2e::kIo;

const std::string kNext = "check it with wandrq check, repair or remove the pair, then run again";
const std::string kJournalNext = "check the queues with wandrq, then run wandrpm --discard-journal";

// One way to end a run with a status other than 0. The expected line is a function because it may
// hold host paths, which are known only when the installation has been made.
struct Case {
    const char* what;
    std::function<void(const kept::KeptInstallation&)> arrange;
    std::vector<std::string> args;
    int status;
    std::function<std::string(const kept::KeptInstallation&)> line;
};

std::string At(const kept::KeptInstallation& k, const std::string& rel) { return k.Inst().Path(rel) + ": "; }

// Replaces the whole configuration, so a setting the text does not repeat is no longer set; the
// first case relies on this to lose WandrFrom.
void Config(const kept::KeptInstallation& k, const std::string& text) { k.Inst().Write("LURM/LURMNET.CFG", text); }

// Writes the source pair. A tail of one byte leaves the index no whole number of records long,
// which is the partial last record one case needs.
void Source(const kept::KeptInstallation& k, const std::string& indexTail = "")
{
    const demo::QueueFiles q = demo::BuildQueue(kept::SourceMessages());
    k.Inst().Write(kIo + e2e::IndexFile(e2e::kSource), q.index + indexTail);
    k.Inst().Write(kIo + e2e::TextFile(e2e::kSource), q.texts);
}

std::vector<Case> Cases()
{
    return {
        {"WandrFrom empty",
         [](const auto& k) { Config(k, "WandrTo := 'BETA'\r\n"); },
         {},
         78,
         [](const auto&) {
             return "wandrpm: WandrFrom is not set, nothing changed (set it in the configuration to a box of "
                    "NET-ALL.DAT)\n";
         }},
        {"WandrTo unknown",
         [](const auto& k) { Config(k, "WandrFrom := 'ALPHA'\r\nWandrTo := 'nirgends'\r\n"); },
         {},
         78,
         [](const auto&) {
             // The box is reported in capitals although the configuration spells it in small
             // letters.
             return "wandrpm: WandrTo: box 'NIRGENDS' not in the box table, nothing changed (set it in the "
                    "configuration to a box of NET-ALL.DAT)\n";
         }},
        {"one queue for both",
         [](const auto& k) { Config(k, "WandrFrom := 'BETA'\r\nWandrTo := 'BETA'\r\n"); },
         {},
         78,
         [](const auto& k) {
             // For ALPHA and BETA the queues are BETA0001 and 0001BETA, the same halves in turn.
             // With BETA on both sides the halves are equal, and both names become BETABETA.
             return "wandrpm: " + At(k, kIo + "BETABETA.PAR") +
                    "source and destination are the same queue, nothing changed (set WandrFrom and WandrTo to "
                    "boxes whose queue names differ)\n";
         }},
        {"a partial source record",
         [](const auto& k) { Source(k, "x"); },
         {},
         65,
         [](const auto& k) {
             return "wandrpm: " + At(k, kIo + e2e::IndexFile(e2e::kSource)) +
                    "partial last index record, queue left unchanged (" + kNext + ")\n";
         }},
        {"a refused journal",
         [](const auto& k) {
             Source(k);
             // No journal at all, yet the reason given is the checksum, because that is checked
             // before the identifier and version.
             k.Inst().Write(kIo + "WANDRPM.JRN", "kein Journal");
         },
         {},
         65,
         [](const auto& k) {
             return "wandrpm: " + At(k, kIo + "WANDRPM.JRN") +
                    "the journal of an interrupted run does not fit: wrong checksum, nothing changed (" + kJournalNext +
                    ")\n";
         }},
        {"a refused kept journal",
         [](const auto& k) { k.Inst().Write(kIo + "WPMBEH.JRN", "kein Journal"); },
         {"--delete-kept", "alle"},
         65,
         [](const auto& k) {
             return "wandrpm: " + At(k, kIo + "WPMBEH.JRN") +
                    "the journal of an interrupted kept command does not fit: wrong checksum, nothing changed (" +
                    kJournalNext + ")\n";
         }},
        {"a link",
         [](const auto& k) {
             // The link is made under a spare name and renamed, since create_symlink fails on a
             // name already taken while rename replaces the file there. Its target does not
             // matter: the link itself is refused.
             std::filesystem::create_symlink("/nowhere", k.Inst().Path(kIo + e2e::kDest + ".PAR.x"));
             std::filesystem::rename(k.Inst().Path(kIo + e2e::kDest + ".PAR.x"),
                                     k.Inst().Path(kIo + e2e::IndexFile(e2e::kDest)));
         },
         {},
         73,
         [](const auto& k) {
             return "wandrpm: " + At(k, kIo + e2e::IndexFile(e2e::kDest)) +
                    "is a symbolic link, nothing changed (put the file itself in its place, or remove the link)\n";
         }},
        {"identities of another kept pair",
         [](const auto& k) { k.Inst().Write(kIo + e2e::kKept + ".KEN", "WPMI"); },
         {"--delete-kept", "1"},
         65,
         [](const auto& k) {
             return "wandrpm: " + At(k, kIo + e2e::kKept + ".KEN") +
                    "the identities do not belong to the kept pair, nothing changed (check the kept pair with wandrq "
                    "check; removing the file numbers the kept messages anew)\n";
         }},
        {"--to naming WandrFrom",
         [](const auto&) {},
         {"--send-kept", "1", "--to", "alpha"},
         78,
         [](const auto&) {
             // The argument is alpha in small letters, so the comparison with WandrFrom must not
             // depend on case.
             return "wandrpm: --to: box 'ALPHA' is WandrFrom itself, nothing changed (name another box of "
                    "NET-ALL.DAT)\n";
         }},
        {"an unknown --to",
         [](const auto&) {},
         {"--send-kept", "0", "--to", "nirgends"},
         78,
         [](const auto&) {
             return "wandrpm: --to: box 'NIRGENDS' not in the box table, nothing changed (name a box of "
                    "NET-ALL.DAT)\n";
         }},
        {"a fatal end",
         [](const auto& k) { std::filesystem::remove(k.Inst().Path("LURM/NET/NET-ALL.DAT")); },
         {},
         2,
         [](const auto& k) {
             // Unlike the refusals above, this is a runtime error: the status is the error code 2,
             // printed with three digits as 002.
             return "wandrpm: " + At(k, "LURM/NET/NET-ALL.DAT") + "No such file or directory (Runtime error 002)\n";
         }},
    };
}

TEST(Diagnostics, EveryEndOtherThanZeroWritesOneLineOnTheStandardError)
{
    E2E_NEEDS_FAKETIME();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        // A new installation for each case, so that no arrangement reaches the next one. It must
        // live until the line is built, which asks it for its paths.
        kept::KeptInstallation k;
        c.arrange(k);
        e2e::RunOptions o;
        o.args = c.args;
        o.fakeTime = kept::kFakeTime;
        const e2e::RunResult r = k.Inst().Run(o);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Compares the whole standard error, so a second line would fail the test as surely as a
        // missing one.
        EXPECT_EQ(r.err, c.line(k));
    }
}

// A lock held by another run: the line names the lock.
TEST(Diagnostics, AHeldLockIsNamed)
{
    E2E_NEEDS_FAKETIME();
    kept::KeptInstallation k;
    Source(k);
    const int fd = open(k.Inst().Path(kIo + "WANDRPM.LCK").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // flock ties the lock to this open file, so the program, which opens the lock file itself,
    // finds it taken. LOCK_NB makes the test fail at once instead of waiting. The descriptor stays
    // open until the run has ended, as closing it gives up the lock.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    e2e::RunOptions o;
    o.fakeTime = kept::kFakeTime;
    const e2e::RunResult r = k.Inst().Run(o);
    close(fd);
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.err, "wandrpm: " + At(k, kIo + "WANDRPM.LCK") +
                         "another run holds the lock, nothing changed (run again when it has ended)\n");
}

// A queue file locked by another program as a DOS emulator locks what a DOS
// program opens with a deny mode (one byte at 4 GiB, process-wide): the run
// and the kept commands end with 75 before they change anything.
TEST(Diagnostics, AQueueFileLockedByAnotherProgramIsNamed)
{
    E2E_NEEDS_FAKETIME();
    kept::KeptInstallation k;
    Source(k);
    struct Locked {
        std::string file;
        std::vector<std::string> args;
    };
    // A normal run meets the lock on the source index, a kept command the one on the kept text.
    // Both use the same installation, which works because a refused run leaves it as it was.
    for (const Locked& c :
         {Locked{e2e::IndexFile(e2e::kSource), {}}, Locked{e2e::TextFile(e2e::kKept), {"--delete-kept", "1"}}}) {
        SCOPED_TRACE(c.file);
        // Taken first: a process-wide lock goes with any close of the file.
        std::remove(k.Inst().Path("LURM/NET/LurmNet.Log").c_str());
        const std::string before = k.Inst().Snapshot();
        const int fd = open(k.Inst().Path(kIo + c.file).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // The word struct is needed, because a function named flock hides the type.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // 1 << 32 is 4294967296, or 4 GiB, and needs a 64-bit operand. The byte lies far beyond
        // the end of the file, which a record lock allows.
        lock.l_start = INT64_C(1) << 32;
        lock.l_len = 1;
        // A lock of this kind belongs to the process and is not inherited by a child, so the
        // started program sees it as held by another.
        ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
        e2e::RunOptions o;
        o.fakeTime = kept::kFakeTime;
        o.args = c.args;
        const e2e::RunResult r = k.Inst().Run(o);
        close(fd);
        EXPECT_EQ(r.status, 75) << r.out;
        // The standard output names the file by its DOS path, the standard error below by its host
        // path.
        EXPECT_NE(r.out.find(e2e::kDosIo + c.file + ": von einem anderen Programm gesperrt, nichts ver\x84ndert.\r\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "wandrpm: " + At(k, kIo + c.file) +
                             "another program holds a lock on the queue file, nothing changed (run again when the "
                             "mailbox software has closed it)\n");
        // The log is removed before both snapshots, since the run may write it even when it is
        // refused; the comparison then covers everything else.
        std::remove(k.Inst().Path("LURM/NET/LurmNet.Log").c_str());
        EXPECT_EQ(k.Inst().Snapshot(), before);
    }
}

}  // namespace
