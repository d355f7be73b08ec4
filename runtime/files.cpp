// File variables of the run time: binary files counted in records, and text
// channels whose output is collected in a 128-character buffer and handed
// over in chunks.
#include "runtime/files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/dos_names.h"
#include "platform/host.h"
#include "runtime/program_end.h"

namespace wandr {
namespace {

using platform::Handle;

// Gives the program its file variables on top of the platform's file calls. BinaryFile turns
// record numbers into byte offsets; TextChannel collects output in a small buffer and passes it on
// through the routines of its Device, whether that is a disk file, the console or a caller's own.
// Both hold their descriptor in an OwnedHandle, and their checked operations end in Conclude,
// which notes the failure and either ends the program or returns the code. A channel has to be
// assigned and then opened before it is read or written, and closed to hand over what is still
// buffered.
constexpr ResultCode kOk = platform::kOk;
constexpr ResultCode kReadPastEnd = platform::kReadPastEnd;
constexpr ResultCode kInvalidHandle = platform::kInvalidHandle;
constexpr ResultCode kFileNotOpen = platform::kFileNotOpen;
constexpr ResultCode kInvalidAccessMode = platform::kInvalidAccessMode;
// Result codes of the run time's own checks of text channels.
constexpr ResultCode kNotAssigned = 102;
constexpr ResultCode kNotOpenForInput = 104;
constexpr ResultCode kNotOpenForOutput = 105;
constexpr std::uint8_t kEndOfFile = 26;
constexpr std::size_t kEofScan = 128;  // tail searched for byte 26 by Append
constexpr std::size_t kReadChunk = 128;
constexpr std::size_t kMaxLine = 255;

// Shared by the whole program and read at the moment BinaryFile::Reset opens its file; TextChannel
// passes its own modes instead.
std::uint8_t fileMode = platform::kOpenReadWrite;
// Holds the latest noted failure; a later success does not clear it.
FailedFile lastFailed;

bool IsConsoleName(std::string_view name);

// Disk files only: a failure of the console or of a device keeps the file
// that the device itself failed on (the net log's file).
void NoteFailure(ResultCode code, std::string_view name)
{
    if (code == 0 || name.empty() || IsConsoleName(name)) return;
    // The refused link is stored for an access-denied result alone; with another code it could
    // stem from an earlier operation.
    const bool atLink = code == platform::kAccessDenied && !platform::LastRefusedLink().empty();
    lastFailed = FailedFile{std::string(name), code, atLink ? platform::LastRefusedLink() : std::string()};
}

// Ends an operation: with the automatic check a failure ends the program at
// the operation's call site (hence always inlined into the operation);
// without it the result goes back to the caller.
[[gnu::always_inline]] inline ResultCode Conclude(ResultCode code, Check check, const std::string& name)
{
    // The note comes before the exit, since FatalExitFromCaller does not return here and the fatal
    // end reads the file's name from it.
    NoteFailure(code, name);
    if (code != 0 && check == Check::Auto) FatalExitFromCaller(platform::ExitCodeOf(code));
    return code;
}

[[noreturn]] void ZeroRecordSize(const std::string& name)
{
    // A size of 0 would make Size and Position divide by zero, so it is stopped before a file is
    // opened with it.
    platform::InternalError("file " + name + " opened with record size 0");
}

// Reads exactly data.size() bytes; fewer available is 100.
ResultCode ReadFully(Handle h, std::span<std::uint8_t> data)
{
    std::size_t total = 0;
    // One host read may deliver less than asked for, so the loop goes on behind the bytes it has.
    // With 128 wanted and reads of 100 and 20, the next read of 0 ends in kReadPastEnd; the 120
    // bytes stay in data.
    while (total < data.size()) {
        std::size_t got = 0;
        if (ResultCode code = platform::ReadFile(h, data.subspan(total), got)) return code;
        if (got == 0) return kReadPastEnd;
        total += got;
    }
    return kOk;
}

std::span<const std::uint8_t> Bytes(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The length test keeps longer names such as "CON.TXT" disk files, while "con" in any case is the
// console.
bool IsConsoleName(std::string_view name) { return name.size() == 3 && platform::SameNameIgnoringCase(name, "CON"); }

// Cuts the file at the first byte 26 within its last 128 bytes, if any.
ResultCode CutAtEndOfFileMark(Handle h)
{
    std::int64_t size = 0;
    if (ResultCode code = platform::FileSize(h, size)) return code;
    // In a file of 300 bytes the tail is 128 and the scan starts at 172; a mark at index 10 of the
    // tail cuts the file to 182 bytes. A file of 50 bytes is searched from its start.
    const auto tail = static_cast<std::size_t>(std::min<std::int64_t>(size, kEofScan));
    if (tail == 0) return kOk;
    std::uint8_t bytes[kEofScan];
    const std::int64_t from = size - static_cast<std::int64_t>(tail);
    if (ResultCode code = platform::SeekFile(h, from)) return code;
    if (ResultCode code = ReadFully(h, std::span<std::uint8_t>(bytes, tail))) return code;
    const auto* mark = std::find(bytes, bytes + tail, kEndOfFile);
    if (mark == bytes + tail) return kOk;
    // TruncateFile is given no length, so the position is set to the mark first; the mark itself
    // goes too.
    if (ResultCode code = platform::SeekFile(h, from + (mark - bytes))) return code;
    return platform::TruncateFile(h);
}

}  // namespace

const FailedFile& LastFailedFile() { return lastFailed; }

void NoteFileFailure(std::string_view dosName, ResultCode code) { NoteFailure(code, dosName); }

std::uint8_t FileMode() { return fileMode; }

void SetFileMode(std::uint8_t mode) { fileMode = mode; }

// ---- OwnedHandle ----

OwnedHandle::OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, Handle{})) {}

