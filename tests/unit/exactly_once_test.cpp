// The pieces that keep every message exactly once: the journal's encoding
// and its checksum, the move loop against sinks (a source that grows while
// it is moved, the 2^31 offset check), the run lock, file identity, and the
// dry run that changes nothing.
#include <filesystem>
#include <string>
#include <vector>

#include "demo/queue_fixture.h"
#include "log/netlog.h"
#include "journal/journal.h"
#include "main/mover.h"
#include "util/byte_codec.h"
#include "queue/queue.h"
#include "main/readdress.h"
#include "main/rewrite.h"
#include "members/alias.h"
#include "members/groups.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/file_identity.h"
#include "platform/file_lock.h"
#include "framework/fatal_handler.h"
#include "runtime/heap.h"
#include "runtime/run_mode.h"
#include "framework/screen_disk.h"
#include "test_support.h"
#include "framework/dostime.h"

namespace {

namespace demo = wandr::demo;
namespace fs = std::filesystem;
using wandr::Journal;
using wandr::QueueIndexRecord;
using wandr::Target;

// A valid journal that the decoding and fitting tests change one field at a time. The numbers
// agree with each other: 144000 index bytes are 3000 whole records of 48 bytes, the destination
// holds two records, and the absent kept pair has both sizes zero. Changing a value here can shift
// the expected answers of the cases below.
Journal Sample()
{
    Journal j;
    j.sourceStem = "C:\\LURM\\NET\\IO\\BETA0001";
    j.destStem = "C:\\LURM\\NET\\IO\\0001BETA";
    j.keptStem = "C:\\LURM\\NET\\IO\\WPMBEH";
    j.from = "ALPHA";
    j.to = "BETA";
    j.forwardLine = "Weitergegeben von: WandrPM @ BETA (Mi, 23.12.26 14:03)";
    // No two bytes are alike, so a byte order mixed up between writing and reading could not
    // survive the round trip.
    j.sourceIndexId = {0x0102030405060708u, 0x1112131415161718u};
    j.sourceTextId = {7, 0xFFFFFFFFFFFFFFFFu};
    j.sourceIndexBytes = 48 * 3000;
    // Above 2^33, so a size cut to 32 bits would come back as 5.
    j.sourceTextBytes = (INT64_C(1) << 33) + 5;
    j.dest = {true, 96, 1234};
    j.kept = {false, 0, 0};
    return j;
}

// Damage of either kind must leave the result without a journal. The checksum has to be judged
// before the magic and the version, because a bit changed in the first bytes is also expected to
// be reported as a wrong checksum.
TEST(JournalTest, RoundTripAndEveryTornOrChangedFormIsRefused)
{
    const Journal j = Sample();
    const std::vector<std::uint8_t> bytes = wandr::EncodeJournal(j);
    ASSERT_EQ(wandr::DecodeJournal(bytes).journal, j);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), std::string("WPMJ\x04"));
    // Runs from the empty input up to one byte short of the whole, so each proper prefix is tried.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(wandr::DecodeJournal(std::span(bytes).first(n)).journal) << "torn at " << n;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::vector<std::uint8_t> changed = bytes;
        // Flips one bit in each byte in turn, the stored checksum's own bytes included; a CRC-32
        // detects every single-bit change.
        changed[at] ^= 0x01;
        const wandr::DecodedJournal d = wandr::DecodeJournal(changed);
        EXPECT_FALSE(d.journal) << "bit changed at " << at;
        // The literal is split because a hex escape takes all hex digits that follow: unsplit, the
        // f of the next word would be read as part of \x81.
        EXPECT_EQ(d.misfit, "Pr\x81"
                            "fsumme falsch")
            << at;
    }
}

