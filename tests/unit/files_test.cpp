// File variables: binary files in records, text channels with their chunk
// rule for devices, disk files and the console, line reading, the append
// rule, and the I/O error record with its report line.
#include "runtime/files.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/io_report.h"
#include "runtime/program_end.h"
#include "test_support.h"

namespace {

using testing_support::Distance;
using testing_support::EndStatus;
using testing_support::Probe;

using namespace wandr;
using testing_support::ProcessEnded;

// The braces select the constructor from two iterators, so each character becomes one byte.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

class FilesTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        IoReportStartup();
    }
};

// ---- binary files ----

TEST_F(FilesTest, AZeroRecordSizeIsAnInternalError)
{
    BinaryFile f;
    f.Assign("data.bin");
    // The exit happens in a child process of the death test, so the test itself goes on. The
    // anchored pattern requires this message to be the whole error output.
    EXPECT_EXIT(f.Reset(0), testing::ExitedWithCode(204), "^wandrpm: file data.bin opened with record size 0\n$");
}

TEST_F(FilesTest, BinaryFilesCountInWholeRecords)
{
    WriteHost("DATA.BIN", "0123456789");
    BinaryFile f;
    f.Assign("data.bin");
    f.Reset(4);
    // Ten bytes in records of four give records at bytes 0 and 4, and a rest of two.
    EXPECT_EQ(f.Size(), 2);  // the trailing partial record does not count
    std::vector<std::uint8_t> rec(4);
    // Positions count records, so 1 means byte 4, and reading one record moves on to position 2.
    f.Seek(1);
    f.Read(rec);
    EXPECT_EQ(rec, Bytes("4567"));
    EXPECT_EQ(f.Position(), 2);
    EXPECT_FALSE(f.Eof());  // byte 8 of 10

    // A short read yields 100 but still uses up the two bytes, which is why Eof holds afterwards.
    EXPECT_EQ(f.Read(rec, Check::Off), 100);  // only two bytes left
    EXPECT_TRUE(f.Eof());
    f.Close();
    EXPECT_FALSE(f.IsOpen());
}

TEST_F(FilesTest, FailuresAreReturnedOrRaisedAtTheCallSite)
{
    BinaryFile f;
    f.Assign("MISSING.DAT");
    EXPECT_EQ(f.Reset(1, Check::Off), 2);
    std::vector<std::uint8_t> byte(1);
    // The failed Reset left the file closed, so the read is refused with 103 and not with a read
    // error.
    EXPECT_EQ(f.Read(byte, Check::Off), 103);

    CodeAddress probe{};
    EXPECT_EQ(EndStatus([&] {
                  // Probe notes a code address just before the failing call. The error address
                  // must lie after it by less than 64 bytes, which places the error at the
                  // caller's line and not inside the runtime.
                  Probe(probe);
                  f.Reset(1);
              }),
              2);
    const std::int64_t d = Distance(ErrorAddress().value(), probe);
    EXPECT_GT(d, 0);
    EXPECT_LT(d, 64);
}

TEST_F(FilesTest, TheOpenModeDecidesWhetherAFileMayBeWritten)
{
    WriteHost("RO.DAT", "abc");
    BinaryFile f;
    f.Assign("RO.DAT");
    SetFileMode(platform::kOpenSharedReadOnly);
    f.Reset(1);
    // The mode takes effect when a file is opened. Setting it back now does not make the open file
    // writable, so the write still fails with 5, but the next Reset opens for both directions.
    SetFileMode(platform::kOpenReadWrite);
    EXPECT_EQ(f.Write(Bytes("x"), Check::Off), 5);
    f.Close();

    f.Reset(1);  // mode 2: read and write
    // Position 3 is the end of the three-byte file, so the write extends it.
    f.Seek(3);
    f.Write(Bytes("d"));
    f.Close();
    EXPECT_EQ(ReadHost("RO.DAT"), "abcd");
}

// Open descriptors of this process.
std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    // The iterator's own descriptor may be counted too. This does no harm as both counts are taken
    // in the same way and only compared with each other.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A file variable that ends while open closes its handle; a moved-from one
