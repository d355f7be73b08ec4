// The queue tool end to end: listing and checking pairs copied from a FAT
// disk with lower-case names, damaged pairs, the box table and the stems.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "harness.h"

namespace {

namespace demo = wandr::demo;
namespace fs = std::filesystem;

// Offset and length stay 0 here; expected values are decoded from the built index instead. The
// first message is personal, to user 42 at box 1 with status 3; the second has box 0 and so no
// address.
std::vector<demo::Message> Messages()
{
    return {
        {{'P', 42, 1, 3, 0, 0, 0x10},
         demo::Text({"Von: Fritz Meier @ GAMMA", "An: Hans Huber @ ALPHA",
                     "Betreff: Gr\x81\xE1"
                     "e",
                     "", "An Anna"})},
        {{'B', 0, 0, 0, 0, 0, 0x20}, demo::Text({"Brett: /INFO", "Betreff: Neu", "", "Text"})},
    };
}

// A record's line; the address as the run's report shows it, with the
// box name from the box table.
std::string RecordLine(int n, const demo::Record& r)
{
    // Box numbers count from 1, so box 1 is entry 0 of the table, and 0 leaves the column blank.
    // Five digits, the @ and at most 8 letters of the name fill the 14 columns exactly: user 42 at
    // box 1 gives "   42@ALPHA".
    std::string address;
    if (r.addrBox != 0) {
        char user[8];
        std::snprintf(user, sizeof user, "%5u@", static_cast<unsigned>(r.addrUser));
        address = user + demo::DemoBoxes().at(r.addrBox - 1u).name.substr(0, 8);
    }
    char line[80];
    std::snprintf(line, sizeof line, "%4d  %c  %-14s%7d %11d %6d\n", n, r.kind, address.c_str(), r.status, r.textOffset,
                  r.textLength);
    return line;
}

// GoogleTest builds a fresh fixture for each test, so a test may remove or overwrite files of the
// installation without touching the next one.
class WandrqTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts embed this path and are compared whole, so symbolic links in it are
        // resolved once here.
        root_ = fs::canonical(inst_.Root()).string();
        queue_ = demo::BuildQueue(Messages(), "\x1A");
        // The pair is lower case on the host while the tests mostly ask in upper case, so finding
        // it depends on a look-up that ignores case.
        inst_.Write("LURM/net/io/beta0001.par", queue_.index);
        inst_.Write("LURM/net/io/beta0001.dat", queue_.texts);
        inst_.Write("LURM/net/net-all.dat", demo::NetAllDat(demo::DemoBoxes(), 4));
    }
    e2e::RunResult Tool(const std::vector<std::string>& args, bool driveC = true) const
    {
        e2e::RunOptions options;
        options.driveC = driveC;
        options.binary = WANDRQ_BINARY;
        options.programDir = "";
        options.args = args;
        return inst_.Run(options);
    }
    std::string Listing() const
    {
        std::string out = "Queue C:\\LURM\\NET\\IO\\BETA0001.PAR (" + root_ + "/LURM/net/io/beta0001.par), " +
                          std::to_string(queue_.texts.size()) + " Bytes Text\n" +
                          "  Nr  A  Adresse        Status      Offset  L\x84nge\n";
        out += RecordLine(0, demo::DecodeRecord(queue_.index, 0));
        // The literal is split because e is a hex digit: written together, \xE1e would be read as
        // one escape.
        out += "      Von: Fritz Meier @ GAMMA\n      An: Hans Huber @ ALPHA\n      Betreff: Gr\x81\xE1"
               "e\n";
        // A record takes 48 bytes, so the second one starts at byte 48. Its Brett line is not part
        // of the listing, only its subject is.
        out += RecordLine(1, demo::DecodeRecord(queue_.index, 48));
        out += "      Betreff: Neu\n";
        return out;
    }

    e2e::Installation inst_;
    std::string root_;
    demo::QueueFiles queue_;
};

TEST_F(WandrqTest, ListsALowerCasePairByDosNameOrHostPath)
{
    // A DOS path without extension, a relative one in mixed case and the host path of the text
    // file must all lead to the same pair and give identical output.
    for (const std::string& name : {std::string("C:\\LURM\\NET\\IO\\BETA0001"), std::string("net\\io\\Beta0001.PAR"),
                                    root_ + "/LURM/net/io/beta0001.dat"}) {
        const e2e::RunResult r = Tool({"list", name});
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.out, Listing()) << name;
    }
}

