// The queue tool on damaged, missing, empty and hostile pairs, box tables
// and configurations: each ends with its documented status and lines and
// writes nothing; a pair of any size is read in the same memory.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "harness.h"

namespace {

namespace demo = wandr::demo;
namespace fs = std::filesystem;

const std::string kNetAll = "LURM/NET/NET-ALL.DAT";
const std::string kPar = e2e::kIo + e2e::kSource + ".PAR";
const std::string kDat = e2e::kIo + e2e::kSource + ".DAT";
const std::string kKeptPar = e2e::kIo + e2e::IndexFile(e2e::kKept);
const std::string kKeptDat = e2e::kIo + e2e::TextFile(e2e::kKept);

const std::string kConfig = "WandrFrom := 'ALPHA'\r\nWandrTo := 'BETA'\r\n";

std::string Text(const std::string& to) { return demo::Text({"Von: Fritz @ GAMMA", "An: Hans @ " + to, "", "Hallo"}); }

class WandrqDamage : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::canonical(inst_.Root()).string() + "/";
        inst_.Write("LURM/LURMNET.CFG", kConfig);
        inst_.Write(kNetAll, demo::NetAllDat(demo::DemoBoxes(), 4));
        const demo::QueueFiles q = demo::BuildQueue({{{'P', 42, 3, 0, 0, 0, 0x10}, Text("ALPHA")}});
        inst_.Write(kPar, q.index);
        inst_.Write(kDat, q.texts);
    }
    e2e::RunResult Tool(const std::vector<std::string>& args) const
    {
        e2e::RunOptions options;
        options.binary = WANDRQ_BINARY;
        options.programDir = "";
        options.args = args;
        return inst_.Run(options);
    }
    // Runs the tool and checks its status, its standard error and that the
    // standard output holds `out`; nothing may be written.
    void Expect(const std::vector<std::string>& args, int status, const std::string& err, const std::string& out = "")
    {
        const std::string before = inst_.Snapshot();
        const e2e::RunResult r = Tool(args);
        const std::string what = ::testing::PrintToString(args);
        EXPECT_EQ(r.status, status) << what << r.out << r.err;
        EXPECT_EQ(r.err, err) << what;
        if (out.empty()) {
            EXPECT_EQ(r.out, "") << what;
        } else {
            EXPECT_NE(r.out.find(out), std::string::npos) << what << r.out;
        }
        EXPECT_EQ(inst_.Snapshot(), before) << what;
    }

    e2e::Installation inst_;
    std::string root_;
};

const std::vector<std::vector<std::string>> kEveryCommand = {
    {"list", e2e::kSource},      {"check", e2e::kSource},
    {"show", e2e::kSource, "0"}, {"boxes"},
    {"stems", "ALPHA", "BETA"},  {"journal"},
};

