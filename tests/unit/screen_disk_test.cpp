// q7video: the status line and its context field on the modelled screen,
// the retrace wait; q7disk: its buffer and its place in the exit chain.
#include "framework/screen_disk.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/memory.h"
#include "platform/screen.h"
#include "runtime/heap.h"
#include "runtime/io_report.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "test_support.h"

namespace {

using testing_support::EndStatus;

using namespace wandr;
using testing_support::ProcessEnded;

// Character and attribute differ from the blank and 0x70 of the status line, so a cell that was
// written can be told from an untouched one.
constexpr std::uint8_t kFillChar = '.';
constexpr std::uint8_t kFillAttribute = 0x1E;

// The 4000 bytes of the text screen, two per cell: first the character, then the attribute. It is
// a view of the modelled memory, so writes through it change the screen.
std::span<std::uint8_t> Video()
{
    return platform::MemoryAt(platform::FarPtr(platform::Linear(platform::kVideoSegment, 0)), 80 * 25 * 2);
}
// Columns and rows count from 1. Column 1 of row 2 is byte 160, and column 40 of row 1 is byte 78.
std::uint8_t Char(int column, int row) { return Video()[((row - 1) * 80 + column - 1) * 2]; }
std::uint8_t Attribute(int column, int row) { return Video()[((row - 1) * 80 + column - 1) * 2 + 1]; }
std::string RowText(int row, int from, int to)
{
    std::string s;
    for (int c = from; c <= to; ++c) s += static_cast<char>(Char(c, row));
    return s;
}

// Starts each test from reset modules and a screen full of marker cells. The start-up itself is
// left to the tests, because configuration and status line level must be set before it.
class ScreenDiskTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        ResetModuleRegistryForTests();
        ResetConfigForTests();
        ResetScreenDiskForTests();
        ResetHeapForTests();
        for (std::size_t i = 0; i < Video().size(); i += 2) {
            Video()[i] = kFillChar;
            Video()[i + 1] = kFillAttribute;
        }
    }
    void TearDown() override
    {
        ResetModuleRegistryForTests();
        ResetConfigForTests();
        ResetScreenDiskForTests();
        DosTest::TearDown();
    }
    // The start-up order up to the module registry.
    void StartRegistry(const std::string& config = "")
    {
        // The file has to exist before the start-up sequence runs, since the configuration is read
        // in it.
        if (!config.empty()) WriteHost("LURMNET.CFG", config);
        testing_support::StartThroughModuleRegistry();
    }
    void Start(std::uint8_t statusLineLevel, const std::string& config = "")
    {
        StartRegistry(config);
        // The level must be set before VideoStartup, which decides by it whether to draw the line
        // and move the window down.
        SetStatusLineLevel(statusLineLevel);
        VideoStartup();
        DiskStartup();
        TakeOut();
    }
};

TEST_F(ScreenDiskTest, AtLevelOneTheScreenStaysUntouched)
{
    // CheckSnow is on so that the counter of status reads would give away a write to the screen
    // even if it left the cells equal.
    StartRegistry("CheckSnow := TRUE\n");
    platform::GotoXY(5, 7);
    const std::vector<std::uint8_t> before(Video().begin(), Video().end());
    const std::uint64_t reads = platform::CrtStatusReadCount();

    SetStatusLineLevel(1);
    VideoStartup();
    DiskStartup();
    DrawStatusLine();
    PushContext("ABCD");
    ShowContext("EFGH");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), Video().begin()));
    EXPECT_EQ(platform::CurrentWindow().top, 1);
    EXPECT_EQ(platform::CursorColumn(), 5);
    EXPECT_EQ(platform::CursorRow(), 7);
    EXPECT_EQ(platform::TextAttribute(), 7);
    EXPECT_EQ(platform::CrtStatusReadCount(), reads);
}

TEST_F(ScreenDiskTest, AtLevelTwoRowOneIsAReverseStatusLineAboveTheWindow)
{
    Start(2);
    EXPECT_EQ(RowText(1, 1, 80), std::string(80, ' '));
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(Attribute(c, 1), 0x70) << c;
    EXPECT_EQ(RowText(2, 1, 80), std::string(80, static_cast<char>(kFillChar)));
    EXPECT_EQ(platform::CurrentWindow().top, 2);
    // Cursor positions count within the window, so row 1 here is the second row of the screen.
    EXPECT_EQ(platform::CursorColumn(), 1);
    EXPECT_EQ(platform::CursorRow(), 1);
    EXPECT_EQ(platform::TextAttribute(), 7);
    EXPECT_EQ(ContextCount(), 1);
    EXPECT_EQ(ContextEntry(0).view(), "** ganz au\xE1"
                                      "en **");

    // Marks the cells on both sides of the context field. The field covers columns 41 to 66, so
    // "ABCD" is followed by 22 blanks and both marks must survive.
    Video()[(40 - 1) * 2] = '<';
    Video()[(67 - 1) * 2] = '>';
    PushContext("ABCD");
    EXPECT_EQ(RowText(1, 40, 67), "<ABCD" + std::string(22, ' ') + ">");
    for (int c = 41; c <= 66; ++c) ASSERT_EQ(Attribute(c, 1), 0x70) << c;
    EXPECT_EQ(ContextEntry(1).view(), "ABCD");
}

