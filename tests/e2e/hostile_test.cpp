// Hostile names and files: queue names linked to one another, box names
// that would lead out of the queue directory, and FIFOs where the program
// expects regular files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "harness.h"

namespace {

namespace demo = wandr::demo;
namespace fs = std::filesystem;

using e2e::kIo, e2e::kDosIo, e2e::kSource, e2e::kDest, e2e::kKept;
const std::string kVersion = "WandrPM Version 1.2 ALPHA -> BETA\r\n";

demo::QueueFiles OneMessage()
{
    return demo::BuildQueue({{{'P', 5, 3, 9, 0, 0, 0x11}, demo::Text({"Von: A @ GAMMA", "An: H @ ALPHA"})}});
}

void Install(const e2e::Installation& inst, const std::vector<demo::Box>& boxes, const std::string& from,
             const std::string& to)
{
    inst.Write("LURM/LURMNET.CFG", "WandrFrom := '" + from + "'\r\nWandrTo := '" + to + "'\r\n");
    inst.Write("LURM/NET/NET-ALL.DAT", demo::NetAllDat(boxes, static_cast<std::uint8_t>(boxes.size())));
}

// The demo installation run from ALPHA to BETA with one personal message waiting.
void InstallWithOneMessage(const e2e::Installation& inst)
{
    Install(inst, demo::DemoBoxes(), "ALPHA", "BETA");
    const demo::QueueFiles q = OneMessage();
    inst.Write(kIo + e2e::IndexFile(kSource), q.index);
    inst.Write(kIo + e2e::TextFile(kSource), q.texts);
}

std::string Screen(const e2e::RunResult& r)
{
    std::size_t header = r.out.find("LurmNet Log vom ");
    return header == std::string::npos ? r.out : r.out.substr(r.out.find("\r\n", header) + 2);
}

// Every entry below the drive with a digest of its bytes, but for what
// every start-up writes (program copy, request file, log, CONF) and the lock.
std::vector<std::string> Tree(const e2e::Installation& inst)
{
    return inst.Entries([](const std::string& rel) {
        return rel == "LURM/wandrpm" || rel == "LURM/WANDRPM.Req" || rel == "LURM/NET/LurmNet.Log" ||
               rel == "LURM/NET/CONF" || rel == kIo + "WANDRPM.LCK";
    });
}

TEST(HostileNames, LinkedQueueFilesAreRefused)
{
    struct Case {
        std::string name;
        bool destExists;
        std::string link, target;  // in the queue directory
        bool hard;
        std::string first, second;  // the two names of one file, as reported
    };
    const std::vector<Case> cases = {
        {"destination index a symbolic link to the source index", false, e2e::IndexFile(kDest), e2e::IndexFile(kSource),
         false, e2e::IndexFile(kSource), e2e::IndexFile(kDest)},
        {"destination text a hard link of the source index", false, e2e::TextFile(kDest), e2e::IndexFile(kSource), true,
         e2e::IndexFile(kSource), e2e::TextFile(kDest)},
        {"source text a symbolic link to the destination text", true, e2e::TextFile(kSource), e2e::TextFile(kDest),
         false, e2e::TextFile(kSource), e2e::TextFile(kDest)},
        {"kept index a hard link of the destination index", true, e2e::IndexFile(kKept), e2e::IndexFile(kDest), true,
         e2e::IndexFile(kDest), e2e::IndexFile(kKept)},
    };
    for (const Case& c : cases) {
        e2e::Installation inst;
        InstallWithOneMessage(inst);
        if (c.destExists) {
            const demo::QueueFiles q = OneMessage();
            inst.Write(kIo + e2e::IndexFile(kDest), q.index);
            inst.Write(kIo + e2e::TextFile(kDest), q.texts);
        }
        fs::remove(inst.Path(kIo + c.link));
        if (c.hard)
            fs::create_hard_link(inst.Path(kIo + c.target), inst.Path(kIo + c.link));
        else
            fs::create_symlink(c.target, inst.Path(kIo + c.link));
        const auto before = Tree(inst);

        const e2e::RunResult r = inst.Run();
        // A symbolic link is refused as one before the names are compared.
        const std::string expected =
            c.hard ? "Queue-Dateien sind dieselbe Datei: " + kDosIo + c.first + " = " + kDosIo + c.second
                   : kDosIo + c.link + " (" + inst.Path(kIo + c.link) +
                         ") ist ein symbolischer Link, nichts ver\x84ndert.";
        EXPECT_EQ(r.status, c.hard ? 78 : 73) << c.name;
        EXPECT_EQ(Screen(r), kVersion + expected + "\r\n") << c.name;
        EXPECT_EQ(Tree(inst), before) << c.name;
    }
}

TEST(HostileNames, BoxNamesLeadingOutOfTheQueueDirectoryAreRefused)
{
    struct Case {
        std::string from, to, refused;
    };
    const std::vector<Case> cases = {
        {"..\\A", "BETA", "..\\A"},
        {"ALPHA", "A/B", "A/B"},
        {"A\\B", "A/B", "A\\B"},
        {"ALPHA", "C:X", "C:X"},
    };
    for (const Case& c : cases) {
        e2e::Installation inst;
        std::vector<demo::Box> boxes = demo::DemoBoxes();
        boxes.push_back({5, "..\\A"});
        boxes.push_back({6, "A/B"});
        boxes.push_back({7, "A\\B"});
        boxes.push_back({8, "C:X"});
        Install(inst, boxes, c.from, c.to);
        inst.Write(kIo + e2e::IndexFile(kSource), OneMessage().index);
        const auto before = Tree(inst);

        const e2e::RunResult r = inst.Run();
        EXPECT_EQ(r.status, 78) << c.refused;
        EXPECT_EQ(Screen(r), "WandrPM Version 1.2 " + c.from + " -> " + c.to + "\r\nBox " + c.refused +
                                 ": Name taugt nicht f\x81r Queue-Dateien, nichts ver\x84ndert.\r\n")
            << c.refused;
        EXPECT_EQ(Tree(inst), before) << c.refused;
    }
}

// A FIFO where a file is read or written never blocks the run: it is a
// file that cannot be opened (5), and the run ends the way that fits.
TEST(HostileFiles, FifosDoNotBlock)
{
    struct Case {
        std::string path;
        int status;
    };
    const std::vector<Case> cases = {
        {"LURM/LURMNET.CFG", 78},  // reported, then the box settings are missing
        {"LURM/NET/NET-ALL.DAT", 5},      {"LURM/MGRUPPEN.DAT", 0},
        {"LURM/LURMVAR.DAT", 0},  // passed over, as a missing one is
        {"LURM/NET/LurmNet.Log", 5},      {kIo + e2e::TextFile(kSource), 5},
        {kIo + e2e::IndexFile(kDest), 5},
    };
    for (const Case& c : cases) {
        e2e::Installation inst;
        InstallWithOneMessage(inst);
        fs::remove(inst.Path(c.path));
        ASSERT_EQ(mkfifo(inst.Path(c.path).c_str(), 0644), 0) << c.path;
        e2e::RunOptions o;
        o.timeoutSeconds = 20;  // a blocked open would end here, with 137
        const e2e::RunResult r = inst.Run(o);
        EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.out;
    }
}

}  // namespace

