// The DOS file services of the host platform layer: result codes, extended
// errors, open modes, names as the system writes them, file dates and the
// whole-file lock that a DOS emulator sees, the blocks reserved at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <type_traits>
#include <vector>

#include "platform/dos_files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace wandr::platform;

// The span refers to the caller's characters without copying them, so the text must outlive its
// use; the string literals passed here do.
std::span<const std::uint8_t> Bytes(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class FilesTest : public testing_support::DosTest {
protected:
    // The file has a lower-case name on the host, and each of its ten bytes is the digit of its
    // own offset, so the bytes read also tell where a read began. The current directory is set
    // last, so that names without a path lead to this file.
    void SetUp() override
    {
        DosTest::SetUp();
        WriteHost("lurm/net-all.dat", "0123456789");
        fs::current_path(HostPath("lurm"));
    }
    // A failed open is recorded but does not stop the test, as a fatal assertion cannot be used in
    // a function that returns a value. The caller has to close the handle.
    Handle Open(const char* name, std::uint8_t mode)
    {
        Handle h;
        EXPECT_EQ(OpenFile(name, mode, h), 0) << name;
        return h;
    }
};

TEST_F(FilesTest, LowerCaseFileIsOpenedForUpperCaseName)
{
    const Handle h = Open("C:\\LURM\\NET-ALL.DAT", kOpenSharedReadOnly);
    std::vector<std::uint8_t> buf(4);
    std::size_t got = 0;
    EXPECT_EQ(ReadFile(h, buf, got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "0123");
    std::int64_t size = 0, pos = 0;
    EXPECT_EQ(FileSize(h, size), 0);
    // The position has moved by the four bytes just read, while the size remains that of the whole
    // file.
    EXPECT_EQ(FilePosition(h, pos), 0);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(CloseFile(h), 0);
}

TEST_F(FilesTest, ShortReadIsNoErrorAtThisLevel)
{
    const Handle h = Open("NET-ALL.DAT", kOpenRead);
    // From offset 8 two of the ten bytes are left: the five-byte read gets 2, the next one 0, and
    // both return 0. End of file is therefore told by the count and not by the result code.
    EXPECT_EQ(SeekFile(h, 8), 0);
    std::vector<std::uint8_t> buf(5);
    std::size_t got = 99;
    EXPECT_EQ(ReadFile(h, buf, got), 0);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(ReadFile(h, buf, got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(CloseFile(h), 0);
}

TEST_F(FilesTest, NewFileGetsTheSystemsSpellingAndExistingOneIsReused)
{
    Handle h;
    ASSERT_EQ(CreateFile("LurmNet.Log", h), 0);
    EXPECT_EQ(WriteFile(h, Bytes("first\r\n")), 0);
    EXPECT_EQ(CloseFile(h), 0);
    EXPECT_EQ(ReadHost("lurm/LurmNet.Log"), "first\r\n");

    ASSERT_EQ(CreateFile("LURMNET.LOG", h), 0);  // truncates the same file
    EXPECT_EQ(WriteFile(h, Bytes("second")), 0);
    EXPECT_EQ(CloseFile(h), 0);
    // The second text has six bytes and the first had seven, so a file that was not truncated
    // would still end in the old line feed.
    EXPECT_EQ(ReadHost("lurm/LurmNet.Log"), "second");
    EXPECT_FALSE(fs::exists(HostPath("lurm/LURMNET.LOG")));
}

TEST_F(FilesTest, ResultCodesAndExtendedErrors)
{
    fs::create_directories(HostPath("lurm/net"));
    struct Case {
        const char* name;
        std::uint8_t mode;
        int result;
        ExtendedError ext;
    };
    // The low three bits of the mode choose the access, and 0, 1 and 2 are the valid values. Mode
    // 3 fails directly; 0x47 has 7 in these bits, so it fails with 12 as well, whatever its
    // sharing bits say.
    const Case cases[] = {
        {"MISSING.DAT", kOpenReadWrite, 2, {2, 8, 3, 2}},
        {"\\NODIR\\X.DAT", kOpenReadWrite, 3, {3, 8, 3, 2}},
        {"Q:\\X.DAT", kOpenRead, 3, {3, 8, 3, 2}},
        {"NET", kOpenRead, 5, {5, 3, 3, 2}},  // a directory
        {"NET-ALL.DAT", 3, 12, {12, 7, 4, 1}},
        {"NET-ALL.DAT", 0x47, 12, {12, 7, 4, 1}},
    };
    for (const Case& c : cases) {
        // The handle starts with a number in it, so IsNone below proves that a failed open clears
        // it.
        Handle h{42};
        EXPECT_EQ(OpenFile(c.name, c.mode, h), c.result) << c.name;
        EXPECT_TRUE(h.IsNone());
        // The extended error is fetched directly after the failed open, before another file call
        // can replace it.
        const ExtendedError e = LastExtendedError();
        EXPECT_EQ(e.code, c.ext.code) << c.name;
        EXPECT_EQ(e.errorClass, c.ext.errorClass) << c.name;
        EXPECT_EQ(e.action, c.ext.action) << c.name;
        EXPECT_EQ(e.locus, c.ext.locus) << c.name;
    }
    Handle h;
    // Creating tells the same two cases apart as opening: 3 for a missing directory on the way, 5
    // for a name that a directory already has.
    EXPECT_EQ(CreateFile("\\NODIR\\NEW.DAT", h), 3);
    EXPECT_EQ(CreateFile("NET", h), 5);
}

// A handle is no number: a call with its arguments swapped does not compile.
static_assert(std::is_invocable_v<decltype(&SeekFile), Handle, std::int64_t>);
// This holds as long as integers and handles do not convert into each other implicitly; a handle
// made from a number has to be written out, as in Handle{42}.
static_assert(!std::is_invocable_v<decltype(&SeekFile), std::int64_t, Handle>);
static_assert(!std::is_invocable_v<decltype(&CloseFile), int>);

TEST_F(FilesTest, AccessBitsOfTheOpenModeAreHonoured)
{
    std::vector<std::uint8_t> buf(1);
    std::size_t got = 0;

    const Handle readOnly = Open("NET-ALL.DAT", kOpenSharedReadOnly);
    EXPECT_EQ(WriteFile(readOnly, Bytes("x")), 5);
    EXPECT_EQ(LastExtendedError().code, 5);
    EXPECT_EQ(TruncateFile(readOnly), 5);
    EXPECT_EQ(CloseFile(readOnly), 0);

    const Handle writeOnly = Open("NET-ALL.DAT", 0x01);
    EXPECT_EQ(ReadFile(writeOnly, buf, got), 5);
    // Opening for writing does not truncate, so the two bytes replace "01" at the start and
    // "23456789" stays behind them.
    EXPECT_EQ(WriteFile(writeOnly, Bytes("AB")), 0);
    EXPECT_EQ(CloseFile(writeOnly), 0);

    const Handle both = Open("NET-ALL.DAT", kOpenReadWrite);
    EXPECT_EQ(SeekFile(both, 3), 0);
    // The cut is made at the current position. With the seek to 3, "AB23456789" becomes "AB2".
    EXPECT_EQ(TruncateFile(both), 0);
    EXPECT_EQ(SyncFile(both), 0);
    EXPECT_EQ(CloseFile(both), 0);
    EXPECT_EQ(ReadHost("lurm/net-all.dat"), "AB2");
}

// The blocks of the next write are allocated at the end; the size and the
// bytes stay, and a file open for reading only is refused.
TEST_F(FilesTest, ReservingAtTheEndKeepsSizeAndBytes)
{
    const std::string path = HostPath("lurm/net-all.dat");
    const Handle h = Open("NET-ALL.DAT", kOpenReadWrite);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(ReserveAtEnd(h, 1 << 20), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, 10);
    // The block count may also stay equal; the size and the bytes are what must match exactly.
    EXPECT_GE(after.st_blocks, before.st_blocks);
    EXPECT_EQ(ReadHost("lurm/net-all.dat"), "0123456789");
    EXPECT_EQ(CloseFile(h), 0);
    const Handle reader = Open("NET-ALL.DAT", kOpenRead);
    EXPECT_EQ(ReserveAtEnd(reader, 1 << 20), 5);
    EXPECT_EQ(CloseFile(reader), 0);
    EXPECT_EQ(ReserveAtEnd(Handle{}, 1), 103);
}

// An unset handle gives 103, while a number that is not open gives 6. A closed handle belongs to
// the second kind: the caller's copy keeps its number after CloseFile, so closing it again gives 6
// and not 103.
TEST_F(FilesTest, HandlesThatAreNotOpen)
{
    std::vector<std::uint8_t> buf(1);
    std::size_t got = 0;
    EXPECT_EQ(ReadFile(Handle{}, buf, got), 103);
    EXPECT_EQ(CloseFile(Handle{}), 103);
    EXPECT_EQ(WriteFile(Handle{9999}, Bytes("x")), 6);
    const Handle h = Open("NET-ALL.DAT", kOpenRead);
    EXPECT_EQ(CloseFile(h), 0);
    EXPECT_EQ(CloseFile(h), 6);
    EXPECT_EQ(LockWholeFile(h), 6);
    EXPECT_EQ(LockWholeFile(Handle{}), 103);
}

// DOSBox-X (share=true) marks a DOS open with a deny mode by a lock of the
// byte at 4 GiB and a DOS record lock by a lock of its range; both are locks
// of its process, taken and tested with F_SETLK and F_GETLK.
constexpr off_t kShareByte = off_t{1} << 32;

// The start counts from the beginning of the file, so the descriptor's own position has no
// influence on the range.
struct flock RecordLock(short type, off_t start, off_t length)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

// The type of a lock that would keep a process from write-locking the byte.
short HeldAt(const std::string& path, off_t byte)
{
    const int fd = ::open(path.c_str(), O_RDWR);
    // A write lock conflicts with shared and exclusive locks alike, so the probe finds either.
    // F_GETLK passes over record locks of the calling process and sets the type to F_UNLCK if
    // nothing stands in the way.
    struct flock probe = RecordLock(F_WRLCK, byte, 1);
    EXPECT_EQ(::fcntl(fd, F_GETLK, &probe), 0);
    EXPECT_EQ(::close(fd), 0);
    return probe.l_type;
}

// The test process itself plays the emulator. Record locks of one process do not conflict with
// each other, so a result of 33 requires LockWholeFile to work with locks that have a different
// owner than the process.
TEST_F(FilesTest, WholeFileLockYieldsToAnEmulatorsLocks)
{
    struct Case {
        std::uint8_t mode;
        struct flock held;
        int result;
    };
    // The handle's mode decides what the lock tolerates: a handle that can write gives way even to
    // a shared lock, one for reading only to an exclusive lock. The locked ranges may lie beyond
    // the ten bytes of the file, as record locks are not bound to its size.
    const Case cases[] = {
        {kOpenReadWrite, RecordLock(F_RDLCK, kShareByte, 1), 33},  // a deny-write open for reading
        {kOpenReadWrite, RecordLock(F_WRLCK, 0, 100), 33},         // a record lock
        {kOpenRead, RecordLock(F_WRLCK, kShareByte, 1), 33},       // a deny-all open for writing
        {kOpenRead, RecordLock(F_RDLCK, kShareByte, 1), 0},        // readers share the file
    };
    for (const Case& c : cases) {
        const int fd = ::open(HostPath("lurm/net-all.dat").c_str(), O_RDWR);
        // The case is const, and fcntl takes a pointer it may write through, so it gets a copy.
        struct flock held = c.held;
        ASSERT_EQ(::fcntl(fd, F_SETLK, &held), 0);
        const Handle h = Open("NET-ALL.DAT", c.mode);
        EXPECT_EQ(LockWholeFile(h), c.result) << int{c.mode} << " " << c.held.l_start;
        if (c.result != 0) {
            EXPECT_EQ(LastExtendedError().code, 33);
        }
        // Closing a descriptor of the file ends the process's record locks on it. The result is
        // therefore checked before the handles are closed, and the next case starts with no lock
        // left over.
        EXPECT_EQ(CloseFile(h), 0);
        EXPECT_EQ(::close(fd), 0);
    }
}

TEST_F(FilesTest, WholeFileLockIsSeenByAnEmulatorUntilItsHandleCloses)
{
    const std::string path = HostPath("lurm/net-all.dat");
    const Handle locked = Open("NET-ALL.DAT", kOpenReadWrite);
    ASSERT_EQ(LockWholeFile(locked), 0);
    // Closing another descriptor of the file drops the process's record locks, not this one.
    EXPECT_EQ(CloseFile(Open("NET-ALL.DAT", kOpenRead)), 0);
    // HeldAt opens and closes a descriptor of its own, so the second probe also shows that the
    // lock outlived the close in the first.
    EXPECT_EQ(HeldAt(path, kShareByte), F_WRLCK);
    EXPECT_EQ(HeldAt(path, 0), F_WRLCK);
    const Handle second = Open("NET-ALL.DAT", kOpenRead);
    // A second handle in the same process is refused too, although it could only read: the first
    // handle's lock is exclusive.
    EXPECT_EQ(LockWholeFile(second), 33);
    EXPECT_EQ(CloseFile(second), 0);
    EXPECT_EQ(CloseFile(locked), 0);
    EXPECT_EQ(HeldAt(path, kShareByte), F_UNLCK);
}

TEST_F(FilesTest, FileDateTimePacksLocalModificationTime)
{
    struct Case {
        int year, month, day, hour, minute, second;
        std::uint32_t packed;
    };
    // The date is in the high word and the time in the low one, with seconds halved to fit five
    // bits. In the first case 47 seconds become 23, the date word is 0x5D97 and the time word
    // 0x7477. The lost odd second cannot be recovered.
    const Case cases[] = {
        {2026, 12, 23, 14, 35, 47, (((2026 - 1980) << 9 | 12 << 5 | 23) << 16) | (14 << 11 | 35 << 5 | 23)},
        {1980, 1, 1, 0, 0, 0, (1 << 5 | 1) << 16},
        {1975, 6, 15, 12, 0, 0, (1 << 5 | 1) << 16},  // before 1980: the earliest DOS date
    };
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        // With -1 mktime finds out itself whether summer time applied on that date; a fixed value
        // could shift the hour in some zones.
        t.tm_isdst = -1;
        const timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, HostPath("lurm/net-all.dat").c_str(), times, 0), 0);
        const Handle h = Open("NET-ALL.DAT", kOpenRead);
        std::uint32_t packed = 0;
        EXPECT_EQ(FileDateTime(h, packed), 0);
        EXPECT_EQ(packed, c.packed) << c.year;
        EXPECT_EQ(CloseFile(h), 0);
    }
}

// The second argument of EntryExists says whether a directory counts as an entry: NET is found
// with true and not with false. A missing directory on the way gives false and no error.
TEST_F(FilesTest, DeleteAndEntryExists)
{
    fs::create_directories(HostPath("lurm/net"));
    EXPECT_TRUE(EntryExists("NET-ALL.DAT", false));
    EXPECT_FALSE(EntryExists("NET", false));
    EXPECT_TRUE(EntryExists("C:\\LURM\\NET", true));
    EXPECT_FALSE(EntryExists("\\NODIR\\NET-ALL.DAT", true));

    EXPECT_EQ(DeleteFile("NET"), 5);
    EXPECT_EQ(DeleteFile("net-all.dat"), 0);
    EXPECT_FALSE(EntryExists("NET-ALL.DAT", true));
    // The name is gone by now, which gives 2; a missing directory on the way gives 3 in the next
    // call.
    EXPECT_EQ(DeleteFile("NET-ALL.DAT"), 2);
    EXPECT_EQ(DeleteFile("\\NODIR\\X"), 3);
}

TEST_F(FilesTest, RenameStaysInTheDirectoryAndNeverReplaces)
{
    WriteHost("lurm/other.dat", "other");
    // The new name carries no directory and is taken in that of the old one. It matches other.dat
    // regardless of case, so the rename is refused and both files keep their bytes.
    EXPECT_EQ(RenameFile("C:\\LURM\\NET-ALL.DAT", "OTHER.DAT"), 5);
    EXPECT_EQ(ReadHost("lurm/other.dat"), "other");
    EXPECT_EQ(ReadHost("lurm/net-all.dat"), "0123456789");

    EXPECT_EQ(RenameFile("C:\\LURM\\NET-ALL.DAT", "NET-ALL.BAK"), 0);
    EXPECT_EQ(ReadHost("lurm/NET-ALL.BAK"), "0123456789");
    // Here the new name matches an existing entry as well, but that entry is the file being
    // renamed, so it does not count as taken.
    EXPECT_EQ(RenameFile("NET-ALL.BAK", "Net-All.Bak"), 0);  // a change of spelling
    EXPECT_EQ(ReadHost("lurm/Net-All.Bak"), "0123456789");
    EXPECT_EQ(RenameFile("MISSING", "X"), 2);
}

TEST_F(FilesTest, MakeDirectory)
{
    EXPECT_EQ(MakeDirectory("NET"), 0);
    EXPECT_TRUE(fs::is_directory(HostPath("lurm/NET")));
    // The different spelling still meets the directory made above, and an existing one is an
    // error, not a success.
    EXPECT_EQ(MakeDirectory("net"), 5);
    EXPECT_EQ(MakeDirectory("\\NODIR\\SUB"), 3);
    // IO.PAR does not exist; the name serves to find the directory that is synced.
    EXPECT_EQ(SyncDirectoryOf("NET\\IO.PAR"), 0);
}

// A link at the last name of a file that is written, renamed or deleted is
// refused (5) and named; one to read follows it; directories on the way may
// be links.
TEST_F(FilesTest, ALinkAtTheLastNameIsNeverWrittenThrough)
{
    WriteHost("outside/victim", "victim");
    fs::create_symlink(HostPath("outside/victim"), HostPath("lurm/link.dat"));
    fs::create_symlink(HostPath("outside/missing"), HostPath("lurm/dangling.dat"));
    // LastRefusedLink gives the name just as the caller wrote it, drive and directories included.
    // It has to be read before the next failing call, which replaces or clears it.
    auto refused = [](ResultCode code, const char* link) {
        EXPECT_EQ(code, kAccessDenied) << link;
        EXPECT_EQ(LastRefusedLink(), link);
    };
    Handle h;
    refused(CreateFile("LINK.DAT", h), "LINK.DAT");
    refused(CreateFile("DANGLING.DAT", h), "DANGLING.DAT");
    refused(OpenFile("LINK.DAT", kOpenReadWrite, h), "LINK.DAT");
    refused(OpenFile("C:\\LURM\\LINK.DAT", 1, h), "C:\\LURM\\LINK.DAT");
    refused(DeleteFile("LINK.DAT"), "LINK.DAT");
    refused(RenameFile("LINK.DAT", "OTHER.DAT"), "LINK.DAT");
    // A rename checks both of its names; here the source is a plain file, and the link at the new
    // name is the one reported.
    refused(RenameFile("NET-ALL.DAT", "DANGLING.DAT"), "DANGLING.DAT");
    EXPECT_TRUE(h.IsNone());
    EXPECT_EQ(ReadHost("outside/victim"), "victim");
    // symlink_status does not follow links, so this shows that creating through the dangling link
    // made nothing at its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(HostPath("outside/missing"))));
    EXPECT_TRUE(IsSymbolicLink("link.dat"));
    // A link whose target is missing still occupies its name, so it counts as an entry.
    EXPECT_TRUE(EntryExists("DANGLING.DAT", false));

    // Another failure forgets the link; a read follows it.
    EXPECT_EQ(OpenFile("MISSING", kOpenRead, h), kFileNotFound);
    EXPECT_EQ(LastRefusedLink(), "");
    const Handle r = Open("LINK.DAT", kOpenRead);
    EXPECT_EQ(CloseFile(r), 0);
    // Reading follows the link to a target that is not there, so the result is that of a missing
    // file and not a refusal.
    EXPECT_EQ(OpenFile("DANGLING.DAT", kOpenRead, h), kFileNotFound);

    fs::create_directory_symlink(HostPath("outside"), HostPath("lurm/via"));
    // Just the last name is tested: VIA is a link, but VICTIM inside it is a regular file, and so
    // NEW.DAT can be created there in the next call.
    EXPECT_FALSE(IsSymbolicLink("VIA\\VICTIM"));
    EXPECT_EQ(CreateFile("VIA\\NEW.DAT", h), 0);
    EXPECT_EQ(CloseFile(h), 0);
    EXPECT_TRUE(fs::is_regular_file(HostPath("outside/NEW.DAT")));
}

}  // namespace