// holds none, and a file moved onto an open one closes the old handle.
TEST_F(FilesTest, TheOwnersEndClosesAnOpenHandle)
{
    WriteHost("DATA.BIN", "0123");
    WriteHost("TEXT.TXT", "line\r\n");
    struct Case {
        const char* label;
        // Plain functions without captures: the file variables are locals, so their destructors
        // have run before the descriptors are counted again.
        void (*open)();
    };
    const Case cases[] = {
        {"binary",
         [] {
             BinaryFile f;
             f.Assign("DATA.BIN");
             f.Reset(1);
         }},
        {"text input",
         [] {
             TextChannel t;
             t.Assign("TEXT.TXT");
             t.Reset();
         }},
        {"text output",
         [] {
             TextChannel t;
             t.Assign("NEW.TXT");
             t.Rewrite();
             // Leaves one byte in the buffer, so the destructor meets a channel with output still
             // pending.
             t.Write({"x"});
         }},
        {"binary moved",
         [] {
             BinaryFile f;
             f.Assign("DATA.BIN");
             f.Reset(1);
             BinaryFile g(std::move(f));
             BinaryFile h;
             h.Assign("DATA.BIN");
             h.Reset(1);
             // Before this, h and g hold one handle each. The assignment must close the one h had
             // and leave g empty; otherwise a descriptor would leak or be closed twice.
             h = std::move(g);
             EXPECT_TRUE(h.IsOpen());
         }},
        {"text moved",
         [] {
             TextChannel t;
             t.Assign("TEXT.TXT");
             t.Reset();
             TextChannel u(std::move(t));
             TextChannel v;
             v.Assign("TEXT.TXT");
             v.Reset();
             v = std::move(u);
             // Reading through v shows that the channel still works after two moves, not merely
             // that its handle was closed.
             EXPECT_EQ(v.ReadLn().view(), "line");
         }},
    };
    for (const Case& c : cases) {
        const std::size_t before = OpenDescriptors();
        c.open();
        EXPECT_EQ(OpenDescriptors(), before) << c.label;
    }
}

TEST_F(FilesTest, EraseAndRenameWorkByTheBoundName)
{
    WriteHost("OLD.DAT", "x");
    BinaryFile f;
    f.Assign("OLD.DAT");
    f.Rename("NEW.DAT");
    EXPECT_EQ(f.Name(), "NEW.DAT");
    EXPECT_EQ(ReadHost("NEW.DAT"), "x");
    // Rename has bound the variable to the new name, so Erase removes NEW.DAT, and the Reset after
    // it finds no file.
    f.Erase();
    EXPECT_EQ(f.Reset(1, Check::Off), 2);
}

// ---- text channels on a device ----

struct DeviceLog {
    std::vector<std::string> calls;
    // The two results below are what the open and the chunk routine return, so a test can make
    // either one fail. The end and close routines report success regardless.
    std::uint16_t openResult = 0;
    std::uint16_t inOutResult = 0;
};
// Global because the device routines are captureless functions and have no other way to reach the
// log.
DeviceLog deviceLog;

const char* ModeName(TextChannel::Mode m)
{
    // There is no default branch, so a compiler can warn when a new mode is missing here. Closed
    // leaves the switch and gets the text below it.
    switch (m) {
    case TextChannel::Mode::Input: return "input";
    case TextChannel::Mode::Output: return "output";
    case TextChannel::Mode::Append: return "append";
    case TextChannel::Mode::Closed: break;
    }
    return "closed";
}

// The routines stand in the order open, full buffer, end of statement, close. The middle two log
// and empty the buffer through TakeBuffer, so text already logged does not appear again in the
// next entry.
const TextChannel::Device kRecordingDevice{
    [](TextChannel& c) -> std::uint16_t {
        deviceLog.calls.push_back(std::string("open ") + ModeName(c.mode()));
        return deviceLog.openResult;
    },
    [](TextChannel& c) -> std::uint16_t {
        deviceLog.calls.push_back("chunk " + c.TakeBuffer());
        return deviceLog.inOutResult;
    },
    [](TextChannel& c) -> std::uint16_t {
        deviceLog.calls.push_back("end " + c.TakeBuffer());
        return 0;
    },
    [](TextChannel&) -> std::uint16_t {
        deviceLog.calls.push_back("close");
        return 0;
    },
};

class DeviceTest : public FilesTest {
protected:
    void SetUp() override
    {
        FilesTest::SetUp();
        // Clears the calls and results that an earlier test left in the global log.
        deviceLog = {};
        channel.AssignDevice(kRecordingDevice);
    }
    TextChannel channel;
};