TEST_F(WandrqTest, WithoutTheBoxTableAddressesShowBoxNumbers)
{
    // Without the table the box name gives way to # and the number, and the listing still ends
    // with status 0.
    fs::remove(inst_.Path("LURM/net/net-all.dat"));
    const e2e::RunResult r = Tool({"list", "\\LURM\\NET\\IO\\BETA0001"});
    EXPECT_EQ(r.status, 0);
    const demo::Record first = demo::DecodeRecord(queue_.index, 0);
    char line[80];
    std::snprintf(line, sizeof line, "\n   0  P  %-14s%7d %11d %6d\n", "   42@#1", 3, first.textOffset,
                  first.textLength);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    // The 22 blanks are 2 of separation, the 14 of the empty address and 6 that pad status 0 to
    // its 7 columns.
    EXPECT_NE(r.out.find("\n   1  B                      0"), std::string::npos) << r.out;
}

TEST_F(WandrqTest, WithoutDriveCTheHostRootIsDriveC)
{
    // The whole host path becomes the DOS name here: a root of /tmp/x would give
    // C:\TMP\X\LURM\NET\IO\BETA0001.
    std::string dos = "C:" + root_ + "/LURM/NET/IO/BETA0001";
    // toupper is undefined for negative values, which a plain char above 0x7F can have, hence the
    // cast to unsigned char.
    for (char& ch : dos) ch = ch == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const e2e::RunResult r = Tool({"check", root_ + "/LURM/net/io/beta0001.par"}, false);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Queue " + dos + " in Ordnung: 2 S\x84tze.\n");
}

TEST_F(WandrqTest, CheckFindsPartialRecordsAndTextsOutsideTheTextFile)
{
    struct Case {
        const char* what;
        std::string extraIndex;
        int status;
        std::string out;
    };
    demo::Record outside{'P', 1, 1, 0, 0, 0, 0};
    // The text starts 4 bytes before the end of the file and claims 10, so it runs 6 bytes over.
    // Its start alone is valid; only offset plus length shows the damage.
    outside.textOffset = static_cast<std::int32_t>(queue_.texts.size()) - 4;
    outside.textLength = 10;
    const std::string size = std::to_string(queue_.texts.size());
    // The extra bytes follow two good records, and records count from 0, so they begin as Satz 2.
    // In the last case 48 + 1 bytes make a whole record 2 and a record 3 of one byte. Findings
    // give status 1.
    const Case cases[] = {
        {"intact", "", 0, "Queue C:\\LURM\\NET\\IO\\BETA0001 in Ordnung: 2 S\x84tze.\n"},
        {"partial record", std::string(20, 'x'), 1,
         "Satz 2: unvollst\x84ndig, nur 20 von 48 Bytes.\nQueue C:\\LURM\\NET\\IO\\BETA0001: 1 Fehler.\n"},
        {"text outside and partial", demo::EncodeRecord(outside) + "x", 1,
         "Satz 2: Text bei Offset " + std::to_string(outside.textOffset) +
             " mit L\x84nge 10 liegt au\xE1"
             "erhalb der Textdatei (" +
             size +
             " Bytes).\nSatz 3: unvollst\x84ndig, nur 1 von 48 Bytes.\nQueue C:\\LURM\\NET\\IO\\BETA0001: 2 Fehler.\n"},
    };
    for (const Case& c : cases) {
        // Each case starts again from the good index, so damage does not add up from case to case.
        inst_.Write("LURM/net/io/beta0001.par", queue_.index + c.extraIndex);
        // Taken after the test's own write, so a difference can only come from the check, which
        // must leave the disk as it is.
        const std::string before = inst_.Snapshot();
        const e2e::RunResult r = Tool({"check", "\\LURM\\NET\\IO\\BETA0001.DAT"});
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(inst_.Snapshot(), before) << c.what;
    }
}

TEST_F(WandrqTest, AMissingFileOfThePairIsStatusTwo)
{
    fs::remove(inst_.Path("LURM/net/io/beta0001.dat"));
    for (const char* command : {"list", "check"}) {
        const e2e::RunResult r = Tool({command, "\\LURM\\NET\\IO\\BETA0001"});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.out, "") << command;
        // The directories are shown as they are on the host, but the missing name has no entry to
        // match and keeps the upper case of the request.
        EXPECT_EQ(r.err, "wandrq: " + root_ + "/LURM/net/io/BETA0001.DAT: No such file or directory\n") << command;
    }
}