OwnedHandle& OwnedHandle::operator=(OwnedHandle&& other) noexcept
{
    // Without this test a move onto itself would close the descriptor it is meant to keep.
    if (this != &other) {
        CloseQuietly();
        // The exchange leaves the other owner with none, so one descriptor is not closed twice.
        handle_ = std::exchange(other.handle_, Handle{});
    }
    return *this;
}

// Closes a handle that is still open, ignoring the result, and forgets it.
void OwnedHandle::CloseQuietly()
{
    if (!handle_.IsNone()) (void)platform::CloseFile(handle_);
    handle_ = Handle{};
}

ResultCode OwnedHandle::Open(std::string_view dosName, std::uint8_t openMode)
{
    // The old file is closed before the new one is opened, so even a failed open leaves the
    // earlier file closed.
    CloseQuietly();
    const ResultCode code = platform::OpenFile(dosName, openMode, handle_);
    // Whatever a failed open left in handle_ is dropped, so that IsNone is true and the destructor
    // closes nothing.
    if (code != 0) handle_ = Handle{};
    return code;
}

ResultCode OwnedHandle::Create(std::string_view dosName)
{
    CloseQuietly();
    const ResultCode code = platform::CreateFile(dosName, handle_);
    if (code != 0) handle_ = Handle{};
    return code;
}

ResultCode OwnedHandle::OpenForAppending(std::string_view dosName)
{
    CloseQuietly();
    const ResultCode code = platform::OpenForAppending(dosName, handle_);
    if (code != 0) handle_ = Handle{};
    return code;
}

ResultCode OwnedHandle::Close()
{
    const ResultCode code = platform::CloseFile(handle_);
    // The handle is forgotten even when the close failed; otherwise the destructor would close the
    // same descriptor again.
    handle_ = Handle{};
    return code;
}

// ---- BinaryFile ----

void BinaryFile::Clear() { *this = BinaryFile{}; }

void BinaryFile::Assign(std::string_view dosName) { name_ = dosName; }

// Being a real call of its own, not inlined, the operation has a caller for Conclude to raise the
// failure at.
[[gnu::noinline]] ResultCode BinaryFile::Reset(std::uint16_t recordSize, Check check)
{
    if (recordSize == 0) ZeroRecordSize(name_);
    // Opening an open file closes it first. If that close fails, its code is the result and the
    // new open is not tried; the variable is then closed.
    ResultCode code = IsOpen() ? handle_.Close() : kOk;
    if (code == 0) code = handle_.Open(name_, fileMode);
    // The record size changes only after a successful open, so a failure leaves the earlier value
    // in place.
    if (code == 0) recordSize_ = recordSize;
    return Conclude(code, check, name_);
}