TEST_F(DeviceTest, WriteStatementsAreHandedOverInChunksOf128)
{
    const std::string t250(250, 'a');
    const std::string t126(126, 'b');
    channel.Rewrite();
    // 250 characters fill one chunk of 128; the other 122 go out with the line end when the
    // statement finishes.
    channel.WriteLn({t250});
    channel.WriteLn({t126});
    // Three items in one statement reach the device as one piece, and the empty statement after it
    // still calls the end routine.
    channel.Write({"x", "y", "z"});
    channel.Write({});
    channel.Close();
    EXPECT_EQ(deviceLog.calls, (std::vector<std::string>{
                                   "open output",
                                   "chunk " + std::string(128, 'a'),
                                   "end " + std::string(122, 'a') + "\r\n",
                                   "chunk " + t126 + "\r\n",  // the line feed fills the buffer
                                   "end ",
                                   "end xyz",
                                   "end ",
                                   "chunk ",  // closing hands the buffer over even when empty
                                   "close",
                               }));
    EXPECT_FALSE(channel.IsOpen());
}

TEST_F(DeviceTest, TheModeIsSetBeforeTheOpenRoutineRuns)
{
    channel.Append();
    channel.Close();
    channel.Reset();
    channel.Close();
    // Closing after Append hands over the empty buffer, while closing an input channel goes
    // straight to the close routine.
    EXPECT_EQ(deviceLog.calls, (std::vector<std::string>{"open append", "chunk ", "close", "open input", "close"}));
}

TEST_F(DeviceTest, ARoutinesNonzeroResultFailsTheOperation)
{
    deviceLog.openResult = 12;
    EXPECT_EQ(channel.Reset(Check::Off), 12);
    EXPECT_FALSE(channel.IsOpen());
    // A failed open leaves the channel closed, so later writes are refused with 103.
    EXPECT_EQ(channel.WriteLn({"lost"}, Check::Off), 103);

    deviceLog.openResult = 0;
    deviceLog.inOutResult = 160;
    channel.Rewrite();
    // 130 characters are needed to overflow the 128-byte buffer. A shorter text would reach only
    // the end routine, which returns 0, and nothing would fail.
    EXPECT_EQ(EndStatus([&] { channel.Write({std::string(130, 'c')}); }), 160);
}

// ---- console, standard output and disk files ----

TEST_F(FilesTest, ConsoleAndStandardOutputWriteOutAtTheEndOfEachStatement)
{
    TextChannel con;
    con.Assign("con");
    con.Rewrite();
    // Longer than the buffer, so both the full chunk and the remaining 72 characters must be on
    // the screen when the statement ends.
    con.Write({std::string(200, 'x')});
    EXPECT_EQ(TakeOut(), std::string(200, 'x'));
    // The literal is split because the e would otherwise be read as another hex digit of \xE1. The
    // bytes above 7F must come out unchanged.
    con.WriteLn({"Hallo ", "Gr\x81\xE1"
                           "e"});
    EXPECT_EQ(TakeOut(), "Hallo Gr\x81\xE1"
                         "e\r\n");
    con.Close();

    StandardOutput().WriteLn({"std"});
    EXPECT_EQ(TakeOut(), "std\r\n");
}

TEST_F(FilesTest, DiskOutputIsWrittenWhenTheBufferFillsAndOnClose)
{
    TextChannel t;
    t.Assign("OUT.TXT");
    t.Rewrite();
    t.Write({std::string(130, 'x')});
    // Unlike the console, a disk file does not get the rest at the end of a statement: two of the
    // 130 characters stay in the buffer until more output or Close pushes them out.
    EXPECT_EQ(ReadHost("OUT.TXT"), std::string(128, 'x'));
    t.WriteLn({"y"});
    t.Close();
    EXPECT_EQ(ReadHost("OUT.TXT"), std::string(130, 'x') + "y\r\n");
}

