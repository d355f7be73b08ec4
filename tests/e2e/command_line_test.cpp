// The command line end to end: help, version and usage errors touch
// nothing; a missing DOSDRIVE_C stops before any file; a dry run shows the
// start-up's writes instead of making them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// An installation with the program already in place, so that a snapshot
// taken now must equal one taken after the run.
struct Prepared {
    // The member inst is built before this body runs, so the drive's directory is there already.
    // copy_file makes no parent directory and throws when it fails, which is why MakeDir comes
    // first.
    Prepared()
    {
        inst.MakeDir("LURM");
        fs::copy_file(WANDRPM_BINARY, inst.Path("LURM/wandrpm"));
    }
    e2e::Installation inst;
};

// Each row gets an installation of its own, whose configuration is written before the snapshot, so
// the last comparison shows what the run alone did. Standard output is checked by its start and
// its end, standard error as a whole.
TEST(CommandLine, InformationAndUsageErrorsTouchNothing)
{
    struct Case {
        // Needs at least one argument in each row, because the checks print args[0] to tell the
        // rows apart.
        std::vector<std::string> args;
        int status;
        std::string outStart, outEnd, err;
    };
    const std::string help = "Aufruf: wandrpm [-n|--dry-run] [--discard-journal]\r\n";
    const std::string helpEnd = "sonst der Fehlercode des Abbruchs (Runtime error NNN).\r\n";
    const std::string tryHelp = "Try 'wandrpm --help' for more information.\n";
    // The row with -n before --help shows that help is answered even when a dry run is asked for.
    // In the last row the line feed, value 10, must come out as its octal escape \012.
    const Case cases[] = {
        {{"--help"}, 0, help, helpEnd, ""},
        {{"-h"}, 0, help, helpEnd, ""},
        {{"-n", "--help"}, 0, help, helpEnd, ""},
        {{"--version"}, 0, "WandrPM Version 1.2\r\n", "WandrPM Version 1.2\r\n", ""},
        {{"--bogus"}, 64, "", "", "wandrpm: unknown option '--bogus'\n" + tryHelp},
        {{"-n", "ALPHA"}, 64, "", "", "wandrpm: unexpected argument 'ALPHA'\n" + tryHelp},
        // A line end in a value cannot forge a second line.
        {{"--delete-kept", "1\nwandrpm: x"},
         64,
         "",
         "",
         "wandrpm: bad selection '1\\012wandrpm: x' (identities such as 3,17 as wandrq list shows them, a reason, or "
         "alle)\n" +
             tryHelp},
    };
    for (const Case& c : cases) {
        Prepared p;
        p.inst.Write("LURM/LURMNET.CFG", "WandrFrom := 'ALPHA'\r\n");
        const std::string before = p.inst.Snapshot();
        e2e::RunOptions options;
        options.args = c.args;
        const e2e::RunResult r = p.inst.Run(options);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_TRUE(r.out.starts_with(c.outStart)) << r.out;
        EXPECT_TRUE(r.out.ends_with(c.outEnd)) << r.out;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(p.inst.Snapshot(), before) << c.args[0];
    }
}

// The help names every status of a run's own and how to read the output
// in a pipe.
TEST(CommandLine, HelpNamesTheStatusesAndTheConsoleSetting)
{
    Prepared p;
    e2e::RunOptions options;
    options.args = {"--help"};
    const e2e::RunResult r = p.inst.Run(options);
    EXPECT_EQ(r.status, 0);
    // The bytes are codepage 437: \x84 is ä, \x94 is ö. A hex escape takes in every hex digit
    // after it, so the literal has to end between \x84 and the d of "digt"; the s after \x94 is no
    // hex digit and needs no break.
    const std::string tail = "Exit-Status: 0 Lauf beendet (auch ohne Quell-Queue), 64 Aufruf falsch,\r\n"
                             "65 Queue besch\x84"
                             "digt oder Journal passt nicht, 73 symbolischer Link an\r\n"
                             "einem Dateinamen, 75 ein anderer Lauf ist aktiv, 77 Quell-Queue nicht\r\n"
                             "l\x94schbar, 78 Config-Fehler,\r\n"
                             "sonst der Fehlercode des Abbruchs (Runtime error NNN).\r\n";
    EXPECT_TRUE(r.out.ends_with(tail)) << r.out;
    // The text searched for runs across a CR LF, so it also fixes where the help breaks this line.
    EXPECT_NE(r.out.find("WANDR_CONSOLE=utf8\r\nzeigt sie als UTF-8, auch in eine Pipe (etwa f\x81r grep)"),
              std::string::npos)
        << r.out;
}