[[gnu::noinline]] ResultCode BinaryFile::Rewrite(std::uint16_t recordSize, Check check)
{
    if (recordSize == 0) ZeroRecordSize(name_);
    ResultCode code = IsOpen() ? handle_.Close() : kOk;
    // The old file is closed before Create, which matters when the variable is reopened under the
    // same name.
    if (code == 0) code = handle_.Create(name_);
    if (code == 0) recordSize_ = recordSize;
    return Conclude(code, check, name_);
}

[[gnu::noinline]] ResultCode BinaryFile::ResetAppending(std::uint16_t recordSize, Check check)
{
    if (recordSize == 0) ZeroRecordSize(name_);
    ResultCode code = IsOpen() ? handle_.Close() : kOk;
    if (code == 0) code = handle_.OpenForAppending(name_);
    if (code == 0) recordSize_ = recordSize;
    return Conclude(code, check, name_);
}

// On a closed variable the host refuses the empty handle, so closing twice is a failure and ends
// the program under Check::Auto.
[[gnu::noinline]] ResultCode BinaryFile::Close(Check check) { return Conclude(handle_.Close(), check, name_); }

[[gnu::noinline]] ResultCode BinaryFile::Read(std::span<std::uint8_t> data, Check check)
{
    const ResultCode code = ReadFully(handle_.get(), data);
    return Conclude(code, check, name_);
}

[[gnu::noinline]] ResultCode BinaryFile::ReadSome(std::span<std::uint8_t> data, std::size_t& got, Check check)
{
    got = 0;
    // Unlike Read, a short count is not a failure here: the caller has to look at got, and 0 with
    // result 0 means the end.
    const ResultCode code = platform::ReadFile(handle_.get(), data, got);
    if (code != 0) got = 0;
    return Conclude(code, check, name_);
}

[[gnu::noinline]] ResultCode BinaryFile::Write(std::span<const std::uint8_t> data, Check check)
{
    // The host layer refuses a file opened read-only (5) or not open (103).
    return Conclude(platform::WriteFile(handle_.get(), data), check, name_);
}

[[gnu::noinline]] ResultCode BinaryFile::Seek(std::int64_t record, Check check)
{
    // Record 3 with a record size of 128 is byte 384. Records count from 0, and the size is the
    // one given at the last successful open.
    const ResultCode code = platform::SeekFile(handle_.get(), record * recordSize_);
    return Conclude(code, check, name_);
}

[[gnu::noinline]] std::int64_t BinaryFile::Size()
{
    std::int64_t bytes = 0;
    const ResultCode code = platform::FileSize(handle_.get(), bytes);
    Conclude(code, Check::Auto, name_);
    // The division drops a partial record at the end: 1000 bytes in records of 128 give 7.
    return code == 0 ? bytes / recordSize_ : 0;
}

[[gnu::noinline]] ResultCode BinaryFile::Size(std::int64_t& records, Check check)
{
    std::int64_t bytes = 0;
    const ResultCode code = platform::FileSize(handle_.get(), bytes);
    // The caller's variable is set on failure too, so an old count cannot pass for the new one.
    records = code == 0 ? bytes / recordSize_ : 0;
    return Conclude(code, check, name_);
}

[[gnu::noinline]] std::int64_t BinaryFile::Position()
{
    std::int64_t bytes = 0;
    const ResultCode code = platform::FilePosition(handle_.get(), bytes);
    Conclude(code, Check::Auto, name_);
    return code == 0 ? bytes / recordSize_ : 0;
}

[[gnu::noinline]] bool BinaryFile::Eof()
{
    bool atEnd = true;
    // TestEnd sets atEnd even when it fails, so the flag is defined on both paths.
    const ResultCode code = TestEnd(atEnd);
    Conclude(code, Check::Auto, name_);
    return atEnd;
}

[[gnu::noinline]] ResultCode BinaryFile::Eof(bool& atEnd, Check check)
{
    return Conclude(TestEnd(atEnd), check, name_);
}

ResultCode BinaryFile::TestEnd(bool& atEnd)
{
    // The comparison is in bytes, not records. At position 896 of a 1000-byte file with records of
    // 128 the end is not reached, yet reading a whole record there gives kReadPastEnd.
    std::int64_t position = 0;
    std::int64_t size = 0;
    ResultCode code = platform::FilePosition(handle_.get(), position);
    if (code == 0) code = platform::FileSize(handle_.get(), size);
    // A failed test reads as the end, so that reading loops stop.
    atEnd = code != 0 || position >= size;
    return code;
}

