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
    bool existingDest = false;  // the destination holds a message already
};

const Command kCommands[] = {
    {"send on", {"--send-kept", "nicht-an", "--to", "GAMMA"}, kept::kGammaQueue, {0}},
    {"delete", {"--delete-kept", "ohne-an"}, "", {1}},
    {"send on to an existing queue", {"--send-kept", "zu-lang", "--to", "GAMMA"}, kept::kGammaQueue, {2}, true},
};

using Env = std::vector<std::pair<std::string, std::string>>;

class Faulted {
public:
    explicit Faulted(const Command& c) : command_(c)
    {
        if (!c.existingDest) return;
        const wandr::demo::QueueFiles d = wandr::demo::BuildQueue(wandr::demo::DemoDestMessages());
        k_.Inst().Write(e2e::kIo + c.dest + ".PAR", d.index);
        k_.Inst().Write(e2e::kIo + c.dest + ".DAT", d.texts);
        destBefore_ = d;
    }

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

    // The fault fired at the traced operation: the command took the traced course.
    bool FiredAt(long index) const
    {
        std::ifstream in(Report());
        std::string line;
        std::getline(in, line);
        return line.rfind("fired " + std::to_string(index) + " ", 0) == 0;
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
        const bool pending = k_.Inst().Exists(e2e::kIo + "WANDRPM-BEHALTEN.JRN");
        const e2e::RunResult r = k_.Wandrpm(sameCommand ? command_.args : std::vector<std::string>{});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (pending) {
            EXPECT_TRUE(r.out.find("Unterbrochene Bearbeitung der Behalten-Queue zur\x81"
                                   "ckgenommen.\r\n") != std::string::npos ||
                        r.out.find("Unterbrochene Bearbeitung der Behalten-Queue abgeschlossen.\r\n") !=
                            std::string::npos)
                << r.out;
        }
        for (const char* name :
             {"WANDRPM-BEHALTEN.JRN", "WANDRPM-BEHALTEN.JRT", "WANDRPM-BEHALTEN-NEU.PAR", "WANDRPM-BEHALTEN-NEU.DAT"})
            EXPECT_FALSE(k_.Inst().Exists(e2e::kIo + std::string(name))) << name;
        kept::ExactlyOnce(k_, command_.dest, command_.taken);
        if (command_.existingDest) {
            // The records and texts the destination held stay as they were.
            EXPECT_EQ(k_.Inst().Read(e2e::kIo + command_.dest + ".PAR").substr(0, destBefore_.index.size()),
                      destBefore_.index);
            EXPECT_EQ(k_.Inst().Read(e2e::kIo + command_.dest + ".DAT").substr(0, destBefore_.texts.size()),
                      destBefore_.texts);
        }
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
    wandr::demo::QueueFiles destBefore_;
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
                {
                    // Faults before the handler is in place (exhaustive mode) end with the run time's line.
                    SCOPED_TRACE(what);
                    fault::ExpectFatalEndNamesItsCode(r);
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
                EXPECT_TRUE(f.FiredAt(ops[i].index)) << what;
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

std::uint32_t Crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The journal's body with a new checksum behind it.
std::string Sealed(const std::string& body)
{
    std::string j = body;
    const std::uint32_t crc = Crc32(body);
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
            if (op.kind == "rename" && op.path.find("WANDRPM-BEHALTEN.JRN") != std::string::npos) at = op.index + 4;
        ASSERT_GT(at, 0);
        Faulted cut(send);
        cut.Run({{"WANDR_FAULT_AT", std::to_string(at)}, {"WANDR_FAULT_ERROR", "POWER"}, {"WANDR_FAULT_KEEP", "all"}});
        journal = cut.K().Inst().Read(e2e::kIo + "WANDRPM-BEHALTEN.JRN");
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
    ASSERT_EQ(keptStem, "C:\\LURM\\NET\\IO\\WANDRPM-BEHALTEN");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kept::KeptInstallation k;
        k.Inst().Write(e2e::kIo + "WANDRPM-BEHALTEN.JRN", c.bytes);
        std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
        const std::string before = k.Inst().Snapshot();
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, send.args}) {
            const e2e::RunResult r = k.Wandrpm(args);
            EXPECT_EQ(r.status, 65) << r.out;
            EXPECT_NE(r.out.find("Journal der Behalten-Queue passt nicht zu den Queues, nichts ver\x84ndert: "
                                 "C:\\LURM\\NET\\IO\\WANDRPM-BEHALTEN.JRN\r\n"),
                      std::string::npos)
                << r.out;
            std::remove(k.Inst().Path("LURM/NET/LurmNet.Log").c_str());
            std::remove(k.Inst().Path("LURM/WANDRPM.Req").c_str());
            EXPECT_EQ(k.Inst().Snapshot(), before);
        }
    }
}

}  // namespace
