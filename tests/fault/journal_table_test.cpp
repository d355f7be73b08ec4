// One table of forged journals, run against the run's journal and against
// the kept commands' journal: each is refused with 65 and its reason before
// anything is changed, and --discard-journal then settles it with every
// message exactly once. Beside it, another writer's appends while a journal
// waits: the plain run settles them without a refusal.
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/kept_journal.h"
#include "kept_fixture.h"
#include "util/byte_codec.h"

namespace {

namespace demo = wandr::demo;
namespace fs = std::filesystem;
using e2e::kIo;

// Searches join this line directly with the recovery's own line, so a match also shows that
// nothing was printed between the two. A new line printed there would fail the discard, append and
// durable tests alike.
const std::string kVersionLine = "WandrPM Version 1.2 ALPHA -> BETA\r\n";
const std::string kRunJournal = kIo + "WANDRPM.JRN";
const std::string kKeptJournal = kIo + "WPMBEH.JRN";
// The one kept command that Interrupt traces and kills. Its target is the box whose queue
// WriteGammaQueue fills, so the arguments and that queue have to change together.
const std::vector<std::string> kSendOn = {"--send-kept", "nicht-an", "--to", "GAMMA"};

// A second night's source, of texts the installation does not hold yet:
// one for ALPHA (moved), one for GAMMA and one without An line (kept).
std::vector<demo::Message> NewSource()
{
    // The order is part of the contract: ExpectNewSourceOnce looks for message 0 at the
    // destination and for the later ones in the kept pair. The last lines differ, so counting by
    // the end of the text cannot take one message for another.
    return {
        {{'P', 51, 3, 0, 0, 0, 0x50}, demo::Text({"Von: Uta @ GAMMA", "An: Ina @ ALPHA", "", "Neu 1"})},
        {{'P', 52, 3, 0, 0, 0, 0x60}, demo::Text({"Von: Udo @ GAMMA", "An: Ole @ GAMMA", "", "Neu 2"})},
        {{'P', 53, 3, 0, 0, 0, 0x70}, demo::Text({"Von: Ulf @ GAMMA", "", "Neu 3"})},
    };
}

// Runs the binary built with the fault points, steered only by the environment passed in. The
// recoveries and verdicts are checked through Wandrpm and Wandrq instead.
e2e::RunResult RunFault(const kept::KeptInstallation& k, const std::vector<std::string>& args,
                        std::vector<std::pair<std::string, std::string>> env)
{
    return k.Run(WANDRPM_FAULT_BINARY, args, std::move(env));
}

// The index of the n-th operation of the kind on a path ending in `name`.
long NthOperation(const kept::KeptInstallation& k, const std::vector<std::string>& args, const std::string& kind,
                  const std::string& name, int n)
{
    // The traced run is a complete one and must end with 0; it uses up the queues it works on. A
    // caller that still needs them has to trace on another installation.
    const std::string trace = k.Inst().Root() + ".trace";
    const e2e::RunResult r = RunFault(k, args, {{"WANDR_FAULT_TRACE", trace}});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines;
    {
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    std::remove(trace.c_str());
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        long index = 0;
        std::string opKind, path;
        fields >> index >> opKind;
        // The path is the rest of the line, not a single field, so blanks inside it survive;
        // std::ws drops only the gap behind the kind.
        std::getline(fields >> std::ws, path);
        // The count goes down only when kind and name both match, since && stops earlier. With n =
        // 2 the first match leaves 1 and the second leaves 0, whose index is returned.
        if (opKind == kind && path.ends_with(name) && --n == 0) return index;
    }
    ADD_FAILURE() << "no " << kind << " of " << name;
    // Operation indices given to a fault are expected above 0, so Interrupt stops at this value
    // and does not start a run with it.
    return -1;
}

// The command or run killed before the operation, its journal left.
void KillAt(const kept::KeptInstallation& k, const std::vector<std::string>& args, long at)
{
    const e2e::RunResult r = RunFault(k, args, {{"WANDR_FAULT_AT", std::to_string(at)}, {"WANDR_FAULT_ERROR", "KILL"}});
    // 137 is 128 + 9, the status of a process ended by SIGKILL. A run that finished before
    // reaching the point would give another status and leave no journal to test. The assertion
    // leaves only this helper, so callers ask HasFailure themselves.
    ASSERT_EQ(r.status, 137) << r.out;
}

// The kept command sends on to a queue that holds messages already.
void WriteGammaQueue(const kept::KeptInstallation& k)
{
    // The journal of the kept command then records a target with existing sizes, which the
    // forgeries of smaller sizes need: they subtract a whole record from them.
    const demo::QueueFiles q = demo::BuildQueue(demo::DemoDestMessages());
    k.Inst().Write(kIo + e2e::IndexFile(kept::kGammaQueue), q.index);
    k.Inst().Write(kIo + e2e::TextFile(kept::kGammaQueue), q.texts);
}

void WriteNewSource(const kept::KeptInstallation& k)
{
    const demo::QueueFiles q = demo::BuildQueue(NewSource());
    k.Inst().Write(kIo + e2e::IndexFile(e2e::kSource), q.index);
    k.Inst().Write(kIo + e2e::TextFile(e2e::kSource), q.texts);
}

// A run of the new source (or the kept command) killed after its appends,
// before its journal says they are durable (or, `durable`, at the deletion
// of the source): the journal waits. The point is found on an installation
// made alike.
void Interrupt(const kept::KeptInstallation& k, bool runJournal, bool durable = false)
{
    // Without arguments the program does the normal run, so an empty list stands for it both in
    // the trace and in the kill.
    const std::vector<std::string> args = runJournal ? std::vector<std::string>{} : kSendOn;
    const std::string journal = runJournal ? "WANDRPM.JRN" : "WPMBEH.JRN";
    long at = -1;
    {
        // Tracing uses up the queues, so it happens on a twin that is gone at the end of this
        // block. The index holds for `k` only as long as both get the same files by the same
        // writer and run the same arguments; a file added to just one of them would shift the
        // numbering.
        kept::KeptInstallation twin;
        runJournal ? WriteNewSource(twin) : WriteGammaQueue(twin);
        // The first rename onto the journal's name puts it in place, the second would replace it
        // with the next state. Killing before the second leaves the appends done but the journal
        // still in phase 1. For `durable` the kill comes before the first deletion of the taken
        // source, so both of its files are still there.
        at = durable ? NthOperation(twin, args, "unlink", "WPMQUELL.PAR", 1)
                     : NthOperation(twin, args, "rename", journal, 2);
    }
    ASSERT_GT(at, 0);
    runJournal ? WriteNewSource(k) : WriteGammaQueue(k);
    KillAt(k, args, at);
    // A kill before the rename leaves the replacement journal under its temporary name. It is
    // taken away so that the tests start from the waiting journal alone; where there is none,
    // remove just returns false.
    std::filesystem::remove(k.Inst().Path(kIo + (runJournal ? "WANDRPM.JR~" : "WPMBEH.JR~")));
    ASSERT_TRUE(k.Inst().Exists(kIo + journal));
}

// The installation's files as a snapshot, without the log and the request
// file that every run writes.
std::string Files(const kept::KeptInstallation& k)
{
    // The two files are really deleted, not just left out of the result. Both sides of a
    // comparison therefore have to come from this function; a bare Snapshot could still hold them.
    std::filesystem::remove(k.Inst().Path("LURM/NET/LurmNet.Log"));
    std::filesystem::remove(k.Inst().Path("LURM/WANDRPM.Req"));
    return k.Inst().Snapshot();
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The journal's body with a new checksum behind it.
std::string Resealed(std::string bytes)
{
    // The last four bytes are the checksum, low byte first: 0x12345678 is stored as 78 56 34 12.
    // The input must hold at least these four bytes, otherwise the subtraction wraps and erase
    // throws.
    bytes.erase(bytes.size() - 4);
    const std::uint32_t crc = wandr::Crc32(Bytes(bytes));
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(crc >> (8 * i));
    return bytes;
}

// How many records of the pair have a text that ends with `text`.
int Holding(const kept::KeptInstallation& k, const std::string& stem, const std::string& text)
{
    int n = 0;
    // Comparing the end lets a copy count that has a line put in front of its text on the way. The
    // text must not be empty, as every record ends with an empty one.
    for (const kept::Message& m : k.Messages(stem)) n += m.text.ends_with(text) ? 1 : 0;
    return n;
}

// Every message of the new source once: at the destination or in the kept pair.
void ExpectNewSourceOnce(const kept::KeptInstallation& k, const std::string& what)
{
    const std::vector<demo::Message> source = NewSource();
    // Looking in both pairs separates a lost message (0 and 0) from a doubled one (2, or 1 in
    // each) and from one that went to the wrong pair.
    EXPECT_EQ(Holding(k, e2e::kDest, source[0].text), 1) << what;
    EXPECT_EQ(Holding(k, e2e::kKept, source[0].text), 0) << what;
    for (std::size_t n = 1; n < source.size(); ++n) {
        EXPECT_EQ(Holding(k, e2e::kKept, source[n].text), 1) << what << " message " << n;
        EXPECT_EQ(Holding(k, e2e::kDest, source[n].text), 0) << what << " message " << n;
    }
    // A missing index means that the source has been worked off, so the messages counted above
    // cannot be moved a second time from there.
    EXPECT_FALSE(k.Inst().Exists(kIo + e2e::IndexFile(e2e::kSource))) << what;
    EXPECT_FALSE(k.Inst().Exists(kRunJournal)) << what;
}

// An entry has either `bytes` or at least one of the two journal functions; the test skips a
// journal for which it has neither. The reasons are views and do not own their characters, so they
// need text that outlives the table.
struct Forgery {
    const char* what;
    std::function<void(wandr::Journal&)> run;       // none: not a forgery of the run's journal
    std::function<void(wandr::KeptJournal&)> kept;  // none: not one of the kept journal's
    std::string_view reason;
    std::function<std::string(std::string)> bytes = nullptr;  // a forgery of the bytes, for both
    std::string_view keptReason = {};                         // the kept journal's, where it differs
};

const std::string kForeignStem = "C:\\LURM\\NET\\IO\\00010003";
// The path begins like a proper one but climbs out: the two `..` leave IO and NET, which makes it
// C:\LURM\LURMVAR. A check that compares only the beginning would let it pass.
const std::string kOutside = "C:\\LURM\\NET\\IO\\..\\..\\LURMVAR";

std::vector<Forgery> Forgeries()
{
    namespace m = wandr::misfit;
    using J = wandr::Journal;
    using K = wandr::KeptJournal;
    // The functions change a journal that a real interrupted run left, so everything but the named
    // fields still fits the files. That is what ties an entry to one reason: a second misfit could
    // be found first and reported in its place.
    return {
        {"the stem of another box pair", [](J& j) { j.destStem = kForeignStem; },
         [](K& j) { j.destStem = "C:\\LURM\\NET\\IO\\0001BETA"; }, m::kDestination},
        {"a kept pair outside NetIOPath", [](J& j) { j.keptStem = "C:\\LURM\\WPMBEH"; },
         [](K& j) { j.keptStem = "C:\\LURM\\WPMBEH"; }, m::kKept},
        {"an escaping stem", [](J& j) { j.sourceStem = kOutside; }, [](K& j) { j.destStem = kOutside; }, m::kSource,
         nullptr, m::kDestination},
        {"other box names", [](J& j) { j.to = "GAMMA"; }, [](K& j) { j.from = "GAMMA"; }, m::kBoxes},
        {"a target box empty", nullptr, [](K& j) { j.target = ""; }, m::kDestination},
        {"a target box unknown", nullptr, [](K& j) { j.target = "NIRGENDS"; }, m::kDestination},
        {"a target box escaping", nullptr, [](K& j) { j.target = "\\..\\"; }, m::kDestination},
        {"a text size of 2^31", [](J& j) { j.dest.textBytes = INT64_C(1) << 31; },
         [](K& j) { j.dest.textBytes = INT64_C(1) << 31; }, m::kSizes},
        {"an index size of a partial record", [](J& j) { j.dest.indexBytes = 47; }, [](K& j) { j.newIndex.bytes = 47; },
         m::kSizes},
        {"sizes beyond the files",
         [](J& j) {
             // Adding 100 whole records of 48 bytes keeps the index size a multiple of 48. The
             // sizes thus pass as sizes and are refused only against the files, with kTargets and
             // not kSizes.
             j.dest.indexBytes += 48 * 100;
             j.dest.textBytes += 9000;
         },
         [](K& j) {
             j.dest.indexBytes += 48 * 100;
             j.dest.textBytes += 9000;
         },
         m::kTargets},
        {"sizes plausible but false",
         [](J& j) {
             // One record less is still a whole number of records and lies within the file, so
             // neither the form of the size nor the length of the file gives it away.
             j.dest.indexBytes -= 48;
             j.dest.textBytes -= 10;
         },
         [](K& j) {
             j.dest.indexBytes -= 48;
             j.dest.textBytes -= 10;
         },
         m::kTargets},
        {"a count above the records", [](J& j) { j.destDone = j.dest.indexBytes / 48 + 1; },
         [](K& j) {
             // Adds ranges until there are more of them than records in the kept index: with 144
             // bytes, or 3 records, it stops at 4 ranges. Each new one holds a single id two above
             // the last, so after 5 come 7 and 9, and the list stays ascending without overlaps.
             // It needs one selected range to start from.
             while (j.selected.size() <= static_cast<std::size_t>(j.keptIndex.bytes / 48))
                 j.selected.push_back({j.selected.back().last + 2, j.selected.back().last + 2});
         },
         m::kSizes},
        {"an unknown version", nullptr, nullptr, m::kVersion,
         [](std::string b) {
             // The version is the byte behind the four letters that open the journal. The new
             // checksum is needed here, as with the old one the refusal would name the checksum
             // and not the version.
             b[4] = 9;
             return Resealed(b);
         }},
        {"a flipped byte", nullptr, nullptr, m::kChecksum,
         [](std::string b) {
             // XOR changes the byte whatever it was, while a fixed value might already stand
             // there. The checksum stays as it was, since its mismatch is the point.
             b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x10);
             return b;
         }},
    };
}

std::string Forged(const std::string& bytes, const Forgery& f, bool runJournal)
{
    // Has to come first: entries that forge bytes have no function for either journal, and calling
    // an empty std::function throws.
    if (f.bytes) return f.bytes(bytes);
    if (runJournal) {
        std::optional<wandr::Journal> j = wandr::DecodeJournal(Bytes(bytes)).journal;
        EXPECT_TRUE(j);
        f.run(*j);
        // Encoding the changed journal anew gives it a matching checksum, so the refusal comes
        // from the changed field and not from damaged bytes.
        const std::vector<std::uint8_t> out = wandr::EncodeJournal(*j);
        return {out.begin(), out.end()};
    }
    std::optional<wandr::KeptJournal> j = wandr::DecodeKeptJournal(Bytes(bytes));
    EXPECT_TRUE(j);
    f.kept(*j);
    const std::vector<std::uint8_t> out = wandr::EncodeKeptJournal(*j);
    return {out.begin(), out.end()};
}

void ExpectRefusedUntouched(const kept::KeptInstallation& k, const std::vector<std::string>& args,
                            std::string_view reason, const std::string& what)
{
    // The snapshot includes the journal itself, so a refusal that deleted or rewrote it would fail
    // the comparison below, just like a changed queue.
    const std::string before = Files(k);
    const e2e::RunResult r = k.Wandrpm(args);
    EXPECT_EQ(r.status, 65) << what << r.out;
    // The full stop and line end behind the reason make the match cover the whole reason, not just
    // the beginning of a longer one.
    EXPECT_NE(r.out.find("Journal passt nicht: " + std::string(reason) + ".\r\n"), std::string::npos) << what << r.out;
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the f would become part of \x81.
    EXPECT_NE(r.out.find("Nach Pr\x81"
                         "fung der Queues: wandrpm --discard-journal\r\n"),
              std::string::npos)
        << what << r.out;
    EXPECT_EQ(Files(k), before) << what;
}

// Every pairing of entry and journal gets a fresh installation. The refusals come first and the
// discard last, because only the discard is meant to change files; it thus works on exactly what
// the interrupted program left, plus the forgery.
TEST(ForgedJournals, EachIsRefusedUntouchedAndDiscardingSettlesIt)
{
    E2E_NEEDS_FAKETIME();
    for (const Forgery& f : Forgeries()) {
        for (const bool runJournal : {true, false}) {
            if (!f.bytes && !(runJournal ? static_cast<bool>(f.run) : static_cast<bool>(f.kept))) continue;
            const std::string what = std::string(f.what) + (runJournal ? " (run journal)" : " (kept journal)");
            SCOPED_TRACE(what);
            kept::KeptInstallation k;
            Interrupt(k, runJournal);
            // An assertion that fails inside Interrupt returns from Interrupt only. Without this
            // check the test would go on to read a journal that may not exist.
            if (testing::Test::HasFailure()) return;
            const std::string journal = runJournal ? kRunJournal : kKeptJournal;
            k.Inst().Write(journal, Forged(k.Inst().Read(journal), f, runJournal));
            // The kept journal's own reason counts only when one is given. For the escaping stem
            // the run's journal is refused with kSource and the kept one with kDestination,
            // because a different stem is forged in each.
            const std::string_view reason = runJournal || f.keptReason.empty() ? f.reason : f.keptReason;
            ExpectRefusedUntouched(k, {}, reason, what);
            // The kept journal has to hold up the command that wrote it as well as the plain run.
            // That the second refusal is the same also shows that the first one settled nothing.
            if (!runJournal) ExpectRefusedUntouched(k, kSendOn, reason, what + ", the command again");
            const e2e::RunResult d = k.Wandrpm({"--discard-journal"});
            EXPECT_EQ(d.status, 0) << d.out;
            if (!runJournal) {
                // One message had already reached the target when the command was killed.
                // Discarding must take it out of the kept pair, or the next command would send it
                // on again.
                EXPECT_NE(d.out.find(kVersionLine + "Journal der Behalten-Queue verworfen: C:\\LURM\\NET\\IO\\"
                                                    "WPMBEH.JRN\r\n1 behaltene PM war schon weitergegeben "
                                                    "und wurde aus der Behalten-Queue genommen.\r\n"),
                          std::string::npos)
                    << d.out;
            }
            EXPECT_FALSE(k.Inst().Exists(journal));
            if (runJournal) {
                // The discarding call carries on with the normal run, so the source is worked off
                // here without a further call.
                ExpectNewSourceOnce(k, what);
            } else {
                kept::ExactlyOnce(k, kept::kGammaQueue, {0});
            }
            if (testing::Test::HasFailure()) return;
        }
    }
}

// A message of another program, appended as the mailbox software appends:
// its text at the end of the text file, its record at the end of the index.
std::string AppendForeign(const kept::KeptInstallation& k, const std::string& stem, const std::string& body)
{
    const std::string text = demo::Text({"Von: Fremd @ GAMMA", "An: Eva @ ALPHA", "", body});
    const std::string dat = kIo + e2e::TextFile(stem), par = kIo + e2e::IndexFile(stem);
    const std::string texts = k.Inst().Exists(dat) ? k.Inst().Read(dat) : "";
    // The record's offset is the length of the text file before the append: behind 300 bytes of
    // text it is 300. A missing file counts as empty, so the append then starts a new queue at
    // offset 0.
    demo::Record r{'P', 4242, 3, 0, static_cast<std::int32_t>(texts.size()), static_cast<std::uint16_t>(text.size()),
                   0x11};
    k.Inst().Write(dat, texts + text);
    k.Inst().Write(par, (k.Inst().Exists(par) ? k.Inst().Read(par) : "") + demo::EncodeRecord(r));
    // The text is returned so that the caller can look for exactly this message with Holding.
    return text;
}

TEST(ForeignAppends, APendingJournalIsSettledWithoutARefusal)
{
    E2E_NEEDS_FAKETIME();
    struct Case {
        const char* what;
        bool runJournal, durable;
        std::string stem;  // where the other program appends
        std::string line;  // the recovery's line
    };
    // In all three cases the recovery has to go forward. The foreign record lies behind the
    // program's own appends, or in a queue under the source's name, and cutting a file back to the
    // recorded size would take such a record with it.
    const Case cases[] = {
        {"to the destination while the run's appends are under way", true, false, e2e::kDest,
         "Unterbrochener Lauf wird fortgesetzt, 1 PM ist schon in den Queues, fremde S\x84tze dahinter bleiben."},
        {"to the destination while a kept command's appends are under way", false, false, kept::kGammaQueue,
         "Unterbrochene Bearbeitung der Behalten-Queue abgeschlossen, fremde S\x84tze dahinter bleiben."},
        // The run had taken the source to its private name: the append starts a new queue.
        {"to the source after the run's appends were durable", true, true, e2e::kSource,
         "Unterbrochener Lauf abgeschlossen, Quell-Queue gel\x94scht."},
    };
    for (const Case& c : cases) {
        for (const bool discard : {false, true}) {
            const std::string what = std::string(c.what) + (discard ? ", --discard-journal" : "");
            SCOPED_TRACE(what);
            kept::KeptInstallation k;
            Interrupt(k, c.runJournal, c.durable);
            if (testing::Test::HasFailure()) return;
            const std::string foreign = AppendForeign(k, c.stem, "Fremd");
            // Both calls are held to the same line: as long as the journal fits, --discard-journal
            // recovers from it just as the plain run does.
            const e2e::RunResult r =
                k.Wandrpm(discard ? std::vector<std::string>{"--discard-journal"} : std::vector<std::string>{});
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find(kVersionLine + c.line + "\r\n"), std::string::npos) << r.out;
            if (c.runJournal) {
                // This also demands that no source index is left. In the third case the foreign
                // queue under the source's name must therefore be moved by the very run that
                // finishes the old one.
                ExpectNewSourceOnce(k, what);
            } else {
                kept::ExactlyOnce(k, kept::kGammaQueue, {0});
                EXPECT_FALSE(k.Inst().Exists(kKeptJournal));
            }
            // The other program's message once, where it belongs.
            const std::string at = c.stem == e2e::kSource ? e2e::kDest : c.stem;
            // The foreign message is addressed to ALPHA, so from the source it has to arrive at
            // the destination; in the other cases it stays where it was appended.
            EXPECT_EQ(Holding(k, at, foreign), 1) << r.out;
            if (testing::Test::HasFailure()) return;
        }
    }
}