[[gnu::noinline]] ResultCode BinaryFile::Sync(Check check)
{
    const ResultCode code = platform::SyncFile(handle_.get());
    return Conclude(code, check, name_);
}

[[gnu::noinline]] ResultCode BinaryFile::StartWriteBack(std::int64_t first, std::int64_t count, Check check)
{
    // Both values are in records and are turned into bytes here: first 2 and count 4 with a record
    // size of 128 give offset 256 and length 512.
    const ResultCode code = platform::StartWriteBack(handle_.get(), first * recordSize_, count * recordSize_);
    return Conclude(code, check, name_);
}

[[gnu::noinline]] ResultCode BinaryFile::ReserveAtEnd(std::int64_t count, Check check)
{
    // The count is in records of the current size, so the file must have been opened first; before
    // that recordSize_ is 0 and the length would be 0.
    const ResultCode code = platform::ReserveAtEnd(handle_.get(), count * recordSize_);
    return Conclude(code, check, name_);
}

[[gnu::noinline]] std::uint32_t BinaryFile::DateTime()
{
    std::uint32_t packed = 0;
    const ResultCode code = platform::FileDateTime(handle_.get(), packed);
    Conclude(code, Check::Auto, name_);
    return packed;
}

[[gnu::noinline]] ResultCode BinaryFile::Erase(Check check)
{
    return Conclude(platform::DeleteFile(name_), check, name_);
}

[[gnu::noinline]] ResultCode BinaryFile::Rename(std::string_view newDosName, Check check)
{
    const ResultCode code = platform::RenameFile(name_, newDosName);
    // The variable follows the file to its new name only on success, so a failure is noted under
    // the name the file still has.
    if (code == 0) name_ = newDosName;
    return Conclude(code, check, name_);
}

// ---- TextChannel ----

const TextChannel::Device TextChannel::kDiskTarget{
    [](TextChannel& c) { return c.OpenDisk(); },
    [](TextChannel& c) { return c.HandOverToDisk(); },
    nullptr,
    [](TextChannel& c) { return c.CloseDisk(); },
};

// The console's output is written at the end of every statement.
const TextChannel::Device TextChannel::kConsoleTarget{
    [](TextChannel& c) { return c.OpenConsole(); },
    [](TextChannel& c) { return c.HandOverToConsole(); },
    [](TextChannel& c) { return c.FlushBufferToTarget(); },
    nullptr,
};

// The move assignment closes an open handle quietly and drops buffered and gathered characters
// unwritten. To keep them, call Close first.
void TextChannel::Clear() { *this = TextChannel{}; }

void TextChannel::Assign(std::string_view dosName)
{
    // Clear also resets the gather limit, so GatherDiskWrites has to be called after Assign, not
    // before it.
    Clear();
    name_ = dosName;
    const bool console = dosName.empty() || IsConsoleName(dosName);
    kind_ = console ? Kind::Console : Kind::Disk;
    device_ = console ? kConsoleTarget : kDiskTarget;
}

void TextChannel::AssignDevice(const Device& device, void* userData)
{
    // The name stays empty after this, so NoteFailure does not record a device's failures as those
    // of a disk file.
    Clear();
    kind_ = Kind::Device;
    device_ = device;
    userData_ = userData;
}

ResultCode TextChannel::CloseTarget()
{
    ResultCode code = kOk;
    // The buffer goes out before the close routine runs, because that routine writes the gathered
    // characters and gives up the handle. A failure here does not stop the close.
    if (mode_ == Mode::Output || mode_ == Mode::Append) code = FlushBufferToTarget();
    const ResultCode closed = device_.close != nullptr ? device_.close(*this) : kOk;
    gathered_.clear();
    // The state is reset even after a failure, so the channel counts as closed and can be opened
    // again.
    mode_ = Mode::Closed;
    buffered_ = 0;
    readBuffer_.clear();
    readPos_ = 0;
    atEnd_ = false;
    // The hand-over's failure comes before the close's, as it happened first.
    return code != 0 ? code : closed;
}

ResultCode TextChannel::Open(Mode mode)
{
    if (kind_ == Kind::None) return kNotAssigned;
    // Reopening closes the old target first, which hands over pending output; if that fails, the
    // new open is not tried.
    if (IsOpen())
        if (ResultCode code = CloseTarget()) return code;
    // The mode is set before the open routine runs, since the routine reads it to choose how to
    // open and may change it. A failure sets it back to Closed.
    mode_ = mode;
    const ResultCode code = device_.open != nullptr ? device_.open(*this) : kOk;
    if (code != 0) mode_ = Mode::Closed;
    return code;
}

