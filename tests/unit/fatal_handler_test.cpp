// q7utilg: the fatal-error report byte for byte, its category and
// explanation texts, the traceback limit, Core.Dmp and the general settings.
#include "framework/fatal_handler.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/memory.h"
#include "runtime/files.h"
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

// The mask keeps the value to 16 bits, so the result has at most four digits and fits the
// eight-byte buffer. A shorter value is padded: 0x4A6 becomes "04a6".
std::string Hex4(unsigned v, const char* format = "%04x")
{
    char text[8];
    std::snprintf(text, sizeof text, format, v & 0xFFFFu);
    return text;
}

std::string AddressText(CodeAddress a) { return Hex4(a.segment) + ":" + Hex4(a.offset); }

// Unlike the traceback, this line prints the address in upper-case hex, and it pads the code to
// three digits, so code 5 reads "005". It dereferences ErrorAddress(), so call it only after an
// end that has set an address.
std::string FinalLine()
{
    char line[40];
    std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n", unsigned{ErrorCode()},
                  unsigned{ErrorAddress()->segment}, unsigned{ErrorAddress()->offset});
    return line;
}

// Prints the whole captured chain and knows nothing of the twenty-address limit, so it suits only
// short chains. An empty chain leaves just "* DOS *".
std::string TracebackLine()
{
    std::string line;
    for (const CodeAddress& a : CapturedCallChain()) line += AddressText(a) + " ";
    return line + "* DOS *\r\n";
}

// The whole screen output of a fatal end whose category line is `body`.
std::string Report(const std::string& body)
{
    // The error address and the chain are read while this string is built, so call it after
    // EndStatus has returned. A body that brings its own trailing CR LF, as file errors do, yields
    // a second empty line before the traceback.
    return "\r\n** Grober Schnitzer - Util **\r\n\r\n\r\n" + body + "\r\n\r\nTraceback:\r\n" + TracebackLine() +
           "\r\nProgramm beendet!\r\n\r\n" + FinalLine();
}

// Only text closed by CR LF counts as a line; an unterminated rest is dropped. Empty lines are
// kept, which lets the tests address report lines by a fixed index.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(text.substr(from, at - from));
    return lines;
}

// Must stay a real call: the file-error test expects exactly this one frame between the program
// body and the failing Reset.
[[gnu::noinline]] void OpenMissingFile()
{
    BinaryFile file;
    file.Assign("C:\\FEHLT.DAT");
    file.Reset(1);
}

// The 64-bit parameter carries 300 unchanged to the check, so the report can show the value that
// was refused.
[[gnu::noinline]] void StoreIntoByte(std::int64_t v) { CheckByte(v); }

// Raises the code below a chain of depth + 1 active calls.
volatile int depthSeen = 0;
[[gnu::noinline]] void Nest(int depth, std::uint8_t code)
{
    // Code 0 would raise nothing and simply unwind the recursion.
    if (depth > 0)
        Nest(depth - 1, code);
    else if (code != 0)
        FatalExit(code);
    depthSeen = depth;  // keeps the call from becoming a jump
}

class FatalHandlerTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        // Removes the variable of the host, so the ComSpec default does not depend on the machine
        // that runs the tests.
        unsetenv("COMSPEC");
    }
    void TearDown() override
    {
        ResetModuleRegistryForTests();
        ResetConfigForTests();
        if (savedComSpec_) setenv("COMSPEC", savedComSpec_->c_str(), 1);
        DosTest::TearDown();
    }
    // The modules that the report needs, freshly started.
    void Start(const std::string& config = "")
    {
        // EndStatus returns to the test after a program end, so the state of that end survives in
        // this process. These resets let a test call Start again in a loop, with each round
        // beginning from a fresh start.
        ResetProgramEndForTests();
        ResetModuleRegistryForTests();
        ResetConfigForTests();
        ResetHeapForTests();
        // Without this, a Start with no config text would pick up the settings file that an
        // earlier Start had written.
        std::filesystem::remove(HostPath("LURMNET.CFG"));
        if (!config.empty()) WriteHost("LURMNET.CFG", config);
        testing_support::StartThroughModuleRegistry();
        UtilgStartup();
        // Discards what the startup printed, so the next TakeOut holds only output of the code
        // under test.
        TakeOut();
    }

    // Filled when the fixture is constructed, which is before SetUp unsets the variable. The
    // optional tells an unset variable from an empty one, and the string copy stays valid when the
    // environment changes.
    std::optional<std::string> savedComSpec_ = [] {
        const char* v = std::getenv("COMSPEC");
        return v ? std::optional<std::string>(v) : std::nullopt;
    }();
};