// The journals as the versions before wrote them: the run's version 2
// without the first-record count and the tails, the kept command's version
// 1 without a phase and the tails.
std::string RunJournalVersion2(const wandr::Journal& j)
{
    // The order of the writes is the file format. It is spelled out here and not taken from
    // EncodeJournal, so that a change to the current format leaves this old one as it was.
    wandr::journal_codec::Writer w;
    for (char c : std::string("WPMJ")) w.U8(static_cast<std::uint8_t>(c));
    w.U8(2);
    w.U8(static_cast<std::uint8_t>(j.phase));
    for (const std::string* t : {&j.sourceStem, &j.destStem, &j.keptStem, &j.from, &j.to, &j.forwardLine}) w.Text(*t);
    for (const auto* id : {&j.sourceIndexId, &j.sourceTextId}) {
        w.U64(id->device);
        w.U64(id->inode);
    }
    w.U64(static_cast<std::uint64_t>(j.sourceIndexBytes));
    w.U64(static_cast<std::uint64_t>(j.sourceTextBytes));
    w.U32(j.sourceIndexCrc);
    auto pair = [&w](const wandr::PairSizes& p) {
        w.U8(p.existed ? 1 : 0);
        w.U64(static_cast<std::uint64_t>(p.indexBytes));
        w.U64(static_cast<std::uint64_t>(p.textBytes));
    };
    pair(j.dest);
    pair(j.kept);
    w.U64(static_cast<std::uint64_t>(j.destDone));
    w.U64(static_cast<std::uint64_t>(j.keptDone));
    w.U8(j.deduplicate ? 1 : 0);
    pair(j.destAfter);
    pair(j.keptAfter);
    // The checksum is computed from the bytes written so far and only then appended, so it covers
    // everything before itself.
    w.U32(wandr::Crc32(w.bytes));
    return {w.bytes.begin(), w.bytes.end()};
}

