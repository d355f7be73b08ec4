// A power loss at every point of a full readdressing run, with the entry
// changes not yet made durable surviving all, none or each subset of them
// (each one alone of more than three), then a normal run ("reboot"), also
// on runs of long texts and into a kept pair that exists, and in a copy of
// the installation; and the named cut states around the source's deletion
// and a new destination's creation.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_fixture.h"

namespace {

using fault::Destination;
using fault::Shape;

// Where the normal run after a cut goes: into the installation itself, or,
// when the cut left a journal, into a copy of it made file by file.
enum class Reboot { InPlace, InACopy };

bool HoldsJournal(const e2e::Installation& inst)
{
    return inst.Exists(fault::kIo + "WANDRPM.JRN") || inst.Exists(fault::kIo + "WANDRPM.JR~");
}

// The installation as a restore from a backup or a copy to another disk
// leaves it: the same names and bytes below a new root, every file a new
// inode with a new modification time. The program comes with the next run.
void CopyInstallation(const e2e::Installation& from, const e2e::Installation& to)
{
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from.Root())) {
        const std::string rel = fs::relative(entry.path(), from.Root()).string();
        if (rel == "LURM/wandrpm") continue;
        if (entry.is_directory())
            fs::create_directories(to.Path(rel));
        else
            fs::copy_file(entry.path(), to.Path(rel));
    }
}

struct CutResult {
    std::vector<fault::Op> pending;  // the entry changes the cut found pending
    bool rebooted = false;           // false: no journal to copy
};

// One cut, its checks and the normal run after it.
CutResult CutAndReboot(const Shape& shape, long at, const std::string& keep, Reboot reboot)
{
    const std::string what = fault::NameOf(shape) + ", power loss at " + std::to_string(at) +
                             ", surviving changes: " + keep + (reboot == Reboot::InACopy ? ", in a copy" : "");
    fault::Setup s(shape);
    const e2e::RunResult r = s.RunFaulted(fault::Cut(at, keep));
    EXPECT_EQ(r.status, fault::kPowerLossStatus) << what << "\n" << r.out;
    EXPECT_EQ(s.Report().rfind("fired " + std::to_string(at) + " ", 0), 0u) << what;
    CutResult result{s.Pending(), true};
    fault::CheckAfterFault(s, r, what);
    if (reboot == Reboot::InPlace) {
        fault::CheckAfterRerun(s, what);
    } else if (HoldsJournal(s.Inst())) {
        const e2e::Installation copy;
        CopyInstallation(s.Inst(), copy);
        fault::CheckSettled(copy, shape, what);
    } else {
        result.rebooted = false;
    }
    return result;
}

// Which cuts of a run are made.
struct Plan {
    Reboot reboot = Reboot::InPlace;
    bool whileJournalled = false;  // only the points at which the journal may be on the disk
    bool eachChange = true;        // besides all and none, the subsets of the pending entry changes
};

// How many write-outs of full blocks a run starts on a file.
long BlocksWrittenOut(const std::vector<fault::Op>& ops, const std::string& stem)
{
    return std::count_if(ops.begin(), ops.end(), [&](const fault::Op& op) {
        return op.kind == "writebehind" && op.path == fault::kIo + e2e::TextFile(stem);
    });
}

// The surviving changes besides all and none: every subset of a few pending
// changes, each one alone of more.
std::vector<std::string> Subsets(std::size_t pending)
{
    std::vector<std::string> subsets;
    if (pending < 2) return subsets;
    if (pending > 3) {
        for (std::size_t j = 0; j < pending; ++j) subsets.push_back(std::to_string(j));
        return subsets;
    }
    for (unsigned mask = 1; mask + 1 < (1u << pending); ++mask) {
        std::string keep;
        for (std::size_t j = 0; j < pending; ++j)
            if ((mask >> j) & 1u) keep += (keep.empty() ? "" : ",") + std::to_string(j);
        subsets.push_back(keep);
    }
    return subsets;
}

void EveryCut(const Shape& shape, const Plan& plan = {})
{
    const std::vector<fault::Op> ops = fault::Setup(shape).Trace();
    if (shape.longTexts) {
        EXPECT_GE(BlocksWrittenOut(ops, fault::kDest), 2);
        EXPECT_GE(BlocksWrittenOut(ops, fault::kKept), 1);
    }
    std::vector<long> points = fault::CutPoints(ops);
    if (plan.whileJournalled) {
        const std::pair<long, long> window = fault::JournalWindow(ops);
        std::erase_if(points, [&](long at) { return at < window.first || at > window.second; });
    }
    ASSERT_FALSE(points.empty());
    long runs = 0, rebooted = 0;
    auto cut = [&](long at, const std::string& keep) {
        const CutResult c = CutAndReboot(shape, at, keep, plan.reboot);
        ++runs;
        rebooted += c.rebooted ? 1 : 0;
        return c.pending.size();
    };
    for (long at : points) {
        const std::size_t pending = cut(at, "all");
        if (pending > 0) cut(at, "none");
        if (plan.eachChange)
            for (const std::string& keep : Subsets(pending)) cut(at, keep);
        if (testing::Test::HasFailure()) return;  // the first broken point is reported alone
    }
    fault::PrintCoverage("power loss, " + fault::NameOf(shape), static_cast<long>(points.size()), runs);
    if (plan.reboot == Reboot::InACopy)
        std::cout << "[ covered  ] " << rebooted << " cut states with a journal rebooted in a copy" << std::endl;
}

