// A power loss at every point of a full readdressing run, with the entry
// changes not yet made durable surviving all, none or each one alone, then
// a normal run ("reboot"); and the named cut states around the source's
// deletion and a new destination's creation.
#include <set>
#include <string>
#include <vector>

#include "fault_fixture.h"

namespace {

using fault::Destination;

// Operations after which the disk may hold a new state.
const std::set<std::string> kChanging = {"open",   "write",  "ftruncate", "fsync", "dirsync",
                                         "unlink", "rename", "mkdir",     "close"};

// The points where a cut meets a state of its own: the start and every
// operation after a change; in the long mode every operation.
std::vector<long> CutPoints(const std::vector<fault::Op>& ops)
{
    std::vector<long> points;
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (i == 0 || fault::Exhaustive() || kChanging.contains(ops[i - 1].kind)) points.push_back(ops[i].index);
    return points;
}

std::vector<std::pair<std::string, std::string>> Cut(long at, const std::string& keep)
{
    return {{"WANDR_FAULT_AT", std::to_string(at)}, {"WANDR_FAULT_ERROR", "POWER"}, {"WANDR_FAULT_KEEP", keep}};
}

// One cut, its checks and the normal run after it; the pending entry changes it found.
std::vector<fault::Op> CutAndReboot(Destination dest, long at, const std::string& keep)
{
    const std::string what = std::string(fault::NameOf(dest)) + " destination, power loss at " + std::to_string(at) +
                             ", surviving changes: " + keep;
    fault::Setup s(dest);
    const e2e::RunResult r = s.RunFaulted(Cut(at, keep));
    EXPECT_EQ(r.status, fault::kPowerLossStatus) << what << "\n" << r.out;
    EXPECT_EQ(s.Report().rfind("fired " + std::to_string(at) + " ", 0), 0u) << what;
    const std::vector<fault::Op> pending = s.Pending();
    fault::CheckAfterFault(s, dest, r, what);
    fault::CheckAfterRerun(s, dest, what);
    return pending;
}

void EveryCut(Destination dest)
{
    const std::vector<long> points = CutPoints(fault::Setup(dest).Trace());
    ASSERT_FALSE(points.empty());
    long runs = 0;
    for (long at : points) {
        const std::size_t pending = CutAndReboot(dest, at, "all").size();
        ++runs;
        std::vector<std::string> others;
        if (pending > 0) others.push_back("none");
        for (std::size_t j = 0; pending > 1 && j < pending; ++j) others.push_back(std::to_string(j));
        for (const std::string& keep : others) {
            CutAndReboot(dest, at, keep);
            ++runs;
        }
        if (testing::Test::HasFailure()) return;  // the first broken point is reported alone
    }
    fault::PrintCoverage(std::string("power loss, ") + fault::NameOf(dest) + " destination",
                         static_cast<long>(points.size()), runs);
}

TEST(PowerLoss, EveryPointOfARunIntoAnExistingDestination)
{
    E2E_NEEDS_FAKETIME();
    EveryCut(Destination::Existing);
}

TEST(PowerLoss, EveryPointOfARunIntoANewDestination)
{
    E2E_NEEDS_FAKETIME();
    EveryCut(Destination::New);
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
        probe.RunFaulted(Cut(at, "all"));
        keep = PendingNumber(probe.Pending(), kind, path);
        ASSERT_FALSE(keep.empty()) << kind << " " << path << " is not pending at " << at;
    }
    fault::Setup s(dest);
    const e2e::RunResult r = s.RunFaulted(Cut(at, keep));
    ASSERT_EQ(r.status, fault::kPowerLossStatus) << r.out;
    holds(s);
    fault::CheckAfterFault(s, dest, r, "named cut");
    const std::string screen = fault::CheckAfterRerun(s, dest, "named cut");
    EXPECT_NE(screen.find(recovery), std::string::npos) << screen;
}

const std::string kSourceText = fault::kIo + fault::kSource + ".DAT";
const std::string kSourceIndex = fault::kIo + fault::kSource + ".PAR";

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
            [](const fault::Setup& s) { EXPECT_EQ(s.Read(fault::kSource), s.SourceBefore()); }, kFinished);
    }
}

// (b) Only one of the two source deletions survived.
TEST(PowerCutStates, OnlyOneSourceDeletionSurvived)
{
    E2E_NEEDS_FAKETIME();
    for (Destination dest : {Destination::Existing, Destination::New}) {
        for (const std::string& survivor : {kSourceText, kSourceIndex}) {
            SCOPED_TRACE(std::string(fault::NameOf(dest)) + ", surviving deletion of " + survivor);
            const std::vector<fault::Op> ops = fault::Setup(dest).Trace();
            const long afterDeletions = IndexOf(ops, "unlink", kSourceIndex) + 1;
            const std::string other = survivor == kSourceText ? kSourceIndex : kSourceText;
            NamedCut(
                dest, afterDeletions, "unlink", survivor,
                [&](const fault::Setup& s) {
                    EXPECT_FALSE(s.Inst().Exists(survivor));
                    EXPECT_TRUE(s.Inst().Exists(other));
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
    const std::string index = fault::kIo + fault::kDest + ".PAR";
    const std::string text = fault::kIo + fault::kDest + ".DAT";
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

}  // namespace
