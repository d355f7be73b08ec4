// Drives, names, environment, program path, clock, memory model, standard
// output and the text screen of the host platform layer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/dos_names.h"
#include "platform/host.h"
#include "platform/memory.h"
#include "platform/screen.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace wandr::platform;
using testing_support::ProcessEnded;

// Exercises the layer that shows a Unix process as a DOS machine: it sets up real files,
// environment variables, descriptors and signals, then compares what the layer reports. The tests
// share process-wide state (working directory, DOSDRIVE_ variables, TZ, descriptors 1 and 2, the
// memory image), so a change one test leaves behind can alter the next. The base fixture supplies
// root_ as drive C:, and this one undoes the mapping of D: and removes the outside directory. The
// screen fixture adds blanked video memory and a known break state. Tests of real output first
// pass nullptr to SetStdoutCaptureForTests, so that the bytes reach descriptor 1.
class PlatformTest : public testing_support::DosTest {
protected:
    void TearDown() override
    {
        unsetenv("DOSDRIVE_D");
        // The error_code overload keeps a failed removal from throwing, which would skip the base
        // class's teardown.
        std::error_code ec;
        if (!outside_.empty()) fs::remove_all(outside_, ec);
        DosTest::TearDown();
    }
    void Enter(const std::string& rel)
    {
        fs::create_directories(HostPath(rel));
        fs::current_path(HostPath(rel));
    }
    // A fresh directory that lies outside drive C:.
    std::string Outside()
    {
        // mkdtemp overwrites the six X in place, so it needs the string's own buffer, and tmpl
        // then holds the real name. Call this once per test, as outside_ remembers a single
        // directory for the teardown.
        std::string tmpl = (fs::temp_directory_path() / "wandr-outside-XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        outside_ = tmpl;
        return outside_;
    }
    std::string outside_;
};

// ---- drives and the current directory ----

TEST_F(PlatformTest, CurrentDriveFollowsWorkingDirectory)
{
    EXPECT_EQ(CurrentDrive(), 'C');
    EXPECT_EQ(CurrentDirectory(), "\\");
    Enter("lurm/net");
    EXPECT_EQ(CurrentDrive(), 'C');
    EXPECT_EQ(CurrentDirectory(), "\\LURM\\NET");

    // The drive whose root lies deepest wins.
    setenv("DOSDRIVE_D", HostPath("lurm").c_str(), 1);
    EXPECT_EQ(CurrentDrive(), 'D');
    // The path is relative to the winning root: lurm/net less lurm leaves \NET, where C: gave
    // \LURM\NET.
    EXPECT_EQ(CurrentDirectory(), "\\NET");

    // Prefixes count on whole components only.
    setenv("DOSDRIVE_D", HostPath("lu").c_str(), 1);
    // "lu" is a textual prefix of "lurm/net" but not its parent. The directory is created so that
    // D: is not passed over merely because its root is missing.
    fs::create_directories(HostPath("lu"));
    EXPECT_EQ(CurrentDrive(), 'C');
}

TEST_F(PlatformTest, WorkingDirectoryOutsideEveryDriveIsRootOfC)
{
    fs::current_path(Outside());
    EXPECT_EQ(CurrentDrive(), 'C');
    EXPECT_EQ(CurrentDirectory(), "\\");
    EXPECT_EQ(FullPath(""), "C:\\");
}

TEST_F(PlatformTest, DriveMapping)
{
    EXPECT_EQ(DriveRoot('c'), DriveRoot('C'));
    // The temporary directory may be reached through a symbolic link; DriveRoot gives the resolved
    // path, so the expected value must be resolved too.
    EXPECT_EQ(DriveRoot('C'), fs::canonical(root_).string());
    EXPECT_EQ(DriveRoot('E'), std::nullopt);
    setenv("DOSDRIVE_D", (root_ + "/").c_str(), 1);
    EXPECT_EQ(DriveRoot('D'), fs::canonical(root_).string());  // no trailing slash
    unsetenv("DOSDRIVE_C");
    EXPECT_EQ(DriveRoot('C'), std::nullopt);  // no silent fallback to the host root
    setenv("DOSDRIVE_C", "", 1);
    EXPECT_EQ(DriveRoot('C'), std::nullopt);
}

// ---- path expansion ----

TEST_F(PlatformTest, FullPathCases)
{
    // Relative names start from C:\LURM, the only directory made here, so the other rows show that
    // expansion needs nothing on disk. "..\a.txt" drops LURM and gives C:\A.TXT, "\..\..\a" stops
    // at the root, and a trailing backslash survives.
    Enter("lurm");
    struct Case {
        const char* name;
        const char* full;
    };
    // The accented names are split after \xE1 because a hex escape swallows every hex digit that
    // follows, and the e of "e.txt" is one. Their high bytes must pass through without
    // upper-casing.
    const Case cases[] = {
        {"", "C:\\LURM"},
        {".", "C:\\LURM"},
        {"C:", "C:\\LURM"},
        {"net\\io\\x.par", "C:\\LURM\\NET\\IO\\X.PAR"},
        {"..\\a.txt", "C:\\A.TXT"},
        {"..\\", "C:\\"},
        {"\\..\\..\\a", "C:\\A"},
        {"\\", "C:\\"},
        {"c:/dir/./sub/../f.cfg", "C:\\DIR\\F.CFG"},
        {"d:x\\y", "D:\\X\\Y"},
        {"\\LURM\\", "C:\\LURM\\"},
        {"net\\", "C:\\LURM\\NET\\"},
        {"gr\x94\xE1"
         "e.txt",
         "C:\\LURM\\GR\x94\xE1"
         "E.TXT"},
        {"Long Name.text", "C:\\LURM\\LONG NAME.TEXT"},
    };
    for (const Case& c : cases) EXPECT_EQ(FullPath(c.name), c.full) << "name: " << c.name;
}

// ---- resolution to host paths ----

TEST_F(PlatformTest, ExistingEntryFoundWhateverItsCase)
{
    WriteHost("lurm/net-all.dat", "x");
    const HostName h = ResolveHost("c:\\LURM\\NET-ALL.DAT");
    EXPECT_EQ(h.error, 0);
    EXPECT_TRUE(h.exists);
    EXPECT_EQ(h.path, fs::canonical(root_).string() + "/lurm/net-all.dat");
}

TEST_F(PlatformTest, CaseVariantsPreferExactThenFirstInByteOrder)
{
    // Needs a host file system that tells case apart. \D\ABC matches neither name exactly, so byte
    // order decides: 'A' (0x41) sorts before 'a' (0x61), giving Abc. An exact match wins even
    // though aBC sorts later.
    WriteHost("d/aBC", "1");
    WriteHost("d/Abc", "2");
    const std::string base = fs::canonical(root_).string() + "/d/";
    EXPECT_EQ(ResolveHost("\\D\\ABC").path, base + "Abc");
    EXPECT_EQ(ResolveHost("\\d\\aBC").path, base + "aBC");
}

TEST_F(PlatformTest, MissingNamesKeepTheirSpelling)
{
    fs::create_directories(HostPath("lurm"));
    // A missing last component is no error, so the result can still serve to create the file. The
    // parent takes its spelling from the disk, the new name from the caller.
    const HostName h = ResolveHost("\\LURM\\LurmNet.Log");
    EXPECT_EQ(h.error, 0);
    EXPECT_FALSE(h.exists);
    EXPECT_EQ(h.path, fs::canonical(root_).string() + "/lurm/LurmNet.Log");
}

TEST_F(PlatformTest, MissingDirectoryOrDriveIsPathNotFound)
{
    WriteHost("lurm/file", "x");
    // In contrast to a missing last component, these fail before it: an absent parent, a file used
    // as a directory and an unmapped drive all give 3.
    for (const char* name : {"\\NODIR\\X", "\\NODIR\\SUB\\", "\\LURM\\FILE\\X", "Q:\\X"})
        EXPECT_EQ(ResolveHost(name).error, 3) << name;
}

TEST_F(PlatformTest, DisplayPathResolvesWhatExistsAndKeepsTheRest)
{
    WriteHost("lurm/net/net-all.dat", "x");
    const std::string base = fs::canonical(root_).string();
    struct Case {
        const char* name;
        std::string host;
    };
    // Components take the disk's spelling up to the first missing one and the caller's from there
    // on, so IO stays in capitals below lurm/net. Unlike ResolveHost, a missing directory is no
    // failure here.
    const Case cases[] = {
        {"C:\\LURM\\NET\\NET-ALL.DAT", base + "/lurm/net/net-all.dat"},
        {"\\LURM\\NET\\IO\\0001BETA.PAR", base + "/lurm/net/IO/0001BETA.PAR"},  // missing directory on the way
        {"\\LURM\\NET\\", base + "/lurm/net/"},
        {"Q:\\X", ""},  // drive not present
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayHostPath(c.name), c.host) << c.name;
}

TEST_F(PlatformTest, HostPathToDosName)
{
    fs::create_directories(HostPath("lurm/net"));
    EXPECT_EQ(DosNameOfHost(HostPath("lurm/net")), "C:\\LURM\\NET");
    EXPECT_EQ(DosNameOfHost(root_), "C:\\");
    EXPECT_EQ(DosNameOfHost(Outside()), std::nullopt);
}

TEST(PlatformNames, SameNameIgnoresAsciiCaseOnly)
{
    EXPECT_TRUE(SameNameIgnoringCase("WandrPM.Req", "WANDRPM.REQ"));
    EXPECT_FALSE(SameNameIgnoringCase("\x84", "\x8E"));  // not ASCII letters
    EXPECT_FALSE(SameNameIgnoringCase("AB", "ABC"));
}

// ---- environment and the program's own path ----

TEST_F(PlatformTest, EnvironmentLookUp)
{
    setenv("WandrTest_Var", "mixed", 1);
    setenv("WANDRTEST_EXACT", "upper", 1);
    setenv("wandrtest_exact", "lower", 1);
    const std::string long31 = "WANDRTEST_ABCDEFGHIJKLMNOPQRSTU";  // 31 characters
    setenv((long31 + "XYZ").c_str(), "long", 1);

    // No variable has exactly this spelling, so the mixed-case one is found. The next two names
    // both exist, and there the exact spelling decides.
    EXPECT_EQ(GetEnv("WANDRTEST_VAR"), "mixed");
    EXPECT_EQ(GetEnv("wandrtest_exact"), "lower");
    EXPECT_EQ(GetEnv("WANDRTEST_EXACT"), "upper");
    // Names count only up to 31 characters: this one ends in Q and the variable in XYZ, but they
    // agree over the first 31.
    EXPECT_EQ(GetEnv(long31 + "Q"), "long");
    EXPECT_EQ(GetEnv("WANDRTEST_NONE"), std::nullopt);

    for (const char* n : {"WandrTest_Var", "WANDRTEST_EXACT", "wandrtest_exact"}) unsetenv(n);
    unsetenv((long31 + "XYZ").c_str());
}

TEST_F(PlatformTest, ProgramPathForm)
{
    const fs::path exe = fs::canonical("/proc/self/exe");
    std::string name = exe.filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    // The expected path simply adds .EXE, which holds only for a binary whose name has no dot.
    ASSERT_EQ(name.find('.'), std::string::npos);

    setenv("DOSDRIVE_D", exe.parent_path().c_str(), 1);
    EXPECT_EQ(ProgramPath(), "D:\\" + name + ".EXE");

    unsetenv("DOSDRIVE_D");  // the binary lies on no drive now
    Enter("lurm");
    // With no drive covering the binary, the path is built from the current directory instead.
    EXPECT_EQ(ProgramPath(), "C:\\LURM\\" + name + ".EXE");
}

// ---- clock ----

TEST(PlatformClock, NowHonoursTimeZoneAndCountsReadings)
{
    const char* old = std::getenv("TZ");
    // Copied because a later setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    // Gives the minutes since midnight in the zone tz. It calls Now once, which is why two calls
    // must raise the reading count by exactly 2.
    auto minutesIn = [](const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
        const LocalDateTime t = Now();
        EXPECT_GE(t.month, 1);
        EXPECT_LE(t.month, 12);
        EXPECT_LE(t.dayOfWeek, 6);
        EXPECT_LE(t.hundredths, 99);
        return t.hour * 60 + t.minute;
    };
    const std::uint64_t before = ClockReadCount();
    const int utc = minutesIn("UTC0");
    // POSIX zone strings count westward, so "XYZ-3" is three hours ahead of UTC.
    const int plus3 = minutesIn("XYZ-3");
    EXPECT_EQ(ClockReadCount(), before + 2);
    // The added day handles midnight: 23:10 is 1390 and 02:10 is 130, so 130 - 1390 + 1440 = 180.
    // A minute may pass between the two readings, hence 181.
    const int shift = (plus3 - utc + 1440) % 1440;
    EXPECT_TRUE(shift == 180 || shift == 181) << shift;
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(PlatformClock, BiosTicksAreKeptInTheDataArea)
{
    const std::uint32_t ticks = BiosTicks();
    EXPECT_LT(ticks, 1573041u);  // ticks in a day
    EXPECT_EQ(ReadDword(FarPtr(kBiosTickAddress)), ticks);
}

// ---- memory model ----

TEST_F(PlatformTest, MemoryLayout)
{
    // The view is live: the writes below show through it without fetching it again.
    const auto mem = MemoryImage();
    ASSERT_EQ(mem.size(), kMemorySize);
    EXPECT_EQ(mem[0x463], 0xD4);
    EXPECT_EQ(mem[0x464], 0x03);
    EXPECT_EQ(ReadWord(FarPtr(kBiosCrtPortAddress)), 0x3D4);
    // CD 20 is the INT 20h instruction with which a DOS program segment prefix begins.
    EXPECT_EQ(mem[Linear(kPrefixSegment, 0)], 0xCD);
    EXPECT_EQ(mem[Linear(kPrefixSegment, 1)], 0x20);

    const FarPtr heap{kHeapStart};
    WriteDword(heap, 0x11223344);
    EXPECT_EQ(mem[kHeapStart], 0x44);
    EXPECT_EQ(mem[kHeapStart + 3], 0x11);
    // Memory now holds 44 33 22 11, so the unaligned word at +1 is 33 22, or 0x2233. Writing
    // 0xBEEF then replaces just the two low bytes.
    EXPECT_EQ(ReadWord(heap + 1), 0x2233);
    WriteWord(heap, 0xBEEF);
    EXPECT_EQ(ReadDword(heap), 0x1122BEEFu);
}

TEST_F(PlatformTest, MemoryViewOutsideTheImageEndsWith204)
{
    EXPECT_EQ(MemoryAt(FarPtr(kMemorySize - 2), 2).size(), 2u);
    // The starts are one byte too late, just past the end, and one where start plus 2 wraps to 1
    // in 32 bits, which a plain sum would let through. EXPECT_EXIT runs each in a child process.
    for (std::uint32_t at : {kMemorySize - 1, kMemorySize, 0xFFFFFFFFu})
        EXPECT_EXIT(MemoryAt(FarPtr(at), 2), testing::ExitedWithCode(204),
                    "^wandrpm: memory access outside the 1 MiB image\n$")
            << at;
}

// ---- standard output ----

// Points descriptor 1 at a host file for the duration of a test.
class StdoutRedirect {
public:
    explicit StdoutRedirect(const char* path)
    {
        // Text still buffered by stdio belongs to the old target and must leave before descriptor
        // 1 changes.
        std::fflush(stdout);
        saved_ = dup(1);
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutRedirect()
    {
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

TEST_F(PlatformTest, WriteStdoutGoesToDescriptorOne)
{
    SetStdoutCaptureForTests(nullptr);
    const std::string bytes = std::string(100000, 'x') + "\x81\r\n";
    int result = -1;
    {
        // The inner block puts descriptor 1 back before the checks, so that their messages do not
        // land in the file.
        StdoutRedirect r(HostPath("out").c_str());
        result = WriteStdout(bytes);
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadHost("out"), bytes);
    {
        // On Linux /dev/full refuses each write with "no space left", which must come back as 101.
        StdoutRedirect r("/dev/full");
        result = WriteStdout("x");
    }
    EXPECT_EQ(result, 101);
}

// Screen text that may wait is written before anything else reaches the
// standard output or the standard error, here both on one file as with 2>&1.
TEST_F(PlatformTest, GatheredScreenTextKeepsItsPlaceBeforeOtherOutput)
{
    SetStdoutCaptureForTests(nullptr);
    {
        StdoutRedirect r(HostPath("out").c_str());
        std::fflush(stderr);
        const int savedErr = dup(2);
        // Both descriptors now share one open file and its offset, so the bytes line up in the
        // order written instead of overwriting each other.
        dup2(1, 2);
        WriteStdoutGathered("one ");
        WriteStderr("two ");
        WriteStdoutGathered("three ");
        (void)WriteStdout("four ");
        WriteStdoutGathered("five");
        // "five" may still be waiting and must be out before descriptor 1 is restored.
        FlushStdout();
        dup2(savedErr, 2);
        close(savedErr);
    }
    EXPECT_EQ(ReadHost("out"), "one two three four five");
}

// ---- text screen ----

class ScreenTest : public PlatformTest {
protected:
    void SetUp() override
    {
        PlatformTest::SetUp();
        const auto video = MemoryAt(FarPtr(Linear(kVideoSegment, 0)), kScreenColumns * kScreenRows * 2);
        std::fill(video.begin(), video.end(), 0);
        ScreenStartup();
        SetCheckBreak(true);
        // The platform layer keeps the action between tests, and the test that installs MarkBreak
        // leaves it in place.
        SetBreakAction(nullptr);
        ClearBreak();
    }
    static char Char(int column, int row) { return static_cast<char>(Byte(column, row, 0)); }
    static std::uint8_t Attr(int column, int row) { return Byte(column, row, 1); }
    // Columns and rows count from 1 on the whole screen, not in the window. A cell is a character
    // byte, then an attribute byte: (5, 2) lies at (80 + 4) * 2 = 168, its attribute at 169.
    static std::uint8_t Byte(int column, int row, int which)
    {
        return MemoryImage()[Linear(kVideoSegment, 0) + ((row - 1) * 80 + column - 1) * 2 + which];
    }
    static std::string Row(int row, int from, int to)
    {
        std::string s;
        for (int c = from; c <= to; ++c) s += Char(c, row);
        return s;
    }
};

TEST_F(ScreenTest, StartupState)
{
    const Window w = CurrentWindow();
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.top, 1);
    EXPECT_EQ(w.right, 80);
    EXPECT_EQ(w.bottom, 25);
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 1);
    EXPECT_EQ(TextAttribute(), 7);
    EXPECT_EQ(LastTextMode(), 3);
}

TEST_F(ScreenTest, WriteUsesCursorAndAttribute)
{
    GotoXY(5, 2);
    SetTextAttribute(0x70);
    ScreenWrite("AB");
    EXPECT_EQ(Row(2, 5, 6), "AB");
    EXPECT_EQ(Attr(5, 2), 0x70);
    EXPECT_EQ(CursorColumn(), 7);
    // CR returns to column 1, C moves the cursor to column 2, and LF goes down to row 3 in that
    // column.
    ScreenWrite("\rC\nD");
    EXPECT_EQ(Char(1, 2), 'C');
    EXPECT_EQ(Char(2, 3), 'D');  // LF keeps the column
    EXPECT_EQ(CursorRow(), 3);
}

TEST_F(ScreenTest, WrapsAndScrollsInsideTheWindow)
{
    ScreenWrite("outside");
    SetWindow(71, 2, 80, 3);
    EXPECT_EQ(CursorColumn(), 1);
    ScreenWrite("0123456789abc");  // wraps after ten characters
    EXPECT_EQ(Row(2, 71, 80), "0123456789");
    EXPECT_EQ(Row(3, 71, 73), "abc");
    ScreenWrite("\r\nNEW");  // scrolls the window up by one row
    EXPECT_EQ(Row(2, 71, 73), "abc");
    EXPECT_EQ(Row(3, 71, 80), "NEW       ");
    EXPECT_EQ(Attr(80, 3), 7);
    EXPECT_EQ(Row(1, 1, 7), "outside");  // nothing outside the window moves
    // Cursor positions are relative to the window: row 2 here is screen row 3.
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(CursorColumn(), 4);
}

TEST_F(ScreenTest, AWriteToAClosedPipeFailsInsteadOfEndingTheProcess)
{
    SetStdoutCaptureForTests(nullptr);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With no reader left, a write raises SIGPIPE, which by default kills the process. It must
    // come back as 160 instead.
    close(ends[0]);
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(ends[1], 1);
    close(ends[1]);
    const int result = WriteStdout("x");
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(result, 160);
}

TEST_F(ScreenTest, CrtStatusBitZeroAlternates)
{
    const std::uint64_t before = CrtStatusReadCount();
    const std::uint8_t a = ReadCrtStatus(0x3DA);
    const std::uint8_t b = ReadCrtStatus(0x3DA);
    // A loop polling bit 0 for either value thus ends after at most two reads.
    EXPECT_NE(a & 1, b & 1);
    EXPECT_EQ(CrtStatusReadCount(), before + 2);
}

TEST_F(ScreenTest, BreakWithCheckOnEndsAtNextScreenOperation)
{
    // raise returns after the handler has run, yet the break is merely pending; the next screen
    // operation acts on it.
    std::raise(SIGINT);
    EXPECT_TRUE(BreakPending());
    try {
        ScreenWrite("x");
        ADD_FAILURE() << "no end";
    } catch (const ProcessEnded& e) {
        EXPECT_EQ(e.status, 255);
    }
    EXPECT_EQ(TakeOut(), "^C\r\n");
    EXPECT_FALSE(BreakPending());
}

// Throws an int so that the test can tell this action from ProcessEnded, the default end.
void MarkBreak() { throw 7; }

TEST_F(ScreenTest, BreakGoesToInstalledActionOrIsDiscarded)
{
    SetBreakAction(&MarkBreak);
    std::raise(SIGINT);
    EXPECT_THROW(GotoXY(1, 1), int);

    SetCheckBreak(false);
    std::raise(SIGINT);
    // With checking off, the operation drops the pending break and still writes its text.
    ScreenWrite("y");
    EXPECT_FALSE(BreakPending());
    EXPECT_EQ(Char(1, 1), 'y');
    SetCheckBreak(true);
    ScreenWrite("z");  // the discarded break does not come back
    EXPECT_EQ(TakeOut(), "");
}

}  // namespace
