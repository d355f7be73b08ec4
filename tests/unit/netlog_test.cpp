// The net log device: the day's log file with its stamps, the archives of
// other days and of a run past midnight, the chunk rule, the screen twin and
// FlushLog.
#include "log/netlog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/dos_files.h"
#include "runtime/heap.h"
#include "framework/module_registry.h"
#include "test_support.h"
#include "tests/digit_pattern.h"
#include "framework/dostime.h"

namespace {

using testing_support::ProcessEnded;

const char* const kLogDir = "LURM/NET/";
const std::string kLog = std::string(kLogDir) + "LurmNet.Log";

// Whether a text fits a pattern in which '@' stands for a stamp and '%' for
// a time text, each "#" of those for one digit.
::testing::AssertionResult Fits(std::string_view text, std::string_view shape)
{
    std::string pattern;
    for (char c : shape) {
        if (c == '@')
            pattern += "##:##:##>";
        else if (c == '%')
            pattern += "##:##:##";
        else
            pattern += c;
    }
    return testing_support::FitsDigitPattern(text, pattern);
}

std::string Header() { return "\r\n@LurmNet Log vom " + wandr::StartDate().str() + " %\r\n"; }

// Noon of the start day moved by some days, as local time.
std::time_t StartDayNoon(int dayOffset)
{
    const std::string d = wandr::StartDate().str();  // dd.mm.yy
    std::tm tm{};
    tm.tm_mday = std::stoi(d.substr(0, 2)) + dayOffset;
    tm.tm_mon = std::stoi(d.substr(3, 2)) - 1;
    tm.tm_year = 100 + std::stoi(d.substr(6, 2));
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::string WeekdayOf(std::time_t t)
{
    static const char* const kNames[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    std::tm tm{};
    localtime_r(&t, &tm);
    return kNames[tm.tm_wday];
}

struct Step {
    bool line;  // a write-line statement, else a write statement
    std::string text;
};

class NetLogTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        wandr::ResetConfigForTests();
        wandr::ResetModuleRegistryForTests();
        wandr::ResetHeapForTests();
        wandr::ResetClockForTests();
        wandr::ResetNetLogForTests();
    }
    void TearDown() override
    {
        wandr::ResetModuleRegistryForTests();
        DosTest::TearDown();
    }
    // The modules the net log starts after.
    void Prepare(const std::string& config = "")
    {
        if (!config.empty()) WriteHost("LURMNET.CFG", config);
        wandr::ConfigStartup();
        wandr::ModuleRegistryStartup();
        wandr::TimeStartup();
        TakeOut();
    }
    void Run(const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            if (s.line)
                wandr::ConsoleOut().WriteLn({s.text});
            else
                wandr::ConsoleOut().Write({s.text});
        }
    }
    // Closes ConsoleOut, as the end of the program does, and reads the log.
    std::string Finish()
    {
        wandr::ConsoleOut().Close();
        return ReadHost(kLog);
    }
    void SetModTime(const std::string& rel, std::time_t when) const
    {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = when;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, HostPath(rel).c_str(), times, 0), 0);
    }
    std::vector<std::string> LogDirectory() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(HostPath(kLogDir)))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(NetLogTest, NewLogBeginsWithLineEndAndStampedHeader)
{
    Prepare();
    wandr::NetLogStartup();
    EXPECT_FALSE(wandr::FlushLog());
    EXPECT_TRUE(Fits(TakeOut(), "\r\nLurmNet Log vom " + wandr::StartDate().str() + " %\r\n"));
    EXPECT_TRUE(Fits(Finish(), Header() + "@"));
    EXPECT_EQ(LogDirectory(), std::vector<std::string>{"LurmNet.Log"});
}

TEST_F(NetLogTest, SameDayLogIsAppended)
{
    Prepare();
    const std::string earlier = "\r\n10:00:00>LurmNet Log vom x\r\n10:00:01>";
    WriteHost(kLog, earlier);
    SetModTime(kLog, StartDayNoon(0));
    wandr::NetLogStartup();
    EXPECT_TRUE(Fits(Finish(), earlier + Header() + "@"));
    EXPECT_EQ(LogDirectory(), std::vector<std::string>{"LurmNet.Log"});
}

