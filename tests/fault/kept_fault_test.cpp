// The kept mail commands met by a host error at every file operation, by a
// power loss at every point (with the pending entry changes surviving all,
// none or each one alone) and by kills, each followed by a normal run of
// wandrpm or of the same command: every kept message exactly once, in the
// kept pair or at its destination, both pairs well-formed, no journal left.
// And commands interrupted with their kept journal pending, whose recovery
// by the plain run meets a failed call or a power cut in turn.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fault_fixture.h"
#include "kept_fixture.h"

namespace {

// One kept command and what it is expected to move. The forged-journal test takes the first table
// entry as its sending command, so that entry must stay one that writes a journal.
struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string dest;  // the queue that receives messages ("" for a deletion)
    // Handed to kept::ExactlyOnce; its length is also how many messages the kept pair must be
    // short of once the same command has been run again.
    std::vector<std::size_t> taken;
    bool existingDest = false;  // the destination holds a message already
};

const Command kCommands[] = {
    {"send on", {"--send-kept", "nicht-an", "--to", "GAMMA"}, kept::kGammaQueue, {0}},
    {"delete", {"--delete-kept", "ohne-an"}, "", {1}},
    {"send on to an existing queue", {"--send-kept", "zu-lang", "--to", "GAMMA"}, kept::kGammaQueue, {2}, true},
    // By identity: repeated, the command must not take out what has moved up.
    {"delete by identity", {"--delete-kept", "1"}, "", {0}},
    {"send on by identity", {"--send-kept", "3,1", "--to", "GAMMA"}, kept::kGammaQueue, {0, 2}, true},
    {"delete all", {"--delete-kept", "alle"}, "", {0, 1, 2}},
};

using Env = std::vector<std::pair<std::string, std::string>>;

const std::string kKeptTemp = "WPMBEHN";  // the new kept pair before it takes the old one's place

class Faulted {
public:
    explicit Faulted(const Command& c) : command_(c)
    {
        if (!c.existingDest) return;
        const wandr::demo::QueueFiles d = wandr::demo::BuildQueue(wandr::demo::DemoDestMessages());
        k_.Inst().Write(e2e::kIo + e2e::IndexFile(c.dest), d.index);
        k_.Inst().Write(e2e::kIo + e2e::TextFile(c.dest), d.texts);
        destBefore_ = d;
    }

    const kept::KeptInstallation& K() const { return k_; }

    e2e::RunResult Run(Env env) const { return Run(command_.args, std::move(env)); }
    // A run with `args` (none: the plain run) on the seam.
    e2e::RunResult Run(const std::vector<std::string>& args, Env env) const
    {
        env.emplace_back("WANDR_FAULT_REPORT", Report());
        env.emplace_back("WANDR_FAULT_STASH", k_.Inst().Root() + ".stash");
        std::remove(Report().c_str());
        return k_.Run(WANDRPM_FAULT_BINARY, args, env);
    }

