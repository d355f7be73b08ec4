// The request file of real runs: its head as the configuration start-up
// writes it, the main file found through the program's own name and
// directory, and configuration reports on the screen and in request lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Runs the program with neither LURMPATH nor LURMCONFIG giving a prefix and
// returns its request file C:\LURM\WANDRPM.Req.
std::string RunAndReadRequestFile(const e2e::Installation& inst, const std::string& cwd = "LURM")
{
    e2e::RunOptions options;
    options.cwd = cwd;
    // Both variables are set to empty strings, so the search depends on the current directory and
    // the program's own one.
    options.env = {{"LURMPATH", ""}, {"LURMCONFIG", ""}};
    // The result is dropped because these installations have no box table, and such a run ends
    // with status 2. The request file is written before that and can still be read.
    inst.Run(options);
    return inst.Read("LURM/WANDRPM.Req");
}

// Just the start is compared, as later requests add further lines. If the file is shorter than the
// head, substr returns what there is and the comparison fails. The size check keeps the
// subtraction below from wrapping.
void ExpectHead(const std::string& file, const std::string& head)
{
    EXPECT_EQ(file.substr(0, head.size()), head);
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
}

// A label that was not set gets a leading semicolon and an empty value, with the default in
// brackets. The missing file is named without a directory.
TEST(RequestFile, WithoutConfigurationStartsWithTheLastCandidate)
{
    e2e::Installation inst;
    ExpectHead(RunAndReadRequestFile(inst), "; ConfigFile := ; ['']\r\n"
                                            ";*** File LURMNET.CFG nicht gefunden\r\n"
                                            "; ConfigRequestFile := ; [TRUE]\r\n"
                                            "; ConfigVerbose := ; [FALSE]\r\n");
}

TEST(RequestFile, MainFileWithOneInclude)
{
    e2e::Installation inst;
    inst.Write("LURM/LURMNET.CFG", "; Hauptdatei\r\nCONFIGINCLUDE := 'NET.CFG'\r\n");
    // This line ends in a bare line feed, unlike those of the main file, and its value must still
    // be read.
    inst.Write("LURM/NET.CFG", "ConfigVerbose := TRUE\n");
    ExpectHead(RunAndReadRequestFile(inst), "; ConfigFile := ; ['']\r\n"
                                            ";*** File C:\\LURM\\LURMNET.CFG\r\n"
                                            ";*** Include C:\\LURM\\NET.CFG\r\n"
                                            "; ConfigRequestFile := ; [TRUE]\r\n"
                                            "ConfigVerbose := TRUE; [FALSE]\r\n");
}

TEST(RequestFile, ReportsGoToTheScreenWithTheBellAndIntoTheRequestLine)
{
    e2e::Installation inst;
    inst.Write("LURM/LURMNET.CFG", "; Kopf\r\nHallo Welt\r\nNetIOPath := Kaputt\r\nPackZeitProMB := 30 x\r\n");
    e2e::RunOptions options;
    options.env = {{"LURMPATH", ""}, {"LURMCONFIG", ""}};
    const std::string out = inst.Run(options).out;

    // File errors carry the bell; after loading they show the last line read.
    const std::string fileError = "Fehler beim Lesen des Config-Files <LURMNET.CFG>!\r\n";
    const std::string loading = "\x07" + fileError + "Zeile Nr. 2 - Kein Label deklariert.\r\nZeile: <Hallo Welt>\r\n";
    const std::string path = "\x07" + fileError + "<NetIOPath>: Falsches String-Format.\r\nZeile: <30 x>\r\n";
    const std::string word = ">>> q7Config: <PackZeitProMB>: Typ WORD angefordert.\r\n";
    // Comparing the very start of the output fixes the order: both file errors come before
    // anything else.
    EXPECT_EQ(out.substr(0, loading.size() + path.size()), loading + path) << out;
    // The screen report of a request made after the net log's start stays off the log.
    const std::size_t wordAt = out.find(word);
    ASSERT_NE(wordAt, std::string::npos) << out;
    EXPECT_GT(wordAt, out.find("LurmNet Log vom ")) << out;
    EXPECT_EQ(inst.Read("LURM/NET/LurmNet.Log").find("q7Config"), std::string::npos);

    const std::string requests = inst.Read("LURM/WANDRPM.Req");
    // Inside the request line the report comes without the bell but keeps its line breaks, and the
    // default follows it.
    EXPECT_NE(requests.find("NetIOPath := ;***" + fileError +
                            "<NetIOPath>: Falsches String-Format.\r\n"
                            ";***Zeile: <30 x>\r\n; ['C:\\LURM\\NET\\IO\\']\r\n"),
              std::string::npos)
        << requests;
    EXPECT_NE(requests.find("PackZeitProMB := ;***" + word + "; [30]\r\n"), std::string::npos) << requests;
}

struct SearchCase {
    std::vector<std::string> files;
    std::string found;
};

// The cases overlap to fix the order: own name in WORK, own name in LURM, then LURMNET.CFG in WORK
// before the one in LURM. The small letters in the file names show that case is ignored.
TEST(RequestFile, OwnNameInTheCurrentDirectoryThenInTheProgramDirectory)
{
    const SearchCase cases[] = {
        {{"WORK/WANDRPM.cfg", "LURM/WANDRPM.cfg", "WORK/LURMNET.CFG"}, "C:\\WORK\\WANDRPM.CFG"},
        {{"LURM/wandrpm.cfg", "WORK/LURMNET.CFG"}, "C:\\LURM\\WANDRPM.CFG"},
        {{"LURM/LURMNET.CFG", "WORK/LURMNET.CFG"}, "C:\\WORK\\LURMNET.CFG"},
    };
    for (const SearchCase& c : cases) {
        e2e::Installation inst;
        // All candidates have the same content, so the File line alone tells which one was taken.
        for (const std::string& f : c.files) inst.Write(f, "ConfigVerbose := FALSE\r\n");
        ExpectHead(RunAndReadRequestFile(inst, "WORK"), "; ConfigFile := ; ['']\r\n"
                                                        ";*** File " +
                                                            c.found +
                                                            "\r\n"
                                                            "; ConfigRequestFile := ; [TRUE]\r\n"
                                                            "ConfigVerbose := FALSE; [FALSE]\r\n");
    }
}

}  // namespace