std::string KeptJournalVersion1(const wandr::KeptJournal& j)
{
    wandr::journal_codec::Writer w;
    for (char c : std::string("WPMK")) w.U8(static_cast<std::uint8_t>(c));
    w.U8(1);
    w.U8(static_cast<std::uint8_t>(j.action));
    for (const std::string* t : {&j.keptStem, &j.tempStem, &j.destStem, &j.from, &j.to, &j.target, &j.forwardLine})
        w.Text(*t);
    // Record numbers: the pair has no identities, record n has n + 1.
    std::uint32_t count = 0;
    // Ranges include both ends, so {2, 4} counts 3. The total stands in front of the list and
    // needs a pass of its own; the second pass then writes 1, 2, 3 for that range. Ids must start
    // at 1, as 0 would wrap around.
    for (const wandr::IdRange& range : j.selected) count += static_cast<std::uint32_t>(range.last - range.first + 1);
    w.U32(count);
    for (const wandr::IdRange& range : j.selected)
        for (std::uint64_t id = range.first; id <= range.last; ++id) w.U32(static_cast<std::uint32_t>(id - 1));
    for (const wandr::FileSum* f : {&j.keptIndex, &j.keptText, &j.newIndex, &j.newText}) {
        w.U8(f->exists ? 1 : 0);
        w.U64(static_cast<std::uint64_t>(f->bytes));
        w.U32(f->crc);
    }
    w.U8(j.dest.existed ? 1 : 0);
    w.U64(static_cast<std::uint64_t>(j.dest.indexBytes));
    w.U64(static_cast<std::uint64_t>(j.dest.textBytes));
    w.U32(wandr::Crc32(w.bytes));
    return {w.bytes.begin(), w.bytes.end()};
}