// A journal with a right checksum whose magic or version this program does
// not write is refused as unknown, not thrown away as torn.
TEST(JournalTest, ForeignMagicOrVersionWithARightChecksumIsUnknown)
{
    // Offsets 0 and 3 are the first and last letter of the magic; 4 and 5 lie behind it, where the
    // round trip test finds the byte 4.
    for (std::size_t at : {0u, 3u, 4u, 5u}) {
        std::vector<std::uint8_t> bytes = wandr::EncodeJournal(Sample());
        bytes[at] ^= 0x40;
        // The checksum is the last four bytes. It is cut off, computed anew over the changed rest
        // and appended low byte first; otherwise the answer would be the wrong checksum, not the
        // unknown version.
        bytes.erase(bytes.end() - 4, bytes.end());
        const std::uint32_t crc = wandr::Crc32(bytes);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
        const wandr::DecodedJournal d = wandr::DecodeJournal(bytes);
        EXPECT_FALSE(d.journal) << at;
        EXPECT_EQ(d.misfit, "unbekannte Kennung oder Version") << at;
    }
}

// Each case passes through encoding and decoding first, so its checksum is right and only the
// comparison with the run's names, boxes and sizes can refuse it. An empty misfit means that the
// journal fits.
TEST(JournalTest, AJournalMustFitTheRunThatReadsIt)
{
    const wandr::JournalExpectation run{
        "C:\\LURM\\NET\\IO\\BETA0001", "C:\\LURM\\NET\\IO\\0001BETA", "C:\\LURM\\NET\\IO\\WPMBEH", "ALPHA", "BETA",
        "C:\\LURM\\NET\\IO\\WPMQUELL"};
    // Split for the same reason as above: the e after \xE1 is a hex digit.
    const std::string sizes = "Gr\x94\xE1"
                              "en ung\x81ltig";
    struct Case {
        const char* what;
        void (*change)(Journal&);
        std::string misfit;
    };
    // The size cases stand just outside what is allowed: 47 bytes are no whole record of 48, and
    // 3001 records done exceed the 144000 / 48 = 3000 of the source. The sizes near 2^62 and 2^63
    // must be refused as well, not overflow in the arithmetic.
    const std::vector<Case> cases = {
        {"fits", [](Journal&) {}, ""},
        {"box table file as destination", [](Journal& j) { j.destStem = "C:\\LURM\\NET\\NET-ALL"; },
         "andere Ziel-Queue"},
        {"path out of the queues", [](Journal& j) { j.destStem = "..\\..\\LURMVAR"; }, "andere Ziel-Queue"},
        {"host path", [](Journal& j) { j.sourceStem = "/LURM/NET/LN-ALIAS"; }, "andere Quell-Queue"},
        {"another kept pair", [](Journal& j) { j.keptStem = "C:\\LURM\\NET\\IO\\X"; }, "andere Behalten-Queue"},
        {"another box pair", [](Journal& j) { j.to = "GAMMA"; }, "andere Boxnamen"},
        {"kept pair absent but sized",
         [](Journal& j) {
             // A pair marked absent may not claim any bytes; here it claims one record.
             j.kept = {false, 48, 10};
         },
         sizes},
        {"negative size", [](Journal& j) { j.dest.textBytes = -1; }, sizes},
        {"size near 2^63", [](Journal& j) { j.sourceTextBytes = INT64_MAX - 3; }, sizes},
        {"size 2^62", [](Journal& j) { j.dest.indexBytes = INT64_C(1) << 62; }, sizes},
        {"partial source record", [](Journal& j) { j.sourceIndexBytes = 47; }, sizes},
        {"more done than records", [](Journal& j) { j.destDone = 3001; }, sizes},
        {"moving with after sizes",
         [](Journal& j) {
             // Sizes after the move belong to the moved phase only, even when they equal the sizes
             // before it.
             j.destAfter = {true, 96, 1234};
         },
         sizes},
        {"moved, destination shrunk",
         [](Journal& j) {
             j.phase = wandr::JournalPhase::Moved;
             // One record where there were two before: a move appends and can't make the
             // destination smaller.
             j.destAfter = {true, 48, 1234};
         },
         sizes},
        {"moved, grown",
         [](Journal& j) {
             j.phase = wandr::JournalPhase::Moved;
             // From two records to three, and from 1234 to 2000 text bytes: growth in both files
             // is accepted.
             j.destAfter = {true, 144, 2000};
         },
         ""},
        {"forwarded-by line of another box",
         [](Journal& j) { j.forwardLine = "Weitergegeben von: WandrPM @ GAMM (Mi, 23.12.26 14:03)"; },
         "Weitergabezeile ung\x81ltig"},
        {"forwarded-by line cut", [](Journal& j) { j.forwardLine.pop_back(); }, "Weitergabezeile ung\x81ltig"},
    };
    for (const Case& c : cases) {
        Journal j = Sample();
        c.change(j);
        const std::vector<std::uint8_t> bytes = wandr::EncodeJournal(j);
        const wandr::DecodedJournal d = wandr::DecodeJournal(bytes);
        // Must stop the test on failure, since the next check dereferences the journal.
        ASSERT_TRUE(d.journal) << c.what;
        EXPECT_EQ(wandr::JournalMisfit(*d.journal, run), c.misfit) << c.what;
    }
}

