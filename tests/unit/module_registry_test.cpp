// ModuleRegistry: system paths and their chained defaults, LURMVAR.DAT, the
// start-up trace, the registry limits, the console channels and Ctrl-Break.
#include "framework/module_registry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "platform/host.h"
#include "platform/screen.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "runtime/io_report.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "test_support.h"

namespace {

using testing_support::EndStatus;

using namespace wandr;
using testing_support::ProcessEnded;

// Only resets in SetUp; the start-up is a separate call, because tests need different
// configurations and some start twice.
class ModuleRegistryTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        ResetModuleRegistryForTests();
        ResetConfigForTests();
        ResetHeapForTests();
    }
    void TearDown() override
    {
        ResetModuleRegistryForTests();
        ResetConfigForTests();
        DosTest::TearDown();
    }
    // The start-up order up to this module, with an optional LURMNET.CFG.
    void Start(const std::string& config = "")
    {
        // The configuration is read during the start-up, so the file must be written before it. It
        // lies in the starting directory, not below LURM.
        if (!config.empty()) WriteHost("LURMNET.CFG", config);
        testing_support::StartThroughModuleRegistry();
        TakeOut();
    }
};

struct PathCase {
    const char* name;
    const SystemPath& (*get)();
};
// The order of this table is the order in which every expected list must be written. It holds
// getters rather than values, so paths are read when they are compared.
const PathCase kPaths[] = {
    {"LurmPath", LurmPath},           {"MittAllgPath", MittAllgPath},
    {"MittPersPath", MittPersPath},   {"NMittAllgPath", NMittAllgPath},
    {"NMittPersPath", NMittPersPath}, {"UserPath", UserPath},
    {"LurmNetPath", LurmNetPath},     {"InfoPath", InfoPath},
    {"BatchExecPath", BatchExecPath}, {"LogPath", LogPath},
};

void ExpectPaths(const std::vector<std::string>& expected)
{
    // Checked first because the loop uses one index for both the list and the table.
    ASSERT_EQ(expected.size(), std::size(kPaths));
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(kPaths[i].get().view(), expected[i]) << kPaths[i].name;
}

TEST_F(ModuleRegistryTest, DefaultPathsLieBelowTheLurmDirectoryOfTheCurrentDrive)
{
    Start();
    ExpectPaths({"C:\\LURM\\", "C:\\LURM\\", "C:\\LURM\\", "C:\\LURM\\", "C:\\LURM\\", "C:\\LURM\\", "C:\\LURM\\NET\\",
                 "C:\\LURM\\", "C:\\LURM\\", "C:\\LURM\\NET\\"});
    // The start-up creates the directory as well as naming it.
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("LURM/NET")));
}

TEST_F(ModuleRegistryTest, AConfiguredLurmPathMovesEveryDefault)
{
    const std::string driveD = HostPath("driveD");
    std::filesystem::create_directories(driveD);
    // Maps drive D to a host directory. It must be set before the start-up, which creates
    // directories there, and is removed afterwards because the environment outlives the test.
    setenv("DOSDRIVE_D", driveD.c_str(), 1);
    Start("LurmPath := 'D:\\BOX'\n");
    unsetenv("DOSDRIVE_D");
    ExpectPaths({"D:\\BOX\\", "D:\\BOX\\", "D:\\BOX\\", "D:\\BOX\\", "D:\\BOX\\", "D:\\BOX\\", "D:\\BOX\\NET\\",
                 "D:\\BOX\\", "D:\\BOX\\", "D:\\BOX\\NET\\"});
    EXPECT_TRUE(std::filesystem::is_directory(driveD + "/BOX/NET"));
}

// NMittAllgPath follows the configured MittAllgPath and LogPath follows LurmNetPath, while the
// paths not derived from these stay at C:\LURM\. A configured path without a drive or final
// backslash gets both.
TEST_F(ModuleRegistryTest, DefaultsTakeTheFinalValueOfThePathTheyName)
{
    Start("MittAllgPath := '\\MA'\nLurmNetPath := '\\NETZ'\n");
    ExpectPaths({"C:\\LURM\\", "C:\\MA\\", "C:\\LURM\\", "C:\\MA\\", "C:\\LURM\\", "C:\\LURM\\", "C:\\NETZ\\",
                 "C:\\LURM\\", "C:\\LURM\\", "C:\\NETZ\\"});
}

TEST_F(ModuleRegistryTest, LurmVarTakesAtMostTheFirstHundredBytes)
{
    struct Case {
        const char* what;
        int size;  // -1: no file
        bool result;
    };
    // A file over 100 bytes is reported as false, yet its first 100 bytes are still taken. An
    // empty file counts as loaded, with all bytes zero.
    const Case cases[] = {{"missing", -1, false}, {"empty", 0, true}, {"full", 100, true}, {"too long", 120, false}};
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(HostPath("LURM/LURMVAR.DAT"));
        std::string bytes;
        for (int i = 0; i < c.size; ++i) bytes += static_cast<char>(i + 1);
        if (c.size >= 0) WriteHost("LURM/LURMVAR.DAT", bytes);

        EXPECT_EQ(LoadLurmVar(), c.result);
        // Byte i holds i + 1, so a shifted read would show, and everything behind the file's end
        // must be zero and not left from the previous case.
        for (int i = 0; i < 100; ++i) ASSERT_EQ(LurmVar()[i], i < c.size ? i + 1 : 0) << "byte " << i;
        // The file mode must be back at 2 after failed loads too, since it is shared with later
        // file access.
        EXPECT_EQ(FileMode(), 2);
    }
}