// A disk file opened for appending is written like one opened for output.
ResultCode TextChannel::OpenDisk()
{
    if (mode_ == Mode::Input) return handle_.Open(name_, platform::kOpenRead);
    if (mode_ == Mode::Output) return handle_.Create(name_);
    // Append becomes Output before the file is opened; should the open fail, Open sets Closed.
    mode_ = Mode::Output;
    return OpenForAppend();
}

// A failed hand-over leaves nothing gathered, so after one this writes
// nothing more: only the close follows.
ResultCode TextChannel::CloseDisk()
{
    // The gathered characters are written while the handle is still open, and the close follows
    // even if the write failed.
    const ResultCode written = WriteGatheredToDisk();
    const ResultCode closed = handle_.IsNone() ? kOk : handle_.Close();
    return written != 0 ? written : closed;
}

// The console is output only on this host: the program never reads the user.
ResultCode TextChannel::OpenConsole()
{
    if (mode_ == Mode::Input) return kInvalidAccessMode;
    mode_ = Mode::Output;
    return kOk;
}

ResultCode TextChannel::OpenForAppend()
{
    // Opened for reading too, because the search for byte 26 reads the tail. A file that does not
    // exist is not created here; the open's code is returned.
    ResultCode code = handle_.Open(name_, platform::kOpenReadWrite);
    if (code != 0) return code;
    std::int64_t size = 0;
    code = CutAtEndOfFileMark(handle_.get());
    // The size is asked for after the cut, which may have shortened the file. The seek is needed
    // as the search leaves the position elsewhere.
    if (code == 0) code = platform::FileSize(handle_.get(), size);
    if (code == 0) code = platform::SeekFile(handle_.get(), size);
    if (code != 0) (void)handle_.Close();  // the first failure is the one reported
    return code;
}

[[gnu::noinline]] ResultCode TextChannel::Reset(Check check) { return Conclude(Open(Mode::Input), check, name_); }

[[gnu::noinline]] ResultCode TextChannel::Rewrite(Check check) { return Conclude(Open(Mode::Output), check, name_); }

[[gnu::noinline]] ResultCode TextChannel::Append(Check check) { return Conclude(Open(Mode::Append), check, name_); }

[[gnu::noinline]] ResultCode TextChannel::Close(Check check)
{
    // Three cases: a channel never assigned gives 102, one assigned but not open gives
    // kFileNotOpen, and an open one is closed.
    const ResultCode code = kind_ == Kind::None ? kNotAssigned : IsOpen() ? CloseTarget() : kFileNotOpen;
    return Conclude(code, check, name_);
}

ResultCode TextChannel::OutputReady() const
{
    // The order decides the code: an unassigned channel is also closed, but reports kNotAssigned.
    if (kind_ == Kind::None) return kNotAssigned;
    if (mode_ == Mode::Closed) return kFileNotOpen;
    if (mode_ == Mode::Input) return kNotOpenForOutput;
    return kOk;
}

ResultCode TextChannel::InputReady() const
{
    if (kind_ == Kind::None) return kNotAssigned;
    if (mode_ == Mode::Closed) return kFileNotOpen;
    if (mode_ != Mode::Input) return kNotOpenForInput;
    return kOk;
}