// A journal an earlier version left is recovered as it was written.
TEST(OlderJournals, AreRecoveredAsTheyWereWritten)
{
    E2E_NEEDS_FAKETIME();
    for (const bool runJournal : {true, false}) {
        SCOPED_TRACE(runJournal ? "run journal version 2" : "kept journal version 1");
        kept::KeptInstallation k;
        // The current program makes the interrupted state, and only the journal is then rewritten
        // in its old form. The queues on the disk are therefore ones the journal's sizes and
        // checksums really describe.
        Interrupt(k, runJournal);
        if (testing::Test::HasFailure()) return;
        const std::string path = runJournal ? kRunJournal : kKeptJournal;
        const std::vector<std::uint8_t> bytes = Bytes(k.Inst().Read(path));
        if (runJournal) {
            const std::optional<wandr::Journal> j = wandr::DecodeJournal(bytes).journal;
            ASSERT_TRUE(j);
            const std::string old = RunJournalVersion2(*j);
            // Makes sure the rewritten bytes are read as version 2; otherwise the recovery below
            // would say nothing about old journals.
            ASSERT_EQ(wandr::DecodeJournal(Bytes(old)).journal->version, 2);
            k.Inst().Write(path, old);
        } else {
            // Written by the version before: under the kept pair's old names.
            std::optional<wandr::KeptJournal> j = wandr::DecodeKeptJournal(bytes);
            ASSERT_TRUE(j);
            // The stems inside the journal are DOS paths, while the files below are reached
            // through host paths. Both have to name the same pair, or the journal would point at
            // files that are not there.
            j->keptStem = e2e::kDosIo + "WANDRPM-BEHALTEN";
            j->tempStem = e2e::kDosIo + "WANDRPM-BEHALTEN-NEU";
            // The journal under the current name has to go, so that the one under the old name is
            // the only journal waiting.
            std::filesystem::remove(k.Inst().Path(path));
            k.Inst().Write(kIo + "WANDRPM-BEHALTEN.JRN", KeptJournalVersion1(*j));
            for (const auto& [now, old] : {std::pair{e2e::IndexFile(e2e::kKept), "WANDRPM-BEHALTEN.PAR"},
                                           std::pair{e2e::TextFile(e2e::kKept), "WANDRPM-BEHALTEN.DAT"}})
                std::filesystem::rename(k.Inst().Path(kIo + now), k.Inst().Path(kIo + old));
            // These temporary files carry the current names, which an earlier version would not
            // have left behind.
            for (const char* temp : {"WPMBEHN.IDX", "WPMBEHN.TXT", "WPMBEHN.KEN"})
                std::filesystem::remove(k.Inst().Path(kIo + temp));
        }
        const e2e::RunResult r = k.Wandrpm({});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(k.Inst().Exists(path));
        if (runJournal) {
            EXPECT_NE(r.out.find("Unterbrochener Lauf zur\x81"
                                 "ckgenommen"),
                      std::string::npos)
                << r.out;
            // Taking the run back restores the source, and the same call then moves it. Each
            // message must therefore be there once and not twice.
            ExpectNewSourceOnce(k, "version 2");
        } else {
            EXPECT_NE(r.out.find("Unterbrochene Bearbeitung der Behalten-Queue zur\x81"
                                 "ckgenommen."),
                      std::string::npos)
                << r.out;
            kept::ExactlyOnce(k, kept::kGammaQueue, {0});
        }
    }
}