// Gathered output reaches the file in blocks of the limit, when written
// through and on close; chunked or unchunked, the file gets the same bytes.
TEST_F(FilesTest, GatheredDiskOutputIsWrittenAtTheLimitOnWriteThroughAndOnClose)
{
    for (bool unchunked : {false, true}) {
        TextChannel t;
        t.Assign("OUT.TXT");
        t.Rewrite();
        t.GatherDiskWrites(256);
        const auto write = [&](std::string_view s) { unchunked ? t.WriteUnchunked({s, "|"}) : t.Write({s, "|"}); };
        // 200 characters and the bar make 201 bytes, below the limit of 256, so the file is still
        // empty.
        write(std::string(200, 'a'));
        EXPECT_EQ(ReadHost("OUT.TXT"), "") << unchunked;
        write(std::string(100, 'b'));
        const std::string written = std::string(200, 'a') + "|" + std::string(100, 'b') + "|";
        // Now 302 bytes have been written. The chunked way puts out 256 and keeps 46 back, while
        // the unchunked way passes on all 302 once the limit is exceeded.
        EXPECT_EQ(ReadHost("OUT.TXT"), unchunked ? written : written.substr(0, 256)) << unchunked;
        write("c");
        t.WriteThrough();
        EXPECT_EQ(ReadHost("OUT.TXT"), written + "c|") << unchunked;
        // After the write-through these two bytes are gathered anew, and only Close brings them to
        // the file.
        write("d");
        t.Close();
        EXPECT_EQ(ReadHost("OUT.TXT"), written + "c|d|") << unchunked;
    }
}

TEST_F(FilesTest, LinesEndWithCrLfLfOrCrAndByte26EndsTheFile)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::string longLine(300, 'L');
    // In the chunk case the CR is byte 128 and the LF the first byte of the next chunk; they must
    // still count as one line end. For the long line, the 45 characters beyond 255 are dropped and
    // do not become a line of their own.
    const std::vector<Case> cases = {
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR", "a\rb\r", {"a", "b"}},
        {"mixed, last line open", "a\r\n\nb\rc", {"a", "", "b", "c"}},
        {"CR LF across the read chunks", std::string(127, 'p') + "\r\nq", {std::string(127, 'p'), "q"}},
        {"byte 26 inside a line",
         "ab\x1A"
         "cd\r\n",
         {"ab"}},
        {"byte 26 after a line",
         "a\r\n\x1A"
         "b\r\n",
         {"a"}},
        {"empty file", "", {}},
        {"long line cut to 255", longLine + "\r\nnext", {longLine.substr(0, 255), "next"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHost("IN.TXT", c.bytes);
        TextChannel t;
        t.Assign("IN.TXT");
        t.Reset();
        // The loop below stops at ten lines, so a channel that never reports its end fails the
        // comparison and does not hang the test.
        std::vector<std::string> lines;
        while (!t.Eof() && lines.size() < 10) lines.push_back(t.ReadLn().str());
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(t.ReadLn().str(), "");  // at the end nothing more is read
        t.Close();
    }
}

TEST_F(FilesTest, AppendCutsAtTheFirstByte26WithinTheLast128Bytes)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    // 202 bytes with the mark at index 1. The last 128 bytes begin at index 74, so the mark is not
    // seen and the new text goes after everything.
    const std::string early = "A\x1A" + std::string(200, 'b');
    // 104 bytes, so both marks lie in the searched part. The cut is made at the first one, index
    // 100, and the rest including the second mark is lost.
    const std::string tail = std::string(100, 'c') + "\x1A"
                                                     "d\x1A"
                                                     "e";
    const std::vector<Case> cases = {
        {"no mark", "old\r\n", "old\r\nnew\r\n"},
        {"mark at the end", "old\r\n\x1A", "old\r\nnew\r\n"},
        {"first mark of the tail", tail, std::string(100, 'c') + "new\r\n"},
        {"mark before the last 128 bytes", early, early + "new\r\n"},
        {"empty file", "", "new\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHost("LOG.TXT", c.before);
        TextChannel t;
        t.Assign("LOG.TXT");
        t.Append();
        t.WriteLn({"new"});
        t.Close();
        EXPECT_EQ(ReadHost("LOG.TXT"), c.after);
    }
    TextChannel missing;
    missing.Assign("NONE.TXT");
    EXPECT_EQ(missing.Append(Check::Off), 2);
}

TEST_F(FilesTest, ChannelsInTheWrongStateRefuseTheOperation)
{
    WriteHost("IN.TXT", "x\r\n");
    TextChannel t;
    t.Assign("IN.TXT");
    Str255 line;
    // 103 stands for a channel that is not open, before Reset as well as after Close; 105 answers
    // a write to a channel opened for reading.
    EXPECT_EQ(t.ReadLn(line, Check::Off), 103);
    t.Reset();
    EXPECT_EQ(t.WriteLn({"y"}, Check::Off), 105);
    t.Close();
    EXPECT_EQ(t.Close(Check::Off), 103);
    EXPECT_EQ(ReadHost("IN.TXT"), "x\r\n");
}

// ---- I/O error record and report ----

TEST_F(FilesTest, TryOpenFileRecordsAFailureWithTheNameAsGiven)
{
    BinaryFile f;
    EXPECT_FALSE(TryOpenFile(f, platform::kOpenSharedReadOnly, "net\\Net-Tst.dat", 1));
    // The mode passed to TryOpenFile holds for that open only; even after a failure the global
    // mode is back at 2.
    EXPECT_EQ(FileMode(), 2);
    // A reference to the one shared record, so the later check of e.code sees the second failure
    // without fetching it again.
    const IoErrorRecord& e = LastIoError();
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.fileName.str(), "net\\Net-Tst.dat");

    EXPECT_FALSE(TryOpenFile(f, platform::kOpenSharedReadOnly, "NET-TST.DAT", 1));
    EXPECT_EQ(e.code, 2);
    WriteIoErrorReport(StandardOutput());
    EXPECT_EQ(TakeOut(), "I/O Error 2 [2 8 3 2] File=NET-TST.DAT\r\n");
}