struct OtherDayCase {
    int dayOffset;
    bool olderArchive;
};

class OtherDayTest : public NetLogTest, public ::testing::WithParamInterface<OtherDayCase> {};

TEST_P(OtherDayTest, LogIsArchivedUnderItsWeekday)
{
    Prepare();
    const std::time_t fileDate = StartDayNoon(GetParam().dayOffset);
    const std::string archive = "lnLog." + WeekdayOf(fileDate);
    WriteHost(kLog, "old log\r\n");
    SetModTime(kLog, fileDate);
    if (GetParam().olderArchive) WriteHost(kLogDir + archive, "an older archive\r\n");

    wandr::NetLogStartup();
    EXPECT_TRUE(Fits(Finish(), Header() + "@"));
    EXPECT_EQ(ReadHost(kLogDir + archive), "old log\r\n");
    EXPECT_EQ(LogDirectory(), (std::vector<std::string>{"LurmNet.Log", archive}));
}

INSTANTIATE_TEST_SUITE_P(Dates, OtherDayTest,
                         ::testing::Values(OtherDayCase{-1, true}, OtherDayCase{-400, false}, OtherDayCase{3, true}));

// Moves the local date: the clock is read 12 hours behind UTC, and after
// NextDay 13 hours ahead of it, so the local date moves on by a day or two.
class ZoneShift {
public:
    ZoneShift() { Set("XST+12"); }
    ~ZoneShift()
    {
        if (old_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", old_.c_str(), 1);
        tzset();
    }
    void NextDay() { Set("YST-13"); }

private:
    void Set(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    std::string old_ = std::getenv("TZ") != nullptr ? std::getenv("TZ") : "";
};

TEST_F(NetLogTest, RunPastMidnightIsArchivedUnderItsStartDay)
{
    ZoneShift zone;
    Prepare();
    const std::string archive = "lnLog." + WeekdayOf(StartDayNoon(0));
    wandr::NetLogStartup();
    Run({{true, "vor Mitternacht"}});
    zone.NextDay();
    Run({{true, "nach Mitternacht"}});
    wandr::ConsoleOut().Close();

    EXPECT_EQ(LogDirectory(), std::vector<std::string>{archive});
    EXPECT_TRUE(Fits(ReadHost(kLogDir + archive), Header() + "@vor Mitternacht\r\n@nach Mitternacht\r\n@"));
}

struct ChunkCase {
    const char* label;
    std::vector<Step> steps;
    std::string logTail;  // after the header, '@' for a stamp
};

class ChunkTest : public NetLogTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTest, StampsStandOnlyAfterChunksEndingALine)
{
    Prepare();
    wandr::NetLogStartup();
    TakeOut();
    Run(GetParam().steps);

    std::string screen;
    for (const Step& s : GetParam().steps) screen += s.text + (s.line ? "\r\n" : "");
    EXPECT_EQ(TakeOut(), screen);
    EXPECT_TRUE(Fits(Finish(), Header() + GetParam().logTail));
}

const std::string k250(250, 'a');
const std::string k126(126, 'b');

INSTANTIATE_TEST_SUITE_P(
    Statements, ChunkTest,
    ::testing::Values(
        // 128 characters, then the other 122 with the line end: one stamp.
        ChunkCase{"LongLineIsTwoChunks", {{true, k250}}, "@" + k250 + "\r\n@"},
        // The line end fills the buffer; the statement's end finds it empty.
        ChunkCase{"LineEndFillsTheBuffer", {{true, k126}, {false, "weiter"}}, "@" + k126 + "\r\n@@weiter"},
        ChunkCase{"WriteContinuesTheLine", {{false, "abc"}, {true, "def"}}, "@abcdef\r\n@"},
        ChunkCase{"EmptyWriteAfterLineEnd", {{true, "x"}, {false, ""}, {true, "y"}}, "@x\r\n@@y\r\n@"},
        ChunkCase{"LineFeedInsideAChunk", {{false, "a\r\nb"}, {true, ""}}, "@a\r\nb\r\n@"},
        ChunkCase{"NoLineEndAtTheEnd", {{false, "offen"}}, "@offen"}),
    [](const ::testing::TestParamInfo<ChunkCase>& p) { return std::string(p.param.label); });

class FlushLogTest : public NetLogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FlushLogTest, CompletedLinesAreInTheFileBeforeTheNextFileCallOnlyWithFlushLog)
{
    const bool flush = GetParam();
    Prepare(flush ? "FlushLog := TRUE\r\n" : "");
    wandr::NetLogStartup();
    EXPECT_EQ(wandr::FlushLog(), flush);

