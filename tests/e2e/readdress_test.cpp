// The readdressing run end to end: moved messages byte for byte, the report
// on the screen and in the net log, the stops, the fatal ends that delete
// nothing, and the clean-up of source and destination pairs.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "harness.h"

namespace {

namespace demo = wandr::demo;

using e2e::kIo, e2e::kSource, e2e::kDest, e2e::kKept;
// The stamp is the German form of the time that Run() sets, 2026-12-23 14:03, a Wednesday.
// Changing one without the other breaks every expected moved text, since Block() starts with this
// line.
const std::string kForward = "Weitergegeben von: WandrPM @ BETA (Mi, 23.12.26 14:03)";
const std::string kReason = "Automatische PM-Readressierung ALPHA -> BETA";
const std::string kVersion = "WandrPM Version 1.2 ALPHA -> BETA\r\n";

// What a run reports of the demo source, message by message.
const std::string kDemoLines = "Wandress PM       Von: Fritz Meier @ GAMMA\r\n"
                               "  P   42@ALPHA    An: Hans Huber @ BETA\r\n"
                               "PM nicht an ALPHA: An: Klaus Wolf @ GAMMA\r\n"
                               "Wandress PM       Weiter: Anna Berg @ GAMMA\r\n"
                               "  P 1234@SUEDWEST An: ALPHA-Team @ BETA\r\n"
                               "Wandress PM       Von: Sysop @ GAMMA\r\n"
                               "  P          An: Lisa M\x81ller @ BETA\r\n";

// The run's last line.
std::string Counts(int moved, int kept)
{
    return std::to_string(moved) + " PM weitergeleitet, " + std::to_string(kept) + " PM behalten.\r\n";
}

// Lines end in a lone CR here, while reports use CR LF. The second CR at the end leaves an empty
// line before the old text, which follows unchanged with its old An line. With newAn "An: H @
// BETA" the block is 54 + 1 + 12 + 1 + 44 + 2 = 114 bytes.
std::string Block(const std::string& newAn) { return kForward + "\r" + newAn + "\r" + kReason + "\r\r"; }

demo::Message Pm(const std::string& text, std::uint16_t user = 5, std::uint8_t box = 3, char kind = 'P')
{
    // The status 9 is deliberately not 0, so that a moved record, reset to 0, differs from a kept
    // one, which must still carry 9. Offset and length stay 0 here, because the expectations work
    // them out from the texts.
    return {{kind, user, box, 9, 0, 0, 0x11}, text};
}

// GoogleTest builds a new fixture for each test, so no queue or lock carries over between tests.
// Rounds of a loop inside one test do share inst_; cases that need a clean start create their own
// Installation.
class ReaddressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        E2E_NEEDS_FAKETIME();
        // The lower-case name is intended: the reports are expected to say ALPHA, so the tests
        // that keep this configuration also check that the case of a box name does not matter.
        Config("alpha", "BETA");
        Boxes(demo::DemoBoxes(), 4);
    }
    void Config(const std::string& from, const std::string& to)
    {
        inst_.Write("LURM/LURMNET.CFG", "WandrFrom := '" + from + "'\r\nWandrTo := '" + to + "'\r\n");
    }
    void Boxes(const std::vector<demo::Box>& boxes, std::uint8_t count)
    {
        // The count is passed apart from the list and has to follow it by hand: a test that adds
        // boxes 5 and 6 passes 6.
        inst_.Write("LURM/NET/NET-ALL.DAT", demo::NetAllDat(boxes, count));
    }
    void Queue(const std::string& stem, const demo::QueueFiles& q)
    {
        // Both files are written even when q is empty. An empty pair is a different case from a
        // missing one: the first is processed and removed, the second is reported as not there.
        inst_.Write(kIo + e2e::IndexFile(stem), q.index);
        inst_.Write(kIo + e2e::TextFile(stem), q.texts);
    }
    e2e::RunResult Run() const
    {
        e2e::RunOptions options;
        // The fake clock runs on from the start of a minute: the stamp of a
        // run keeps its minute, while the seconds of the log may advance.
        options.fakeTime = "2026-12-23 14:03:00";
        return inst_.Run(options);
    }
    // What the run wrote to the screen after the net log's header line.
    static std::string Screen(const e2e::RunResult& r)
    {
        // Without a header the whole output comes back, so a failed comparison shows what the run
        // really printed. With one, everything up to the end of the header line is dropped.
        std::size_t header = r.out.find("LurmNet Log vom ");
        if (header == std::string::npos) return r.out;
        return r.out.substr(r.out.find("\r\n", header) + 2);
    }
    // The net log without the time stamps of this run's minute.
    static std::string Unstamped(const std::string& log)
    {
        // The group puts the line break back that the match consumed: "\n14:03:07>PM" becomes
        // "\nPM". The minute is fixed, so this works only for runs started through Run() with its
        // fake clock.
        return std::regex_replace(log, std::regex("(^|\n)14:03:[0-5][0-9]>"), "$1");
    }
    // The queue directory without the run lock, which stays for good.
    std::vector<std::string> QueueFiles() const
    {
        std::vector<std::string> names = inst_.List(kIo);
        // Tests for which the lock itself matters call List() directly: after a fatal end on a
        // damaged queue it is expected, after unusable box settings it must not be there.
        std::erase(names, "WANDRPM.LCK");
        return names;
    }
    std::string IndexOf(const std::string& stem) const { return inst_.Read(kIo + e2e::IndexFile(stem)); }
    std::string TextsOf(const std::string& stem) const { return inst_.Read(kIo + e2e::TextFile(stem)); }

    e2e::Installation inst_;
};

