// Start-up of the whole program: the order of the modules as the request
// file and the trace lines show it, and a run without any configuration.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Ends every line with CR LF, the last one too, so that the result can be compared byte for byte
// with a whole DOS text file: "a" and "b" give the 6 bytes "a\r\nb\r\n".
std::string Lines(std::initializer_list<const char*> lines)
{
    std::string s;
    // The std::string around l is needed because two character pointers cannot be added.
    for (const char* l : lines) s += std::string(l) + "\r\n";
    return s;
}

const char* const kSep = "; -------------------------------------";

// The request file of a run without configuration up to the failing load of
// the box table: every module's requests in start-up order.
std::string NoConfigRequestFile()
{
    // Text defaults stand in quotes, numbers and booleans without them, and a doubled backslash is
    // a single one in the file. The order is part of the expectation, so a module that moves or a
    // setting that is added must be entered here at its place.
    return Lines({"; ConfigFile := ; ['']",
                  ";*** File LURMNET.CFG nicht gefunden",
                  "; ConfigRequestFile := ; [TRUE]",
                  "; ConfigVerbose := ; [FALSE]",
                  kSep,
                  "; ModulDebug := ; [FALSE]",
                  ";",
                  ";---------------------------LURM-Pfade-",
                  kSep,
                  "; LurmPath := ; ['\\LURM\\']",
                  "; MittAllgPath := ; ['C:\\LURM\\']",
                  "; MittPersPath := ; ['C:\\LURM\\']",
                  "; NMittAllgPath := ; ['C:\\LURM\\']",
                  "; NMittPersPath := ; ['C:\\LURM\\']",
                  "; UserPath := ; ['C:\\LURM\\']",
                  "; LurmNetPath := ; ['C:\\LURM\\NET\\']",
                  "; InfoPath := ; ['C:\\LURM\\']",
                  "; BatchExecPath := ; ['C:\\LURM\\']",
                  "; LogPath := ; ['C:\\LURM\\NET\\']",
                  kSep,
                  "; CheckBreak := ; [FALSE]",
                  kSep,
                  ";",
                  ";---------------------------Netz-Pfade-",
                  kSep,
                  "; BoxConfPath := ; ['C:\\LURM\\NET\\Conf\\']",
                  "; NetIOPath := ; ['C:\\LURM\\NET\\IO\\']",
                  kSep,
                  "; CheckFreeList := ; [FALSE]",
                  "; StatusZeileMitFlimmern := ; [TRUE]",
                  "; CheckSnow := ; [FALSE]",
                  "; UhrAnzeigen := ; [TRUE]",
                  kSep,
                  "; ComSpec := ; ['']",
                  "; BeitragsLevel := ; [0]",
                  "; DumpCore := ; [FALSE]",
                  "; CloseAllHandles := ; [FALSE]",
                  "; CloseFilesDebug := ; [FALSE]",
                  "; PromiDarfChatten := ; [FALSE]",
                  ";",
                  ";-----------------------------Neulinge-",
                  "; NeulingFrist := ; [0]",
                  "; NeulingSchreibSperre := ; [FALSE]",
                  ";",
                  ";----------------------------Geizh\x84lse-",
                  "; GeizhalsNach := ; [40]",
                  "; GeizhalsSchonfrist := ; [0]",
                  "; GeizhalsTauschLimit := ; [0]",
                  "; GeizhalsTauschOk := ; [TRUE]",
                  kSep,
                  "; UseLurmAlias := ; [FALSE]",
                  kSep,
                  "; FlushLog := ; [FALSE]",
                  "; DontScroll := ; [TRUE]",
                  kSep,
                  "; PackZeitProMB := ; [30]",
                  "; MsgStatTage := ; [45]",
                  "; TimStatTage := ; [90]"});
}

TEST(Startup, WithoutConfigurationEveryModuleUsesItsDefaultsAndTheRunEndsWithTwo)
{
    e2e::Installation inst;
    e2e::RunOptions opt;
    // COMSPEC is set for the run so that the ComSpec line of the request file does not depend on
    // the machine running the test.
    opt.env = {{"COMSPEC", ""}};
    e2e::RunResult r = inst.Run(opt);

    // The exit status is the code of the failed load: the same 2 stands in the I/O error line and,
    // padded to three digits, in the runtime error line.
    EXPECT_EQ(r.status, 2);
    for (const char* dir : {"LURM/NET", "LURM/NET/CONF", "LURM/NET/IO"}) EXPECT_TRUE(inst.Exists(dir)) << dir;
    EXPECT_EQ(inst.Read("LURM/WANDRPM.Req"), NoConfigRequestFile());
    // Four backslashes in the literal are two in the regex and match one in the output. The
    // numbers in the square brackets are left open, while the file name and error code are fixed.
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex("I/O Error 2 \\[[0-9 ]+\\] File=C:\\\\LURM\\\\NET\\\\NET-ALL\\.DAT\r\n")))
        << r.out;
    // The address may be any two groups of four hex digits, but the $ demands that nothing is
    // printed after this line.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$"))) << r.out;
}

// Started from a scheduler without a standard output, the run keeps the
// console text out of the files it opens.
TEST(Startup, WithoutStandardOutputTheRequestFileHoldsOnlyRequests)
{
    e2e::Installation inst;
    e2e::RunOptions opt;
    opt.env = {{"COMSPEC", ""}};
    // POSIX gives a newly opened file the lowest free descriptor. With standard output closed that
    // can be number 1, and console text written there would end up in that file.
    opt.stdoutClosed = true;
    e2e::RunResult r = inst.Run(opt);

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(inst.Read("LURM/WANDRPM.Req"), NoConfigRequestFile());
}

TEST(Startup, ModulDebugTracesTheFrameworkModulesInStartOrder)
{
    e2e::Installation inst;
    inst.Write("LURM/LURMNET.CFG", "ModulDebug := TRUE\r\n");
    e2e::RunResult r = inst.Run();

    std::regex trace("Init module ([A-Za-z0-9]+) at -?[0-9]+\r\n");
    std::string names;
    // The matches come in output order and a default-constructed iterator marks the end. Joining
    // the names lets one comparison catch a missing, extra, repeated or misplaced module; the
    // number after "at" is not compared.
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), trace), end; it != end; ++it)
        names += (*it)[1].str() + " ";
    EXPECT_EQ(names, "q7time lnDef q7video q7disk q7utilg q7grplo ");
}

}  // namespace
