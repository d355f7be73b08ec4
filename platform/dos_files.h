// The DOS file services mapped onto POSIX calls on the resolved host path.
// Every call returns the system's result code (0 for success), derived from
// the failed host call, and records the extended-error numbers of the
// failure for LastExtendedError().
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wandr::platform {

// The result code of a file or console service: 0 for success, else the
// run time's error number, which a fatal end gives as its exit code.
using ResultCode = std::uint16_t;
constexpr ResultCode kOk = 0;
constexpr ResultCode kFileNotFound = 2;
constexpr ResultCode kPathNotFound = 3;
constexpr ResultCode kTooManyOpenFiles = 4;
constexpr ResultCode kAccessDenied = 5;
constexpr ResultCode kInvalidHandle = 6;
constexpr ResultCode kInvalidAccessMode = 12;
constexpr ResultCode kLockViolation = 33;    // another open file holds a conflicting lock
constexpr ResultCode kReadPastEnd = 100;     // a read finding fewer bytes than asked
constexpr ResultCode kDiskWriteError = 101;  // a write that cannot be completed (disk full)
constexpr ResultCode kFileNotOpen = 103;
constexpr ResultCode kWriteFault = 160;  // host I/O error while writing
constexpr ResultCode kReadFault = 161;   // host I/O error while reading

// The one conversion of a result code: the exit code of a fatal end.
constexpr std::uint8_t ExitCodeOf(ResultCode code) { return static_cast<std::uint8_t>(code); }

// DOS open-mode byte: bits 0..2 access (0 read, 1 write, 2 read and write),
// bits 4..6 sharing (accepted, not enforced), bit 7 not inherited.
constexpr std::uint8_t kOpenRead = 0x00;
constexpr std::uint8_t kOpenReadWrite = 0x02;
constexpr std::uint8_t kOpenSharedReadOnly = 0xA0;

// The four numbers of Get Extended Error Information for the last failure.
struct ExtendedError {
    std::uint16_t code = 0;
    std::uint8_t errorClass = 0;
    std::uint8_t action = 0;
    std::uint8_t locus = 0;
};
[[nodiscard]] ExtendedError LastExtendedError();

// A file the program creates, writes, renames or deletes is never reached
// through a symbolic link at its last name (directories on the way may be
// links): such a service fails with 5 (access denied), and this gives the
// DOS name of the link it met. "" when the last failure had another cause.
[[nodiscard]] const std::string& LastRefusedLink();
// Whether the DOS name's last component is a symbolic link (dangling or not).
[[nodiscard]] bool IsSymbolicLink(std::string_view dosName);

// A host descriptor opened by these services; a default Handle is none. A
// type of its own, so that it cannot change places with a count or offset.
class Handle {
public:
    constexpr Handle() = default;
    constexpr explicit Handle(int descriptor) : descriptor_(descriptor) {}
    constexpr int descriptor() const { return descriptor_; }
    constexpr bool IsNone() const { return descriptor_ < 0; }
    friend constexpr bool operator==(Handle, Handle) = default;

private:
    int descriptor_ = -1;
};

// Called at the start of each service below that opens, closes, reads,
// writes, syncs, renames or deletes, so that the log can put its waiting
// lines into its file before the program's next file call. None: nullptr.
using FileCallHook = void (*)();
void SetBeforeFileCall(FileCallHook hook);

// Opens an existing file with the access bits of the open mode; an open for
// writing never follows a link at the last name, one for reading does.
[[nodiscard]] ResultCode OpenFile(std::string_view dosName, std::uint8_t openMode, Handle& out);
// Creates a file (truncating an existing one), opened for reading and writing;
// a new file is created exclusively, a link at the name is refused.
[[nodiscard]] ResultCode CreateFile(std::string_view dosName, Handle& out);
// Opens a file for reading and writing with every write going to its end
// (as WriteAtEnd), creating it empty when there is none: a file another
// program has made meanwhile is opened as it is, never cut.
[[nodiscard]] ResultCode OpenForAppending(std::string_view dosName, Handle& out);
[[nodiscard]] ResultCode CloseFile(Handle h);
// Reads up to buf.size() bytes; `got` receives the count read (0 at the end).
[[nodiscard]] ResultCode ReadFile(Handle h, std::span<std::uint8_t> buf, std::size_t& got);
// Writes all bytes or fails (101 when the disk is full).
[[nodiscard]] ResultCode WriteFile(Handle h, std::span<const std::uint8_t> data);
[[nodiscard]] ResultCode SeekFile(Handle h, std::int64_t offset);
[[nodiscard]] ResultCode FilePosition(Handle h, std::int64_t& out);
[[nodiscard]] ResultCode FileSize(Handle h, std::int64_t& out);
// From now on every write of the handle goes to the end of the file as it is
// at that moment, wherever another program has put it (O_APPEND); the
// position after a write is the end of what was written.
[[nodiscard]] ResultCode WriteAtEnd(Handle h);
// Cuts the file at its current position.
[[nodiscard]] ResultCode TruncateFile(Handle h);
// Flushes the file's data to stable storage.
[[nodiscard]] ResultCode SyncFile(Handle h);
// Starts writing a byte range of the file to the disk without waiting, so
// that the disk works while the program goes on and SyncFile has less left
// to do. Where the host cannot do it for this file, SyncFile does it all.
[[nodiscard]] ResultCode StartWriteBack(Handle h, std::int64_t offset, std::int64_t length);
// Allocates the disk blocks of the next `length` bytes at the file's end
// before they are written, leaving its size as it is: the write then finds
// them allocated in one step instead of one block at a time. Where the host
// cannot do it for this file, the write allocates them. A full disk: 101.
[[nodiscard]] ResultCode ReserveAtEnd(Handle h, std::int64_t length);
// Locks the whole file, however far it grows, on the handle's open file
// description and without waiting: a write lock for a handle open for
// writing, else a read lock. A DOS emulator that maps DOS file sharing onto
// host record locks (DOSBox-X with share=true) then refuses the DOS side
// every open of the file for writing, and for a write lock every open. A
// conflicting lock of another open file (such an emulator's, for a DOS open
// with a deny mode or a DOS record lock): 33, nothing locked. The lock
// stays until the handle is closed, whatever other descriptors of the file
// are closed. On a file system that keeps no record locks: 0, no lock.
[[nodiscard]] ResultCode LockWholeFile(Handle h);
// Flushes the directory that holds the named file to stable storage.
[[nodiscard]] ResultCode SyncDirectoryOf(std::string_view dosName);
// Date and time of last change, host local time, packed as DOS date (upper
// 16 bits) and DOS time (lower 16 bits).
[[nodiscard]] ResultCode FileDateTime(Handle h, std::uint32_t& out);

// A link at the name is refused, not deleted.
[[nodiscard]] ResultCode DeleteFile(std::string_view dosName);
// Renames within a directory (the new name is taken in the old one's directory
// when it has no directory part). A link at either name is refused.
[[nodiscard]] ResultCode RenameFile(std::string_view oldDosName, std::string_view newDosName);
// Renames a file onto the name of another in the same directory, replacing
// it in one step (none of the two names is ever missing). A symbolic link at
// the new name is refused (5), never replaced or followed.
[[nodiscard]] ResultCode ReplaceFile(std::string_view oldDosName, std::string_view newDosName);
// Gives an existing file a second name in its directory (a hard link); an
// existing entry of the new name and a link at either name are refused.
[[nodiscard]] ResultCode LinkFile(std::string_view existingDosName, std::string_view newDosName);
[[nodiscard]] ResultCode MakeDirectory(std::string_view dosName);

// Directory search for one name (no wildcards needed by this system):
// true when an entry of that name exists; directories count when allowed.
// A search that fails answers false.
[[nodiscard]] bool EntryExists(std::string_view dosName, bool allowDirectories);
// The same search for a name whose absence is acted upon: the code of a
// search that failed (the entry may be there), else 0 and `exists`.
[[nodiscard]] ResultCode LookUpEntry(std::string_view dosName, bool allowDirectories, bool& exists);

}  // namespace wandr::platform