// The sink is given the text sizes its two targets start with and adds up the lengths it takes.
// What counts is where a text starts: from 2^31 - 100, a text of 100 bytes puts the next one at
// exactly 2^31, which is too far even if that one is empty, while 99 bytes put it at 2^31 - 1,
// which still fits.
TEST(CountingSinkTest, EveryAppendedOffsetStaysBelow2To31)
{
    struct Case {
        std::int64_t start;
        std::vector<std::size_t> lengths;
        bool overflow;
    };
    const std::int64_t limit = INT64_C(1) << 31;
    const std::vector<Case> cases = {
        {limit - 100, {99}, false},
        {limit - 100, {100, 0}, true},  // the second starts at 2^31
        {limit - 100, {99, 1}, false},  // the second starts just below it
        {limit - 1, {5000}, false},     // the text may end beyond; its offset may not
        {limit, {0}, true},
    };
    std::vector<std::uint8_t> text(5000, 'x');
    for (const Case& c : cases) {
        for (Target t : {Target::Destination, Target::Kept}) {
            // Only the target under test starts near the limit and the other at 0, so each
            // target's own sum must be able to raise the overflow.
            wandr::CountingSink sink(t == Target::Destination ? c.start : 0, t == Target::Kept ? c.start : 0);
            QueueIndexRecord r;
            for (std::size_t n : c.lengths) sink.Take(t, r, std::span(text).first(n));
            EXPECT_EQ(sink.OffsetOverflow(), c.overflow) << c.start << " " << c.lengths.size();
        }
    }
}

class MoverTest : public testing_support::DosTest {
protected:
    // Report lines name boxes: a box table with box 2 is installed.
    void SetUp() override
    {
        DosTest::SetUp();
        // The reset has to come before the allocation, as the table must lie in the heap the test
        // then uses.
        wandr::ResetHeapForTests();
        wandr::FarPtr table = wandr::GetMem(wandr::kBoxTableSize);
        wandr::InstallBoxTable(table);
    }
    void TearDown() override
    {
        // Takes the table out of use before the base fixture is torn down, so that no later test
        // meets a pointer into this heap.
        wandr::InstallBoxTable(wandr::FarPtr{});
        DosTest::TearDown();
    }
    // A message whose user number stands both in the record and in the sender line, so a test can
    // tell messages apart by either. The box in the address line decides its way: ALPHA is
    // forwarded, any other box used here is kept.
    static demo::Message Pm(int user, const std::string& to = "ALPHA")
    {
        return {{'P', static_cast<std::uint16_t>(user), 2, 9, 0, 0, 0x20},
                demo::Text({"Von: S" + std::to_string(user), "An: U @ " + to})};
    }
};