// After the appends were durable the source, taken to its private name, is
// finished as it is found: deleted, index first, whatever is left of it; a
// new queue under the source's name is moved by the same run, a text file
// there without its index stays.
TEST(DurableAppends, TheSourceIsFinishedAsItIsFound)
{
    E2E_NEEDS_FAKETIME();
    // Two sets of names matter here: those under which other programs deliver the source, and the
    // private ones to which the interrupted run had moved it. Only files under the private names
    // belong to that run.
    const std::string index = kIo + e2e::IndexFile(e2e::kSource), text = kIo + e2e::TextFile(e2e::kSource);
    const std::string takenIndex = kIo + "WPMQUELL.PAR", takenText = kIo + "WPMQUELL.DAT";
    const std::vector<demo::Message> other = {
        {{'P', 61, 3, 0, 0, 0, 0x80}, demo::Text({"Von: Vera @ GAMMA", "An: Wim @ ALPHA", "", "Andere Queue"})}};
    // Each case starts with both taken files present and the journal saying that the appends are
    // durable; `after` then makes the state the next run finds. The two flags tell what may remain
    // under the source's own names.
    struct Case {
        const char* what;
        std::function<void(const kept::KeptInstallation&)> after;  // what happened since the kill
        bool textStays, otherMoved;
    };
    const Case cases[] = {
        {"the recorded source, index deleted",
         [&](const kept::KeptInstallation& k) { fs::remove(k.Inst().Path(takenIndex)); }, false, false},
        {"a new queue under its name",
         [&](const kept::KeptInstallation& k) {
             const demo::QueueFiles q = demo::BuildQueue(other);
             k.Inst().Write(index, q.index);
             k.Inst().Write(text, q.texts);
         },
         false, true},
        {"index deleted, a text file under its name since",
         [&](const kept::KeptInstallation& k) {
             fs::remove(k.Inst().Path(takenIndex));
             k.Inst().Write(text, "neu");
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kept::KeptInstallation k;
        // The kill comes just before the taken index is deleted. Removing that index in `after`
        // thus gives the state of a run that was stopped between its two deletions.
        Interrupt(k, true, true);
        if (testing::Test::HasFailure()) return;
        c.after(k);
        const e2e::RunResult r = k.Wandrpm({});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(kVersionLine + "Unterbrochener Lauf abgeschlossen, Quell-Queue gel\x94scht.\r\n"),
                  std::string::npos)
            << r.out;
        EXPECT_FALSE(k.Inst().Exists(kRunJournal));
        EXPECT_FALSE(k.Inst().Exists(index));
        EXPECT_FALSE(k.Inst().Exists(takenIndex) || k.Inst().Exists(takenText));
        // Only a text file without an index stays. With an index it is a queue, and this same run
        // moves it and clears it away.
        EXPECT_EQ(k.Inst().Exists(text), c.textStays);
        const std::vector<demo::Message> source = NewSource();
        EXPECT_EQ(Holding(k, e2e::kDest, source[0].text), 1);
        for (std::size_t n = 1; n < source.size(); ++n) EXPECT_EQ(Holding(k, e2e::kKept, source[n].text), 1) << n;
        // Expecting 0 in the cases without another queue also shows that the message is not in the
        // destination from the start, so the 1 does come from the move.
        EXPECT_EQ(Holding(k, e2e::kDest, other[0].text), c.otherMoved ? 1 : 0);
    }
}

// The dry run gives the kept journal the verdict the run gives it, with
// the run's status, and changes nothing; for the run and for a command.
TEST(DryRun, ForeseesTheVerdictOnAKeptJournal)
{
    E2E_NEEDS_FAKETIME();
    struct Case {
        const char* what;
        std::function<void(const kept::KeptInstallation&)> after;  // what happened since the kill
        int status;
        std::string line;
    };
    // The first two cases differ only in the record appended behind the command's own, and that
    // turns the forecast from taking back to finishing. The third must forecast the refusal with
    // the status 65 that the real call then gives.
    const Case cases[] = {
        {"undisturbed", [](const kept::KeptInstallation&) {}, 0,
         "Probelauf: die unterbrochene Bearbeitung der Behalten-Queue w\x81rde zur\x81"
         "ckgenommen.\r\n"},
        {"another writer's record behind ours",
         [](const kept::KeptInstallation& k) { AppendForeign(k, kept::kGammaQueue, "Fremd"); }, 0,
         "Probelauf: die unterbrochene Bearbeitung der Behalten-Queue w\x81rde abgeschlossen.\r\n"},
        {"a flipped byte",
         [](const kept::KeptInstallation& k) {
             std::string j = k.Inst().Read(kKeptJournal);
             j[j.size() / 2] = static_cast<char>(j[j.size() / 2] ^ 0x10);
             k.Inst().Write(kKeptJournal, j);
         },
         65,
         "Journal passt nicht: Pr\x81"
         "fsumme falsch.\r\nProbelauf: Wiederherstellung der Behalten-Queue w\x81rde abgelehnt, der Lauf endete "
         "mit 65.\r\n"},
    };
    for (const Case& c : cases) {
        // Both lists must begin with -n, because the real call below is made from the same list
        // without its first element: {"-n"} becomes the plain run, and the other one deletes the
        // kept messages.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-n"}, std::vector<std::string>{"-n", "--delete-kept", "alle"}}) {
            SCOPED_TRACE(std::string(c.what) + (args.size() > 1 ? ", a command" : ", the run"));
            kept::KeptInstallation k;
            Interrupt(k, false);
            if (testing::Test::HasFailure()) return;
            c.after(k);
            const std::string before = Files(k);
            const e2e::RunResult dry = k.Wandrpm(args);
            EXPECT_EQ(dry.status, c.status) << dry.out;
            EXPECT_NE(dry.out.find(c.line), std::string::npos) << dry.out;
            EXPECT_EQ(Files(k), before);
            // Runs on the same installation as the dry run, which is a fair comparison only
            // because the files were just found unchanged.
            const e2e::RunResult real = k.Wandrpm(std::vector<std::string>(args.begin() + 1, args.end()));
            EXPECT_EQ(real.status, c.status) << real.out;
        }
    }
}