// The record a moved message gets: fields copied, status 0, new offset and length.
std::string MovedRecord(const demo::Message& m, std::size_t offset, std::size_t length)
{
    demo::Record r = m.record;
    r.status = 0;
    r.textOffset = static_cast<std::int32_t>(offset);
    // The length is that of the rewritten text, block included, and not that of the original
    // message. The field has 16 bits, so a longer test text than 65535 bytes would wrap here.
    r.textLength = static_cast<std::uint16_t>(length);
    return demo::EncodeRecord(r);
}

struct Expected {
    std::string index, texts;
};

// The kept pair after appending messages as they were, but for their offsets.
Expected AfterKeeping(const std::vector<demo::Message>& kept)
{
    // Starts from nothing, so the result fits only a run that found no kept pair. Status and the
    // other fields stay as they were, unlike in MovedRecord().
    Expected e;
    for (const demo::Message& m : kept) {
        demo::Record r = m.record;
        // The offset is the size of the texts so far, so it must be taken before the text is
        // appended. Kept texts of 9, 40014 and 32714 bytes get the offsets 0, 9 and 40023.
        r.textOffset = static_cast<std::int32_t>(e.texts.size());
        r.textLength = static_cast<std::uint16_t>(m.text.size());
        e.index += demo::EncodeRecord(r);
        e.texts += m.text;
    }
    return e;
}

// The destination after appending the moved messages with their new An lines.
Expected AfterMoving(const demo::QueueFiles& dest, const std::vector<std::pair<demo::Message, std::string>>& moved)
{
    // Starting from the old contents makes the comparison cover them too: a run that changed a
    // byte already in the destination would fail as well.
    Expected e{dest.index, dest.texts};
    for (const auto& [m, newAn] : moved) {
        std::string text = Block(newAn) + m.text;
        // The record comes before the append below, because e.texts.size() is the offset only as
        // long as the new text is not yet in it.
        e.index += MovedRecord(m, e.texts.size(), text.size());
        e.texts += text;
    }
    return e;
}

