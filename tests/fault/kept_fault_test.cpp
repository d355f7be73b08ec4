// The kept mail commands met by a host error at every file operation, by a
// power loss at every point (with the pending entry changes surviving all,
// none or each one alone) and by kills, each followed by a normal run of
// wandrpm or of the same command: every kept message exactly once, in the
// kept pair or at its destination, both pairs well-formed, no journal left.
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

struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string dest;  // the queue that receives messages ("" for a deletion)
    std::vector<std::size_t> taken;
};

const Command kCommands[] = {
    {"send on", {"--send-kept", "nicht-an", "--to", "GAMMA"}, kept::kGammaQueue, {0}},
    {"delete", {"--delete-kept", "ohne-an"}, "", {1}},
};

using Env = std::vector<std::pair<std::string, std::string>>;

class Faulted {
public:
    explicit Faulted(const Command& c) : command_(c) {}

    const kept::KeptInstallation& K() const { return k_; }

    e2e::RunResult Run(Env env) const
    {
        env.emplace_back("WANDR_FAULT_REPORT", Report());
        env.emplace_back("WANDR_FAULT_STASH", k_.Inst().Root() + ".stash");
        std::remove(Report().c_str());
        return k_.Run(WANDRPM_FAULT_BINARY, command_.args, env);
    }

    std::vector<fault::Op> Trace() const
    {
        const std::string file = k_.Inst().Root() + ".trace";
        const e2e::RunResult r = k_.Run(WANDRPM_FAULT_BINARY, command_.args, {{"WANDR_FAULT_TRACE", file}});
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

    std::size_t PendingCount() const
    {
        std::ifstream in(Report());
        std::string line;
        std::size_t n = 0;
        std::getline(in, line);
        while (std::getline(in, line))
            if (!line.starts_with("pending")) ++n;
        return n;
    }

    // The run or the same command settles what the fault left.
    void Settle(bool sameCommand, const std::string& what) const
    {
        SCOPED_TRACE(what + (sameCommand ? ", then the same command" : ", then wandrpm"));
        const e2e::RunResult r = k_.Wandrpm(sameCommand ? command_.args : std::vector<std::string>{});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        for (const char* name :
             {"WANDRPM-BEHALTEN.JRN", "WANDRPM-BEHALTEN.JRT", "WANDRPM-BEHALTEN-NEU.PAR", "WANDRPM-BEHALTEN-NEU.DAT"})
            EXPECT_FALSE(k_.Inst().Exists(e2e::kIo + std::string(name))) << name;
        kept::ExactlyOnce(k_, command_.dest, command_.taken);
        if (sameCommand) {
            EXPECT_EQ(k_.Kept().size(), k_.KeptBefore().size() - command_.taken.size());
        }
    }

    ~Faulted()
    {
        std::error_code ec;
        std::filesystem::remove(Report(), ec);
        std::filesystem::remove_all(k_.Inst().Root() + ".stash", ec);
    }
    Faulted(const Faulted&) = delete;
    Faulted& operator=(const Faulted&) = delete;

private:
    std::string Report() const { return k_.Inst().Root() + ".report"; }
    const Command& command_;
    kept::KeptInstallation k_;
};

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
                // A fatal end names its code.
                if (r.status != 0 && !fault::IsOwnEnd(r.status)) {
                    EXPECT_NE(r.out.find("Fehler #" + std::to_string(r.status) + " bei "), std::string::npos)
                        << what << "\n"
                        << r.out;
                }
                f.Settle(runs % 2 == 1, what);
                ++runs;
                if (testing::Test::HasFailure()) return;
            }
        }
        EXPECT_GT(points, 10);
        fault::PrintCoverage(std::string("host errors, kept ") + c.name, points, runs);
    }
}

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
                if (round == 0) {
                    const std::size_t pending = f.PendingCount();
                    if (pending > 0) keeps.push_back("none");
                    for (std::size_t j = 0; pending > 1 && j < pending; ++j) keeps.push_back(std::to_string(j));
                }
                f.Settle(runs % 2 == 1, what);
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
            EXPECT_FALSE(k.Inst().Exists(e2e::kIo + "WANDRPM-BEHALTEN.JRN"));
            kept::ExactlyOnce(k, c.dest, c.taken);
            if (testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