TEST(PowerLoss, EveryPointOfARunIntoAnExistingDestination)
{
    E2E_NEEDS_FAKETIME();
    EveryCut(Shape{Destination::Existing});
}

TEST(PowerLoss, EveryPointOfARunIntoANewDestination)
{
    E2E_NEEDS_FAKETIME();
    EveryCut(Shape{Destination::New});
}

// Outside the long mode: the points at which the journal may be on the
// disk (before it, the run is any run), keeping all and none of the changes.
const Plan kWhileJournalled{Reboot::InPlace, !fault::Exhaustive(), fault::Exhaustive()};

TEST(PowerLoss, EveryPointOfARunIntoAKeptPairThatExists)
{
    E2E_NEEDS_FAKETIME();
    EveryCut(Shape{Destination::Existing, false, true}, kWhileJournalled);
}

// Appends of several blocks, the index after the texts it points to.
TEST(PowerLoss, EveryPointOfARunOfLongTextsIntoAnExistingDestination)
{
    E2E_NEEDS_FAKETIME();
    EveryCut(Shape{Destination::Existing, true, false}, kWhileJournalled);
}

TEST(PowerLoss, EveryPointOfARunOfLongTextsIntoANewDestination)
{
    E2E_NEEDS_FAKETIME();
    EveryCut(Shape{Destination::New, true, false}, kWhileJournalled);
}

// A cut state with a journal, restored or copied elsewhere before the next
// run: decided by the bytes, it recovers like the original. The long mode
// adds the subsets of the pending changes and an existing kept pair.
TEST(PowerLoss, EveryCutCopiedToNewInodesRecoversLikeTheOriginal)
{
    E2E_NEEDS_FAKETIME();
    std::vector<Shape> shapes = {Shape{Destination::Existing}, Shape{Destination::New}};
    if (fault::Exhaustive()) shapes.push_back(Shape{Destination::New, false, true});
    for (const Shape& shape : shapes) EveryCut(shape, Plan{Reboot::InACopy, true, fault::Exhaustive()});
}

// The named states.
const std::string kUndone = "Unterbrochener Lauf zur\x81"
                            "ckgenommen, die Queue wird neu bearbeitet.\r\n";
const std::string kFinished = "Unterbrochener Lauf abgeschlossen, Quell-Queue gel\x94scht.\r\n";

long IndexOf(const std::vector<fault::Op>& ops, const std::string& kind, const std::string& path, long after = 0)
{
    for (const fault::Op& op : ops)
        if (op.index > after && op.kind == kind && op.path == path) return op.index;
    ADD_FAILURE() << "no " << kind << " " << path << " after " << after;
    return -1;
}

// The position of a pending change in the seam's report ("" when absent).
std::string PendingNumber(const std::vector<fault::Op>& pending, const std::string& kind, const std::string& path)
{
    for (const fault::Op& p : pending)
        if (p.kind == kind && p.path == path) return std::to_string(p.index);
    return "";
}

// A cut at `at` that keeps only the change `kind path` (or none when the
// kind is empty); the named state is checked by `holds`, then the reboot
// must write `recovery` and settle everything.
template <class Holds>
void NamedCut(Destination dest, long at, const std::string& kind, const std::string& path, Holds holds,
              const std::string& recovery)
{
    std::string keep = "none";
    if (!kind.empty()) {
        fault::Setup probe(dest);
        probe.RunFaulted(fault::Cut(at, "all"));
        keep = PendingNumber(probe.Pending(), kind, path);
        ASSERT_FALSE(keep.empty()) << kind << " " << path << " is not pending at " << at;
    }
    fault::Setup s(dest);
    const e2e::RunResult r = s.RunFaulted(fault::Cut(at, keep));
    ASSERT_EQ(r.status, fault::kPowerLossStatus) << r.out;
    holds(s);
    fault::CheckAfterFault(s, r, "named cut");
    const std::string screen = fault::CheckAfterRerun(s, "named cut");
    EXPECT_NE(screen.find(recovery), std::string::npos) << screen;
}

// The source is deleted under its private name.
const std::string kSourceText = fault::kIo + fault::kTaken + ".DAT";
const std::string kSourceIndex = fault::kIo + fault::kTaken + ".PAR";

