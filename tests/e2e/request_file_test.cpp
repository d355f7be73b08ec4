// The request file of real runs: its head as the configuration start-up
// writes it, and the main file found through the program's own name and
// directory.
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
    options.env = {{"LURMPATH", ""}, {"LURMCONFIG", ""}};
    inst.Run(options);
    return inst.Read("LURM/WANDRPM.Req");
}

void ExpectHead(const std::string& file, const std::string& head)
{
    EXPECT_EQ(file.substr(0, head.size()), head);
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
}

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
    inst.Write("LURM/NET.CFG", "ConfigVerbose := TRUE\n");
    ExpectHead(RunAndReadRequestFile(inst), "; ConfigFile := ; ['']\r\n"
                                            ";*** File C:\\LURM\\LURMNET.CFG\r\n"
                                            ";*** Include C:\\LURM\\NET.CFG\r\n"
                                            "; ConfigRequestFile := ; [TRUE]\r\n"
                                            "ConfigVerbose := TRUE; [FALSE]\r\n");
}

struct SearchCase {
    std::vector<std::string> files;
    std::string found;
};

TEST(RequestFile, OwnNameInTheCurrentDirectoryThenInTheProgramDirectory)
{
    const SearchCase cases[] = {
        {{"WORK/WANDRPM.cfg", "LURM/WANDRPM.cfg", "WORK/LURMNET.CFG"}, "C:\\WORK\\WANDRPM.CFG"},
        {{"LURM/wandrpm.cfg", "WORK/LURMNET.CFG"}, "C:\\LURM\\WANDRPM.CFG"},
        {{"LURM/LURMNET.CFG", "WORK/LURMNET.CFG"}, "C:\\WORK\\LURMNET.CFG"},
    };
    for (const SearchCase& c : cases) {
        e2e::Installation inst;
        for (const std::string& f : c.files) inst.Write(f, "ConfigVerbose := FALSE\r\n");
        ExpectHead(RunAndReadRequestFile(inst, "WORK"), "; ConfigFile := ; ['']\r\n"
                                                        ";*** File " + c.found + "\r\n"
                                                        "; ConfigRequestFile := ; [TRUE]\r\n"
                                                        "ConfigVerbose := FALSE; [FALSE]\r\n");
    }
}

}  // namespace