// Of the five messages, 0, 3 and 4 are moved and 1 is kept. Message 2 turns up in neither pair nor
// in the counts, and the source files are gone at the end.
TEST_F(ReaddressTest, DemoQueueIsMovedByteForByte)
{
    const auto source = demo::DemoSourceMessages();
    const auto destBefore = demo::BuildQueue(demo::DemoDestMessages());
    Queue(kSource, demo::BuildQueue(source, "\x1A"));
    Queue(kDest, destBefore);

    e2e::RunResult r = Run();
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string report = kVersion + kDemoLines + Counts(3, 1);
    EXPECT_EQ(Screen(r), report);
    const std::string log = inst_.Read("LURM/NET/LurmNet.Log");
    // A search and not a comparison, since the log holds its header before the report. The leading
    // CR LF makes sure that the report begins on a line of its own.
    EXPECT_NE(Unstamped(log).find("\r\n" + report), std::string::npos) << log;

    Expected e = AfterMoving(destBefore, {{source[0], "An: Hans Huber @ BETA"},
                                          {source[3], "An: ALPHA-Team @ BETA"},
                                          {source[4], "An: Lisa M\x81ller @ BETA"}});
    EXPECT_EQ(IndexOf(kDest), e.index);
    EXPECT_EQ(TextsOf(kDest), e.texts);
    Expected k = AfterKeeping({source[1]});
    EXPECT_EQ(IndexOf(kKept), k.index);
    EXPECT_EQ(TextsOf(kKept), k.texts);
    // The order counts in this comparison. The names are in alphabetical order, which puts .DAT
    // before .PAR for the destination but the kept index, with its .IDX, before its text file.
    EXPECT_EQ(QueueFiles(), (std::vector<std::string>{e2e::TextFile(kDest), e2e::IndexFile(kDest),
                                                      e2e::IndexFile(kKept), e2e::TextFile(kKept)}));
}

// With FlushLog a run killed at the sync of the moved texts has every line it
// reported before that in the log; without, they were still gathered.
TEST(ReaddressFlushLog, AKilledRunsLogHoldsTheLinesReportedBeforeItsLastFileCall)
{
    if (!e2e::HaveStrace()) GTEST_SKIP() << "strace is not installed";
    // The closing counts are left out, because the run is killed before it can report them.
    const std::string lines = kVersion + kDemoLines;
    // The round without FlushLog is the control: it must not find the lines, which shows that the
    // setting and not chance brings them into the log.
    for (const bool flush : {false, true}) {
        e2e::Installation inst;
        inst.Write("LURM/LURMNET.CFG", std::string("WandrFrom := 'alpha'\r\nWandrTo := 'BETA'\r\n") +
                                           (flush ? "FlushLog := TRUE\r\n" : ""));
        inst.Write("LURM/NET/NET-ALL.DAT", demo::NetAllDat(demo::DemoBoxes(), 4));
        const demo::QueueFiles source = demo::BuildQueue(demo::DemoSourceMessages());
        inst.Write(kIo + e2e::IndexFile(kSource), source.index);
        inst.Write(kIo + e2e::TextFile(kSource), source.texts);
        const demo::QueueFiles dest = demo::BuildQueue(demo::DemoDestMessages());
        inst.Write(kIo + e2e::IndexFile(kDest), dest.index);
        inst.Write(kIo + e2e::TextFile(kDest), dest.texts);
        e2e::RunOptions options;
        // The sixth sync is that of the destination's texts, after their write.
        options.prefix = {
            "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:signal=SIGKILL:when=6"};
        // The kill point depends on the number of fsync calls the program makes before it. A sync
        // added or removed there shifts it, and the 6 above has to be adapted.
        const e2e::RunResult r = inst.Run(options);
        ASSERT_NE(r.status, 0) << r.out;
        // This run has no fake clock, so any time of day must be stripped; Unstamped() would take
        // only the minute 14:03.
        const std::string log = std::regex_replace(inst.Read("LURM/NET/LurmNet.Log"),
                                                   std::regex("(^|\n)[0-2][0-9]:[0-5][0-9]:[0-5][0-9]>"), "$1");
        EXPECT_EQ(log.find(lines) != std::string::npos, flush) << "FlushLog " << flush << ":\n" << log;
    }
}

TEST_F(ReaddressTest, EmptySourceLeavesNoQueueBehind)
{
    Queue(kSource, {});
    e2e::RunResult r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Screen(r), kVersion + Counts(0, 0));
    EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(ReaddressTest, OnlyNonPersonalRecords)
{
    // Both texts name ALPHA in their An lines, so only the kind can keep them from being moved.
    // The lower-case 'p' checks that the kind is compared exactly.
    const auto source = demo::BuildQueue({Pm("An: X @ ALPHA\r", 1, 1, 'B'), Pm("An: Y @ ALPHA\r", 1, 1, 'p')});
    const auto destBefore = demo::BuildQueue(demo::DemoDestMessages());
    // The round without a destination has to come first, since the pair written in the second one
    // stays in the shared installation.
    for (bool destExists : {false, true}) {
        Queue(kSource, source);
        if (destExists) Queue(kDest, destBefore);
        e2e::RunResult r = Run();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Screen(r), kVersion + Counts(0, 0));
        if (destExists) {
            EXPECT_EQ(IndexOf(kDest), destBefore.index);
            EXPECT_EQ(TextsOf(kDest), destBefore.texts);
        } else {
            EXPECT_TRUE(QueueFiles().empty());
        }
    }
}