// wandrq journal shows what each journal claims and the verdict the dry
// run gives it, with its status, and changes nothing.
TEST(WandrqJournal, ShowsTheClaimAndTheDryRunsVerdict)
{
    E2E_NEEDS_FAKETIME();
    // `claim` is what the journal says of itself, `verdict` is what the recovery would make of it.
    // Both are looked for as parts of the output, so other lines may stand around them.
    struct Case {
        const char* what;
        bool runJournal;
        std::function<void(const kept::KeptInstallation&)> after;
        std::string claim, verdict;
        int status;
    };
    const Case cases[] = {
        {"the run's appends under way", true, [](const kept::KeptInstallation&) {},
         "WANDRPM.JRN): Version 4, Phase 1 (Anh\x84nge laufen)",
         "Probelauf: die Anh\x84nge des unterbrochenen Laufs w\x81rden zur\x81"
         "ckgenommen.",
         0},
        {"a kept command's appends under way", false, [](const kept::KeptInstallation&) {},
         "WPMBEH.JRN): Version 3, Phase 1, weitergeben an GAMMA",
         "Probelauf: die unterbrochene Bearbeitung der Behalten-Queue w\x81rde zur\x81"
         "ckgenommen.",
         0},
        {"a kept journal of other boxes", false,
         [](const kept::KeptInstallation& k) {
             std::optional<wandr::KeptJournal> j = wandr::DecodeKeptJournal(Bytes(k.Inst().Read(kKeptJournal)));
             // Only the box name changes, and the encoding gives it a matching checksum. The
             // journal can thus still be read, and its claim is shown along with the refusal.
             j->from = "GAMMA";
             const std::vector<std::uint8_t> out = wandr::EncodeKeptJournal(*j);
             k.Inst().Write(kKeptJournal, std::string(out.begin(), out.end()));
         },
         "  Boxen:         GAMMA -> BETA",
         "Journal passt nicht: andere Boxnamen.\r\n  Im Journal: Boxen GAMMA -> BETA; erwartet: ALPHA -> BETA.\r\n"
         "Probelauf: Wiederherstellung der Behalten-Queue w\x81rde "
         "abgelehnt, der Lauf endete mit 65.",
         65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kept::KeptInstallation k;
        Interrupt(k, c.runJournal);
        if (testing::Test::HasFailure()) return;
        c.after(k);
        const std::string before = Files(k);
        const e2e::RunResult r = k.Wandrq({"journal"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.claim), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.verdict), std::string::npos) << r.out;
        EXPECT_EQ(Files(k), before);
        // The same verdict text and status are asked of the other program, so the two cannot drift
        // apart unnoticed. The call comes after the comparison of the files, which thus speaks for
        // wandrq alone.
        const e2e::RunResult dry = k.Wandrpm({"-n"});
        EXPECT_EQ(dry.status, c.status) << dry.out;
        EXPECT_NE(dry.out.find(c.verdict), std::string::npos) << dry.out;
    }
}