    std::vector<fault::Op> Trace() const { return Trace(command_.args); }
    std::vector<fault::Op> Trace(const std::vector<std::string>& args) const
    {
        const std::string file = k_.Inst().Root() + ".trace";
        const e2e::RunResult r = k_.Run(WANDRPM_FAULT_BINARY, args, {{"WANDR_FAULT_TRACE", file}});
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<fault::Op> ops;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            fault::Op op;
            fields >> op.index >> op.kind;
            std::getline(fields >> std::ws, op.path);
            ops.push_back(op);
        }
        std::remove(file.c_str());
        return ops;
    }

    // The fault fired at the traced operation: the command took the traced course.
    bool FiredAt(long index) const
    {
        std::ifstream in(Report());
        std::string line;
        std::getline(in, line);
        // The blank behind the number is part of the match: without it, index 1 would also accept
        // a report of "fired 12".
        return line.rfind("fired " + std::to_string(index) + " ", 0) == 0;
    }

    std::size_t PendingCount() const
    {
        std::ifstream in(Report());
        std::string line;
        std::size_t n = 0;
        // The first line names the fired operation, which FiredAt reads, and is not counted.
        std::getline(in, line);
        while (std::getline(in, line))
            if (!line.starts_with("pending")) ++n;
        return n;
    }

    // Right after a fault: an index of the kept pair, of its temporary pair
    // or of the destination names only texts that are on the disk. The
    // temporary texts are renamed into place before their index, once the
    // old kept index is gone: from then on they are the kept text file.
    void ExpectIndexesNameOnlyPresentTexts(const std::string& what) const
    {
        const fault::Pair kept = fault::ReadPair(k_.Inst(), e2e::kKept);
        fault::Pair temp = fault::ReadPair(k_.Inst(), kKeptTemp);
        if (temp.indexExists && !temp.textsExists && !kept.indexExists) {
            temp.textsExists = kept.textsExists;
            temp.texts = kept.texts;
        }
        EXPECT_TRUE(fault::IndexNamesOnlyPresentTexts(kept)) << what << ", kept pair";
        EXPECT_TRUE(fault::IndexNamesOnlyPresentTexts(temp)) << what << ", temporary kept pair";
        if (!command_.dest.empty()) {
            EXPECT_TRUE(fault::IndexNamesOnlyPresentTexts(fault::ReadPair(k_.Inst(), command_.dest)))
                << what << ", destination";
        }
    }

    // The run, the same command or another one (on a message that is not
    // there) settles what the fault left.
    enum class Next { Run, Same, Other };
    void Settle(long run, const std::string& what) const
    {
        const auto next = static_cast<Next>(run % 3);
        const std::vector<std::string> args = next == Next::Same    ? command_.args
                                              : next == Next::Other ? std::vector<std::string>{"--delete-kept", "99"}
                                                                    : std::vector<std::string>{};
        const bool sameCommand = next == Next::Same;
        SCOPED_TRACE(what + (next == Next::Same    ? ", then the same command"
                             : next == Next::Other ? ", then another command"
                                                   : ", then wandrpm"));
        const bool pending = k_.Inst().Exists(e2e::kIo + "WPMBEH.JRN");
        const e2e::RunResult r = k_.Wandrpm(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (pending) {
            EXPECT_TRUE(r.out.find("Unterbrochene Bearbeitung der Behalten-Queue zur\x81"
                                   "ckgenommen.\r\n") != std::string::npos ||
                        r.out.find("Unterbrochene Bearbeitung der Behalten-Queue abgeschlossen.\r\n") !=
                            std::string::npos)
                << r.out;
        }
        for (const char* name :
             {"WPMBEH.JRN", "WPMBEH.JR~", "WPMBEHN.IDX", "WPMBEHN.TXT", "WPMBEHN.KEN", "WANDRPM.JRN", "WANDRPM.JR~"})
            EXPECT_FALSE(k_.Inst().Exists(e2e::kIo + std::string(name))) << name;
        kept::ExactlyOnce(k_, command_.dest, command_.taken);
        if (command_.existingDest) {
            // The records and texts the destination held stay as they were.
            EXPECT_EQ(k_.Inst().Read(e2e::kIo + e2e::IndexFile(command_.dest)).substr(0, destBefore_.index.size()),
                      destBefore_.index);
            EXPECT_EQ(k_.Inst().Read(e2e::kIo + e2e::TextFile(command_.dest)).substr(0, destBefore_.texts.size()),
                      destBefore_.texts);
        }
        if (sameCommand) {
            EXPECT_EQ(k_.Kept().size(), k_.KeptBefore().size() - command_.taken.size());
        }
    }

    // The report and the stash lie beside the installation's root, not in it, so they are removed
    // here. The error_code forms keep a missing file or a failed removal from throwing out of the
    // destructor.
    ~Faulted()
    {
        std::error_code ec;
        std::filesystem::remove(Report(), ec);
        std::filesystem::remove_all(k_.Inst().Root() + ".stash", ec);
    }
    // A copy would share the report and stash paths, and the first destructor would delete them
    // under the other object.
    Faulted(const Faulted&) = delete;
    Faulted& operator=(const Faulted&) = delete;

private:
    std::string Report() const { return k_.Inst().Root() + ".report"; }
    const Command& command_;
    kept::KeptInstallation k_;
    wandr::demo::QueueFiles destBefore_;
};