// A destination text file without its index may hold another program's
// text whose record is still to come: the run appends behind it, never cuts it.
TEST_F(ReaddressTest, DestinationTextWithoutIndexIsKept)
{
    const demo::Message m = Pm("Von: A\rAn: H @ ALPHA\rText\r");
    Queue(kSource, demo::BuildQueue({m}));
    const std::string stale = "stale bytes of an old queue";
    inst_.Write(kIo + e2e::TextFile(kDest), stale);
    ASSERT_EQ(Run().status, 0);
    // The stale text is 27 bytes long, so the moved message gets offset 27 and length 114 + 26 =
    // 140, and the index holds just this one record.
    Expected e = AfterMoving({"", stale}, {{m, "An: H @ BETA"}});
    EXPECT_EQ(IndexOf(kDest), e.index);
    EXPECT_EQ(TextsOf(kDest), e.texts);
}

TEST_F(ReaddressTest, FatalEndsDeleteNothing)
{
    const demo::Message good = Pm("An: H @ ALPHA\rText\r");
    struct Case {
        std::string name;
        demo::QueueFiles source;
        bool destIndexOnly;
        int status;
        std::string screenEnd;  // the last line
    };
    auto shortText = demo::BuildQueue({good, Pm("An: I @ ALPHA\r0123456789\r")});
    // The last message has 25 bytes, of which the last 3 are now missing. The intact message
    // before it matters: it could have been moved, and the test shows that it was not.
    shortText.texts.resize(shortText.texts.size() - 3);
    auto partialRecord = demo::BuildQueue({good});
    // Three bytes of a 48-byte record, behind a complete one.
    partialRecord.index += "P12";
    const std::string io = "C:\\LURM\\NET\\IO\\" + kSource;
    // The literals are split after \xE1 because a hex escape takes in every hex digit that
    // follows, and the "e" of "erhalb" is one. \x84 needs no split before an "n".
    const std::vector<Case> cases = {
        {"destination index without text", demo::BuildQueue({good}), true, 2, ""},
        // Damage is found before the first append: nothing is moved.
        {"source text too short", shortText, false, 65,
         io + ".DAT: Text eines Satzes liegt au\xE1"
              "erhalb der Datei, Queue bleibt unver\x84ndert.\r\n"},
        {"partial last record", partialRecord, false, 65,
         io + ".PAR: unvollst\x84ndiger Satz am Ende, Queue bleibt unver\x84ndert.\r\n"},
    };
    for (const Case& c : cases) {
        // A new installation for each case keeps the lock and the files of the case before out of
        // the directory listing compared below.
        e2e::Installation fresh;
        fresh.Write("LURM/LURMNET.CFG", "WandrFrom := 'ALPHA'\r\nWandrTo := 'BETA'\r\n");
        fresh.Write("LURM/NET/NET-ALL.DAT", demo::NetAllDat(demo::DemoBoxes(), 4));
        fresh.Write(kIo + e2e::IndexFile(kSource), c.source.index);
        fresh.Write(kIo + e2e::TextFile(kSource), c.source.texts);
        if (c.destIndexOnly) fresh.Write(kIo + e2e::IndexFile(kDest), "");
        e2e::RunResult r = fresh.Run();
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(fresh.Read(kIo + e2e::IndexFile(kSource)), c.source.index) << c.name;
        EXPECT_EQ(fresh.Read(kIo + e2e::TextFile(kSource)), c.source.texts) << c.name;
        std::vector<std::string> files = {e2e::TextFile(kSource), e2e::IndexFile(kSource), "WANDRPM.LCK"};
        // The destination index goes to the front because the listing is compared in name order.
        if (c.destIndexOnly) files.insert(files.begin(), e2e::IndexFile(kDest));
        EXPECT_EQ(fresh.List(kIo), files) << c.name;
        if (!c.screenEnd.empty()) {
            EXPECT_EQ(Screen(r), kVersion + c.screenEnd) << c.name;
        }
    }
}

