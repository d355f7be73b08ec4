// Symbolic links planted at the names the program writes: each is refused
// with one line and status 73, nothing is written through it, no file is
// created where a dangling one points, and the queues stay as they were.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "harness.h"
#include "kept_fixture.h"

namespace {

namespace demo = wandr::demo;
namespace fs = std::filesystem;

using e2e::kIo, e2e::kDosIo, e2e::kSource, e2e::kDest, e2e::kKept;

// The file a link points to, outside the queue directory, with a byte 26 in
// its last 128 bytes (an append to a log would cut it there).
const std::string kVictim = "OUTSIDE/victim";
const std::string kVictimBytes = "precious bytes of another file\r\n\x1A tail after the mark\r\n";
const std::string kMissing = "OUTSIDE/missing";  // where a dangling link points

void InstallWithOneMessage(const e2e::Installation& inst, const std::string& config = "")
{
    inst.Write("LURM/LURMNET.CFG", "WandrFrom := 'ALPHA'\r\nWandrTo := 'BETA'\r\n" + config);
    inst.Write("LURM/NET/NET-ALL.DAT", demo::NetAllDat(demo::DemoBoxes(), 4));
    const demo::QueueFiles q =
        demo::BuildQueue({{{'P', 5, 3, 9, 0, 0, 0x11}, demo::Text({"Von: A @ GAMMA", "An: H @ ALPHA"})}});
    inst.Write(kIo + e2e::IndexFile(kSource), q.index);
    inst.Write(kIo + e2e::TextFile(kSource), q.texts);
    inst.Write(kVictim, kVictimBytes);
    inst.MakeDir("LURM/NET/CONF");  // made by every start-up
}

// Every entry below the drive with a digest of its bytes (links as links),
// but for what every run may write: the program copy, and unless it is the
// planted link, the request file, the log and the run lock.
std::vector<std::string> Tree(const e2e::Installation& inst, const std::string& planted)
{
    const std::vector<std::string> ownFiles = {"LURM/wandrpm", "LURM/WANDRPM.Req", "LURM/NET/LurmNet.Log",
                                               kIo + "WANDRPM.LCK"};
    return inst.Entries([&](const std::string& rel) {
        return rel.starts_with(".stderr") ||
               (rel != planted && std::find(ownFiles.begin(), ownFiles.end(), rel) != ownFiles.end());
    });
}

std::string RefusalLine(const e2e::Installation& inst, const std::string& dos, const std::string& rel)
{
    return dos + " (" + inst.Path(rel) + ") ist ein symbolischer Link, nichts ver\x84ndert.\r\n";
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct Name {
    std::string what;
    std::string rel;  // below the drive root
    std::string dos;  // as the line names it
};

std::vector<Name> PlantedNames()
{
    std::vector<Name> names;
    for (const std::string& file : {e2e::IndexFile(kDest), e2e::TextFile(kDest), e2e::IndexFile(kKept),
                                    e2e::TextFile(kKept), e2e::IndexFile(kSource), e2e::TextFile(kSource),
                                    std::string("WANDRPM.JRN"), std::string("WANDRPM.JR~"), std::string("WANDRPM.LCK")})
        names.push_back({file, kIo + file, kDosIo + file});
    names.push_back({"net log", "LURM/NET/LurmNet.Log", "C:\\LURM\\NET\\LurmNet.Log"});
    names.push_back({"request file", "LURM/WANDRPM.Req", "C:\\LURM\\WANDRPM.Req"});
    return names;
}

// The one line on the standard error that names the link and the way out.
std::string LinkDiagnostic(const e2e::Installation& inst, const std::string& rel)
{
    return "wandrpm: " + inst.Path(rel) +
           ": is a symbolic link, nothing changed (put the file itself in its place, or remove the link)\n";
}

TEST(PlantedLinks, EveryNameTheProgramWritesRefusesALink)
{
    for (const Name& name : PlantedNames()) {
        for (const bool dangling : {false, true}) {
            const std::string what = name.what + (dangling ? ", dangling link" : ", link to a file");
            e2e::Installation inst;
            InstallWithOneMessage(inst);
            fs::remove(inst.Path(name.rel));
            fs::create_symlink(inst.Path(dangling ? kMissing : kVictim), inst.Path(name.rel));
            const std::vector<std::string> before = Tree(inst, name.rel);

            const e2e::RunResult r = inst.Run();
            EXPECT_EQ(r.status, 73) << what << "\n" << r.out << r.err;
            const std::string line = RefusalLine(inst, name.dos, name.rel);
            EXPECT_EQ(Count(r.out, line), 1u) << what << "\n" << r.out;
            EXPECT_TRUE(r.out.ends_with(line)) << what << "\n" << r.out;
            EXPECT_EQ(r.err, LinkDiagnostic(inst, name.rel)) << what;
            EXPECT_EQ(inst.Read(kVictim), kVictimBytes) << what;
            EXPECT_FALSE(fs::exists(fs::symlink_status(inst.Path(kMissing)))) << what;
            EXPECT_EQ(Tree(inst, name.rel), before) << what;
        }
    }
}

// A kept command looks at every name it may change right after the lock: a
// link at any of them, dangling or not, is refused before anything is read
// or written. A file that was at the name is moved out of the queue
// directory and the link points to it.
TEST(PlantedLinks, EveryNameAKeptCommandChangesRefusesALink)
{
    E2E_NEEDS_FAKETIME();
    struct Command {
        const char* what;
        std::vector<std::string> args;
        std::string dest;  // the queue it appends to ("" for a deletion)
    };
    const Command commands[] = {
        {"send on", {"--send-kept", "nicht-an", "--to", "GAMMA"}, kept::kGammaQueue},
        {"delete", {"--delete-kept", "ohne-an"}, ""},
    };
    for (const Command& c : commands) {
        std::vector<std::string> files = {e2e::IndexFile(kKept),
                                          e2e::TextFile(kKept),
                                          e2e::IndexFile(e2e::kKeptTemp),
                                          e2e::TextFile(e2e::kKeptTemp),
                                          kKept + ".KEN",
                                          e2e::kKeptTemp + ".KEN",
                                          kKept + ".JRN",
                                          kKept + ".JR~",
                                          "WANDRPM.JRN",
                                          "WANDRPM.JR~"};
        if (!c.dest.empty()) files.insert(files.end(), {e2e::IndexFile(c.dest), e2e::TextFile(c.dest)});
        for (const std::string& file : files) {
            for (const bool dangling : {false, true}) {
                const std::string what =
                    std::string(c.what) + ", " + file + (dangling ? ", dangling link" : ", link to a file");
                kept::KeptInstallation k;
                const e2e::Installation& inst = k.Inst();
                const std::string rel = kIo + file;
                inst.Write(kVictim, kVictimBytes);
                std::string target = kVictim;
                if (inst.Exists(rel)) {
                    target = "OUTSIDE/" + file;
                    fs::rename(inst.Path(rel), inst.Path(target));
                }
                const std::string pointsTo = inst.Path(dangling ? kMissing : target);
                fs::create_symlink(pointsTo, inst.Path(rel));
                std::remove(inst.Path("LURM/WANDRPM.Req").c_str());
                const std::string before = inst.Snapshot();

                const e2e::RunResult r = k.Wandrpm(c.args);
                EXPECT_EQ(r.status, 73) << what << "\n" << r.out << r.err;
                const std::string line = RefusalLine(inst, kDosIo + file, rel);
                EXPECT_EQ(Count(r.out, line), 1u) << what << "\n" << r.out;
                EXPECT_TRUE(r.out.ends_with(line)) << what << "\n" << r.out;
                EXPECT_EQ(r.err, LinkDiagnostic(inst, rel)) << what;
                EXPECT_TRUE(fs::is_symlink(inst.Path(rel)) && fs::read_symlink(inst.Path(rel)) == pointsTo) << what;
                EXPECT_FALSE(fs::exists(fs::symlink_status(inst.Path(kMissing)))) << what;
                std::remove(inst.Path("LURM/NET/LurmNet.Log").c_str());
                std::remove(inst.Path("LURM/WANDRPM.Req").c_str());
                EXPECT_EQ(inst.Snapshot(), before) << what;
                if (testing::Test::HasFailure()) return;
            }
        }
    }
}

// The dry run says what the run would do: refuse.
TEST(PlantedLinks, TheDryRunRefusesALinkAsTheRunWould)
{
    e2e::Installation inst;
    InstallWithOneMessage(inst);
    const std::string rel = kIo + e2e::TextFile(kKept);
    fs::create_symlink(inst.Path(kMissing), inst.Path(rel));
    const std::vector<std::string> before = Tree(inst, rel);
    e2e::RunOptions dry;
    dry.args = {"--dry-run"};
    const e2e::RunResult r = inst.Run(dry);
    EXPECT_EQ(r.status, 73) << r.out;
    EXPECT_TRUE(r.out.ends_with("WandrPM Version 1.2 ALPHA -> BETA\r\n" +
                                RefusalLine(inst, kDosIo + e2e::TextFile(kKept), rel)))
        << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(inst.Path(kMissing))));
    EXPECT_EQ(Tree(inst, rel), before);
}