TEST_F(FilesTest, TryOpenAndCloseOfAnExistingFileLeaveTheRecordAlone)
{
    // Puts a known failure into the record, so that any change made by the successful calls below
    // would show.
    EXPECT_FALSE(CheckIoResult("before", 5));
    WriteHost("NET-ALL.DAT", "box");
    BinaryFile f;
    EXPECT_TRUE(TryOpenFile(f, platform::kOpenSharedReadOnly, "NET-ALL.DAT", 1));
    EXPECT_EQ(FileMode(), 2);
    EXPECT_EQ(f.Write(Bytes("x"), Check::Off), 5);  // opened with read access only
    EXPECT_TRUE(TryCloseFile(f));
    EXPECT_TRUE(CheckFileResult(f, 0));
    EXPECT_EQ(LastIoError().code, 5);
    EXPECT_EQ(LastIoError().fileName.str(), "before");

    // A second close fails with 103 and is recorded under the name the file was opened with.
    EXPECT_FALSE(TryCloseFile(f));
    EXPECT_EQ(LastIoError().code, 103);
    EXPECT_EQ(LastIoError().fileName.str(), "NET-ALL.DAT");
}

TEST_F(FilesTest, CheckIoResultKeepsTheFirst80CharactersOfTheName)
{
    const std::string name = std::string(80, 'n') + std::string(20, 'x');
    EXPECT_FALSE(CheckIoResult(name, 4));
    EXPECT_EQ(LastIoError().fileName.str(), name.substr(0, 80));
}

TEST_F(FilesTest, EnsureIoOkReportsAndEndsWithTheRecordedCodeAtItsCallSite)
{
    EXPECT_TRUE(EnsureIoOk(true));
    EXPECT_EQ(TakeOut(), "");
    BinaryFile f;
    CodeAddress probe{};
    EXPECT_EQ(EndStatus([&] {
                  // Comes before Probe, so the measured distance covers only the EnsureIoOk call.
                  const bool ok = TryOpenFile(f, platform::kOpenSharedReadOnly, "GONE.DAT", 1);
                  Probe(probe);
                  EnsureIoOk(ok);
              }),
              2);
    const std::int64_t d = Distance(ErrorAddress().value(), probe);
    EXPECT_GT(d, 0);
    EXPECT_LT(d, 64);
    const std::string out = TakeOut();
    // Compares the output up to the first line end, since the program end may print more after the
    // report.
    EXPECT_EQ(out.substr(0, out.find("\r\n") + 2), "I/O Error 2 [2 8 3 2] File=GONE.DAT\r\n");
}

TEST_F(DeviceTest, TheReportLineIsOneWriteStatementOnTheReportChannel)
{
    channel.Rewrite();
    SetIoReportChannel(channel);
    BinaryFile f;
    // The result is ignored on purpose: the call only has to leave a failure in the record.
    TryOpenFile(f, platform::kOpenReadWrite, "NO.DAT", 1);
    EXPECT_TRUE(ReportIoFailure(true));
    // The argument tells whether a failure occurred and is also the return value; with false no
    // line is written.
    EXPECT_FALSE(ReportIoFailure(false));
    // Must happen before the test ends, because the channel belongs to the fixture and is
    // destroyed with it.
    SetIoReportChannel(StandardOutput());
    EXPECT_EQ(deviceLog.calls, (std::vector<std::string>{"open output", "end I/O Error 2 [2 8 3 2] File=NO.DAT\r\n"}));
}

}  // namespace