TEST_F(ReaddressTest, MissingSourceQueue)
{
    // An index without its text file counts as a missing queue too. The run then ends with status
    // 0 and leaves the lone index where it is.
    for (bool indexExists : {false, true}) {
        if (indexExists) inst_.Write(kIo + e2e::IndexFile(kSource), "");
        e2e::RunResult r = Run();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Screen(r), kVersion + "C:\\LURM\\NET\\IO\\" + kSource + ".PAR/DAT nicht vorhanden.\r\n");
        EXPECT_EQ(QueueFiles(),
                  indexExists ? std::vector<std::string>{e2e::IndexFile(kSource)} : std::vector<std::string>{});
    }
}

// A source that is there but cannot be opened is a fatal end with its code.
TEST_F(ReaddressTest, SourceThatCannotBeOpened)
{
    for (const std::string& file : {e2e::IndexFile(kSource), e2e::TextFile(kSource)}) {
        e2e::Installation fresh;
        fresh.Write("LURM/LURMNET.CFG", "WandrFrom := 'ALPHA'\r\nWandrTo := 'BETA'\r\n");
        fresh.Write("LURM/NET/NET-ALL.DAT", demo::NetAllDat(demo::DemoBoxes(), 4));
        const auto q = demo::BuildQueue({Pm("An: H @ ALPHA\r")});
        fresh.Write(kIo + e2e::IndexFile(kSource), q.index);
        fresh.Write(kIo + e2e::TextFile(kSource), q.texts);
        // A directory of the same name exists but cannot be opened as a file, even by root, whom
        // withdrawn file permissions would not stop.
        std::filesystem::remove(fresh.Path(kIo + file));
        fresh.MakeDir(kIo + file);  // a directory where the file should be
        e2e::RunResult r = fresh.Run();
        EXPECT_EQ(r.status, 5) << file << r.out;
        // Only the text up to "at " is checked; the address that follows is left open. The exit
        // status above is the number of the runtime error.
        EXPECT_NE(r.out.find("Runtime error 005 at "), std::string::npos) << file << r.out;
        EXPECT_FALSE(fresh.Exists(kIo + e2e::IndexFile(kDest))) << file;
    }
}

TEST_F(ReaddressTest, BoxSettingsNotUsable)
{
    Queue(kSource, demo::BuildQueue({Pm("An: H @ ALPHA\r")}));
    struct Case {
        std::string from, to, detail;
    };
    // Each case has one wrong setting, so the detail line is unambiguous. A name not found is
    // reported in upper case, and trailing blanks count as part of it: "BETA     " is not BETA.
    const std::vector<Case> cases = {
        {"", "BETA", "WandrFrom: kein Boxname angegeben."},
        {"ALPHA", "", "WandrTo: kein Boxname angegeben."},
        {"DELTA", "BETA", "WandrFrom: Box 'DELTA' nicht gefunden."},
        {"ALPHA", "SuedWestfalen", "WandrTo: Box 'SUEDWESTFALEN' nicht gefunden."},
        {"ALPHA", "BETA     ", "WandrTo: Box 'BETA     ' nicht gefunden."},
    };
    for (const Case& c : cases) {
        Config(c.from, c.to);
        e2e::RunResult r = Run();
        EXPECT_EQ(r.status, 78);
        EXPECT_EQ(Screen(r), "Boxangaben im Config nicht korrekt.\r\n" + c.detail + "\r\n") << c.from << "/" << c.to;
        // The plain List() shows that the run stops before it creates the lock file, and that the
        // source stays. This is also why the cases can share one queue.
        EXPECT_EQ(inst_.List(kIo), (std::vector<std::string>{e2e::TextFile(kSource), e2e::IndexFile(kSource)}));
    }
}