TEST_F(FatalHandlerTest, AFileErrorReportsItsIoDetailsAndTwoEmptyLinesBeforeTheTraceback)
{
    Start();
    EXPECT_EQ(EndStatus([] {
                  MarkProgramBody();
                  OpenMissingFile();
              }),
              2);
    // The chain counts calls made below MarkProgramBody; here OpenMissingFile is the only one.
    EXPECT_EQ(CapturedCallChain().size(), 1u);
    EXPECT_EQ(TakeOut(), Report("DOS-Fehler #2 bei " + AddressText(*ErrorAddress()) +
                                " - File nicht gefunden - I/O Error 2 [2 8 3 2] File=???\r\n"));
}

TEST_F(FatalHandlerTest, ARangeErrorShowsTheValueAndTheBounds)
{
    Start();
    EXPECT_EQ(EndStatus([] {
                  MarkProgramBody();
                  StoreIntoByte(300);
              }),
              201);
    EXPECT_EQ(TakeOut(),
              Report("Lauf-Fehler #201 bei " + AddressText(*ErrorAddress()) + " - Range check: 300 <> 0..255"));
}

TEST_F(FatalHandlerTest, AFrameworkErrorHasNoExplanationAndOneEmptyLineBeforeTheTraceback)
{
    Start();
    EXPECT_EQ(EndStatus([] {
                  MarkProgramBody();
                  FatalExit(95);
              }),
              95);
    // FatalExit is called straight from the marked body, so no call lies between them and the
    // traceback has no addresses.
    EXPECT_TRUE(CapturedCallChain().empty());
    EXPECT_EQ(TakeOut(), Report("LURM-Fehler #95 bei " + AddressText(*ErrorAddress())));
}