    // Any file call of the program, here a look at a file that is not there.
    auto fileCall = [] {
        wandr::platform::Handle h;
        EXPECT_NE(wandr::platform::OpenFile("C:\\LURM\\NIRGENDS.DAT", wandr::platform::kOpenRead, h), 0);
    };
    // Without FlushLog the file's own 128-byte buffer holds everything here.
    auto inFile = [&](const std::string& shape) { return Fits(ReadHost(kLog), flush ? shape : ""); };
    EXPECT_TRUE(Fits(ReadHost(kLog), ""));
    fileCall();
    EXPECT_TRUE(inFile(Header()));
    Run({{true, "eins"}});
    Run({{true, "zwei"}});
    // Until the next file call the completed lines wait, to go in one write.
    EXPECT_TRUE(Fits(ReadHost(kLog), flush ? Header() : ""));
    fileCall();
    EXPECT_TRUE(inFile(Header() + "@eins\r\n@zwei\r\n"));
    Run({{false, "drei"}});
    fileCall();
    EXPECT_TRUE(inFile(Header() + "@eins\r\n@zwei\r\n"));
    Run({{true, " vier"}});
    fileCall();
    EXPECT_TRUE(inFile(Header() + "@eins\r\n@zwei\r\n@drei vier\r\n"));
    EXPECT_TRUE(Fits(Finish(), Header() + "@eins\r\n@zwei\r\n@drei vier\r\n@"));
}

INSTANTIATE_TEST_SUITE_P(Setting, FlushLogTest, ::testing::Bool());

// The completed line is written where the file stands, with no reopening
// that would cut the log at a byte 26 it holds.
TEST_F(NetLogTest, FlushLogKeepsALoggedByte26)
{
    Prepare("FlushLog := TRUE\r\n");
    wandr::NetLogStartup();
    Run({{true, "a\x1A"
                "b"}});
    Run({{true, "c"}});
    wandr::platform::Handle h;
    EXPECT_NE(wandr::platform::OpenFile("C:\\LURM\\NIRGENDS.DAT", wandr::platform::kOpenRead, h), 0);
    EXPECT_TRUE(Fits(ReadHost(kLog), Header() + "@a\x1A"
                                                "b\r\n@c\r\n"));
    EXPECT_TRUE(Fits(Finish(), Header() + "@a\x1A"
                                          "b\r\n@c\r\n@"));
}

TEST_F(NetLogTest, DeviceCannotBeReadAndAppendsWithoutLeadingStamp)
{
    Prepare();
    wandr::NetLogStartup();
    Finish();

    EXPECT_EQ(wandr::ConsoleOut().Reset(wandr::Check::Off), 12);
    EXPECT_FALSE(wandr::ConsoleOut().IsOpen());

    wandr::ConsoleOut().Append();
    Run({{true, "wieder"}});
    EXPECT_TRUE(Fits(Finish(), Header() + "@wieder\r\n@"));
}

TEST_F(NetLogTest, MissingLogDirectoryEndsTheStartUp)
{
    Prepare();
    std::filesystem::remove_all(HostPath(kLogDir));
    try {
        wandr::NetLogStartup();
        ADD_FAILURE() << "start-up returned";
    } catch (const ProcessEnded& e) {
        EXPECT_EQ(e.status, 3);
    }
}

}  // namespace