// Records a mailbox program appends while the queue is moved are moved too.
TEST_F(MoverTest, ASourceThatGrowsDuringTheMoveIsMovedWhole)
{
    demo::QueueFiles q = demo::BuildQueue({Pm(1), Pm(2, "GAMMA")});
    WriteHost("Q.PAR", q.index);
    WriteHost("Q.DAT", q.texts);
    // Begins with the same two messages as the first queue, so what the mover has already read
    // stays valid when the files grow.
    const demo::QueueFiles grown = demo::BuildQueue({Pm(1), Pm(2, "GAMMA"), Pm(3), Pm(4)});

    struct Recorder : wandr::MoveSink {
        std::function<void()> onFirst;
        std::vector<std::pair<Target, int>> taken;
        wandr::Step Take(Target t, QueueIndexRecord& r, std::span<const std::uint8_t>) override
        {
            // Called before the entry is added, so the files grow exactly once, in the middle of
            // the first pass.
            if (taken.empty()) onFirst();
            taken.emplace_back(t, r.addrUser);
            return {};
        }
    } sink;
    sink.onFirst = [&] {
        WriteHost("Q.PAR", grown.index);
        WriteHost("Q.DAT", grown.texts);
    };
    wandr::QueuePair pair;
    ASSERT_TRUE(wandr::OpenPairForReading(pair, "Q"));
    const wandr::ForwardLines lines = wandr::BuildForwardLines("ALPHA", "BETA");
    std::vector<std::uint8_t> buffer(32768);
    std::vector<std::pair<std::int64_t, std::int64_t>> checked;
    wandr::MoveCounts c;
    wandr::TextChannel discard = wandr::DiscardingChannel();
    // An empty step means success, hence the expectation of false. The move starts at record 0 and
    // must look again for new records after reaching the end it first knew.
    EXPECT_FALSE(wandr::MoveUntilStable(
        {pair, "ALPHA", "BETA", lines, buffer}, 0, discard, sink,
        [&](std::int64_t first, std::int64_t end) -> wandr::Step {
            checked.emplace_back(first, end);
            return {};
        },
        c));
    EXPECT_EQ(c.moved, 3);
    EXPECT_EQ(c.kept, 1);
    EXPECT_EQ(sink.taken,
              (std::vector<std::pair<Target, int>>{
                  {Target::Destination, 1}, {Target::Kept, 2}, {Target::Destination, 3}, {Target::Destination, 4}}));
    // The callback sees only the records that came later, as a half-open range: first 2, end 4.
    // The two records present at the start are not passed to it.
    EXPECT_EQ(checked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 4}}));
    pair.text.Close();
    pair.index.Close();
}

// Probing a lock file that doesn't exist must not create it. Once taken, the lock is busy even for
// the process that holds it, and a missing directory is a failure with a code, distinct from busy.
TEST_F(MoverTest, LockIsExclusiveAndProbingChangesNothing)
{
    EXPECT_FALSE(wandr::platform::ProcessLockHeld("C:\\RUN.LCK"));
    EXPECT_FALSE(fs::exists(HostPath("RUN.LCK")));
    // Preset to a value that isn't expected, so the 3 checked at the end must have been written by
    // the failed call.
    wandr::platform::ResultCode code = 0xFFFF;
    ASSERT_EQ(wandr::platform::TakeProcessLock("C:\\RUN.LCK", code), wandr::platform::LockResult::Taken);
    EXPECT_TRUE(wandr::platform::ProcessLockHeld("C:\\RUN.LCK"));
    EXPECT_EQ(wandr::platform::TakeProcessLock("C:\\RUN.LCK", code), wandr::platform::LockResult::Busy);
    EXPECT_EQ(wandr::platform::TakeProcessLock("C:\\NODIR\\RUN.LCK", code), wandr::platform::LockResult::Failed);
    EXPECT_EQ(code, 3);
}