TEST_F(ModuleRegistryTest, ALurmVarBeyondSixtyFourKilobytesIsARangeError)
{
    Start();
    // 65536 is one more than a 16-bit word can hold, so the load ends the program and does not
    // merely return false as it does for 120 bytes.
    WriteHost("LURM/LURMVAR.DAT", std::string(65536, 'x'));
    EXPECT_EQ(EndStatus([] { LoadLurmVar(); }), 201);
    EXPECT_EQ(LastRangeCheck().value, 65536);
}

// Without ModulDebug the trace prints nothing. With it, the first line shows the tick count
// itself, and the second only the difference from the first.
TEST_F(ModuleRegistryTest, TraceLinesShowTheTicksSinceThePreviousLine)
{
    Start();
    TraceModuleInit("q7time");
    EXPECT_EQ(TakeOut(), "");

    // A second start-up within one test needs the registry, the configuration and the program-end
    // state all reset first.
    ResetModuleRegistryForTests();
    ResetConfigForTests();
    ResetProgramEndForTests();
    Start("ModulDebug := TRUE\n");
    const std::uint32_t before = platform::BiosTicks();
    TraceModuleInit("q7time");
    TraceModuleInit("lnDef");
    const std::uint32_t after = platform::BiosTicks();

    const std::string out = TakeOut();
    long first = -1;
    long second = -1;
    // The %*2c skips the line end without storing it, so two conversions are the full result. The
    // exact text is compared separately below, because sscanf is lenient about spacing.
    ASSERT_EQ(std::sscanf(out.c_str(),
                          "Init module q7time at %ld%*2c"
                          "Init module lnDef at %ld",
                          &first, &second),
              2)
        << out;
    EXPECT_EQ(out, "Init module q7time at " + std::to_string(first) + "\r\nInit module lnDef at " +
                       std::to_string(second) + "\r\n");
    EXPECT_GE(first, static_cast<long>(before));
    EXPECT_LE(first, static_cast<long>(after));
    // If the first line shows 1000 and the clock read afterwards is 1001, the second line may show
    // at most 1.
    EXPECT_LE(second, static_cast<long>(after) - first);
}

TEST_F(ModuleRegistryTest, RegistrationsBeyondTheTablesEndWith201)
{
    struct Case {
        const char* table;
        int free;  // entries left after the start-up
        int limit;
        void (*registerOne)();
    };
    // Static storage lets the lambdas name these without a capture, which they need in order to
    // convert to plain function pointers.
    static BinaryFile file;
    static TextChannel text;
    // The start-up itself already uses 1 of 15 file entries and 4 of 10 text entries. A change in
    // what it registers has to be matched in the free counts here.
    const Case cases[] = {{"file", 14, 15, [] { RegisterFile(file, 1); }},
                          {"text", 6, 10, [] { RegisterText(text, 0); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        ResetModuleRegistryForTests();
        ResetConfigForTests();
        ResetProgramEndForTests();
        Start();
        // Registering the same variable again takes a new entry each time, so one variable is
        // enough to fill the table.
        for (int i = 0; i < c.free; ++i) c.registerOne();
        EXPECT_EQ(EndStatus(c.registerOne), 201);
        // The refused index is the first past the table: 16 for files, 11 for texts.
        EXPECT_EQ(LastRangeCheck().value, c.limit + 1);
        EXPECT_EQ(LastRangeCheck().low, 1);
        EXPECT_EQ(LastRangeCheck().high, c.limit);
    }
}

// Registering wipes a name assigned earlier, so a file must be registered before it is assigned.
TEST_F(ModuleRegistryTest, RegisteringResetsTheVariable)
{
    Start();
    BinaryFile file;
    file.Assign("C:\\X.DAT");
    RegisterFile(file, 1);
    EXPECT_EQ(file.Name(), "");
    TextChannel text;
    text.Assign("C:\\X.TXT");
    RegisterText(text, 0);
    EXPECT_EQ(text.Name(), "");
}

TEST_F(ModuleRegistryTest, ConsoleChannelsWriteToTheScreenUntilTheExitHandlerClosesThem)
{
    Start();
    // I/O reports use the very same channel object as the normal console output, not a copy of it.
    EXPECT_EQ(&IoReportChannel(), &ConsoleOut());
    ConsoleOut().WriteLn({"eins"});
    ConsoleOut2().WriteLn({"zwei"});
    EXPECT_EQ(TakeOut(), "eins\r\nzwei\r\n");

    EXPECT_EQ(EndStatus([] { NormalExit(0); }), 0);
    EXPECT_FALSE(ConsoleOut().IsOpen());
    EXPECT_FALSE(ConsoleOut2().IsOpen());
    // Closing the channels must not print anything or repeat text already written.
    EXPECT_EQ(TakeOut(), "");
}

TEST_F(ModuleRegistryTest, CtrlBreakEndsWithCaretCOnlyWhenCheckBreakIsOn)
{
    Start();
    EXPECT_FALSE(platform::CheckBreakEnabled());
    std::raise(SIGINT);
    // The signal alone does not end the program; the break is acted on when polled, and with
    // CheckBreak off the poll returns silently.
    platform::PollBreak();
    EXPECT_EQ(TakeOut(), "");

    ResetModuleRegistryForTests();
    ResetConfigForTests();
    ResetProgramEndForTests();
    Start("CheckBreak := TRUE\n");
    std::raise(SIGINT);
    // With CheckBreak on, the same signal followed by a poll ends the program with status 255,
    // after printing the caret line.
    EXPECT_EQ(EndStatus([] { platform::PollBreak(); }), 255);
    EXPECT_EQ(TakeOut(), "^C\r\n");
}

}  // namespace