// The log of another day is archived under its weekday: a link there is
// neither replaced nor written through, and the log stays where it is.
TEST(PlantedLinks, TheLogArchiveRefusesALink)
{
    e2e::Installation inst;
    InstallWithOneMessage(inst);
    const std::string log = "LURM/NET/LurmNet.Log";
    const std::string archive = "LURM/NET/lnLog.Mo";
    inst.Write(log, "yesterday's log\r\n");
    inst.SetModTime(log, e2e::LocalTime(2026, 12, 21));  // a Monday
    fs::create_symlink(inst.Path(kVictim), inst.Path(archive));
    const std::vector<std::string> before = Tree(inst, log);

    const e2e::RunResult r = inst.Run();
    EXPECT_EQ(r.status, 73) << r.out << r.err;
    EXPECT_EQ(r.out, RefusalLine(inst, "C:\\LURM\\NET\\lnLog.Mo", archive));
    EXPECT_EQ(inst.Read(kVictim), kVictimBytes);
    EXPECT_EQ(Tree(inst, log), before);
}

// A log linked to a file of another day is not moved to the archive either.
TEST(PlantedLinks, ALogLinkedToAFileOfAnotherDayIsNotArchived)
{
    e2e::Installation inst;
    InstallWithOneMessage(inst);
    const std::string log = "LURM/NET/LurmNet.Log";
    inst.SetModTime(kVictim, e2e::LocalTime(2026, 12, 21));
    fs::create_symlink(inst.Path(kVictim), inst.Path(log));
    const std::vector<std::string> before = Tree(inst, log);

    const e2e::RunResult r = inst.Run();
    EXPECT_EQ(r.status, 73) << r.out << r.err;
    EXPECT_EQ(r.out, RefusalLine(inst, "C:\\LURM\\NET\\LurmNet.Log", log));
    EXPECT_EQ(inst.Read(kVictim), kVictimBytes);
    EXPECT_FALSE(inst.Exists("LURM/NET/lnLog.Mo"));
    EXPECT_EQ(Tree(inst, log), before);
}