// The errors tried for each kind of operation; a kind without an entry is passed over by the host
// error test. SHORT is a write that stores only part of its bytes: in the seam's own test, a write
// of "abcd" leaves "ab".
const std::map<std::string, std::vector<const char*>> kErrors = {
    {"open", {"EACCES", "EIO"}},
    {"read", {"EIO"}},
    {"write", {"EIO", "ENOSPC", "SHORT"}},
    {"seek", {"EIO"}},
    {"fstat", {"EIO"}},
    {"fsync", {"EIO"}},
    {"dirsync", {"EIO"}},
    {"close", {"EIO"}},
    {"unlink", {"EACCES", "EIO"}},
    {"rename", {"EACCES", "EIO"}},
    {"ftruncate", {"EIO"}},
    {"flock", {"EIO"}},
};

// The operations that belong to the command: those on the queue directory.
bool OnQueues(const fault::Op& op) { return fault::Exhaustive() || op.path.find("/NET/IO") != std::string::npos; }

TEST(KeptFaults, AFailedCallAtEveryOperationLeavesEachMessageOnce)
{
    E2E_NEEDS_FAKETIME();
    for (const Command& c : kCommands) {
        const std::vector<fault::Op> ops = Faulted(c).Trace();
        long points = 0, runs = 0;
        for (const fault::Op& op : ops) {
            const auto fits = kErrors.find(op.kind);
            if (fits == kErrors.end() || !OnQueues(op)) continue;
            ++points;
            for (const char* error : fits->second) {
                const std::string what = std::string(c.name) + ", " + error + " at " + std::to_string(op.index) + " " +
                                         op.kind + " " + op.path;
                Faulted f(c);
                const e2e::RunResult r =
                    f.Run({{"WANDR_FAULT_AT", std::to_string(op.index)}, {"WANDR_FAULT_ERROR", error}});
                {
                    // Faults before the handler is in place (exhaustive mode) end with the run time's line.
                    SCOPED_TRACE(what);
                    fault::ExpectFatalEndNamesItsCode(r);
                }
                f.Settle(runs, what);
                ++runs;
                if (testing::Test::HasFailure()) return;
            }
        }
        EXPECT_GT(points, 10);
        fault::PrintCoverage(std::string("host errors, kept ") + c.name, points, runs);
    }
}

// Operations behind which a power loss is worth a run of its own. After a read or a seek the disk
// is as it was before, so outside the exhaustive mode those points are left out.
const std::set<std::string> kChanging = {"open",   "write",  "ftruncate", "fsync", "dirsync",
                                         "unlink", "rename", "mkdir",     "close"};

TEST(KeptFaults, APowerLossAtEveryPointLeavesEachMessageOnce)
{
    E2E_NEEDS_FAKETIME();
    for (const Command& c : kCommands) {
        const std::vector<fault::Op> ops = Faulted(c).Trace();
        long points = 0, runs = 0;
        for (std::size_t i = 1; i < ops.size(); ++i) {
            if (!fault::Exhaustive() && (!kChanging.contains(ops[i - 1].kind) || !OnQueues(ops[i - 1]))) continue;
            ++points;
            std::vector<std::string> keeps = {"all"};
            for (std::size_t round = 0; round < keeps.size(); ++round) {
                const std::string what = std::string(c.name) + ", power loss at " + std::to_string(ops[i].index) +
                                         ", surviving: " + keeps[round];
                Faulted f(c);
                const e2e::RunResult r = f.Run({{"WANDR_FAULT_AT", std::to_string(ops[i].index)},
                                                {"WANDR_FAULT_ERROR", "POWER"},
                                                {"WANDR_FAULT_KEEP", keeps[round]}});
                EXPECT_EQ(r.status, fault::kPowerLossStatus) << what << "\n" << r.out;
                EXPECT_TRUE(f.FiredAt(ops[i].index)) << what;
                f.ExpectIndexesNameOnlyPresentTexts(what);
                if (round == 0) {
                    const std::size_t pending = f.PendingCount();
                    if (pending > 0) keeps.push_back("none");
                    for (std::size_t j = 0; pending > 1 && j < pending; ++j) keeps.push_back(std::to_string(j));
                }
                f.Settle(runs, what);
                ++runs;
                if (testing::Test::HasFailure()) return;
            }
        }
        EXPECT_GT(points, 10);
        fault::PrintCoverage(std::string("power loss, kept ") + c.name, points, runs);
    }
}