// (a) The destination is synced, the source's deletion is not durable: the
// journal says the appends are durable, so the deletion is finished.
TEST(PowerCutStates, DestinationSyncedSourceDeletionNotDurable)
{
    E2E_NEEDS_FAKETIME();
    for (Destination dest : {Destination::Existing, Destination::New}) {
        SCOPED_TRACE(fault::NameOf(dest));
        const std::vector<fault::Op> ops = fault::Setup(dest).Trace();
        const long afterDeletions = IndexOf(ops, "unlink", kSourceIndex) + 1;
        NamedCut(
            dest, afterDeletions, "", "",
            [](const fault::Setup& s) { EXPECT_EQ(fault::ReadSource(s.Inst()), s.SourceBefore()); }, kFinished);
    }
}

// (b) The source goes index first: its index's deletion is durable before
// its text file is deleted, so a cut after the text file's deletion keeps
// that deletion or not, and no state holds the index without its texts.
TEST(PowerCutStates, TheSourceIndexGoesDurablyBeforeItsTexts)
{
    E2E_NEEDS_FAKETIME();
    for (Destination dest : {Destination::Existing, Destination::New}) {
        for (const std::string keep : {"", "unlink"}) {
            SCOPED_TRACE(std::string(fault::NameOf(dest)) + (keep.empty() ? ", nothing kept" : ", deletion kept"));
            const std::vector<fault::Op> ops = fault::Setup(dest).Trace();
            const long indexGone = IndexOf(ops, "unlink", kSourceIndex);
            const long textGone = IndexOf(ops, "unlink", kSourceText);
            ASSERT_LT(IndexOf(ops, "dirsync", "LURM/NET/IO", indexGone), textGone);
            NamedCut(
                dest, textGone + 1, keep, kSourceText,
                [&](const fault::Setup& s) {
                    EXPECT_FALSE(s.Inst().Exists(kSourceIndex));
                    EXPECT_EQ(s.Inst().Exists(kSourceText), keep.empty());
                },
                kFinished);
        }
    }
}

// (c) A new destination's index entry survives a cut only with its text
// entry: the text file is in the directory for good before the index appears.
TEST(PowerCutStates, NewDestinationKeptItsIndexEntryOnly)
{
    E2E_NEEDS_FAKETIME();
    const std::string index = fault::kIo + e2e::IndexFile(fault::kDest);
    const std::string text = fault::kIo + e2e::TextFile(fault::kDest);
    const std::vector<fault::Op> ops = fault::Setup(Destination::New).Trace();
    // Before the queue directory's sync that makes the new index's entry durable.
    const long beforeSync = IndexOf(ops, "dirsync", "LURM/NET/IO", IndexOf(ops, "open", index));
    NamedCut(
        Destination::New, beforeSync, "create", index,
        [&](const fault::Setup& s) {
            EXPECT_TRUE(s.Inst().Exists(index));
            EXPECT_TRUE(s.Inst().Exists(text));
        },
        kUndone);
}

// (d) A destination that existed empty and received nothing is removed at
// the end of the run, index first: a cut never leaves its index without its
// text file (every later run would end with runtime error 2 on it).
TEST(PowerCutStates, AnEmptiedDestinationNeverLosesOnlyItsTextFile)
{
    E2E_NEEDS_FAKETIME();
    const std::string index = fault::kIo + e2e::IndexFile(fault::kDest);
    const std::string text = fault::kIo + e2e::TextFile(fault::kDest);
    auto prepare = [&](const fault::Setup& s) {  // one board message, nothing to move
        const wandr::demo::QueueFiles source = wandr::demo::BuildQueue({wandr::demo::DemoSourceMessages()[2]}, "\x1A");
        s.Inst().Write(fault::kIo + e2e::IndexFile(fault::kSource), source.index);
        s.Inst().Write(fault::kIo + e2e::TextFile(fault::kSource), source.texts);
        s.Inst().Write(index, "");
        s.Inst().Write(text, "");
    };
    fault::Setup traced(Destination::Existing);
    prepare(traced);
    const long at = IndexOf(traced.Trace(), "unlink", text) + 1;  // both removed, the directory not synced
    fault::Setup probe(Destination::Existing);
    prepare(probe);
    probe.RunFaulted(fault::Cut(at, "all"));
    std::string keep;  // every pending change but the index's removal
    for (const fault::Op& change : probe.Pending())
        if (!(change.kind == "unlink" && change.path == index))
            keep += (keep.empty() ? "" : ",") + std::to_string(change.index);
    fault::Setup s(Destination::Existing);
    prepare(s);
    ASSERT_EQ(s.RunFaulted(fault::Cut(at, keep)).status, fault::kPowerLossStatus);
    EXPECT_FALSE(s.Inst().Exists(index) && !s.Inst().Exists(text)) << "the index is left without its text file";
    const e2e::RunResult r = s.RunNormal();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(s.Inst().Exists(fault::kIo + "WANDRPM.JRN"));
}

}  // namespace