// At a fatal end the memory dump is not written through a link; the end
// keeps its own code and report.
TEST(PlantedLinks, TheMemoryDumpIsNotWrittenThroughALink)
{
    for (const bool dangling : {false, true}) {
        e2e::Installation inst;
        InstallWithOneMessage(inst, "DumpCore := TRUE\r\n");
        fs::remove(inst.Path("LURM/NET/NET-ALL.DAT"));  // no box table: a fatal end with 2
        fs::create_symlink(inst.Path(dangling ? kMissing : kVictim), inst.Path("LURM/Core.Dmp"));

        const e2e::RunResult r = inst.Run();
        EXPECT_EQ(r.status, 2) << r.out;
        const std::string line = "C:\\LURM\\Core.Dmp (" + inst.Path("LURM/Core.Dmp") +
                                 ") ist ein symbolischer Link, kein Speicherabzug geschrieben.\r\n";
        EXPECT_EQ(Count(r.out, line), 1u) << r.out;
        EXPECT_NE(r.out.find("Runtime error 002 at "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Programm beendet!"), std::string::npos) << r.out;
        EXPECT_EQ(inst.Read(kVictim), kVictimBytes);
        EXPECT_FALSE(fs::exists(fs::symlink_status(inst.Path(kMissing))));
        EXPECT_TRUE(fs::is_symlink(inst.Path("LURM/Core.Dmp")));
    }
}

// Directories on the way may be links: a queue directory reached through
// one works as before.
TEST(PlantedLinks, AQueueDirectoryReachedThroughALinkWorks)
{
    e2e::Installation inst;
    InstallWithOneMessage(inst);
    fs::rename(inst.Path("LURM/NET/IO"), inst.Path("OUTSIDE/IO"));
    fs::create_directory_symlink(inst.Path("OUTSIDE/IO"), inst.Path("LURM/NET/IO"));

    const e2e::RunResult r = inst.Run();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("1 PM weitergeleitet, 0 PM behalten.\r\n")) << r.out;
    EXPECT_TRUE(inst.Exists("OUTSIDE/IO/" + e2e::IndexFile(kDest)));
    EXPECT_FALSE(inst.Exists("OUTSIDE/IO/" + e2e::IndexFile(kSource)));
}

}  // namespace