// Microseconds a command takes from its start to its end.
long Duration(const Command& c)
{
    kept::KeptInstallation k;
    e2e::RunOptions options;
    options.args = c.args;
    // The installation is built before the clock starts, so the kill delays are spread over the
    // run alone and not over its preparation.
    const auto start = std::chrono::steady_clock::now();
    k.Inst().Run(options);
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// Real kills of the normal program at delays spread over a command's
// length; the next run settles what each left.
TEST(KeptFaults, KilledCommandsAreUndoneOrFinished)
{
    E2E_NEEDS_FAKETIME();
    const long kills = std::getenv("WANDR_LONG_TESTS") != nullptr ? 100 : 12;
    for (const Command& c : kCommands) {
        const long length = Duration(c);
        for (long n = 0; n < kills; ++n) {
            const std::string what = std::string(c.name) + ", kill " + std::to_string(n);
            kept::KeptInstallation k;
            e2e::RunOptions options;
            options.args = c.args;
            options.killAfterMicros = length * n / kills;
            options.timeoutSeconds = 20;
            k.Inst().Run(options);
            SCOPED_TRACE(what);
            const e2e::RunResult r = k.Wandrpm({});
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_FALSE(k.Inst().Exists(e2e::kIo + "WPMBEH.JRN"));
            kept::ExactlyOnce(k, c.dest, c.taken);
            if (testing::Test::HasFailure()) return;
        }
    }
}

// A fault at one operation of a run on the seam.
struct Fault {
    std::string error;  // KILL, POWER or a host error
    long at = 0;
    std::string keep = "all";  // for POWER: the pending entry changes that survive
};

Env EnvOf(const Fault& f)
{
    return {{"WANDR_FAULT_AT", std::to_string(f.at)}, {"WANDR_FAULT_ERROR", f.error}, {"WANDR_FAULT_KEEP", f.keep}};
}

std::string Describe(const Fault& f)
{
    return f.error + " at " + std::to_string(f.at) + (f.error == "POWER" ? " keeping " + f.keep : "");
}

// The first operation after `after` whose kind is `kind` and whose path ends in `name`.
long Find(const std::vector<fault::Op>& ops, const std::string& kind, const std::string& name, long after = 0)
{
    for (const fault::Op& op : ops)
        if (op.index > after && op.kind == kind && op.path.ends_with(name)) return op.index;
    ADD_FAILURE() << "no " << kind << " of " << name << " after " << after;
    return 0;
}

struct Interruption {
    std::string name;
    long at;  // the command ends right before this operation
};

// The states a command leaves with its kept journal pending, named.
std::vector<Interruption> Interruptions(const Command& c, const std::vector<fault::Op>& ops)
{
    const std::string journal = e2e::kKept + ".JRN";
    const long placed = Find(ops, "rename", journal);
    const long moved = Find(ops, "rename", journal, placed);
    // Outside the long mode one state to undo and one to finish per command.
    std::vector<Interruption> points;
    if (c.dest.empty() || fault::Exhaustive()) points.push_back({"kept journal renamed into place", placed + 1});
    if (!c.dest.empty())
        points.push_back({"destination's records synced", Find(ops, "fsync", e2e::IndexFile(c.dest), placed) + 1});
    if (fault::Exhaustive())
        points.push_back({"journal of the moved messages durable", Find(ops, "dirsync", "NET/IO", moved) + 1});
    points.push_back({"old kept index deleted", Find(ops, "unlink", e2e::IndexFile(e2e::kKept), moved) + 1});
    return points;
}

// The operations of a plain run's recovery: from the lock to the directory
// sync that makes the kept journal's removal durable.
std::vector<fault::Op> RecoveryPart(const std::vector<fault::Op>& ops)
{
    const long start = Find(ops, "flock", fault::kLockFile);
    const long end = Find(ops, "dirsync", "NET/IO", Find(ops, "unlink", e2e::kKept + ".JRN", start));
    std::vector<fault::Op> part;
    for (const fault::Op& op : ops)
        if (op.index >= start && op.index <= end) part.push_back(op);
    return part;
}

// Each operation fails with the first error that fits it; the long mode adds the others.
std::vector<Fault> FailedCalls(const std::vector<fault::Op>& recovery)
{
    std::vector<Fault> faults;
    for (const fault::Op& op : recovery) {
        const std::vector<const char*> errors = fault::ErrorsFor(op.kind);
        for (std::size_t i = 0; i < errors.size() && (i == 0 || fault::Exhaustive()); ++i)
            faults.push_back({errors[i], op.index});
    }
    return faults;
}

// A power cut after every change (in the long mode before every operation).
std::vector<Fault> PowerCuts(const std::vector<fault::Op>& recovery)
{
    std::vector<Fault> faults;
    for (long at : fault::CutPoints(recovery)) faults.push_back({"POWER", at, "all"});
    return faults;
}

const std::vector<std::string> kPlainRun;  // wandrpm without arguments

// The command, interrupted with its kept journal pending; false when the
// fault did not fire where asked.
bool Interrupt(const Faulted& f, const Fault& first, const std::string& what)
{
    const e2e::RunResult r = f.Run(EnvOf(first));
    const bool fired = f.FiredAt(first.at);
    EXPECT_TRUE(fired) << what << "\n" << r.out;
    EXPECT_EQ(r.status, first.error == "KILL" ? fault::kKilledStatus : fault::kPowerLossStatus) << what << "\n"
                                                                                                << r.out;
    EXPECT_TRUE(f.K().Inst().Exists(e2e::kIo + e2e::kKept + ".JRN")) << what << ": no kept journal pending";
    f.ExpectIndexesNameOnlyPresentTexts(what);
    return fired;
}

// The command interrupted by `first`, the plain run's recovery by `second`,
// then a normal run; the number of entry changes the second fault found pending.
std::size_t RecoverWithAFault(const Command& c, const Fault& first, const Fault& second, const std::string& base)
{
    const std::string what = base + ", recovery: " + Describe(second);
    Faulted f(c);
    if (!Interrupt(f, first, what)) return 0;
    const e2e::RunResult r = f.Run(kPlainRun, EnvOf(second));
    EXPECT_TRUE(f.FiredAt(second.at)) << what << ": the recovery took another course than the traced one\n" << r.out;
    const std::size_t pending = f.PendingCount();
    if (second.error == "POWER") {
        EXPECT_EQ(r.status, fault::kPowerLossStatus) << what << "\n" << r.out;
    } else {
        SCOPED_TRACE(what);
        fault::ExpectFatalEndNamesItsCode(r);
    }
    f.ExpectIndexesNameOnlyPresentTexts(what);
    f.Settle(0, what);
    return pending;
}

// How a command is interrupted and how the recovery after it is faulted.
struct Plan {
    const char* title;
    const char* firstError;  // the long mode interrupts with both KILL and POWER
    std::vector<Fault> (*seconds)(const std::vector<fault::Op>& recovery);
};

void FaultsDuringTheRecovery(const Plan& plan)
{
    for (const Command& c : kCommands) {
        long interruptions = 0, points = 0, runs = 0;
        std::vector<std::string> firstErrors = {plan.firstError};
        if (fault::Exhaustive()) firstErrors = {"KILL", "POWER"};
        for (const Interruption& point : Interruptions(c, Faulted(c).Trace())) {
            for (const std::string& firstError : firstErrors) {
                const Fault first{firstError, point.at};
                const std::string base =
                    std::string(c.name) + ", command: " + Describe(first) + " (" + point.name + ")";
                std::vector<fault::Op> recovery;  // the plain run's recovery, undisturbed
                {
                    Faulted probe(c);
                    if (!Interrupt(probe, first, base)) return;
                    recovery = RecoveryPart(probe.Trace(kPlainRun));
                    probe.Settle(0, base + ", recovered undisturbed");
                }
                ++interruptions;
                long lastAt = 0;
                for (const Fault& second : plan.seconds(recovery)) {
                    points += second.at != lastAt ? 1 : 0;
                    lastAt = second.at;
                    const std::size_t pending = RecoverWithAFault(c, first, second, base);
                    ++runs;
                    if (testing::Test::HasFailure()) return;  // the first broken point is reported alone
                    if (second.error != "POWER" || pending == 0) continue;
                    std::vector<std::string> others = {"none"};
                    for (std::size_t j = 0; fault::Exhaustive() && pending > 1 && j < pending; ++j)
                        others.push_back(std::to_string(j));
                    for (const std::string& keep : others) {
                        RecoverWithAFault(c, first, {"POWER", second.at, keep}, base);
                        ++runs;
                    }
                    if (testing::Test::HasFailure()) return;
                }
            }
        }
        fault::PrintCoverage(std::string(plan.title) + ", kept " + c.name + " (" + std::to_string(interruptions) +
                                 " interrupted commands)",
                             points, runs);
    }
}

// A command killed with its kept journal pending, then its recovery by the
// plain run meets a failed call at each of its operations.
TEST(KeptFaults, AFailedCallAtEveryOperationOfTheRecoveryLeavesEachMessageOnce)
{
    E2E_NEEDS_FAKETIME();
    FaultsDuringTheRecovery({"failed call in the recovery", "KILL", FailedCalls});
}

// A command cut by a power loss with its kept journal pending, then its
// recovery cut at every point, keeping all or none of the pending changes.
TEST(KeptFaults, APowerCutAtEveryPointOfTheRecoveryLeavesEachMessageOnce)
{
    E2E_NEEDS_FAKETIME();
    FaultsDuringTheRecovery({"power cut in the recovery", "POWER", PowerCuts});
}

// The reflected CRC-32, bit by bit. It has to agree with the checksum of the program's journals,
// or the resealed forgeries would be refused for their checksum and not for the flaw under test.
std::uint32_t Crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // Without the cast a byte such as 0x84 would be sign-extended where char is signed and
        // would disturb the upper 24 bits.
        crc ^= static_cast<std::uint8_t>(c);
        // The subtraction makes a mask of the lowest bit: all ones when it is set, so the
        // polynomial is applied, and zero otherwise.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The journal's body with a new checksum behind it.
std::string Sealed(const std::string& body)
{
    std::string j = body;
    const std::uint32_t crc = Crc32(body);
    // Lowest byte first: a checksum of 0x11223344 is appended as 44 33 22 11.
    for (int i = 0; i < 4; ++i) j += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return j;
}

// Forged journals, each with a right checksum unless its flaw is the
// checksum: refused with 65 and a line, nothing changed.
TEST(KeptFaults, AForgedJournalIsRefusedUntouched)
{
    E2E_NEEDS_FAKETIME();
    const Command& send = kCommands[0];
    // The journal of a command cut right after its journal was in place.
    std::string journal;
    {
        long at = -1;
        for (const fault::Op& op : Faulted(send).Trace())
            if (op.kind == "rename" && op.path.find("WPMBEH.JRN") != std::string::npos) at = op.index + 4;
        ASSERT_GT(at, 0);
        Faulted cut(send);
        cut.Run({{"WANDR_FAULT_AT", std::to_string(at)}, {"WANDR_FAULT_ERROR", "POWER"}, {"WANDR_FAULT_KEEP", "all"}});
        journal = cut.K().Inst().Read(e2e::kIo + "WPMBEH.JRN");
    }
    const std::string body = journal.substr(0, journal.size() - 4);
    // Behind magic, version, phase and action: the kept stem with its length byte.
    const std::size_t keptLength = static_cast<std::uint8_t>(body[7]);
    const std::string keptStem = body.substr(8, keptLength);
    const std::string foreignStem = "C:\\LURM\\NET\\NET-ALL";
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = journal;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    std::string version = body;
    version[4] = 3;
    std::string stem =
        body.substr(0, 7) + static_cast<char>(foreignStem.size()) + foreignStem + body.substr(8 + keptLength);
    const Case cases[] = {
        {"a flipped byte", flipped},
        {"another version", Sealed(version)},
        {"a stem outside the kept pair", Sealed(stem)},
        {"cut short", Sealed(body.substr(0, body.size() / 2))},
    };
    ASSERT_EQ(keptStem, "C:\\LURM\\NET\\IO\\WPMBEH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kept::KeptInstallation k;
        k.Inst().Write(e2e::kIo + "WPMBEH.JRN", c.bytes);
        std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
        const std::string before = k.Inst().Snapshot();
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, send.args}) {
            const e2e::RunResult r = k.Wandrpm(args);
            EXPECT_EQ(r.status, 65) << r.out;
            EXPECT_NE(r.out.find("Journal der Behalten-Queue passt nicht zu den Queues, nichts ver\x84ndert: "
                                 "C:\\LURM\\NET\\IO\\WPMBEH.JRN\r\n"),
                      std::string::npos)
                << r.out;
            std::remove(k.Inst().Path("LURM/NET/LurmNet.Log").c_str());
            std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
            EXPECT_EQ(k.Inst().Snapshot(), before);
        }
    }
}

}  // namespace
