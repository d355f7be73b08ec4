// I/O error details: the record of the last failed file operation and its
// "I/O Error " report line.
#include "runtime/io_report.h"

#include <algorithm>
#include <string>

#include "platform/dos_files.h"
#include "runtime/program_end.h"

namespace wandr {
namespace {

// Results of file operations pass through Record, which leaves this shared record untouched on
// success and overwrites it on failure. The report functions format whatever it holds, so a report
// has to be written before another failure is recorded.
IoErrorRecord lastError;
TextChannel* reportChannel = nullptr;

// A name as the file variable holds it: up to its first NUL.
std::string_view UpToNul(std::string_view name) { return name.substr(0, name.find('\0')); }

bool Record(std::string_view name, ResultCode code)
{
    if (code == 0) return true;
    // The details are fetched now, not passed in, so a result should be checked right after its
    // operation.
    const platform::ExtendedError ext = platform::LastExtendedError();
    lastError.code = code;
    lastError.extendedError = ext.code;
    lastError.errorClass = ext.errorClass;
    lastError.action = ext.action;
    lastError.locus = ext.locus;
    lastError.volume.fill(0);  // this platform has no volume reference
    lastError.fileName.Assign(name);
    return false;
}

std::string ReportLine()
{
    const IoErrorRecord& e = lastError;
    // Code 2 with details 2, 8, 3, 2 and file A.DAT gives "I/O Error 2 [2 8 3 2] File=A.DAT".
    std::string line = "I/O Error " + std::to_string(e.code) + " [" + std::to_string(e.extendedError) + " " +
                       std::to_string(e.errorClass) + " " + std::to_string(e.action) + " " + std::to_string(e.locus);
    if (e.volume[0] != 0) {
        const auto end = std::find(e.volume.begin(), e.volume.end(), std::uint8_t{0});
        line += ' ';
        // Without a NUL among its bytes the volume text counts as unusable.
        if (end != e.volume.end()) line.append(e.volume.begin(), end);
    }
    return line + "] File=" + e.fileName.str();
}

}  // namespace

void IoReportStartup()
{
    SetFileMode(platform::kOpenReadWrite);
    reportChannel = &StandardOutput();
    lastError.extendedError = 0;
    lastError.errorClass = 0;
    lastError.action = 0;
    lastError.locus = 0;
    lastError.volume.fill(0);
    lastError.fileName = CappedString<80>();
}

const IoErrorRecord& LastIoError() { return lastError; }

// Only the address is kept, so the channel must outlive its use for reports.
void SetIoReportChannel(TextChannel& channel) { reportChannel = &channel; }

TextChannel& IoReportChannel() { return reportChannel != nullptr ? *reportChannel : StandardOutput(); }

// A name held as "A.DAT" plus trailing NULs is recorded as "A.DAT"; CheckIoResult takes its text
// whole.
bool CheckFileResult(const BinaryFile& file, ResultCode code) { return Record(UpToNul(file.Name()), code); }

bool CheckIoResult(std::string_view name, ResultCode code) { return Record(name, code); }

bool TryOpenFile(BinaryFile& file, std::uint8_t openMode, std::string_view name, std::uint16_t recordSize)
{
    file.Assign(name);
    SetFileMode(openMode);
    const ResultCode code = file.Reset(recordSize, Check::Off);
    // Restored before the result is checked, so a failed open doesn't leave its mode behind for
    // later ones.
    SetFileMode(platform::kOpenReadWrite);
    return CheckFileResult(file, code);
}

bool TryCloseFile(BinaryFile& file) { return CheckFileResult(file, file.Close(Check::Off)); }

void WriteIoErrorReport(TextChannel& channel) { channel.WriteLn({ReportLine()}); }

bool ReportIoFailure(bool ok)
{
    if (!ok) WriteIoErrorReport(IoReportChannel());
    return ok;
}

// Must keep its own frame: FatalExitFromCaller counts one frame outwards from here to find the
// call site.
[[gnu::noinline]] bool EnsureIoOk(bool ok)
{
    if (!ok) {
        WriteIoErrorReport(IoReportChannel());
        // The exit code comes from the record, so a false `ok` must stem from a failure recorded
        // here.
        FatalExitFromCaller(platform::ExitCodeOf(lastError.code));
    }
    return ok;
}

void ResetIoReportForTests()
{
    lastError = IoErrorRecord{};
    // Reports go to standard output until a channel is set again.
    reportChannel = nullptr;
}

}  // namespace wandr