TEST_F(ReaddressTest, SameQueueFilesAreRefused)
{
    std::vector<demo::Box> boxes = demo::DemoBoxes();
    boxes.push_back({5, "AB"});
    boxes.push_back({6, "AB-"});
    Boxes(boxes, 6);
    const auto q = demo::BuildQueue({Pm("An: H @ AB\r")});
    struct Case {
        std::string from, to, stem;
    };
    // The first case is one box written in two ways. In the second the boxes differ, yet AB and
    // AB- lead to the same stem AB--AB--, so comparing the box names alone would not catch it.
    for (const Case& c : std::vector<Case>{{"BETA", "beta", "BETABETA"}, {"AB", "AB-", "AB--AB--"}}) {
        Queue(c.stem, q);
        Config(c.from, c.to);
        e2e::RunResult r = Run();
        EXPECT_EQ(r.status, 78);
        // Here the version line comes before the stop, as both boxes were found. Only "beta" needs
        // translating to upper case; the other names already are.
        EXPECT_EQ(Screen(r), "WandrPM Version 1.2 " + c.from + " -> " + std::string(c.to == "beta" ? "BETA" : c.to) +
                                 "\r\nQuell- und Ziel-Queue sind dieselbe: C:\\LURM\\NET\\IO\\" + c.stem +
                                 ".PAR/DAT\r\n");
        EXPECT_EQ(IndexOf(c.stem), q.index);
        EXPECT_EQ(TextsOf(c.stem), q.texts);
    }
}

TEST_F(ReaddressTest, MessagesWithoutAnLineOrTooLongStay)
{
    const demo::Message first = Pm("Von: A\rAn: H @ ALPHA\rText\r", 42, 2);
    const demo::Message noAn = Pm("Von: B\rX\r", 43, 2);  // the buffer still holds the first
    // 14 bytes of An line and 40000 of text: too long even before the block is added, so the
    // report gives the original 40014 bytes.
    const demo::Message huge = Pm("An: H @ ALPHA\r" + std::string(40000, 'h'), 44, 2);
    // With 32714 bytes this one is too long only once rewritten: the block of 114 brings it to
    // 32828, and that is the length reported.
    const demo::Message almost = Pm("An: H @ ALPHA\r" + std::string(32700, 'a'), 45, 2);
    // Shows that the run goes on after messages it could not move. It has no Von line, so its
    // report line must end empty and not repeat a sender from an earlier message.
    const demo::Message last = Pm("An: L @ ALPHA\r", 46, 2);
    Queue(kSource, demo::BuildQueue({first, noAn, huge, almost, last}));

    e2e::RunResult r = Run();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t rewritten = almost.text.size() + Block("An: H @ BETA").size();
    EXPECT_EQ(Screen(r), kVersion +
                             "Wandress PM       Von: A\r\n"
                             "  P   42@BETA     An: H @ BETA\r\n"
                             "PM ohne An-Zeile: P   43@BETA     Von: B\r\n"
                             "PM zu lang: P   44@BETA     (40014 Bytes)\r\n"
                             "PM zu lang: P   45@BETA     (" +
                             std::to_string(rewritten) +
                             " Bytes)\r\n"
                             "Wandress PM       \r\n"
                             "  P   46@BETA     An: L @ BETA\r\n" +
                             Counts(2, 3));
    Expected e = AfterMoving({}, {{first, "An: H @ BETA"}, {last, "An: L @ BETA"}});
    EXPECT_EQ(IndexOf(kDest), e.index);
    EXPECT_EQ(TextsOf(kDest), e.texts);
    // The kept messages stand in source order, with their old texts and no block, also those whose
    // rewriting made them too long.
    Expected k = AfterKeeping({noAn, huge, almost});
    EXPECT_EQ(IndexOf(kKept), k.index);
    EXPECT_EQ(TextsOf(kKept), k.texts);
}

TEST(ReaddressNoConfigTest, DefaultDirectoriesAndMissingNetFile)
{
    // Neither a configuration nor a box table is written. The run ends with status 2, and the
    // three directories must exist all the same.
    e2e::Installation inst;
    e2e::RunResult r = inst.Run();
    EXPECT_EQ(r.status, 2);
    for (const char* dir : {"LURM/NET", "LURM/NET/IO", "LURM/NET/CONF"}) EXPECT_TRUE(inst.Exists(dir)) << dir;
}

}  // namespace