// Asks for --version and expects the same text as with the drive set: the answer must come before
// the check that ends the runs of the next test with 78.
TEST(CommandLine, HelpWorksWithoutDriveC)
{
    Prepared p;
    e2e::RunOptions options;
    options.driveC = false;
    options.args = {"--version"};
    const e2e::RunResult r = p.inst.Run(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "WandrPM Version 1.2\r\n");
}

TEST(CommandLine, MissingDriveCStopsBeforeAnyFile)
{
    // The first element is spelled out because the type of the braced list is deduced from it; the
    // second then converts to a vector of one argument. The empty vector is a normal run.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--dry-run"}}) {
        Prepared p;
        const std::string before = p.inst.Snapshot();
        e2e::RunOptions options;
        options.driveC = false;
        options.args = args;
        const e2e::RunResult r = p.inst.Run(options);
        EXPECT_EQ(r.status, 78);
        // The same end is told twice: in German with CR LF on the standard output, and in one
        // English line with a plain line feed on the standard error.
        EXPECT_EQ(r.out, "DOSDRIVE_C nicht gesetzt: Laufwerk C: hat kein Verzeichnis.\r\n");
        EXPECT_EQ(r.err, "wandrpm: DOSDRIVE_C is not set (the host directory of drive C:)\n");
        EXPECT_EQ(p.inst.Snapshot(), before);
    }
}

// The lines of the output, each with its CR LF.
std::vector<std::string> Lines(const std::string& out)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find("\r\n", at);
        // With "a\r\nb" the first round finds the end at 1, takes 1 + 2 - 0 = 3 characters and
        // goes on at 3; the second finds no end, takes the rest "b" and stops. Empty output gives
        // no lines.
        lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at));
        at = end == std::string::npos ? out.size() : end + 2;
    }
    return lines;
}

// Compares whole lines, so a text that is only part of a longer line does not count. The caller
// leaves out the CR LF, which is added here.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line + "\r\n") != lines.end();
}