// A box table or a file of the configuration that the run would stop at is
// status 78 and one line on the standard error, no report; check reads no
// box table.
TEST_F(WandrqDamage, ADamagedBoxTableOrConfigurationIsStatus78WithOneLine)
{
    const std::string netAll = demo::NetAllDat(demo::DemoBoxes(), 4);
    std::string badHeader = netAll;
    badHeader[2] = 0x20;  // outside 0..12
    std::string manyLines;
    for (int n = 0; n < 5000; ++n) manyLines += "Wert" + std::to_string(n) + " := '" + std::string(60, 'x') + "'\r\n";
    const std::string next = " while reading the installation, nothing shown (repair or restore the file; wandrpm "
                             "--dry-run shows the run's report)\n";
    struct Case {
        const char* what;
        std::string file, bytes, err;
    };
    const Case cases[] = {
        {"short box table", kNetAll, netAll.substr(0, 1000),
         "wandrq: " + root_ + kNetAll +
             ": box table damaged, 1000 of 91069 bytes (restore NET-ALL.DAT from a backup)\n"},
        {"box table header out of range", kNetAll, badHeader,
         "wandrq: " + root_ + kNetAll + ": Range check error" + next},
        {"short group file", "LURM/MGRUPPEN.DAT", "x",
         "wandrq: " + root_ + "LURM/MGRUPPEN.DAT: Read past end of file" + next},
        {"configuration beyond the heap", "LURM/LURMNET.CFG", kConfig + manyLines,
         "wandrq: Heap overflow while reading the installation, nothing shown (check the configuration files; "
         "wandrpm --dry-run shows the run's report)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inst_.Write(c.file, c.bytes);
        for (const std::vector<std::string>& args : kEveryCommand) {
            const bool readsNoBoxTable = args[0] == "check" && c.file == kNetAll;
            Expect(args, readsNoBoxTable ? 0 : 78, readsNoBoxTable ? "" : c.err,
                   readsNoBoxTable ? "in Ordnung: 1 Satz." : "");
        }
        inst_.Write(kNetAll, netAll);
        inst_.Write("LURM/LURMNET.CFG", kConfig);
        fs::remove(inst_.Path("LURM/MGRUPPEN.DAT"));
    }
}

TEST_F(WandrqDamage, WithoutABoxTableOnlyItsOwnCommandsStop)
{
    fs::remove(inst_.Path(kNetAll));
    const std::string missing = "wandrq: " + root_ + "LURM/NET/NET-ALL.DAT: No such file or directory\n";
    Expect({"list", e2e::kSource}, 0, "", "   0  P     42@#3   ");
    Expect({"check", e2e::kSource}, 0, "", "in Ordnung: 1 Satz.");
    Expect({"show", e2e::kSource, "0"}, 0, "", "Adresse:    42@#3   ");
    Expect({"boxes"}, 2, missing);
    Expect({"stems", "ALPHA", "BETA"}, 2, missing);
    Expect({"journal"}, 2, "wandrq: " + root_ + "LURM/NET/NET-ALL.DAT: no box table\n");
}

// A kept pair that is not there holds no kept mail; any other missing pair
// is an error, an empty one an empty listing.
TEST_F(WandrqDamage, MissingAndEmptyPairs)
{
    const std::string noKept = "Keine behaltene PM, Behalten-Queue C:\\LURM\\NET\\IO\\WPMBEH.IDX (" + root_ + kKeptPar +
                               ") nicht vorhanden.\n";
    Expect({"list", e2e::kKept}, 0, "", noKept);
    Expect({"check", e2e::kKept}, 0, "", noKept);
    Expect({"show", e2e::kKept, "0"}, 2, "wandrq: " + root_ + kKeptPar + ": no record 0 (0 records)\n", noKept);
    inst_.Write(kKeptDat, "left behind");  // a removal cut between its two files
    Expect({"list", e2e::kKept}, 0, "", noKept);

    const std::string none = "wandrq: " + root_ + e2e::kIo + "NOPE0001.PAR: No such file or directory\n";
    for (const std::vector<std::string>& args : kEveryCommand)
        if (args.size() > 1 && args[0] != "stems") {
            std::vector<std::string> missing = args;
            missing[1] = "NOPE0001";
            Expect(missing, 2, none);
        }

    inst_.Write(kKeptPar, "");
    inst_.Write(kKeptDat, "");
    Expect({"list", e2e::kKept}, 0, "", "  Kennung  A  Adresse        Status      Offset  L\x84nge  Grund\n");
    Expect({"check", e2e::kKept}, 0, "", "Queue C:\\LURM\\NET\\IO\\WPMBEH in Ordnung: 0 S\x84tze.\n");
    Expect({"show", e2e::kKept, "0"}, 2, "wandrq: " + root_ + kKeptPar + ": no record 0 (0 records)\n");
}

// A kept message whose text lies outside the text file is shown as such,
// its reason ohne-text, no byte outside the file read; control bytes and
// a partial record are shown escaped.
TEST_F(WandrqDamage, AHostileKeptPairIsShownAndCheckedWithoutReadingOutsideIt)
{
    const std::string text = Text("GAMMA");
    demo::Record inside{'P', 1, 3, 0, 0, static_cast<std::uint16_t>(text.size()), 0};
    demo::Record outside{'P', 2, 3, 0, 5, 301, 0};
    demo::Record negative{'P', 3, 3, 0, -40, 10, 0};
    demo::Record control{'\x1B', 4, 200, 0, 0, 4, 0};
    inst_.Write(kKeptPar, demo::EncodeRecord(inside) + demo::EncodeRecord(outside) + demo::EncodeRecord(negative) +
                              demo::EncodeRecord(control) + "\n\x1B");
    inst_.Write(kKeptDat, text);
    Expect({"list", e2e::kKept}, 0, "",
           "        2  P      2@GAMMA         0           5    301  ohne-text\n"
           "      (Text au\xE1"
           "erhalb der Textdatei)\n"
           "        3  P      3@GAMMA         0         -40     10  ohne-text\n"
           "      (Text au\xE1"
           "erhalb der Textdatei)\n"
           "        4  \\x1B      4@              0           0      4  keine PM\n"
           "      Von:\n"
           "      (unvollst\x84ndiger Satz am Ende)\n");
    Expect({"show", e2e::kKept, "2"}, 0, "",
           "Offset:  5 (Text au\xE1"
           "erhalb der Textdatei)\nL\x84nge:   301\nGrund:   ohne-text\n");
    Expect({"check", e2e::kKept}, 1, "",
           "Satz 1: Text bei Offset 5 mit L\x84nge 301 liegt au\xE1"
           "erhalb der Textdatei (" +
               std::to_string(text.size()) +
               " Bytes).\n"
               "Satz 2: Text bei Offset -40 mit L\x84nge 10 liegt au\xE1"
               "erhalb der Textdatei (" +
               std::to_string(text.size()) +
               " Bytes).\n"
               "Satz 4: unvollst\x84ndig, nur 2 von 48 Bytes.\n"
               "Queue C:\\LURM\\NET\\IO\\WPMBEH: 3 Fehler.\n");
}

// Personal messages whose texts share bytes are damage; texts in another
// order than their records, or of records that are no personal messages,
// are not.
TEST_F(WandrqDamage, CheckFindsPersonalMessagesThatShareOrOverlapTheirTexts)
{
    struct Case {
        const char* what;
        std::vector<demo::Record> records;
        std::string out;
    };
    auto pm = [](std::int32_t offset, std::uint16_t length) { return demo::Record{'P', 1, 1, 0, offset, length, 0}; };
    const std::string ok = "Queue C:\\LURM\\NET\\IO\\BETA0001 in Ordnung: 3 S\x84tze.\n";
    const Case cases[] = {
        {"one after another", {pm(0, 10), pm(10, 10), pm(20, 5)}, ok},
        {"backwards", {pm(20, 5), pm(10, 10), pm(0, 10)}, ok},
        {"board shares", {pm(0, 10), {'B', 0, 0, 0, 0, 10, 0}, pm(10, 10)}, ok},
        {"empty text inside another", {pm(0, 10), pm(5, 0), pm(10, 10)}, ok},
        {"the same text twice",
         {pm(0, 10), pm(10, 10), pm(0, 10)},
         "Satz 2: Text bei Offset 0 mit L\x84nge 10 \x81"
         "berschneidet sich mit dem Text von Satz 0.\n"
         "Queue C:\\LURM\\NET\\IO\\BETA0001: 1 Fehler.\n"},
        {"one inside another, one across",
         {pm(0, 20), pm(5, 5), pm(18, 4)},
         "Satz 1: Text bei Offset 5 mit L\x84nge 5 \x81"
         "berschneidet sich mit dem Text von Satz 0.\n"
         "Satz 2: Text bei Offset 18 mit L\x84nge 4 \x81"
         "berschneidet sich mit dem Text von Satz 0.\n"
         "Queue C:\\LURM\\NET\\IO\\BETA0001: 2 Fehler.\n"},
    };
    inst_.Write(kDat, std::string(30, 'x'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string index;
        for (const demo::Record& r : c.records) index += demo::EncodeRecord(r);
        inst_.Write(kPar, index);
        const e2e::RunResult r = Tool({"check", e2e::kSource});
        EXPECT_EQ(r.status, c.out == ok ? 0 : 1);
        EXPECT_EQ(r.out, c.out);
    }
}

// Box names with control bytes and backslashes, and a count of 255 with
// unnamed boxes: every command shows them escaped.
TEST_F(WandrqDamage, AHostileBoxTableIsShownEscaped)
{
    inst_.Write(kNetAll, demo::NetAllDat({{1, "ALPHA"}, {2, "BETA"}, {3, "G\x1B[2J\\"}}, 255));
    for (const std::vector<std::string>& args : kEveryCommand) {
        const e2e::RunResult r = Tool(args);
        EXPECT_TRUE(r.status == 0 || r.status == 78) << args[0] << r.err;  // journal: the settings as the run sees them
        // The journal's verdict is the dry run's, in its lines ended by CR LF.
        for (const char c : r.out)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 || c == '\n' || (c == '\r' && args[0] == "journal"))
                << args[0];
    }
    EXPECT_NE(Tool({"boxes"}).out.find("\n   3  G\\x1B[2J\\\\ 0003\n"), std::string::npos);
    EXPECT_NE(Tool({"list", e2e::kSource}).out.find("   42@G\\x1B[2J\\\\"), std::string::npos);
}

// A pair is read a record and a text at a time: a text file of 1.5 GiB
// and 100,000 records take hardly more memory than a few records. Not in
// a sanitizer build, whose own memory hides the program's.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(WandrqDamage, APairOfAnySizeIsReadInTheSameMemory)
{
    const std::string text = Text("ALPHA");
    auto peaks = [&](std::int64_t textBytes, std::int64_t emptyRecords) {
        {  // sparse: empty records and a hole, then one message at the end
            std::ofstream index(inst_.Path(kPar), std::ios::binary | std::ios::trunc);
            std::ofstream texts(inst_.Path(kDat), std::ios::binary | std::ios::trunc);
            index.seekp(emptyRecords * static_cast<std::int64_t>(demo::kRecordSize));
            index << demo::EncodeRecord(
                {'P', 42, 1, 0, static_cast<std::int32_t>(textBytes), static_cast<std::uint16_t>(text.size()), 0});
            texts.seekp(textBytes);
            texts << text;
        }
        // The listing last: a started process begins as a copy of this one,
        // which holds the output it read.
        std::vector<long> kib;
        for (const std::vector<std::string>& args : {std::vector<std::string>{"check", e2e::kSource},
                                                     {"show", e2e::kSource, std::to_string(emptyRecords)},
                                                     {"list", e2e::kSource}}) {
            const e2e::RunResult r = Tool(args);
            EXPECT_EQ(r.status, 0) << args[0] << r.err;
            EXPECT_NE(r.out.find(args[0] == "check" ? "in Ordnung" : "Hans @ ALPHA"), std::string::npos) << args[0];
            kib.push_back(r.maxRssKiB);
        }
        return kib;
    };
    const std::vector<long> small = peaks(100, 2);
    const std::vector<long> large = peaks(std::int64_t{3} << 29, 100000);
    for (std::size_t i = 0; i < small.size(); ++i)
        EXPECT_LT(large[i] - small[i], 2048) << i << ": " << small[i] << " KiB small, " << large[i] << " KiB large";
}
#endif

}  // namespace