TEST_F(ScreenDiskTest, ALongContextShowsAndKeepsItsFirstTwentySixCharacters)
{
    Start(2);
    // 40 characters for a field of 26. The text is cut behind "p", both on the screen and in the
    // stored entry.
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    PushContext(text);
    EXPECT_EQ(RowText(1, 41, 66), text.substr(0, 26));
    EXPECT_EQ(Char(67, 1), ' ');
    EXPECT_EQ(ContextEntry(1).view(), text.substr(0, 26));
}

TEST_F(ScreenDiskTest, WithoutFlickerTheContextFieldIsNotWritten)
{
    Start(2, "StatusZeileMitFlimmern := FALSE\n");
    PushContext("ABCD");
    EXPECT_EQ(RowText(1, 41, 66), std::string(26, ' '));
    // The setting stops only the drawing; the context is still stored.
    EXPECT_EQ(ContextEntry(1).view(), "ABCD");
}

TEST_F(ScreenDiskTest, TheCrtStatusIsReadOnlyWithCheckSnow)
{
    struct Case {
        const char* config;
        bool reads;
    };
    for (const Case& c : {Case{"CheckSnow := FALSE\n", false}, Case{"CheckSnow := TRUE\n", true}}) {
        SCOPED_TRACE(c.config);
        // Both configurations run within one test, so everything SetUp resets for the modules is
        // reset again before the second start.
        ResetModuleRegistryForTests();
        ResetConfigForTests();
        ResetProgramEndForTests();
        ResetHeapForTests();
        ResetScreenDiskForTests();
        Start(2, c.config);
        EXPECT_EQ(platform::CheckSnow(), c.reads);
        // Counted after the start, so that drawing the status line itself isn't included.
        const std::uint64_t before = platform::CrtStatusReadCount();
        PushContext("ABCD");
        // At least two reads for each of the 26 cells makes 52. It is a lower bound because
        // waiting may poll more often.
        if (c.reads)
            EXPECT_GE(platform::CrtStatusReadCount() - before, 2u * 26u);
        else
            EXPECT_EQ(platform::CrtStatusReadCount(), before);
        EXPECT_EQ(RowText(1, 41, 44), "ABCD");
    }
}

TEST_F(ScreenDiskTest, ATwelfthContextEndsWith201)
{
    Start(2);
    // The start has stored one context already, so ten more fill the indexes 0 to 10. The next
    // would get index 11, which the range check refuses before it is stored.
    for (int i = 1; i <= 10; ++i) PushContext("x");
    EXPECT_EQ(ContextCount(), 11);
    EXPECT_EQ(EndStatus([] { PushContext("y"); }), 201);
    EXPECT_EQ(LastRangeCheck().value, 11);
    EXPECT_EQ(LastRangeCheck().high, 10);
}

TEST_F(ScreenDiskTest, TheDiskBufferIsTakenAtStartAndReleasedByTheExitChain)
{
    StartRegistry();
    VideoStartup();
    // Taken after VideoStartup, so that the difference below is the disk buffer alone.
    const std::uint32_t free = MemAvail();
    DiskStartup();
    EXPECT_EQ(MemAvail(), free - 5120);

    // NormalExit runs the exit handlers before the hook throws, so their effects can be checked
    // once EndStatus has caught the end.
    EXPECT_EQ(EndStatus([] { NormalExit(0); }), 0);
    EXPECT_EQ(MemAvail(), free);
    // The chain went on through both handlers to the registry's.
    EXPECT_FALSE(ConsoleOut().IsOpen());
}

TEST_F(ScreenDiskTest, NoRoomForTheDiskBufferEndsWith203)
{
    StartRegistry();
    while (MaxAvail() >= 5120) GetMem(4096);
    // The loop above stops when no free block of 5120 bytes is left, so the request for the buffer
    // must fail with the heap overflow error.
    EXPECT_EQ(EndStatus([] { DiskStartup(); }), 203);
}

}  // namespace
