// Every message exactly once, whatever happens around a run: kills at random
// moments, copies started together, a failed file operation at any point,
// the states a power cut leaves, and offsets that would pass 2^31. After
// each, a normal run must leave exactly what one undisturbed run leaves.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "harness.h"
#include "journal/journal.h"
#include "util/byte_codec.h"
#include "queue/queue.h"

namespace {

namespace demo = wandr::demo;
namespace fs = std::filesystem;

using e2e::kIo, e2e::kDosIo, e2e::kSource, e2e::kDest, e2e::kKept;
const std::string kJournal = "WANDRPM.JRN";
const std::string kLock = "WANDRPM.LCK";
const std::string kFakeTime = "2026-12-23 14:03:00";

bool LongMode() { return std::getenv("WANDR_LONG_TESTS") != nullptr; }

unsigned Seed()
{
    const char* s = std::getenv("WANDR_SEED");
    return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261223u;
}

// Personal messages for ALPHA, every seventh for another box (kept), every
// eleventh record not personal; user numbers tell the messages apart.
// `padding` lengthens every text by a line of that many characters.
demo::QueueFiles Source(int count, std::size_t padding = 0)
{
    std::vector<demo::Message> messages;
    for (int i = 1; i <= count; ++i) {
        const std::string to = i % 7 == 0 ? "GAMMA" : "ALPHA";
        const char kind = i % 11 == 0 ? 'B' : 'P';
        messages.push_back(
            {{kind, static_cast<std::uint16_t>(i), 3, 9, 0, 0, static_cast<std::uint8_t>(i)},
             demo::Text({"Von: S" + std::to_string(i) + " @ GAMMA", "An: U" + std::to_string(i) + " @ " + to,
                         "Text " + std::string(static_cast<std::size_t>(i % 50), 'x'), std::string(padding, 'y')})});
    }
    return demo::BuildQueue(messages);
}

demo::QueueFiles DestBefore()
{
    return demo::BuildQueue({{{'P', 1, 2, 4, 0, 0, 0x30}, demo::Text({"Von: Alt @ BETA", "An: A @ BETA"})},
                             {{'P', 2, 2, 4, 0, 0, 0x31}, demo::Text({"Von: Alt2 @ BETA", "An: B @ BETA"})}});
}

using Files = std::map<std::string, std::string>;

// Runs that are killed or traced cannot use faketime (see the harness), so
// their stamp is the real one; it has the same length everywhere.
std::string WithoutStamps(const std::string& bytes)
{
    static const std::regex stamp("WandrPM @ BETA \\([A-Z][a-z], [0-9.]{8} [0-9:]{5}\\)");
    return std::regex_replace(bytes, stamp, "WandrPM @ BETA (Xx, 00.00.00 00:00)");
}

// The queue directory's files, without the lock that stays for good.
Files Snapshot(const e2e::Installation& inst)
{
    Files files;
    for (const std::string& name : inst.List(kIo))
        if (name != kLock) files[name] = WithoutStamps(inst.Read(kIo + name));
    return files;
}

void SetUpInstallation(const e2e::Installation& inst, const demo::QueueFiles& source, bool destExists)
{
    inst.Write("LURM/LURMNET.CFG", "WandrFrom := 'ALPHA'\r\nWandrTo := 'BETA'\r\n");
    inst.Write("LURM/NET/NET-ALL.DAT", demo::NetAllDat(demo::DemoBoxes(), 4));
    inst.Write(kIo + e2e::IndexFile(kSource), source.index);
    inst.Write(kIo + e2e::TextFile(kSource), source.texts);
    if (destExists) {
        const demo::QueueFiles d = DestBefore();
        inst.Write(kIo + e2e::IndexFile(kDest), d.index);
        inst.Write(kIo + e2e::TextFile(kDest), d.texts);
    }
}

e2e::RunOptions Options(const std::string& fakeTime = kFakeTime)
{
    e2e::RunOptions o;
    o.fakeTime = fakeTime;  // every run stamps the same minute
    o.timeoutSeconds = 60;
    return o;
}

// Every record's text lies inside the text file.
::testing::AssertionResult WellFormed(const std::string& index, const std::string& texts)
{
    if (index.size() % demo::kRecordSize != 0) return ::testing::AssertionFailure() << "partial record";
    for (std::size_t at = 0; at < index.size(); at += demo::kRecordSize) {
        const demo::Record r = demo::DecodeRecord(index, at);
        if (r.textOffset < 0 || static_cast<std::size_t>(r.textOffset) + r.textLength > texts.size())
            return ::testing::AssertionFailure() << "record at " << at << " outside the text";
    }
    return ::testing::AssertionSuccess();
}

std::vector<int> Users(const std::string& index, std::size_t from)
{
    std::vector<int> users;
    for (std::size_t at = from; at < index.size(); at += demo::kRecordSize)
        users.push_back(demo::DecodeRecord(index, at).addrUser);
    return users;
}

// The undisturbed run's result for a source of `count` messages.
struct Reference {
    Files files;
    std::chrono::microseconds runTime{};
};

Reference MakeReference(int count, bool destExists, std::size_t padding = 0)
{
    e2e::Installation inst;
    SetUpInstallation(inst, Source(count, padding), destExists);
    const auto start = std::chrono::steady_clock::now();
    const e2e::RunResult r = inst.Run(Options());
    Reference ref;
    ref.runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ref.files = Snapshot(inst);

    // The reference itself: earlier records unchanged, each message once.
    const demo::QueueFiles before = destExists ? DestBefore() : demo::QueueFiles{};
    auto file = [&](const std::string& name) { return ref.files.contains(name) ? ref.files.at(name) : std::string(); };
    const std::string index = file(e2e::IndexFile(kDest));
    const std::string texts = file(e2e::TextFile(kDest));
    EXPECT_EQ(index.substr(0, before.index.size()), before.index);
    EXPECT_EQ(texts.substr(0, before.texts.size()), before.texts);
    EXPECT_TRUE(WellFormed(index, texts));
    EXPECT_TRUE(WellFormed(file(e2e::IndexFile(kKept)), file(e2e::TextFile(kKept))));
    std::vector<int> moved, kept;
    for (int i = 1; i <= count; ++i) {
        if (i % 11 == 0) continue;
        (i % 7 == 0 ? kept : moved).push_back(i);
    }
    EXPECT_EQ(Users(index, before.index.size()), moved);
    EXPECT_EQ(Users(file(e2e::IndexFile(kKept)), 0), kept);
    // The destination and (when it holds a message) the kept pair; nothing of the source, no journal.
    EXPECT_EQ(ref.files.size(), kept.empty() ? 2u : 4u);
    return ref;
}

// Names of the files that differ from the reference.
std::string Differences(const Files& got, const Files& want)
{
    std::string d;
    for (const auto& [name, bytes] : got)
        if (!want.contains(name) || want.at(name) != bytes) d += " " + name;
    for (const auto& [name, bytes] : want)
        if (!got.contains(name)) d += " missing " + name;
    return d;
}

// A normal run after whatever happened leaves exactly the reference.
void ExpectSettled(const e2e::Installation& inst, const Reference& ref, const std::string& what)
{
    const e2e::RunResult r = inst.Run(Options());
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    const Files now = Snapshot(inst);
    EXPECT_TRUE(now == ref.files) << what << ":" << Differences(now, ref.files) << "\n" << r.out;
}

// The run time of an undisturbed run as the killed ones are started:
// without faketime, which adds its own start-up.
std::chrono::microseconds PlainRunTime(int count, std::size_t padding, bool destExists)
{
    e2e::Installation inst;
    SetUpInstallation(inst, Source(count, padding), destExists);
    const auto start = std::chrono::steady_clock::now();
    const e2e::RunResult r = inst.Run(Options(""));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// How a killed run ended: before it changed a file, in the middle (a
// journal or a partial state left for the next run to settle), or with its
// work done, the kill coming after the end or just before the exit.
enum class KillOutcome { Untouched, Interrupted, Done };

KillOutcome Outcome(const e2e::RunResult& r, const Files& before, const Files& after, const Reference& ref)
{
    if (r.status != 128 + SIGKILL || after == ref.files) return KillOutcome::Done;
    return after == before ? KillOutcome::Untouched : KillOutcome::Interrupted;
}

// The delays of the kills: drawn from a window that starts as a whole run
// and learns where the run changes files. A kill that came too early moves
// its start halfway up to the delay, one that came too late its end halfway
// down; an interruption widens it a little again, so that it keeps covering
// the whole of that part on a slow or loaded machine (or under a sanitizer,
// whose start and exit take most of a run).
class KillWindow {
public:
    explicit KillWindow(long runMicros) : hi_(runMicros) {}
    long Draw(std::mt19937& rng) { return std::uniform_int_distribution<long>(lo_, hi_)(rng); }
    void Learn(KillOutcome outcome, long delay)
    {
        if (outcome == KillOutcome::Untouched) lo_ += (delay - lo_) / 2;
        if (outcome == KillOutcome::Done) hi_ -= (hi_ - delay) / 2;
        if (outcome == KillOutcome::Interrupted) {
            const long widen = (hi_ - lo_) / 16;
            lo_ = std::max(0L, lo_ - widen);
            hi_ += widen;
        }
    }
    std::string Text() const { return std::to_string(lo_) + ".." + std::to_string(hi_) + " us"; }

private:
    long lo_ = 0;
    long hi_;
};

// Many short texts, and few long ones that fill several append blocks. Half
// the kills must interrupt a run in the middle.
TEST(ExactlyOnce, KilledRunsAreUndoneOrFinished)
{
    E2E_NEEDS_FAKETIME();
    struct Shape {
        int count;
        std::size_t padding;
    };
    for (const Shape shape : {Shape{3000, 0}, Shape{150, 28000}})
        for (bool destExists : {false, true}) {
            const auto [count, padding] = shape;
            const Reference ref = MakeReference(count, destExists, padding);
            KillWindow window(PlainRunTime(count, padding, destExists).count());
            std::mt19937 rng(Seed() + (destExists ? 1u : 0u));
            const int kills = LongMode() ? 200 : 10;
            int outcomes[3] = {};
            int& interrupted = outcomes[static_cast<int>(KillOutcome::Interrupted)];
            for (int k = 0; k < kills || (interrupted < kills / 2 && k < 4 * kills); ++k) {
                e2e::Installation inst;
                SetUpInstallation(inst, Source(count, padding), destExists);
                const Files before = Snapshot(inst);
                e2e::RunOptions killed = Options("");
                killed.killAfterMicros = window.Draw(rng);
                const e2e::RunResult r = inst.Run(killed);
                const std::string what = std::to_string(count) + " messages, seed " + std::to_string(Seed()) +
                                         " kill after " + std::to_string(killed.killAfterMicros) + " us";
                EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGKILL) << what << ": status " << r.status << r.err;
                const KillOutcome outcome = Outcome(r, before, Snapshot(inst), ref);
                ++outcomes[static_cast<int>(outcome)];
                window.Learn(outcome, killed.killAfterMicros);
                ExpectSettled(inst, ref, what);
            }
            EXPECT_GE(interrupted, kills / 2)
                << count << " messages: untouched " << outcomes[static_cast<int>(KillOutcome::Untouched)] << ", done "
                << outcomes[static_cast<int>(KillOutcome::Done)] << ", window " << window.Text();
        }
}

// A run killed where it leaves a journal, then its recovery killed at a
// random moment too, long texts and short.
TEST(ExactlyOnce, KilledRecoveriesAreSettledByTheNextRun)
{
    E2E_NEEDS_FAKETIME();
    struct Shape {
        int count;
        std::size_t padding;
    };
    for (const Shape shape : {Shape{3000, 0}, Shape{150, 28000}}) {
        const auto [count, padding] = shape;
        const Reference ref = MakeReference(count, true, padding);
        std::mt19937 rng(Seed() + 7u);
        std::uniform_int_distribution<long> delay(0, ref.runTime.count() * 13 / 10);
        const int wanted = LongMode() ? 100 : 6;
        int recoveries = 0;
        for (int tries = 0; recoveries < wanted && tries < 20 * wanted; ++tries) {
            e2e::Installation inst;
            SetUpInstallation(inst, Source(count, padding), true);
            e2e::RunOptions first = Options("");
            first.killAfterMicros = delay(rng);
            inst.Run(first);
            if (!inst.Exists(kIo + kJournal)) continue;
            ++recoveries;
            e2e::RunOptions recovery = Options("");
            recovery.killAfterMicros = delay(rng);
            inst.Run(recovery);
            ExpectSettled(inst, ref,
                          std::to_string(count) + " messages, seed " + std::to_string(Seed()) + ", kill after " +
                              std::to_string(first.killAfterMicros) + " us, recovery killed after " +
                              std::to_string(recovery.killAfterMicros) + " us");
        }
        EXPECT_EQ(recoveries, wanted) << "too few kills left a journal";
        std::cout << "[ covered  ] " << count << " messages: " << recoveries << " killed recoveries" << std::endl;
    }
}

// Two or three copies, each started at a random moment of the first's run.
TEST(ExactlyOnce, CopiesStartedTogetherMoveOnce)
{
    E2E_NEEDS_FAKETIME();
    const int count = 2000;
    const Reference ref = MakeReference(count, true);
    std::mt19937 rng(Seed());
    std::uniform_int_distribution<long> offset(0, ref.runTime.count());
    const int trials = LongMode() ? 100 : 8;
    int locked = 0;
    for (int copies : {2, 3})
        for (int k = 0; k < trials; ++k) {
            e2e::Installation inst;
            SetUpInstallation(inst, Source(count), true);
            std::vector<e2e::RunOptions> runs(static_cast<std::size_t>(copies), Options());
            std::string what = std::to_string(copies) + " copies, started after 0";
            for (std::size_t i = 1; i < runs.size(); ++i) {
                runs[i].startDelayMicros = offset(rng);
                what += ", " + std::to_string(runs[i].startDelayMicros);
            }
            what += " us";
            for (const e2e::RunResult& r : inst.RunTogether(runs)) {
                EXPECT_TRUE(r.status == 0 || r.status == 75) << what << ": " << r.status << r.out;
                locked += r.status == 75 ? 1 : 0;
            }
            EXPECT_TRUE(Snapshot(inst) == ref.files) << what;
            ExpectSettled(inst, ref, what);
        }
    std::cout << "[ covered  ] " << 2 * trials << " starts of two and three copies, " << locked
              << " copies found the lock taken" << std::endl;
}

// strace makes one chosen call fail, as a disk or the kernel may.
using e2e::HaveStrace;

e2e::RunOptions Injecting(const std::string& calls, int when)
{
    e2e::RunOptions o = Options("");
    o.prefix = {"strace",
                "-f",
                "-qq",
                "-o",
                "/dev/null",
                "-e",
                "trace=" + calls,
                "-e",
                "inject=" + calls + ":error=EIO:when=" + std::to_string(when)};
    return o;
}

// The calls in an strace log (a call split by another process's counts once).
int TracedCalls(const std::string& log)
{
    int calls = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        if (log.substr(start, end - start).find("resumed>") == std::string::npos) ++calls;
    return calls;
}

const std::string kFileCalls =
    "openat,read,write,lseek,fstat,newfstatat,fsync,sync_file_range,fallocate,unlink,ftruncate,flock,close";

TEST(ExactlyOnce, AFailedCallAtAnyPointIsSettledByTheNextRun)
{
    E2E_NEEDS_FAKETIME();
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
    const int count = 8;  // one message kept
    for (bool destExists : {false, true}) {
        const Reference ref = MakeReference(count, destExists);
        // How many of these calls an undisturbed run makes.
        e2e::Installation probe;
        SetUpInstallation(probe, Source(count), destExists);
        const std::string trace = probe.Root() + "/calls.txt";
        e2e::RunOptions counting = Options("");
        counting.prefix = {"strace", "-f", "-qq", "-o", trace, "-e", "trace=" + kFileCalls};
        ASSERT_EQ(probe.Run(counting).status, 0);
        const int calls = TracedCalls(probe.Read("calls.txt"));
        ASSERT_GT(calls, 20);
        const int step = LongMode() ? 1 : std::max(1, calls / 20);
        for (int when = 1; when <= calls; when += step) {
            e2e::Installation inst;
            SetUpInstallation(inst, Source(count), destExists);
            inst.Run(Injecting(kFileCalls, when));
            ExpectSettled(inst, ref, "call " + std::to_string(when) + " of " + std::to_string(calls) + " failed");
        }
    }
}

// Texts of more than a block: the write-out started after each full block
// fails as a disk may fail it, and the run ends like a failed write.
TEST(ExactlyOnce, AFailedWriteOutIsSettledByTheNextRun)
{
    E2E_NEEDS_FAKETIME();
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
    const int count = 120;
    const std::size_t padding = 28000;  // about 3 MB of text, two full blocks and more
    for (bool destExists : {false, true}) {
        const Reference ref = MakeReference(count, destExists, padding);
        for (int when : {1, 2}) {
            e2e::Installation inst;
            SetUpInstallation(inst, Source(count, padding), destExists);
            const e2e::RunResult r = inst.Run(Injecting("sync_file_range", when));
            EXPECT_EQ(r.status, 160) << when << r.err;
            EXPECT_TRUE(inst.Exists(kIo + kJournal));
            ExpectSettled(inst, ref, "write-out " + std::to_string(when) + " failed");
        }
    }
}

// A file-size limit (ulimit -f) is a failed write like a full disk: the
// fatal end with 101, its report and its line; the next run settles it.
TEST(ExactlyOnce, AFileSizeLimitIsAFailedWriteAndTheNextRunRecovers)
{
    E2E_NEEDS_FAKETIME();
    const int count = 200;
    const std::size_t padding = 1000;  // about 200 KB of text, past the limit below
    for (bool destExists : {false, true}) {
        const Reference ref = MakeReference(count, destExists, padding);
        e2e::Installation inst;
        SetUpInstallation(inst, Source(count, padding), destExists);
        e2e::RunOptions limited = Options();
        limited.prefix = {"prlimit", "--fsize=65536"};
        const e2e::RunResult r = inst.Run(limited);
        EXPECT_EQ(r.status, 101) << r.out << r.err;
        EXPECT_EQ(r.err, "wandrpm: " + inst.Path(kIo + e2e::TextFile(kDest)) + ": Disk full (Runtime error 101)\n");
        EXPECT_NE(r.out.find("Lauf-Fehler #101 bei "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Runtime error 101 at "), std::string::npos) << r.out;
        EXPECT_TRUE(inst.Exists(kIo + kJournal));
        ExpectSettled(inst, ref, destExists ? "limit, existing destination" : "limit, new destination");
    }
}

// The run that ended just before deleting its source leaves the journal.
void EndBeforeSourceDeletion(const e2e::Installation& inst, int unlinkNumber)
{
    const e2e::RunResult r = inst.Run(Injecting("unlink,unlinkat", unlinkNumber));
    ASSERT_NE(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(inst.Exists(kIo + kJournal)) << r.out << r.err;
}

std::string Screen(const e2e::RunResult& r)
{
    std::size_t header = r.out.find("LurmNet Log vom ");
    return header == std::string::npos ? r.out : r.out.substr(r.out.find("\r\n", header) + 2);
}

const std::string kVersion = "WandrPM Version 1.2 ALPHA -> BETA\r\n";
const std::string kUndone = "Unterbrochener Lauf zur\x81"
                            "ckgenommen, die Queue wird neu bearbeitet.\r\n";
const std::string kFinished = "Unterbrochener Lauf abgeschlossen, Quell-Queue gel\x94scht.\r\n";
const std::string kRefusal = "Unterbrochener Lauf nicht wiederherstellbar, nichts ver\x84ndert: " + kDosIo + kJournal +
                             "\r\nNach Pr\x81"
                             "fung der Queues: wandrpm --discard-journal\r\n";

// A message another program appends to the destination: text, then record.
constexpr int kForeignUser = 4242;
void AppendForeignRecord(const e2e::Installation& inst)
{
    const std::string texts =
        inst.Exists(kIo + e2e::TextFile(kDest)) ? inst.Read(kIo + e2e::TextFile(kDest)) : std::string();
    const std::string index =
        inst.Exists(kIo + e2e::IndexFile(kDest)) ? inst.Read(kIo + e2e::IndexFile(kDest)) : std::string();
    const demo::QueueFiles q =
        demo::BuildQueue({{{'P', kForeignUser, 2, 4, 0, 0, 0x40}, demo::Text({"Von: Fremd @ BETA", "An: F @ BETA"})}});
    std::string record = q.index;
    const std::uint32_t at = static_cast<std::uint32_t>(texts.size());
    for (int i = 0; i < 4; ++i) record[38 + static_cast<std::size_t>(i)] = static_cast<char>(at >> (8 * i));
    inst.Write(kIo + e2e::TextFile(kDest), texts + q.texts);
    inst.Write(kIo + e2e::IndexFile(kDest), index + record);
}

// The next run has another clock: what the interrupted run appended is
// recognised by its own stamp.
TEST(ExactlyOnce, PowerCutStates)
{
    E2E_NEEDS_FAKETIME();
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
    const int count = 30;
    struct Case {
        std::string name;
        int unlinkNumber;               // the source deletion that fails
        std::vector<std::string> lost;  // entries the cut took away afterwards
        std::string recovery;           // the line the next run writes
    };
    // The journal says the appends are durable before the first deletion.
    const std::vector<Case> cases = {
        {"destination synced, source deletion not durable", 1, {}, kFinished},
        {"only the text deletion survived", 2, {}, kFinished},
        {"only the index deletion survived", 1, {e2e::IndexFile(kSource)}, kFinished},
    };
    for (bool destExists : {false, true}) {
        const Reference ref = MakeReference(count, destExists);
        for (const Case& c : cases) {
            e2e::Installation inst;
            SetUpInstallation(inst, Source(count), destExists);
            EndBeforeSourceDeletion(inst, c.unlinkNumber);
            for (const std::string& name : c.lost) fs::remove(inst.Path(kIo + name));
            const e2e::RunResult r = inst.Run(Options());
            EXPECT_EQ(r.status, 0) << c.name << r.out;
            EXPECT_EQ(Screen(r).substr(0, kVersion.size() + c.recovery.size()), kVersion + c.recovery) << c.name;
            const Files now = Snapshot(inst);
            EXPECT_TRUE(now == ref.files)
                << c.name << (destExists ? " (existing)" : " (new)") << ":" << Differences(now, ref.files) << "\n"
                << r.out;
        }
    }
}

// A run that moved nothing removes the destination it created; cut short
// before its journal is gone, the next run finishes it.
TEST(ExactlyOnce, AnEmptyNewDestinationRemovedBeforeTheJournalIsFinished)
{
    E2E_NEEDS_FAKETIME();
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
    e2e::Installation inst;
    const demo::QueueFiles source =
        demo::BuildQueue({{{'B', 1, 3, 9, 0, 0, 0x10}, demo::Text({"Von: S @ GAMMA", "An: U @ ALPHA"})}});
    SetUpInstallation(inst, source, false);
    // Unlinks: source text and index, the empty destination's index and text, the journal.
    EndBeforeSourceDeletion(inst, 5);
    ASSERT_FALSE(inst.Exists(kIo + e2e::IndexFile(kDest)));
    const e2e::RunResult r = inst.Run(Options());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Screen(r).find(kVersion + kFinished), 0u) << r.out;
    EXPECT_TRUE(Snapshot(inst).empty());
}

// A copy started while another recovers what an interrupted run left: it
// finds the lock taken or the recovery done, and every message is there once.
TEST(ExactlyOnce, ACopyStartedDuringARecoveryMovesOnce)
{
    E2E_NEEDS_FAKETIME();
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
    const int count = 2000;
    struct Case {
        std::string name;
        std::string inject;  // how the first run is interrupted
    };
    const std::vector<Case> cases = {
        // Killed at the sync before the records: the recovery undoes the texts and moves anew.
        {"killed before the records", "fsync:signal=SIGKILL:when=4"},
        // The journal's second write fails: every append is durable, the recovery deletes the source.
        {"appends durable", "rename:error=EIO:when=4"},
    };
    const Reference ref = MakeReference(count, true);
    std::mt19937 rng(Seed());
    std::uniform_int_distribution<long> offset(0, ref.runTime.count());
    const int trials = LongMode() ? 50 : 4;
    int locked = 0;
    for (const Case& c : cases)
        for (int k = 0; k < trials; ++k) {
            e2e::Installation inst;
            SetUpInstallation(inst, Source(count), true);
            e2e::RunOptions interrupted = Options("");
            const std::string call = c.inject.substr(0, c.inject.find(':'));
            interrupted.prefix = {
                "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + c.inject};
            ASSERT_NE(inst.Run(interrupted).status, 0) << c.name;
            ASSERT_TRUE(inst.Exists(kIo + kJournal)) << c.name;
            e2e::RunOptions recovery = Options(), second = Options();
            second.startDelayMicros = offset(rng);
            const std::string what = c.name + ", second copy after " + std::to_string(second.startDelayMicros) + " us";
            for (const e2e::RunResult& r : inst.RunTogether({recovery, second})) {
                EXPECT_TRUE(r.status == 0 || r.status == 75) << what << ": " << r.status << r.out;
                locked += r.status == 75 ? 1 : 0;
            }
            const Files now = Snapshot(inst);
            EXPECT_TRUE(now == ref.files) << what << ":" << Differences(now, ref.files);
            ExpectSettled(inst, ref, what);
        }
    std::cout << "[ covered  ] " << 2 * trials << " recoveries with a second copy, " << locked
              << " copies found the lock taken" << std::endl;
}

// How many times each user number's message is in an index from `from` on.
std::map<int, int> Occurrences(const std::string& index, std::size_t from)
{
    std::map<int, int> seen;
    for (int user : Users(index, from)) ++seen[user];
    return seen;
}

// Every message of the source exactly once in the destination or the kept
// pair, besides the records the destination held before and `foreign` ones.
void ExpectEachOnce(const e2e::Installation& inst, int count, bool destExists, int foreign, const std::string& what)
{
    const std::size_t before = destExists ? DestBefore().index.size() : 0;
    std::map<int, int> dest = Occurrences(inst.Read(kIo + e2e::IndexFile(kDest)), before);
    std::map<int, int> kept = Occurrences(inst.Read(kIo + e2e::IndexFile(kKept)), 0);
    EXPECT_EQ(dest[kForeignUser], foreign) << what;
    for (int i = 1; i <= count; ++i) {
        if (i % 11 == 0) continue;
        EXPECT_EQ(dest[i] + kept[i], 1) << what << ": message " << i;
    }
    EXPECT_TRUE(WellFormed(inst.Read(kIo + e2e::IndexFile(kDest)), inst.Read(kIo + e2e::TextFile(kDest)))) << what;
    EXPECT_FALSE(inst.Exists(kIo + e2e::IndexFile(kSource))) << what;
    EXPECT_FALSE(inst.Exists(kIo + kJournal)) << what;
}

// Another program of the box appends a record to the destination while the
// journal waits: the next run neither refuses nor doubles; it completes the
// move after the foreign record. So does --discard-journal.
TEST(ExactlyOnce, AForeignAppendWhileAJournalWaitsIsCompletedOnce)
{
    E2E_NEEDS_FAKETIME();
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
    const int count = 20;
    struct Case {
        std::string name;
        std::string inject;  // how the run is interrupted
        bool destExists;
        int done;  // messages the interrupted run had put before the foreign record
    };
    const std::vector<Case> cases = {
        // Killed at the sync before the records are written: texts without records.
        {"killed before the records, new destination", "fsync:signal=SIGKILL:when=5", false, 0},
        {"killed before the records, existing destination", "fsync:signal=SIGKILL:when=4", true, 0},
        // The journal's second write fails: every append is durable.
        {"appends durable, new destination", "rename:error=EIO:when=4", false, 17},
        {"appends durable, existing destination", "rename:error=EIO:when=4", true, 17},
    };
    for (const Case& c : cases)
        for (bool discard : {false, true}) {
            const std::string what = c.name + (discard ? ", --discard-journal" : "");
            e2e::Installation inst;
            SetUpInstallation(inst, Source(count), c.destExists);
            e2e::RunOptions interrupted = Options("");
            const std::string call = c.inject.substr(0, c.inject.find(':'));
            interrupted.prefix = {
                "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + c.inject};
            ASSERT_NE(inst.Run(interrupted).status, 0) << what;
            ASSERT_TRUE(inst.Exists(kIo + kJournal)) << what;
            AppendForeignRecord(inst);
            e2e::RunOptions next = Options();
            if (discard) next.args = {"--discard-journal"};
            const e2e::RunResult r = inst.Run(next);
            EXPECT_EQ(r.status, 0) << what << r.out;
            if (!discard) {
                // After a failed rename the temporary is discarded first.
                EXPECT_NE(Screen(r).find("Unterbrochener Lauf wird fortgesetzt, " + std::to_string(c.done) +
                                         " PM sind schon in den Queues, fremde S\x84tze dahinter bleiben.\r\n"),
                          std::string::npos)
                    << what << r.out;
            }
            ExpectEachOnce(inst, count, c.destExists, 1, what);
        }
}

// The dry run tells what the recovery of each state would do and changes nothing.
TEST(ExactlyOnce, TheDryRunShowsWhatAPendingRecoveryWouldDo)
{
    E2E_NEEDS_FAKETIME();
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
    struct Case {
        std::string inject;
        bool foreign;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"rename:error=EIO:when=4", false,
         "Probelauf: die Anh\x84nge des unterbrochenen Laufs w\x81rden zur\x81"
         "ckgenommen.\r\n"},
        {"rename:error=EIO:when=4", true,
         "Probelauf: der unterbrochene Lauf w\x81rde fortgesetzt, 17 PM sind schon in den Queues.\r\n"},
        {"unlink:error=EIO:when=1", false, "Probelauf: das L\x94schen der Quell-Queue w\x81rde abgeschlossen.\r\n"},
    };
    for (const Case& c : cases) {
        e2e::Installation inst;
        SetUpInstallation(inst, Source(20), true);
        e2e::RunOptions interrupted = Options("");
        const std::string call = c.inject.substr(0, c.inject.find(':'));
        interrupted.prefix = {
            "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e", "inject=" + c.inject};
        ASSERT_NE(inst.Run(interrupted).status, 0) << c.line;
        if (c.foreign) AppendForeignRecord(inst);
        const Files before = Snapshot(inst);
        e2e::RunOptions dry = Options();
        dry.args = {"--dry-run"};
        const e2e::RunResult r = inst.Run(dry);
        EXPECT_EQ(r.status, 0) << c.line << r.out;
        EXPECT_NE(r.out.find("Wiederherstellung eines unterbrochenen Laufs steht an: " + kDosIo + kJournal + "\r\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_TRUE(Snapshot(inst) == before) << c.line;
    }
}

// The tree below the drive but for what every run writes anew.
std::vector<std::string> Untouched(const e2e::Installation& inst)
{
    return inst.Entries([](const std::string& rel) {
        return rel.ends_with("LurmNet.Log") || rel.ends_with("WANDRPM.Req") || rel.ends_with("WANDRPM.LCK");
    });
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Journals with a right checksum that do not fit the run, and one whose byte
// flipped after the appends were durable: refused with the reason, nothing
// changed anywhere below the drive; --discard-journal then doubles nothing.
TEST(ExactlyOnce, ForgedJournalsAreRefusedAndChangeNothing)
{
    E2E_NEEDS_FAKETIME();
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
    const std::string sizes = "Gr\x94\xE1"
                              "en ung\x81ltig";
    struct Case {
        std::string name;
        void (*forge)(wandr::Journal&);
        std::string reason;
        std::string detail;  // what the refusal says the journal records
    };
    const std::string run = "; erwartet: C:\\LURM\\NET\\IO\\";
    const std::vector<Case> cases = {
        {"box table as destination, no source",
         [](wandr::Journal& j) {
             j.destStem = "C:\\LURM\\NET\\NET-ALL";
             j.sourceStem = "C:\\LURM\\NET\\IO\\NONE0001";
         },
         "andere Quell-Queue", "  Im Journal: Quell-Queue C:\\LURM\\NET\\IO\\NONE0001" + run + "BETA0001.\r\n"},
        {"destination out of the queues", [](wandr::Journal& j) { j.destStem = "..\\..\\LURMVAR"; },
         "andere Ziel-Queue", "  Im Journal: Ziel-Queue ..\\..\\LURMVAR" + run + "0001BETA.\r\n"},
        {"source as a host path", [](wandr::Journal& j) { j.sourceStem = "/LURM/NET/LN-ALIAS"; }, "andere Quell-Queue",
         "  Im Journal: Quell-Queue /LURM/NET/LN-ALIAS" + run + "BETA0001.\r\n"},
        {"another box pair", [](wandr::Journal& j) { j.to = "GAMMA"; }, "andere Boxnamen",
         "  Im Journal: Boxen ALPHA -> GAMMA; erwartet: ALPHA -> BETA.\r\n"},
        {"kept pair absent but sized",
         [](wandr::Journal& j) {
             j.kept = {false, 480, 5000};
         },
         sizes, ""},
        {"size near 2^63", [](wandr::Journal& j) { j.dest.textBytes = INT64_MAX - 7; }, sizes, ""},
        {"negative size", [](wandr::Journal& j) { j.sourceTextBytes = -48; }, sizes, ""},
    };
    const int count = 20;
    auto interrupted = [&](e2e::Installation& inst) {
        SetUpInstallation(inst, Source(count), true);
        inst.Write("LURM/NET/LN-ALIAS.DAT", "alias file");
        inst.Write("LURM/LURMVAR.DAT", "system variables");
        e2e::RunOptions o = Options("");
        o.prefix = {
            "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e", "inject=rename:error=EIO:when=4"};
        ASSERT_NE(inst.Run(o).status, 0);
        fs::remove(inst.Path(kIo + "WANDRPM.JR~"));
    };
    auto refusedThenDiscarded = [&](e2e::Installation& inst, const std::string& what, const std::string& reason,
                                    const std::string& detail) {
        const std::vector<std::string> before = Untouched(inst);
        const e2e::RunResult r = inst.Run(Options());
        EXPECT_EQ(r.status, 65) << what << r.out;
        EXPECT_EQ(Screen(r), kVersion + "Journal passt nicht: " + reason + ".\r\n" + detail + kRefusal) << what;
        EXPECT_EQ(Untouched(inst), before) << what;
        e2e::RunOptions discard = Options();
        discard.args = {"--discard-journal"};
        const e2e::RunResult d = inst.Run(discard);
        EXPECT_EQ(d.status, 0) << what << d.out;
        ExpectEachOnce(inst, count, true, 0, what);
        EXPECT_EQ(inst.Read("LURM/NET/LN-ALIAS.DAT"), "alias file") << what;
        EXPECT_EQ(inst.Read("LURM/LURMVAR.DAT"), "system variables") << what;
        EXPECT_TRUE(inst.Exists("LURM/NET/NET-ALL.DAT")) << what;
    };
    for (const Case& c : cases) {
        e2e::Installation inst;
        interrupted(inst);
        std::optional<wandr::Journal> j = wandr::DecodeJournal(Bytes(inst.Read(kIo + kJournal))).journal;
        ASSERT_TRUE(j) << c.name;
        c.forge(*j);
        const std::vector<std::uint8_t> forged = wandr::EncodeJournal(*j);
        inst.Write(kIo + kJournal, std::string(forged.begin(), forged.end()));
        refusedThenDiscarded(inst, c.name, c.reason, c.detail);
    }
    // A version this program does not write, with a right checksum.
    for (const bool version : {true, false}) {
        e2e::Installation inst;
        interrupted(inst);
        std::string bytes = inst.Read(kIo + kJournal);
        if (version) {
            bytes[4] = 5;
            bytes.erase(bytes.end() - 4, bytes.end());
            const std::uint32_t crc = wandr::Crc32(Bytes(bytes));
            for (int i = 0; i < 4; ++i) bytes += static_cast<char>(crc >> (8 * i));
        } else {
            bytes[bytes.size() / 2] ^= 0x10;  // a flipped byte after the appends were durable
        }
        inst.Write(kIo + kJournal, bytes);
        refusedThenDiscarded(inst, version ? "version 5" : "flipped byte",
                             version ? "unbekannte Kennung oder Version"
                                     : "Pr\x81"
                                       "fsumme falsch",
                             "");
    }
}

// A record of ours changed in the destination (a byte no run of ours wrote):
// refused, nothing changed; --discard-journal then moves only what is not
// in the targets yet.
TEST(ExactlyOnce, AChangedRecordIsRefusedAndDiscardingDoublesNothing)
{
    E2E_NEEDS_FAKETIME();
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
    const int count = 20;
    e2e::Installation inst;
    SetUpInstallation(inst, Source(count), true);
    e2e::RunOptions interrupted = Options("");
    interrupted.prefix = {
        "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e", "inject=rename:error=EIO:when=4"};
    ASSERT_NE(inst.Run(interrupted).status, 0);
    std::string index = inst.Read(kIo + e2e::IndexFile(kDest));
    index[index.size() - 1] ^= 0x55;  // a byte no run of ours wrote
    inst.Write(kIo + e2e::IndexFile(kDest), index);
    const Files before = Snapshot(inst);

    const e2e::RunResult refused = inst.Run(Options());
    EXPECT_EQ(refused.status, 65);
    EXPECT_EQ(Screen(refused), kVersion + kRefusal);
    EXPECT_TRUE(Snapshot(inst) == before);

    e2e::RunOptions discard = Options();
    discard.args = {"--discard-journal"};
    const e2e::RunResult r = inst.Run(discard);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(
        Screen(r).find(kVersion + "Journal verworfen, die Queues bleiben, wie sie sind: " + kDosIo + kJournal + "\r\n"),
        0u);
    EXPECT_NE(r.out.find(" PM waren schon in den Queues und wurden nicht noch einmal angeh\x84ngt.\r\n"),
              std::string::npos)
        << r.out;
    ExpectEachOnce(inst, count, true, 0, "discarded");
}

// A mailer sends and removes the destination while the run syncs it: the
// run deletes nothing and leaves its journal for the next run.
TEST(ExactlyOnce, ADestinationRemovedDuringTheRunStopsTheDeletion)
{
    E2E_NEEDS_FAKETIME();
    if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
    e2e::Installation inst;
    const demo::QueueFiles source = Source(10);
    SetUpInstallation(inst, source, false);
    e2e::RunOptions o = Options("");
    // The seventh fsync is the destination text's (after the journal's two,
    // the two of the source's taking to its private name and the directory's
    // for the new text files): it waits while the mailer acts.
    o.prefix = {
        "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=2000000:when=7"};
    std::thread mailer([&] {
        for (int i = 0; i < 2000 && !inst.Exists(kIo + kJournal); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fs::rename(inst.Path(kIo + e2e::IndexFile(kDest)), inst.Path(kIo + kDest + ".SNT"));
    });
    const e2e::RunResult r = inst.Run(o);
    mailer.join();
    EXPECT_EQ(r.status, 65) << r.out;
    const std::string screen = Screen(r);
    const std::string last = kDosIo + kDest + ".PAR ist nicht mehr die beschriebene Datei, nichts gel\x94scht.\r\n";
    ASSERT_GE(screen.size(), last.size());
    EXPECT_EQ(screen.substr(screen.size() - last.size()), last);
    EXPECT_EQ(inst.Read(kIo + "WPMQUELL.PAR"), source.index);
    EXPECT_EQ(inst.Read(kIo + "WPMQUELL.DAT"), source.texts);
    EXPECT_TRUE(inst.Exists(kIo + kJournal));
}

// A journal is renamed into place whole: a torn temporary means no queue
// was touched and is discarded, a journal under its real name that does not
// verify is refused, and nothing is changed.
TEST(ExactlyOnce, TornJournalTemporaryIsDiscardedATornJournalRefused)
{
    E2E_NEEDS_FAKETIME();
    const Reference ref = MakeReference(20, true);
    const std::string temporary = "WANDRPM.JR~";
    for (const std::string& torn : {std::string(), std::string("WPMJ\x02\x01\x08"
                                                               "BETA",
                                                               11)}) {
        e2e::Installation inst;
        SetUpInstallation(inst, Source(20), true);
        inst.Write(kIo + temporary, torn);
        const e2e::RunResult r = inst.Run(Options());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Screen(r).find(kVersion + "Unvollst\x84ndiges Journal verworfen: " + kDosIo + temporary + "\r\n"),
                  0u);
        EXPECT_TRUE(Snapshot(inst) == ref.files);

        e2e::Installation refused;
        SetUpInstallation(refused, Source(20), true);
        refused.Write(kIo + kJournal, torn);
        const Files before = Snapshot(refused);
        const e2e::RunResult q = refused.Run(Options());
        EXPECT_EQ(q.status, 65);
        EXPECT_EQ(Screen(q), kVersion +
                                 "Journal passt nicht: Pr\x81"
                                 "fsumme falsch.\r\n" +
                                 kRefusal);
        EXPECT_TRUE(Snapshot(refused) == before);
    }
}

TEST(ExactlyOnce, AnotherRunHoldsTheLock)
{
    E2E_NEEDS_FAKETIME();
    e2e::Installation inst;
    SetUpInstallation(inst, Source(5), true);
    const Files before = Snapshot(inst);
    const int fd = open(inst.Path(kIo + kLock).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const e2e::RunResult r = inst.Run(Options());
    close(fd);
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(Screen(r),
              kVersion + "Ein anderer WandrPM-Lauf ist aktiv, nichts ver\x84ndert: " + kDosIo + kLock + "\r\n");
    EXPECT_TRUE(Snapshot(inst) == before);
}

// A lock that cannot be taken is a fatal end whose line names the lock file.
TEST(ExactlyOnce, ALockThatCannotBeTakenIsNamed)
{
    E2E_NEEDS_FAKETIME();
    for (const bool fifo : {false, true}) {
        e2e::Installation inst;
        SetUpInstallation(inst, Source(5), true);
        if (fifo)
            ASSERT_EQ(mkfifo(inst.Path(kIo + kLock).c_str(), 0644), 0);
        else
            inst.MakeDir(kIo + kLock);
        const Files before = Snapshot(inst);
        const e2e::RunResult r = inst.Run(Options());
        EXPECT_EQ(r.status, 5) << r.out;
        EXPECT_EQ(r.err, "wandrpm: " + inst.Path(kIo + kLock) + ": Access denied (Runtime error 005)\n");
        EXPECT_NE(r.out.find("DOS-Fehler #5 bei "), std::string::npos) << r.out;
        EXPECT_TRUE(Snapshot(inst) == before);
    }
}

// A destination text near 2 GiB (sparse): appends whose TextOffset would
// reach 2^31 end with 201 before anything is appended.
TEST(ExactlyOnce, OffsetsBeyond31BitsAreRefusedBeforeAppending)
{
    E2E_NEEDS_FAKETIME();
    struct Case {
        std::string name;
        std::int64_t destText;
        int messages;
        int status;
    };
    const std::vector<Case> cases = {
        {"one message fits below 2^31", (INT64_C(1) << 31) - 100, 1, 0},
        {"the second would start at 2^31 or beyond", (INT64_C(1) << 31) - 100, 2, 201},
        {"text already beyond 4 GiB", (INT64_C(1) << 32) + 8, 1, 201},
    };
    for (const Case& c : cases) {
        e2e::Installation inst;
        const demo::QueueFiles source = Source(c.messages);
        SetUpInstallation(inst, source, false);
        inst.Write(kIo + e2e::IndexFile(kDest), "");
        inst.Write(kIo + e2e::TextFile(kDest), "");
        fs::resize_file(inst.Path(kIo + e2e::TextFile(kDest)), static_cast<std::uintmax_t>(c.destText));
        const e2e::RunResult r = inst.Run(Options());
        EXPECT_EQ(r.status, c.status) << c.name << r.out;
        if (c.status == 0) {
            const std::string index = inst.Read(kIo + e2e::IndexFile(kDest));
            ASSERT_EQ(index.size(), demo::kRecordSize) << c.name;
            EXPECT_EQ(demo::DecodeRecord(index, 0).textOffset, static_cast<std::int32_t>(c.destText)) << c.name;
        } else {
            EXPECT_EQ(fs::file_size(inst.Path(kIo + e2e::TextFile(kDest))), static_cast<std::uintmax_t>(c.destText))
                << c.name;
            EXPECT_EQ(fs::file_size(inst.Path(kIo + e2e::IndexFile(kDest))), 0u) << c.name;
            EXPECT_EQ(inst.Read(kIo + e2e::IndexFile(kSource)), source.index) << c.name;
            EXPECT_FALSE(inst.Exists(kIo + kJournal)) << c.name;
        }
    }
}

// The index is checked and moved in blocks: 100,000 records take hardly
// more memory than 100. Not in a sanitizer build, whose own memory hides
// the program's.
#if !defined(__SANITIZE_ADDRESS__)
TEST(ExactlyOnce, ALargeIndexIsStreamed)
{
    auto peak = [](int records) {
        e2e::Installation inst;
        SetUpInstallation(inst, {}, false);
        {  // written record by record: the started process begins as a copy of this one
            std::ofstream index(inst.Path(kIo + e2e::IndexFile(kSource)), std::ios::binary);
            std::ofstream texts(inst.Path(kIo + e2e::TextFile(kSource)), std::ios::binary);
            const std::string board = demo::Text({"Brett"});
            const std::string pm = demo::Text({"Von: S", "An: U @ ALPHA"});
            std::int32_t offset = 0;
            for (int i = 0; i <= records; ++i) {
                const bool last = i == records;
                const std::string& text = last ? pm : board;
                index << demo::EncodeRecord(
                    {last ? 'P' : 'B', 7, 3, 0, offset, static_cast<std::uint16_t>(text.size()), 0});
                texts << text;
                offset += static_cast<std::int32_t>(text.size());
            }
        }
        const e2e::RunResult r = inst.Run();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(inst.Read(kIo + e2e::IndexFile(kDest)).size(), demo::kRecordSize);
        return r.maxRssKiB;
    };
    const long small = peak(100);
    const long large = peak(100000);
    EXPECT_LT(large - small, 2048) << small << " KiB for 100 records, " << large << " KiB for 100,000";
}
#endif

}  // namespace