// The dry run of --discard-journal passes over what the real one passes
// over, and says so.
TEST(DryRun, ForeseesWhatADiscardPassesOver)
{
    E2E_NEEDS_FAKETIME();
    kept::KeptInstallation k;
    Interrupt(k, true);
    if (testing::Test::HasFailure()) return;
    std::string j = k.Inst().Read(kRunJournal);
    // With a wrong checksum the journal cannot say what was already appended, so the messages have
    // to be recognised in the queues themselves.
    j[j.size() / 2] = static_cast<char>(j[j.size() / 2] ^ 0x10);
    k.Inst().Write(kRunJournal, j);
    const std::string before = Files(k);
    const e2e::RunResult dry = k.Wandrpm({"-n", "--discard-journal"});
    EXPECT_EQ(dry.status, 0) << dry.out;
    // The kill came after all three appends, so 3 messages are passed over: 1 at the destination
    // and 2 in the kept pair. The second line still counts them as 1 forwarded and 2 kept.
    EXPECT_NE(dry.out.find("Probelauf: 3 PM w\x84ren schon in den Queues und w\x81rden nicht noch einmal "
                           "angeh\x84ngt.\r\nProbelauf: 1 PM w\x81rde weitergeleitet, 2 PM behalten.\r\n"),
              std::string::npos)
        << dry.out;
    EXPECT_EQ(Files(k), before);
    const e2e::RunResult real = k.Wandrpm({"--discard-journal"});
    EXPECT_EQ(real.status, 0) << real.out;
    // The real call must give the same numbers as the dry run, 3, 1 and 2. The check after it
    // shows that they were counted without being appended again.
    EXPECT_NE(real.out.find("3 PM waren schon in den Queues und wurden nicht noch einmal angeh\x84ngt.\r\n1 PM "
                            "weitergeleitet, 2 PM behalten.\r\n"),
              std::string::npos)
        << real.out;
    ExpectNewSourceOnce(k, "discarded");
}

}  // namespace