TEST_F(MoverTest, IdentityFollowsLinks)
{
    WriteHost("A.PAR", "a");
    WriteHost("B.PAR", "a");
    // The target is relative and so is resolved in the link's own directory.
    fs::create_symlink("A.PAR", HostPath("S.PAR"));
    fs::create_hard_link(HostPath("A.PAR"), HostPath("H.PAR"));
    auto id = [](const char* name) {
        wandr::platform::FileIdentity i;
        std::int64_t size = -1;
        EXPECT_EQ(wandr::platform::IdentityOfName(name, i, &size), 0) << name;
        // For the symbolic link too this is the size of the file it leads to; the link's own size
        // would be 5, the length of its target's name.
        EXPECT_EQ(size, 1) << name;
        return i;
    };
    // The lower-case name must also find the file, as DOS names ignore case.
    EXPECT_EQ(id("C:\\s.par"), id("C:\\A.PAR"));
    EXPECT_EQ(id("C:\\H.PAR"), id("C:\\A.PAR"));
    // Both files hold the same single byte, so equal content must not make them the same file.
    EXPECT_NE(id("C:\\B.PAR"), id("C:\\A.PAR"));
    wandr::platform::FileIdentity none;
    EXPECT_EQ(wandr::platform::IdentityOfName("C:\\MISSING.PAR", none), 2);
}

// The whole start-up as the program makes it, then a dry run: it reports
// what a run would do and changes no queue file (and takes no lock). A
// journal temporary left behind would be discarded.
TEST_F(MoverTest, DryRunReportsAndChangesNothing)
{
    WriteHost("LURMNET.CFG", "WandrFrom := 'ALPHA'\r\nWandrTo := 'BETA'\r\n");
    WriteHost("LURM/NET/NET-ALL.DAT", demo::NetAllDat(demo::DemoBoxes(), 4));
    const demo::QueueFiles q = demo::BuildQueue({Pm(1), Pm(2, "GAMMA")});
    WriteHost("LURM/NET/IO/BETA0001.PAR", q.index);
    WriteHost("LURM/NET/IO/BETA0001.DAT", q.texts);
    WriteHost("LURM/NET/IO/WANDRPM.JR~", "left by an interrupted write");
    // The start-up below loads its own box table from the file written above. The fixture's table
    // is taken out first, because the heap it lies in is reset next.
    wandr::InstallBoxTable(wandr::FarPtr{});
    wandr::ResetHeapForTests();
    wandr::SetDryRun(true);
    const int status = testing_support::EndStatus([] {
        testing_support::StartThroughModuleRegistry();
        wandr::TimeStartup();
        wandr::NetDefStartup();
        wandr::VideoStartup();
        wandr::DiskStartup();
        wandr::UtilgStartup();
        wandr::GroupsStartup();
        wandr::AliasStartup();
        wandr::NetLogStartup();
        wandr::NetNamesStartup();
        wandr::ReaddressRun();
    });
    // The mode is global state and would otherwise carry over into later tests.
    wandr::SetDryRun(false);
    EXPECT_EQ(status, 0) << out_;
    // Searched as one block, so the order of the lines counts too. User 1's address already shows
    // the new box BETA; user 2's names GAMMA and is therefore counted as kept.
    const std::string report =
        "Wiederherstellung eines unterbrochenen Laufs steht an: C:\\LURM\\NET\\IO\\WANDRPM.JRN\r\n"
        "Probelauf: unvollst\x84ndiges Journal w\x81rde verworfen: C:\\LURM\\NET\\IO\\WANDRPM.JR~\r\n"
        "Wandress PM       Von: S1\r\n"
        "  P    1@BETA     An: U @ BETA\r\n"
        "PM nicht an ALPHA: An: U @ GAMMA\r\n"
        "Probelauf: 1 PM w\x81rde weitergeleitet, 1 PM behalten.\r\n";
    EXPECT_NE(out_.find("WandrPM Version 1.2 ALPHA -> BETA\r\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find(report), std::string::npos) << out_;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(HostPath("LURM/NET/IO"))) files.push_back(e.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(files.begin(), files.end());
    // The exact list shows that no journal, destination pair or kept pair was created and that the
    // temporary is still there.
    EXPECT_EQ(files, (std::vector<std::string>{"BETA0001.DAT", "BETA0001.PAR", "WANDRPM.JR~"}));
    EXPECT_EQ(ReadHost("LURM/NET/IO/BETA0001.PAR"), q.index);
}

}  // namespace
