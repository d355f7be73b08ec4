// Faults during the recovery itself: a first run is killed or meets a failed
// call where it leaves a journal (or its temporary), then the next run, which
// recovers, is killed, meets a failed call or loses power at each operation
// of its recovery; a normal run after that must leave what one undisturbed
// run leaves.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fault_fixture.h"

namespace {

using fault::Destination;
using fault::Op;
using fault::Shape;

// A fault at one operation of a run on the seam.
struct Fault {
    std::string error;  // KILL, POWER or a host error
    long at = 0;
    std::string keep = "all";  // for POWER: the pending entry changes that survive
};

std::vector<std::pair<std::string, std::string>> Env(const Fault& f)
{
    return {{"WANDR_FAULT_AT", std::to_string(f.at)}, {"WANDR_FAULT_ERROR", f.error}, {"WANDR_FAULT_KEEP", f.keep}};
}

std::string Describe(const Fault& f)
{
    return f.error + " at " + std::to_string(f.at) + (f.error == "POWER" ? " keeping " + f.keep : "");
}

// The first op after `after` whose kind is `kind` and whose path ends in `name`.
long Find(const std::vector<Op>& ops, const std::string& kind, const std::string& name, long after = 0)
{
    for (const Op& op : ops)
        if (op.index > after && op.kind == kind && op.path.ends_with(name)) return op.index;
    ADD_FAILURE() << "no " << kind << " of " << name << " after " << after;
    return 0;
}

struct Interruption {
    std::string name;
    long at;
    bool named = true;  // false: one of the long mode's further points, faulted after changes only
};

// Where a first run is interrupted: each state of the disk a recovery can
// meet, named; with `everyPoint` also every point at which a journal can be
// there.
std::vector<Interruption> Interruptions(const std::vector<Op>& ops, bool everyPoint)
{
    const std::string dest = e2e::IndexFile(fault::kDest);
    const long placed = Find(ops, "rename", "WANDRPM.JRN");
    const long second = Find(ops, "open", "WANDRPM.JR~", placed);
    const long moved = Find(ops, "rename", "WANDRPM.JRN", second);
    std::vector<Interruption> points = {
        {"journal written, not in place", placed},
        {"journal in place, nothing appended", Find(ops, "dirsync", "NET/IO", placed)},
        {"texts appended, no records", Find(ops, "write", dest)},
        {"appends durable, the move not yet journalled", second},
        {"the move journalled", Find(ops, "dirsync", "NET/IO", moved)},
        {"source text deleted", Find(ops, "unlink", fault::kTaken + ".PAR")},
        {"source deleted, journal left", Find(ops, "unlink", "WANDRPM.JRN")},
    };
    if (everyPoint) {
        const auto [first, last] = fault::JournalWindow(ops);
        for (long at : fault::CutPoints(ops))
            if (at >= first && at <= last) points.push_back({"operation " + std::to_string(at), at, false});
    }
    return points;
}

// The operations of a recovering run from the lock it takes before it
// reads what the interrupted run left, up to the directory sync that makes
// the removal (or replacement) of that durable; before and after, it runs as
// any run does.
std::vector<Op> RecoveryPart(const std::vector<Op>& ops)
{
    const long start = Find(ops, "flock", fault::kLockFile);
    long end = 0;
    for (const Op& op : ops) {
        const bool journal =
            (op.kind == "unlink" || op.kind == "rename") && op.path.find("WANDRPM.JR") != std::string::npos;
        if (end == 0 && journal) end = op.index;
        if (end != 0 && op.kind == "dirsync") {
            end = op.index;
            break;
        }
    }
    std::vector<Op> part;
    for (const Op& op : ops)
        if (op.index >= start && op.index <= end) part.push_back(op);
    return part;
}

// The second faults at the operations of a recovery.
using SecondFaults = std::vector<Fault> (*)(const std::vector<Op>& recovery);

std::vector<Fault> KillsAtEveryPoint(const std::vector<Op>& recovery)
{
    std::vector<Fault> faults;
    for (long at : fault::CutPoints(recovery)) faults.push_back({"KILL", at});
    return faults;
}

// One error for each operation, the first that fits it; the long mode adds
// the others.
std::vector<Fault> FailedCallsAtEveryOperation(const std::vector<Op>& recovery)
{
    std::vector<Fault> faults;
    for (const Op& op : recovery) {
        const std::vector<const char*> errors = fault::ErrorsFor(op.kind);
        for (std::size_t i = 0; i < errors.size() && (i == 0 || fault::Exhaustive()); ++i)
            faults.push_back({errors[i], op.index});
    }
    return faults;
}

// Power cuts keeping every pending change; each cut is repeated keeping
// none of them and, in the long mode, each alone.
std::vector<Fault> PowerCutsAtEveryPoint(const std::vector<Op>& recovery)
{
    std::vector<Fault> faults;
    for (long at : fault::CutPoints(recovery)) faults.push_back({"POWER", at, "all"});
    return faults;
}

// The first run, interrupted; false when the fault did not fire where asked.
bool Interrupt(const fault::Setup& s, const Fault& first, const std::string& what)
{
    const e2e::RunResult r = s.RunFaulted(Env(first));
    const bool fired = s.Report().rfind("fired " + std::to_string(first.at) + " ", 0) == 0;
    EXPECT_TRUE(fired) << what << ": " << s.Report() << r.out;
    fault::CheckAfterFault(s, r, what);
    return fired;
}

// One first run interrupted by `first`, its recovery by `second`, then the
// normal run; the number of entry changes the second fault found pending.
std::size_t RecoverWithAFault(const Shape& shape, const Fault& first, const Fault& second, const std::string& base)
{
    const std::string what = base + ", recovery: " + Describe(second);
    fault::Setup s(shape);
    if (!Interrupt(s, first, what)) return 0;
    const e2e::RunResult r = s.RunFaulted(Env(second));
    EXPECT_EQ(s.Report().rfind("fired " + std::to_string(second.at) + " ", 0), 0u)
        << what << ": the recovery took another course than the traced one; report: " << s.Report() << r.out;
    const std::size_t pending = s.Pending().size();
    fault::CheckAfterFault(s, r, what);
    fault::CheckAfterRerun(s, what);
    return pending;
}

struct Coverage {
    long interruptions = 0, journals = 0, points = 0, runs = 0;
};

// What a test crosses: the first run's fault at each interruption, then
// the faults of its recovery.
struct Plan {
    std::string title;
    std::string firstError;
    SecondFaults seconds;
    bool everyInterruption = false;  // in the long mode: every point at which a journal can be there
};

void FaultsDuringTheRecoveryOf(const Shape& shape, const Plan& plan)
{
    Coverage covered;
    const std::vector<Interruption> interruptions =
        Interruptions(fault::Setup(shape).Trace(), plan.everyInterruption && fault::Exhaustive());
    for (const Interruption& point : interruptions) {
        const Fault first{plan.firstError, point.at};
        const std::string base = fault::NameOf(shape) + ", first run: " + Describe(first) + " (" + point.name + ")";
        std::vector<Op> recovery;  // the recovering run's operations, undisturbed
        {
            fault::Setup probe(shape);
            if (!Interrupt(probe, first, base)) return;
            const bool journal =
                probe.Inst().Exists(fault::kIo + "WANDRPM.JRN") || probe.Inst().Exists(fault::kIo + "WANDRPM.JR~");
            covered.journals += journal ? 1 : 0;
            recovery = RecoveryPart(probe.Trace());
            fault::CheckAfterRerun(probe, base + ", recovered undisturbed");
        }
        ++covered.interruptions;
        std::vector<Fault> seconds = plan.seconds(recovery);
        if (!point.named) {
            const std::vector<long> changes = fault::CutPoints(recovery, false);
            std::erase_if(seconds, [&](const Fault& f) {
                return std::find(changes.begin(), changes.end(), f.at) == changes.end();
            });
        }
        long lastAt = 0;
        for (const Fault& second : seconds) {
            covered.points += second.at != lastAt ? 1 : 0;
            lastAt = second.at;
            const std::size_t pending = RecoverWithAFault(shape, first, second, base);
            ++covered.runs;
            if (testing::Test::HasFailure()) return;  // the first broken point is reported alone
            if (second.error != "POWER" || pending == 0) continue;
            std::vector<std::string> others = {"none"};
            for (std::size_t j = 0; fault::Exhaustive() && pending > 1 && j < pending; ++j)
                others.push_back(std::to_string(j));
            for (const std::string& keep : others) {
                RecoverWithAFault(shape, first, {"POWER", second.at, keep}, base);
                ++covered.runs;
            }
            if (testing::Test::HasFailure()) return;
        }
    }
    std::cout << "[ covered  ] " << plan.title << ", " << fault::NameOf(shape) << ": " << covered.interruptions
              << " interrupted first runs (" << covered.journals << " leaving a journal), " << covered.points
              << " recovery points, " << covered.runs << " faulted recoveries" << std::endl;
}

// The long mode adds a kept pair that exists, interrupted at the named points.
void FaultsDuringTheRecovery(Destination dest, const Plan& plan)
{
    FaultsDuringTheRecoveryOf(Shape{dest}, plan);
    Plan named = plan;
    named.everyInterruption = false;
    if (fault::Exhaustive() && !testing::Test::HasFailure()) FaultsDuringTheRecoveryOf(Shape{dest, false, true}, named);
}

// A kill after a failed call, a failed call after a kill (the long mode
// adds the look-ups), a power cut after a failed call (the long mode keeps
// each pending change alone too).
const Plan kKillAfterAFailedCall{"kill in recovery", "EIO", KillsAtEveryPoint, true};
const Plan kFailedCallAfterAKill{"failed call in recovery", "KILL", FailedCallsAtEveryOperation};
const Plan kPowerCutAfterAFailedCall{"power cut after a failed call", "EIO", PowerCutsAtEveryPoint};

TEST(RecoveryFaults, AKillAtEveryPointOfTheRecoveryIntoAnExistingDestination)
{
    E2E_NEEDS_FAKETIME();
    FaultsDuringTheRecovery(Destination::Existing, kKillAfterAFailedCall);
}

TEST(RecoveryFaults, AKillAtEveryPointOfTheRecoveryIntoANewDestination)
{
    E2E_NEEDS_FAKETIME();
    FaultsDuringTheRecovery(Destination::New, kKillAfterAFailedCall);
}

TEST(RecoveryFaults, AFailedCallAtEveryOperationOfTheRecoveryIntoAnExistingDestination)
{
    E2E_NEEDS_FAKETIME();
    FaultsDuringTheRecovery(Destination::Existing, kFailedCallAfterAKill);
}

TEST(RecoveryFaults, AFailedCallAtEveryOperationOfTheRecoveryIntoANewDestination)
{
    E2E_NEEDS_FAKETIME();
    FaultsDuringTheRecovery(Destination::New, kFailedCallAfterAKill);
}

// What the failed run wrote without a sync counts as on the disk: the seam
// holds files untouched by the cut run durable as it finds them.
TEST(RecoveryFaults, APowerCutAfterAFailedCallIntoAnExistingDestination)
{
    E2E_NEEDS_FAKETIME();
    FaultsDuringTheRecovery(Destination::Existing, kPowerCutAfterAFailedCall);
}

TEST(RecoveryFaults, APowerCutAfterAFailedCallIntoANewDestination)
{
    E2E_NEEDS_FAKETIME();
    FaultsDuringTheRecovery(Destination::New, kPowerCutAfterAFailedCall);
}

// A look-up that fails while the recovering run looks for the journal is
// no proof that there is none: the run must not move the queue again.
TEST(RecoveryFaults, AFailedLookUpOfTheJournalMovesNothingTwice)
{
    E2E_NEEDS_FAKETIME();
    const Shape shape{Destination::Existing};
    const std::vector<Op> ops = fault::Setup(shape).Trace();
    const Fault first{"KILL", Find(ops, "open", "WANDRPM.JR~", Find(ops, "rename", "WANDRPM.JRN"))};
    std::vector<Op> recovery;
    {
        fault::Setup probe(shape);
        ASSERT_TRUE(Interrupt(probe, first, "probe"));
        recovery = probe.Trace();
    }
    const long lock = Find(recovery, "flock", fault::kLockFile);
    const long journal = Find(recovery, "open", "WANDRPM.JRN", lock);
    long runs = 0;
    for (const Op& op : recovery)
        if (op.index > lock && op.index < journal && (op.kind == "stat" || op.kind == "lstat")) {
            RecoverWithAFault(shape, first, {"EIO", op.index}, "appends durable, the move not yet journalled");
            ++runs;
            if (testing::Test::HasFailure()) return;
        }
    std::cout << "[ covered  ] " << runs << " failed look-ups before the journal is read" << std::endl;
}

// A run that created the destination and the kept pair is taken back: the
// recovery removes each new pair, its index first and durably, then its
// text file. A cut anywhere in the removals, whichever pending entry
// changes survive, never leaves an index without its texts.
TEST(RecoveryFaults, ACutDuringTheTakingBackOfANewPairLeavesNoIndexWithoutTexts)
{
    E2E_NEEDS_FAKETIME();
    const Shape shape{Destination::New};
    const std::vector<Op> ops = fault::Setup(shape).Trace();
    const Fault first{"EIO", Find(ops, "write", e2e::IndexFile(fault::kDest))};
    std::vector<Op> recovery;
    {
        fault::Setup probe(shape);
        ASSERT_TRUE(Interrupt(probe, first, "probe"));
        recovery = probe.Trace();
    }
    const long from = Find(recovery, "unlink", e2e::IndexFile(fault::kDest));
    const long to = Find(recovery, "dirsync", "IO", Find(recovery, "unlink", e2e::TextFile(fault::kKept)));
    long runs = 0;
    for (long at = from; at <= to; ++at) {
        const std::size_t pending = RecoverWithAFault(shape, first, {"POWER", at, "all"}, "cut in the removals");
        std::vector<std::string> keeps = {"none"};
        for (std::size_t j = 0; pending > 1 && j < pending; ++j) keeps.push_back(std::to_string(j));
        for (const std::string& keep : keeps)
            RecoverWithAFault(shape, first, {"POWER", at, keep}, "cut in the removals");
        runs += 1 + static_cast<long>(keeps.size());
        if (testing::Test::HasFailure()) return;
    }
    std::cout << "[ covered  ] " << runs << " cuts while the new pairs are removed" << std::endl;
}

}  // namespace