// Bytes that leave room in the buffer are simply copied in; the rest fill it.
inline ResultCode TextChannel::Put(std::string_view bytes)
{
    // Bytes that exactly fill the buffer take the other path, so it is not left full between
    // calls. With 100 characters buffered, 27 more are copied in here, while 28 go to PutFilling
    // and are handed over at once.
    if (bytes.size() >= kBufferSize - buffered_) return PutFilling(bytes);
    if (!bytes.empty()) std::memcpy(buffer_.data() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
    return kOk;
}

ResultCode TextChannel::PutFilling(std::string_view bytes)
{
    while (!bytes.empty()) {
        // With 100 characters buffered, 300 new ones go in as 28, 128 and 128, with a hand-over
        // after each, and the last 16 stay buffered.
        const std::size_t n = std::min(kBufferSize - buffered_, bytes.size());
        std::memcpy(buffer_.data() + buffered_, bytes.data(), n);
        buffered_ += n;
        bytes.remove_prefix(n);
        if (buffered_ == kBufferSize)
            if (ResultCode code = FlushBufferToTarget()) return code;
    }
    return kOk;
}

ResultCode TextChannel::FlushBufferToTarget()
{
    // A device without an inOut routine loses the chunk silently: the result is success and the
    // buffer is emptied.
    const ResultCode code = device_.inOut != nullptr ? device_.inOut(*this) : kOk;
    // The chunk has been handed over, whether or not the routine took it.
    buffered_ = 0;
    return code;
}

ResultCode TextChannel::HandOverToDisk()
{
    if (gatherLimit_ == 0) return buffered_ > 0 ? platform::WriteFile(handle_.get(), Bytes(BufferView())) : kOk;
    gathered_ += BufferView();
    // With a limit of 300, chunks of 128 bring the total to 128, 256 and then 384, and the third
    // causes one write of 384 bytes. The limit is thus a threshold that a write may exceed.
    return gathered_.size() >= gatherLimit_ ? WriteGatheredToDisk() : kOk;
}

ResultCode TextChannel::HandOverToConsole() { return buffered_ > 0 ? platform::WriteStdout(BufferView()) : kOk; }

ResultCode TextChannel::WriteGatheredToDisk()
{
    // Nothing gathered means no host call, which is the usual case at close when the limit is 0.
    if (gathered_.empty()) return kOk;
    const ResultCode code = platform::WriteFile(handle_.get(), Bytes(gathered_));
    // Handed over like a chunk, whether or not the write took it.
    gathered_.clear();
    return code;
}

[[gnu::noinline]] ResultCode TextChannel::WriteThrough(Check check)
{
    ResultCode code = OutputReady();
    // Output that is ready but not on disk, such as the console's, has no file to write to and is
    // refused.
    if (code == 0 && kind_ != Kind::Disk) code = kInvalidHandle;
    if (code == 0) {
        // The buffer is appended behind the gathered characters, as it holds the later ones; the
        // order in the file depends on this.
        gathered_ += BufferView();
        buffered_ = 0;
        code = WriteGatheredToDisk();
    }
    return Conclude(code, check, name_);
}

[[gnu::noinline]] ResultCode TextChannel::WriteUnchunked(std::initializer_list<std::string_view> items, Check check)
{
    ResultCode code = OutputReady();
    // Without gathering there is nothing to append to, so the items take the normal way through
    // the buffer, with no line end.
    if (code == 0 && (kind_ != Kind::Disk || gatherLimit_ == 0)) {
        code = WriteStatement(items, false);
    } else if (code == 0) {
        // Characters left by earlier statements go first, so that mixing this with Write keeps the
        // order.
        gathered_ += BufferView();
        buffered_ = 0;
        for (std::string_view item : items) gathered_ += item;
        if (gathered_.size() >= gatherLimit_) code = WriteGatheredToDisk();
    }
    return Conclude(code, check, name_);
}

ResultCode TextChannel::EndStatement() { return device_.flush != nullptr ? device_.flush(*this) : kOk; }

ResultCode TextChannel::WriteStatement(std::initializer_list<std::string_view> items, bool lineEnd)
{
    ResultCode code = OutputReady();
    // The first failing item ends the statement: later items, the line end and the flush routine
    // are skipped, but chunks already handed over stay written.
    for (auto it = items.begin(); code == 0 && it != items.end(); ++it) code = Put(*it);
    if (code == 0 && lineEnd) code = Put("\r\n");
    if (code == 0) code = EndStatement();
    return code;
}

[[gnu::noinline]] ResultCode TextChannel::Write(std::initializer_list<std::string_view> items, Check check)
{
    return Conclude(WriteStatement(items, false), check, name_);
}

[[gnu::noinline]] ResultCode TextChannel::WriteLn(std::initializer_list<std::string_view> items, Check check)
{
    return Conclude(WriteStatement(items, true), check, name_);
}

ResultCode TextChannel::FillReadBuffer()
{
    readBuffer_.clear();
    readPos_ = 0;
    // The console and caller devices hold no handle, so a device opened for input reads as empty
    // at once.
    if (handle_.IsNone()) {  // only a disk file holds one
        atEnd_ = true;
        return kOk;
    }
    std::uint8_t chunk[kReadChunk];
    std::size_t got = 0;
    const ResultCode code = platform::ReadFile(handle_.get(), chunk, got);
    if (code != 0) return code;
    readBuffer_.assign(reinterpret_cast<const char*>(chunk), got);
    // The end is remembered, and PeekByte then makes no further host reads; bytes added to the
    // file later are not seen until it is reopened.
    if (got == 0) atEnd_ = true;
    return kOk;
}

ResultCode TextChannel::PeekByte(int& byte)
{
    if (readPos_ >= readBuffer_.size() && !atEnd_)
        if (ResultCode code = FillReadBuffer()) return code;
    // The cast keeps byte 0xFF at 255, apart from the -1 that stands for the end. Nothing is
    // consumed; the caller advances readPos_.
    byte = readPos_ < readBuffer_.size() ? static_cast<std::uint8_t>(readBuffer_[readPos_]) : -1;
    return kOk;
}

ResultCode TextChannel::ReadLine(std::string& line)
{
    for (;;) {
        int byte = -1;
        if (ResultCode code = PeekByte(byte)) return code;
        // Byte 26 is not consumed, so later reads and Eof meet it again and the channel stays at
        // its end.
        if (byte < 0 || byte == kEndOfFile) return kOk;
        ++readPos_;
        if (byte == '\n') return kOk;
        if (byte == '\r') {
            // The byte after a CR is peeked at, which may load the next chunk, so a CR LF split
            // between two chunks still ends one line and not two.
            if (ResultCode code = PeekByte(byte)) return code;
            if (byte == '\n') ++readPos_;
            return kOk;
        }
        // Characters beyond 255 are consumed but not kept, so the next call starts at the next
        // line.
        if (line.size() < kMaxLine) line.push_back(static_cast<char>(byte));
    }
}

[[gnu::noinline]] ResultCode TextChannel::ReadLn(Str255& line, Check check)
{
    std::string text;
    ResultCode code = InputReady();
    if (code == 0) code = ReadLine(text);
    // The line is set on failure too: to what was read before it, or to an empty one when the
    // channel was not open for input.
    line = Str255(text);
    return Conclude(code, check, name_);
}

[[gnu::noinline]] Str255 TextChannel::ReadLn()
{
    std::string text;
    ResultCode code = InputReady();
    if (code == 0) code = ReadLine(text);
    Conclude(code, Check::Auto, name_);
    return Str255(text);
}

[[gnu::noinline]] bool TextChannel::Eof()
{
    int byte = -1;
    ResultCode code = InputReady();
    // Peeking may read a chunk from the disk but takes no character, so the test can be repeated
    // between reads.
    if (code == 0) code = PeekByte(byte);
    Conclude(code, Check::Auto, name_);
    // A failed test reads as the end, so that reading loops stop.
    return code != 0 || byte < 0 || byte == kEndOfFile;
}

[[gnu::noinline]] std::uint32_t TextChannel::DateTime()
{
    std::uint32_t packed = 0;
    ResultCode code = kFileNotOpen;
    // A closed channel gives kFileNotOpen, and an open one that is not a disk file gives
    // kInvalidHandle.
    if (IsOpen()) code = kind_ == Kind::Disk ? platform::FileDateTime(handle_.get(), packed) : kInvalidHandle;
    Conclude(code, Check::Auto, name_);
    return packed;
}

[[gnu::noinline]] ResultCode TextChannel::Erase(Check check)
{
    return Conclude(platform::DeleteFile(name_), check, name_);
}

[[gnu::noinline]] ResultCode TextChannel::Rename(std::string_view newDosName, Check check)
{
    const ResultCode code = platform::RenameFile(name_, newDosName);
    if (code == 0) name_ = newDosName;
    return Conclude(code, check, name_);
}

std::string TextChannel::TakeBuffer()
{
    // The characters are copied before the count is reset, so the caller's string does not depend
    // on later writes to the buffer.
    std::string chunk(BufferView());
    buffered_ = 0;
    return chunk;
}

TextChannel& StandardOutput()
{
    // Set up once, at the first call. The mode is set directly, not through Rewrite, so no open
    // routine runs; the empty name selects the console target.
    static TextChannel channel = [] {
        TextChannel c;
        c.Assign("");
        c.SetMode(TextChannel::Mode::Output);
        return c;
    }();
    return channel;
}

// Restores the open mode alone; the last noted failure is kept.
void ResetFilesForTests() { fileMode = platform::kOpenReadWrite; }

}  // namespace wandr