TEST(DryRun, ShowsFilesSettingsAndDirectoriesAndChangesNothing)
{
    Prepared p;
    const std::string root = fs::canonical(p.inst.Root()).string();
    // The order matters, since the expected lines name settings by line number 1 to 4. The two
    // bytes C3 B6 are ö in UTF-8; they come back as #195#182 in the report and bring the warning
    // about ComSpec. %HOMEBOX% is filled from the environment set below.
    p.inst.Write("LURM/wandrpm.cfg", "LurmPath := 'C:\\BOX\\'\r\n"
                                     "ComSpec := 'C:\\K\xC3\xB6LN\\COMMAND.COM'\r\n"
                                     "UserPath := '%HOMEBOX%'\r\n"
                                     "GeizhalsNach := 12\r\n");
    const std::string before = p.inst.Snapshot();
    e2e::RunOptions options;
    options.args = {"-n"};
    options.env = {{"HOMEBOX", "C:\\BOX\\USER\\"}};
    const e2e::RunResult r = p.inst.Run(options);
    // The dry run goes on into the run, which finds no box table in the
    // directory it did not create: path not found, as a report only.
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.err, "wandrpm: " + root + "/BOX/NET/NET-ALL.DAT: Path not found (Runtime error 003)\n");
    EXPECT_EQ(p.inst.Snapshot(), before);

    const std::vector<std::string> lines = Lines(r.out);
    // Ends the test on empty output, because lines[0] below needs at least one line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Probelauf: keine Datei wird ge\x84ndert, kein Verzeichnis angelegt.\r\n");
    const std::string cfg = "C:\\LURM\\WANDRPM.CFG";
    // Each line must be there, in whatever order. A file is named by its DOS path with the host
    // path in parentheses, where an existing file keeps its real spelling, such as wandrpm.cfg for
    // WANDRPM.CFG. Settings the configuration leaves out are marked Vorgabe.
    const std::string expected[] = {
        "Config-Datei " + cfg + " (" + root + "/LURM/wandrpm.cfg)",
        "Request-File C:\\LURM\\WANDRPM.Req (" + root + "/LURM/WANDRPM.Req) w\x81rde geschrieben.",
        "Verzeichnis C:\\BOX (" + root + "/BOX) fehlt und w\x81rde angelegt.",
        "Einstellung LurmPath := 'C:\\BOX\\' (" + cfg + " Zeile 1) -> " + root + "/BOX/",
        "Verzeichnis C:\\BOX\\NET (" + root + "/BOX/NET) fehlt und w\x81rde angelegt.",
        "Einstellung LurmNetPath := 'C:\\BOX\\NET\\' (Vorgabe) -> " + root + "/BOX/NET/",
        "Einstellung UserPath := 'C:\\BOX\\USER\\' (" + cfg + " Zeile 3 mit Umgebung) -> " + root + "/BOX/USER/",
        "Einstellung ComSpec := 'C:\\K'#195#182'LN\\COMMAND.COM' (" + cfg + " Zeile 2)",  // as a literal
        "Warnung: ComSpec sieht nach UTF-8 aus; Config-Dateien sind Codepage 437.",
        "Einstellung GeizhalsNach := 12 (" + cfg + " Zeile 4)",
        "Einstellung GeizhalsTauschOk := TRUE (Vorgabe)",
        "Net-Log C:\\BOX\\NET\\LurmNet.Log (" + root + "/BOX/NET/LurmNet.Log) w\x81rde neu angelegt.",
    };
    for (const std::string& line : expected) EXPECT_TRUE(Has(lines, line)) << line << "\n" << r.out;
    // Each missing directory is named once, and nothing of the log's text appears.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Verzeichnis C:\\BOX (" + root + "/BOX) fehlt und w\x81rde angelegt.\r\n"),
              1);
    EXPECT_EQ(r.out.find("LurmNet Log vom"), std::string::npos);
}