namespace {

// A destination or kept index ending in a partial record is refused as a
// damaged source is: an append behind it would hide the damage.
TEST(DamagedTargets, APartialLastTargetRecordIsRefused)
{
    for (const std::string& target : {kDest, kKept}) {
        e2e::Installation inst;
        InstallWithOneMessage(inst);
        const demo::QueueFiles q = OneMessage();
        inst.Write(kIo + e2e::IndexFile(target), q.index + std::string(20, 'x'));
        inst.Write(kIo + e2e::TextFile(target), q.texts);
        const std::vector<std::string> before = Tree(inst);
        const e2e::RunResult r = inst.Run();
        EXPECT_EQ(r.status, 65) << target << r.out;
        EXPECT_EQ(Screen(r), kVersion + kDosIo + e2e::IndexFile(target) +
                                 ": unvollst\x84ndiger Satz am Ende, Queue bleibt unver\x84ndert.\r\n")
            << target;
        EXPECT_EQ(Tree(inst), before) << target;
    }
}

// On a case-sensitive disk a second spelling of a queue file is named on the
// screen and in the log and stays for a later run; the run goes on.
TEST(DamagedTargets, ASecondSpellingOfTheSourceIsNamedAndStays)
{
    e2e::Installation inst;
    InstallWithOneMessage(inst);
    const demo::QueueFiles q = OneMessage();
    inst.Write(kIo + "beta0001.par", q.index);
    inst.Write(kIo + "beta0001.dat", q.texts);
    const e2e::RunResult r = inst.Run();
    EXPECT_EQ(r.status, 0) << r.out;
    for (const std::string ext : {"PAR", "DAT"}) {
        std::string lower = ext;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        const std::string line = kDosIo + kSource + "." + ext + ": weitere Schreibweise " +
                                 inst.Path(kIo + "beta0001." + lower) + " bleibt liegen.\r\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
        EXPECT_NE(inst.Read("LURM/NET/LurmNet.Log").find(line), std::string::npos) << line;
        EXPECT_TRUE(inst.Exists(kIo + "beta0001." + lower));
    }
    EXPECT_FALSE(inst.Exists(kIo + e2e::IndexFile(kSource)));
}

}  // namespace