TEST_F(WandrqTest, BoxesAndStemsComeFromTheNetFile)
{
    const std::string io = "C:\\LURM\\NET\\IO\\";
    EXPECT_EQ(Tool({"boxes"}).out, "Boxen in C:\\LURM\\NET\\NET-ALL.DAT (" + root_ +
                                       "/LURM/net/net-all.dat): 4\n"
                                       "  Nr  Name      Teil\n"
                                       "   1  ALPHA     0001\n"
                                       "   2  BETA      BETA\n"
                                       "   3  GAMMA     0003\n"
                                       "   4  SUEDWEST  0004\n"
                                       "Behalten-Paar: " +
                                       io + "WPMBEH.IDX/.TXT/.KEN\n");
    // The stems join the Teil values of both boxes: BETA and 0001 give the source BETA0001, the
    // reverse order the destination 0001BETA. The source exists and shows its lower-case host
    // name; the destination does not exist yet and stays upper case.
    const e2e::RunResult r = Tool({"stems", "alpha", "BETA", root_ + "/LURM/net/net-all.dat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Quelle (gelesen, danach gel\x94scht): " + io + "BETA0001.PAR (" + root_ +
                         "/LURM/net/io/beta0001.par) + .DAT\n"
                         "Ziel (angeh\x84ngt):                 " +
                         io + "0001BETA.PAR (" + root_ + "/LURM/net/io/0001BETA.PAR) + .DAT\n");
    // An unknown box is reported on the standard output, unlike a missing file, though both end
    // with status 2.
    const e2e::RunResult unknown = Tool({"stems", "ALPHA", "NORD"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "Box NORD nicht in C:\\LURM\\NET\\NET-ALL.DAT.\n");
}

TEST_F(WandrqTest, ABareStemIsLookedUpInTheConfiguredNetIOPath)
{
    // The pair from SetUp is still in LURM/net/io with the same contents, so only the path in the
    // output proves that the configured directory was used.
    inst_.Write("LURM/LURMNET.CFG", "NetIOPath := 'C:\\QUEUES\\'\r\n");
    inst_.Write("QUEUES/BETA0001.PAR", queue_.index);
    inst_.Write("QUEUES/BETA0001.DAT", queue_.texts);
    const std::string before = inst_.Snapshot();
    const e2e::RunResult r = Tool({"check", "BETA0001"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Queue C:\\QUEUES\\BETA0001 in Ordnung: 2 S\x84tze.\n");
    EXPECT_EQ(inst_.Snapshot(), before);  // no request file, no log, no directory
    // With drive C: mapped to the installation, a host path outside it has no DOS name and is
    // refused.
    const e2e::RunResult outside = Tool({"list", "/nowhere/beta0001.par"});
    EXPECT_EQ(outside.status, 2);
    EXPECT_EQ(outside.out, "");
    EXPECT_EQ(outside.err, "wandrq: /nowhere/beta0001.par: not on any DOS drive (DOSDRIVE_<X>)\n");
}

TEST_F(WandrqTest, UsageErrorsGoToTheStandardError)
{
    // No command, a command without its operand, and an unknown command. The first element is
    // spelled out because the list's type is deduced from it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"list"}, {"frobnicate", "x"}}) {
        const e2e::RunResult r = Tool(args);
        // 64 is EX_USAGE of sysexits.h, distinct from 1 for damage found and 2 for a pair or box
        // not found.
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("usage: wandrq list STEM|FILE\n")) << r.err;
    }
}

// Asked for, the usage and the version of each tool go to the standard
// output with status 0, as wandrpm's do.
TEST_F(WandrqTest, HelpAndVersionOfEachToolGoToTheStandardOutput)
{
    struct Case {
        const char* binary;
        std::string arg, out;
    };
    const Case cases[] = {
        {WANDRQ_BINARY, "--help", "usage: wandrq list STEM|FILE\n"},
        {WANDRQ_BINARY, "-h", "usage: wandrq list STEM|FILE\n"},
        {WANDRQ_BINARY, "--version", "wandrq, WandrPM Version 1.2\n"},
        {WANDRPM_DEMO_BINARY, "--help", "usage: wandrpm-demo <directory>\n"},
        {WANDRPM_DEMO_BINARY, "--version", "wandrpm-demo, WandrPM Version 1.2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.binary) + " " + c.arg);
        // The options are built here because Tool() always runs wandrq, while these cases also
        // cover the demo program.
        e2e::RunOptions o;
        o.binary = c.binary;
        o.programDir = "";
        o.args = {c.arg};
        const e2e::RunResult r = inst_.Run(o);
        EXPECT_EQ(r.status, 0);
        // Only the beginning is compared, so the rest of a usage text can change without breaking
        // this test.
        EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