TEST(DryRun, KeepsAnEmptyAliasFileThatARunWouldDelete)
{
    Prepared p;
    const std::string root = fs::canonical(p.inst.Root()).string();
    p.inst.Write("LURM/LURMNET.CFG", "UseLurmAlias := TRUE\r\n");
    p.inst.Write("LURM/NET/ln-alias.dat", "");
    const std::string before = p.inst.Snapshot();
    e2e::RunOptions options;
    options.args = {"-n"};
    const e2e::RunResult r = p.inst.Run(options);
    // Status 2 and not the 3 of the test above: LURM/NET exists here, as it holds the alias file,
    // so only the table itself is missing and not its directory.
    EXPECT_EQ(r.status, 2) << r.err;  // then the run finds no box table
    // Searched as one piece, so the line about the deletion must follow the complaint directly.
    // The snapshot then shows that the empty file is still there.
    EXPECT_NE(r.out.find("LN-ALIAS.DAT ist defekt!\x07\r\nAlias-Datei C:\\LURM\\NET\\LN-ALIAS.DAT (" + root +
                         "/LURM/NET/ln-alias.dat) w\x81rde gel\x94scht.\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(p.inst.Snapshot(), before);
}

// DumpCore asks for a memory dump at a fatal end, and the empty group file brings one about. The
// dry run must name the dump without writing it, yet still give the status and the error line of
// the real end.
TEST(DryRun, AFatalEndWritesNoMemoryDump)
{
    Prepared p;
    const std::string root = fs::canonical(p.inst.Root()).string();
    p.inst.Write("LURM/LURMNET.CFG", "DumpCore := TRUE\r\n");
    p.inst.Write("LURM/mgruppen.dat", "");  // the first group record cannot be read
    const std::string before = p.inst.Snapshot();
    e2e::RunOptions options;
    options.args = {"-n"};
    const e2e::RunResult r = p.inst.Run(options);
    EXPECT_EQ(r.status, 100);
    EXPECT_TRUE(
        Has(Lines(r.out), "Speicherabzug C:\\LURM\\Core.Dmp (" + root + "/LURM/Core.Dmp) w\x81rde geschrieben."))
        << r.out;
    EXPECT_EQ(r.err, "wandrpm: " + root + "/LURM/mgruppen.dat: Read past end of file (Runtime error 100)\n");
    EXPECT_EQ(p.inst.Snapshot(), before);
}

TEST(DryRun, TellsWhetherTheLogWouldBeContinuedOrArchived)
{
    E2E_NEEDS_FAKETIME();
    struct Case {
        // The date given to the log file, not the one in its heading: the heading says 21.12.26 in
        // each case, while the expected line follows the file's date.
        int year, month, day;
        std::string now, line;
    };
    // A log dated today is continued. An older one is archived under the weekday of its own date:
    // 21 December 2026 is a Monday, hence lnLog.Mo, although the run takes place on Wednesday the
    // 23rd. 2 January 2068 is a Monday too.
    const Case cases[] = {
        {2026, 12, 23, "2026-12-23 14:03:00", "w\x81rde fortgesetzt."},
        {2026, 12, 21, "2026-12-23 14:03:00",
         "ist vom 21.12.26: w\x81rde nach C:\\LURM\\NET\\lnLog.Mo (@/LURM/NET/lnLog.Mo) verschoben und neu angelegt."},
        // A day number beyond 16 bits still has its weekday.
        {2068, 1, 2, "2068-01-03 09:00:00",
         "ist vom 02.01.68: w\x81rde nach C:\\LURM\\NET\\lnLog.Mo (@/LURM/NET/lnLog.Mo) verschoben und neu angelegt."},
    };
    for (const Case& c : cases) {
        Prepared p;
        const std::string root = fs::canonical(p.inst.Root()).string();
        p.inst.Write("LURM/NET/LurmNet.Log", "\r\n10:00:00>LurmNet Log vom 21.12.26 10:00:00\r\n");
        p.inst.MakeDir("LURM/NET/IO");
        p.inst.MakeDir("LURM/NET/CONF");
        // Has to follow the Write above, which would set the time of the file anew.
        p.inst.SetModTime("LURM/NET/LurmNet.Log", e2e::LocalTime(c.year, c.month, c.day, 10, 0, 0));
        const std::string before = p.inst.Snapshot();
        e2e::RunOptions options;
        options.args = {"--dry-run"};
        options.fakeTime = c.now;
        options.env = {{"NO_FAKE_STAT", "1"}};  // the log's real file date
        const e2e::RunResult r = p.inst.Run(options);
        EXPECT_EQ(r.status, 2) << r.out << r.err;  // then the run finds no box table
        std::string expected = c.line;
        // The @ stands for the host root, which is known only once the installation exists. The
        // first case has none and is taken as it is.
        if (const auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, root);
        EXPECT_TRUE(
            Has(Lines(r.out), "Net-Log C:\\LURM\\NET\\LurmNet.Log (" + root + "/LURM/NET/LurmNet.Log) " + expected))
            << r.out;
        EXPECT_EQ(p.inst.Snapshot(), before);
    }
}

}  // namespace
