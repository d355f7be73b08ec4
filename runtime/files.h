// The run time's file variables: binary files with a record size, and text
// channels with a 128-byte buffer that write to disk files, to the console
// device "CON", to the standard output or to a device of the caller's own.
//
// Every operation carries the automatic I/O check: a failure ends the
// program with the result code, raised at the operation's call site. The
// operations a caller may examine itself take Check::Off and return their
// result (0 on success) to it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_files.h"
#include "util/capped_string.h"

namespace wandr {

using platform::ResultCode;

enum class Check { Auto, Off };

// The DOS name and result code of the last failed operation on a disk file,
// for the diagnostics of a fatal end; `link` names the symbolic link the
// operation was refused at (platform::LastRefusedLink), "" for other causes.
struct FailedFile {
    std::string name;
    ResultCode code = 0;
    std::string link;
};
const FailedFile& LastFailedFile();
// Records the failure of a file service called outside the file variables
// (the run lock) like theirs, so that the end names the file.
void NoteFileFailure(std::string_view dosName, ResultCode code);

// The open mode used when an existing binary file is opened (resting value 2).
std::uint8_t FileMode();
void SetFileMode(std::uint8_t mode);

// Tests: the resting open mode.
void ResetFilesForTests();

// The host descriptor of one open file, owned by one file variable: moving
// hands it over, and the owner's end (or its taking another) closes it
// without the I/O check.
class OwnedHandle {
public:
    OwnedHandle() = default;
    ~OwnedHandle() { CloseQuietly(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept;
    OwnedHandle& operator=(OwnedHandle&& other) noexcept;

    platform::Handle get() const { return handle_; }
    bool IsNone() const { return handle_.IsNone(); }

    // Opens an existing file, or creates one empty; on failure none is held.
    ResultCode Open(std::string_view dosName, std::uint8_t openMode);
    ResultCode Create(std::string_view dosName);
    ResultCode OpenForAppending(std::string_view dosName);
    // The host close (of none too, which the host refuses); none is held after.
    ResultCode Close();

private:
    void CloseQuietly();

    platform::Handle handle_;
};

class BinaryFile {
public:
    BinaryFile() = default;
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;
    BinaryFile(BinaryFile&&) noexcept = default;
    BinaryFile& operator=(BinaryFile&&) noexcept = default;

    // Unbound and closed (an open handle is closed unchecked), every field zero.
    void Clear();
    void Assign(std::string_view dosName);
    const std::string& Name() const { return name_; }
    bool IsOpen() const { return !handle_.IsNone(); }
    // The host descriptor of the open file (-1 when closed), for identity checks.
    platform::Handle HostHandle() const { return handle_.get(); }
    std::uint16_t RecordSize() const { return recordSize_; }

    // Opens the existing file with FileMode().
    ResultCode Reset(std::uint16_t recordSize, Check check = Check::Auto);
    // Creates the file empty (replacing one of that name), read and write.
    ResultCode Rewrite(std::uint16_t recordSize, Check check = Check::Auto);
    // Opens the file, or creates it empty when there is none, read and
    // write; every write goes to the end of the file as it is then.
    ResultCode ResetAppending(std::uint16_t recordSize, Check check = Check::Auto);
    ResultCode Close(Check check = Check::Auto);

    // Reads data.size() bytes, a whole number of records, at the position;
    // fewer bytes available is result 100.
    ResultCode Read(std::span<std::uint8_t> data, Check check = Check::Auto);
    ResultCode Write(std::span<const std::uint8_t> data, Check check = Check::Auto);
    // One host read of at most data.size() bytes at the position; `got` is
    // the count read (0 at the end or on failure).
    ResultCode ReadSome(std::span<std::uint8_t> data, std::size_t& got, Check check = Check::Auto);
    // Positions in records; past the end is allowed.
    ResultCode Seek(std::int64_t record, Check check = Check::Auto);
    // Size and position in whole records (0 on failure).
    std::int64_t Size();
    ResultCode Size(std::int64_t& records, Check check);
    std::int64_t Position();
    // Whether the position has reached the size (a failed test reads as the end).
    bool Eof();
    ResultCode Eof(bool& atEnd, Check check);
    // Flushes the file's data to stable storage.
    ResultCode Sync(Check check = Check::Auto);
    // Starts writing records [first, first + count) to the disk, not waiting.
    ResultCode StartWriteBack(std::int64_t first, std::int64_t count, Check check = Check::Auto);
    // The disk blocks of the next `count` records allocated at the end.
    ResultCode ReserveAtEnd(std::int64_t count, Check check = Check::Auto);
    // Packed DOS date and time of last change.
    std::uint32_t DateTime();

    // On the closed file, by its bound name.
    ResultCode Erase(Check check = Check::Auto);
    ResultCode Rename(std::string_view newDosName, Check check = Check::Auto);

private:
    ResultCode TestEnd(bool& atEnd);

    std::string name_;
    OwnedHandle handle_;
    std::uint16_t recordSize_ = 0;
};

class TextChannel {
public:
    enum class Mode { Closed, Input, Output, Append };
    using DeviceRoutine = ResultCode (*)(TextChannel& channel);
    struct Device {
        DeviceRoutine open = nullptr;
        DeviceRoutine inOut = nullptr;  // hands over the buffer (full, or at close)
        DeviceRoutine flush = nullptr;  // at the end of every write statement
        DeviceRoutine close = nullptr;
    };
    static constexpr std::size_t kBufferSize = 128;

    // The owner's end closes a disk file still open, without the I/O check
    // and without handing over the buffer.
    TextChannel() = default;
    TextChannel(const TextChannel&) = delete;
    TextChannel& operator=(const TextChannel&) = delete;
    TextChannel(TextChannel&&) noexcept = default;
    TextChannel& operator=(TextChannel&&) noexcept = default;

    // Unbound and closed (an open handle is closed unchecked), every field zero.
    void Clear();
    // A disk file by DOS name; "CON" is the console device (standard output,
    // flushed at the end of every write statement); "" is the standard output.
    void Assign(std::string_view dosName);
    // A device of the caller's own, without a file name; `userData` is the
    // device's own, for its routines (a text file's user data field).
    void AssignDevice(const Device& device, void* userData = nullptr);
    void* UserData() const { return userData_; }
    const std::string& Name() const { return name_; }
    Mode mode() const { return mode_; }
    // For device open routines.
    void SetMode(Mode mode) { mode_ = mode; }
    bool IsOpen() const { return mode_ != Mode::Closed; }

    ResultCode Reset(Check check = Check::Auto);    // open for reading
    ResultCode Rewrite(Check check = Check::Auto);  // create, open for writing
    // Open for appending: when the last 128 bytes hold a byte 26, the file is
    // cut at the first such byte first.
    ResultCode Append(Check check = Check::Auto);
    // Output: hands the buffer over (always), then closes.
    ResultCode Close(Check check = Check::Auto);

    // One write statement: the items, then the flush routine. The buffer is
    // handed over whenever it fills while the statement is under way.
    ResultCode Write(std::initializer_list<std::string_view> items, Check check = Check::Auto);
    // A write-line statement: the items and CR LF, then the flush routine.
    ResultCode WriteLn(std::initializer_list<std::string_view> items = {}, Check check = Check::Auto);

    // Reads one line: at most 255 characters are kept, the rest of the line is
    // skipped; CR LF, LF or CR end a line; byte 26 ends the file.
    Str255 ReadLn();
    ResultCode ReadLn(Str255& line, Check check);
    bool Eof();

    // Packed DOS date and time of the open disk file.
    std::uint32_t DateTime();
    // On the closed channel, by its bound name.
    ResultCode Erase(Check check = Check::Auto);
    ResultCode Rename(std::string_view newDosName, Check check = Check::Auto);

    // Disk output: the handed-over chunks are gathered up to `bytes` before
    // one host write (0, the resting value: every chunk is written at once).
    void GatherDiskWrites(std::size_t bytes) { gatherLimit_ = bytes; }
    // Disk output: writes the buffered and the gathered characters now.
    ResultCode WriteThrough(Check check = Check::Auto);
    // Disk output that gathers: one write statement whose items go straight
    // to the gathered characters, not through the 128-byte chunks; the file
    // gets the same bytes as from Write.
    ResultCode WriteUnchunked(std::initializer_list<std::string_view> items, Check check = Check::Auto);

    // Buffer access for device routines: takes the buffered characters.
    std::string TakeBuffer();
    // The buffered characters in place, and their removal (the storage stays).
    std::string_view BufferView() const { return {buffer_.data(), buffered_}; }
    void ClearBuffer() { buffered_ = 0; }
    std::size_t BufferCount() const { return buffered_; }

private:
    // Console: the console device or the standard output.
    enum class Kind { None, Disk, Console, Device };
    // The routines of the built-in targets, in the form of a device's: every
    // open, hand-over, end of statement and close goes through device_.
    static const Device kDiskTarget;
    static const Device kConsoleTarget;
    ResultCode OpenDisk();
    ResultCode HandOverToDisk();
    ResultCode CloseDisk();
    ResultCode OpenConsole();
    ResultCode HandOverToConsole();

    ResultCode Put(std::string_view bytes);
    ResultCode PutFilling(std::string_view bytes);  // hands the buffer over as it fills
    ResultCode FlushBufferToTarget();
    ResultCode WriteGatheredToDisk();
    ResultCode FillReadBuffer();
    ResultCode Open(Mode mode);
    ResultCode OpenForAppend();
    ResultCode CloseTarget();
    ResultCode OutputReady() const;
    ResultCode InputReady() const;
    ResultCode EndStatement();
    ResultCode WriteStatement(std::initializer_list<std::string_view> items, bool lineEnd);
    ResultCode PeekByte(int& byte);
    ResultCode ReadLine(std::string& line);

    Kind kind_ = Kind::None;
    std::string name_;
    Mode mode_ = Mode::Closed;
    Device device_{};
    void* userData_ = nullptr;
    OwnedHandle handle_;
    std::array<char, kBufferSize> buffer_{};  // output buffer
    std::size_t buffered_ = 0;                // characters in it
    std::string gathered_;                    // disk chunks not yet written
    std::size_t gatherLimit_ = 0;
    std::string readBuffer_;  // input buffer
    std::size_t readPos_ = 0;
    bool atEnd_ = false;
};

// The run time's standard output channel, open from the start.
TextChannel& StandardOutput();

}  // namespace wandr