TEST_F(FatalHandlerTest, EveryCodeGetsItsCategoryAndExplanation)
{
    struct Case {
        int code;
        const char* category;
        const char* explanation;
    };
    // Many rows sit on both sides of a point where the category changes, for instance 49/50,
    // 79/80, 87/88, 99/100, 149/150, 199/200 and 249/250. Keep such pairs together when a range
    // moves. Code 201 shows 0 <> 1..-1 here because no range check has failed since the start.
    const Case cases[] = {
        {0, "Error in Error: ", ""},
        {1, "DOS-Fehler #", ""},
        {3, "DOS-Fehler #", " - Pfad nicht gefunden"},
        {4, "DOS-Fehler #", " - Zu viele offene Files"},
        {49, "DOS-Fehler #", ""},
        {50, "Error in Error: ", ""},
        {79, "Error in Error: ", ""},
        {80, "Modem-Fehler #", " - Modem antwortet nicht"},
        {82, "Modem-Fehler #", " - Modem antwortet nicht"},
        {83, "Modem-Fehler #", " - X00.SYS nicht installiert"},
        {87, "Modem-Fehler #", " - X00.SYS nicht installiert"},
        {88, "LURM-Fehler #", ""},
        {94, "LURM-Fehler #", " - mehr als 64K Mitteilungen"},
        {99, "LURM-Fehler #", ""},
        {100, "Lauf-Fehler #", ""},
        {101, "Lauf-Fehler #", " - Platte voll?"},
        {149, "Lauf-Fehler #", ""},
        {150, "DOS-Fehler #", ""},
        {158, "DOS-Fehler #", " - Sector not found - FAT oder Platte kaputt!"},
        {162, "DOS-Fehler #", " - Sharing Violation/Network Error"},
        {199, "DOS-Fehler #", ""},
        {200, "Lauf-Fehler #", ""},
        {201, "Lauf-Fehler #", " - Range check: 0 <> 1..-1"},
        {203, "Lauf-Fehler #", " - nicht genug Speicher frei"},
        {249, "Lauf-Fehler #", ""},
        {250, "Error in Error: ", ""},
        {255, "Error in Error: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Start();
        ASSERT_EQ(EndStatus([&] { FatalExit(static_cast<std::uint8_t>(c.code)); }), c.code);
        std::string expected =
            c.category + std::to_string(c.code) + " bei " + AddressText(*ErrorAddress()) + c.explanation;
        // The category alone does not decide this: 150 to 199 are DOS errors too, but get no I/O
        // details.
        const bool withIoLine = c.code >= 1 && c.code <= 49;
        if (withIoLine) {
            const IoErrorRecord& io = LastIoError();
            expected += " - I/O Error " + std::to_string(c.code) + " [" + std::to_string(io.extendedError) + " " +
                        std::to_string(io.errorClass) + " " + std::to_string(io.action) + " " +
                        std::to_string(io.locus) + "] File=???";
        }
        const std::vector<std::string> lines = Lines(TakeOut());
        ASSERT_GT(lines.size(), 7u);
        // Splitting the report gives an empty line, the title, two empty lines and then the
        // category line at index 4. "Traceback:" follows at 6, or at 7 when the I/O details add
        // their own line end.
        EXPECT_EQ(lines[4], expected);
        EXPECT_EQ(lines[withIoLine ? 7 : 6], "Traceback:");
    }
}

TEST_F(FatalHandlerTest, TheTracebackShowsAtMostTwentyAddresses)
{
    struct Case {
        int depth;
        std::size_t chain;
        const char* ending;
    };
    // Depth n makes n + 1 active calls. 19 addresses still end with the DOS mark, while exactly 20
    // already end with "..." although none was left out. With 31, the last eleven are missing.
    const Case cases[] = {{18, 19, "* DOS *"}, {19, 20, "..."}, {30, 31, "..."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        Start();
        ASSERT_EQ(EndStatus([&] {
                      MarkProgramBody();
                      Nest(c.depth, 150);
                  }),
                  150);
        const std::vector<CodeAddress>& chain = CapturedCallChain();
        // The captured chain keeps its full length; the limit applies only to the printed line.
        ASSERT_EQ(chain.size(), c.chain);
        std::string expected;
        for (std::size_t i = 0; i < std::min<std::size_t>(chain.size(), 20); ++i)
            expected += AddressText(chain[i]) + " ";
        expected += c.ending;
        const std::vector<std::string> lines = Lines(TakeOut());
        ASSERT_GT(lines.size(), 7u);
        EXPECT_EQ(lines[6], "Traceback:");
        EXPECT_EQ(lines[7], expected);
    }
}

TEST_F(FatalHandlerTest, ANormalEndPrintsNothingAndDumpsNothing)
{
    // Code 7 shows that a nonzero exit code alone causes neither a report nor a dump, even with
    // DumpCore switched on.
    for (int code : {0, 7}) {
        SCOPED_TRACE(code);
        Start("DumpCore := TRUE\n");
        EXPECT_EQ(EndStatus([&] { NormalExit(static_cast<std::uint8_t>(code)); }), code);
        EXPECT_EQ(TakeOut(), "");
        EXPECT_FALSE(std::filesystem::exists(HostPath("LURM/Core.Dmp")));
    }
}

TEST_F(FatalHandlerTest, CoreDumpHoldsTheMemoryImageWithThePrefixSegmentFirst)
{
    Start("DumpCore := TRUE\n");
    const platform::FarPtr marked{0xAFFF0};  // above the heap, whose free bytes may be guarded
    const std::string mark = "WANDRPM";
    for (std::size_t i = 0; i < mark.size(); ++i) platform::MemoryAt(marked, 8)[i] = static_cast<std::uint8_t>(mark[i]);
    // Known bytes at address 0 prove that the dump replaces them: its first two bytes must be the
    // prefix segment, low byte first, and not 55 AA.
    platform::MemoryAt(platform::FarPtr{}, 2)[0] = 0x55;
    platform::MemoryAt(platform::FarPtr{}, 2)[1] = 0xAA;

    EXPECT_EQ(EndStatus([] { FatalExit(95); }), 95);
    const std::string dump = ReadHost("LURM/Core.Dmp");
    // One megabyte, so an offset in the file equals the linear address in memory. The mark at
    // 0xAFFF0 is therefore looked up at that same offset.
    ASSERT_EQ(dump.size(), 1048576u);
    EXPECT_EQ(static_cast<std::uint8_t>(dump[0]), PrefixSegment() & 0xFF);
    EXPECT_EQ(static_cast<std::uint8_t>(dump[1]), PrefixSegment() >> 8);
    EXPECT_EQ(dump.substr(marked.linear(), mark.size()), mark);
    EXPECT_NE(TakeOut().find("LURM-Fehler #95 bei "), std::string::npos);
}

TEST_F(FatalHandlerTest, AFailingDumpEndsWithItsOwnCodeInsteadOfTheReport)
{
    Start("DumpCore := TRUE\n");
    // A directory with the name of the dump file makes creating the dump fail. The end code then
    // changes from 95 to 5, and only the final line is printed.
    std::filesystem::create_directories(HostPath("LURM/Core.Dmp"));
    EXPECT_EQ(EndStatus([] { FatalExit(95); }), 5);
    EXPECT_EQ(TakeOut(), FinalLine());
    EXPECT_FALSE(ConsoleOut().IsOpen());
}

TEST_F(FatalHandlerTest, SettingsAreReadWithTheirNamesAndLimits)
{
    Start("ComSpec := 'C:\\4DOS.COM'\nBeitragsLevel := 5\nDumpCore := TRUE\nCloseAllHandles := TRUE\n"
          "CloseFilesDebug := TRUE\nPromiDarfChatten := TRUE\nNeulingFrist := 10\nNeulingSchreibSperre := TRUE\n"
          "GeizhalsNach := 7\nGeizhalsSchonfrist := 8\nGeizhalsTauschLimit := 65535\nGeizhalsTauschOk := FALSE\n");
    const GeneralSettings& s = Settings();
    EXPECT_EQ(s.ComSpec.view(), "C:\\4DOS.COM");
    EXPECT_EQ(s.BeitragsLevel, 5);
    EXPECT_TRUE(s.DumpCore);
    EXPECT_TRUE(s.CloseAllHandles);
    EXPECT_TRUE(s.CloseFilesDebug);
    EXPECT_TRUE(s.PromiDarfChatten);
    // The file asks for 10, but the value is limited to 3; the second Start shows that 2 passes
    // unchanged.
    EXPECT_EQ(s.NeulingFrist, 3);
    EXPECT_TRUE(s.NeulingSchreibSperre);
    EXPECT_EQ(s.GeizhalsNach, 7);
    EXPECT_EQ(s.GeizhalsSchonfrist, 8);
    EXPECT_EQ(s.GeizhalsTauschLimit, 65535);
    EXPECT_FALSE(s.GeizhalsTauschOk);

    Start("NeulingFrist := 2\n");
    EXPECT_EQ(Settings().NeulingFrist, 2);
}

TEST_F(FatalHandlerTest, ComSpecDefaultsToTheEnvironmentThenToCommandCom)
{
    Start();
    EXPECT_EQ(Settings().ComSpec.view(), "\\command.com");
    // Has to precede Start, since the default is taken from the environment during startup.
    setenv("COMSPEC", "C:\\DOS\\COMMAND.COM", 1);
    Start();
    EXPECT_EQ(Settings().ComSpec.view(), "C:\\DOS\\COMMAND.COM");
}

TEST_F(FatalHandlerTest, CodeAddressTextIsLowerCaseHexWithFourDigitsEach)
{
    EXPECT_EQ(CodeAddressText(0x0123, 0x04A6).view(), "0123:04a6");
    EXPECT_EQ(CodeAddressText(0xBEEF, 0x0000).view(), "beef:0000");
}

}  // namespace
