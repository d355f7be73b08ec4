// Module lnLog: ConsoleOut becomes a device whose chunks go unchanged to the
// screen and, with a time stamp at every line start, to the day's log file.
#include "log/netlog.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/dos_files.h"
#include "platform/host.h"
#include "runtime/dry_run_notes.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/run_mode.h"
#include "framework/dostime.h"

namespace wandr {
namespace {

TextChannel logFile;       // LogPath + "LurmNet.Log"
bool lineStart = false;    // the last chunk written to the log ended with LF
std::uint16_t logDay = 0;  // day number the open log belongs to
bool flushLog = false;
bool linesWaiting = false;  // completed lines gathered, not yet in the file (FlushLog)
bool inLogCall = false;     // the log's own file call is under way
bool dontScroll = true;
constexpr std::size_t kLogGather = 16384;
ExitHandler previousExit = nullptr;

std::string LogFileName() { return std::string(LogPath().view()) + "LurmNet.Log"; }
// The weekday archive a log of that day goes to: lnLog.Mo .. lnLog.So.
std::string ArchiveName(std::uint16_t dayNumber)
{
    return std::string(LogPath().view()) + "lnLog." + std::string(WeekdayOfDayNumber(dayNumber).view());
}

// Opens the log for writing: appends to today's log, archives another day's
// log first, or begins a new one when there is none.
void OpenLogForWriting()
{
    logFile.Assign(LogFileName());
    if (logFile.Reset(Check::Off) != 0) {
        logFile.Rewrite();
        return;
    }
    const std::uint16_t fileDay = DayNumberOfText(PackedDateText(logFile.DateTime()));
    logFile.Close();
    if (fileDay == StartDayNumber()) {
        logFile.Append();
    } else {
        ArchiveLog(fileDay);
        logFile.Rewrite();
    }
}

// A failed write or re-open gives the log up, so that nothing more is
// written to it; the caller then ends the program with the code.
std::uint16_t GiveUpLogOnFailure(std::uint16_t code)
{
    if (code != 0 && logFile.IsOpen()) {
        (void)logFile.Close(Check::Off);
    }
    return code;
}

std::uint16_t WriteLog(std::initializer_list<std::string_view> items)
{
    return GiveUpLogOnFailure(logFile.WriteUnchunked(items, Check::Off));
}

// The gathered lines go to the file; a failure gives the log up like a
// failed write.
std::uint16_t WriteLogThrough()
{
    linesWaiting = false;
    return GiveUpLogOnFailure(logFile.WriteThrough(Check::Off));
}

// Marks the log's own file calls, in which waiting lines are not written.
class InLogCall {
public:
    InLogCall() : outer_(inLogCall) { inLogCall = true; }
    ~InLogCall() { inLogCall = outer_; }
    InLogCall(const InLogCall&) = delete;
    InLogCall& operator=(const InLogCall&) = delete;

private:
    bool outer_;
};

// With FlushLog, completed lines are in the file before the program's next
// file call: nothing is changed or read while a completed line is only in
// memory. Between two file calls the program only computes, so one write
// takes all the lines of that stretch.
void WriteWaitingLines()
{
    if (!linesWaiting || inLogCall) return;
    const InLogCall own;
    if (!logFile.IsOpen()) {
        linesWaiting = false;
        return;
    }
    const std::uint16_t failure = WriteLogThrough();
    if (failure != 0 && !ErrorAddress()) FatalExit(static_cast<std::uint8_t>(failure));
}

// First on the way out: a log that cannot take its gathered chunks ends the
// program with that code before the report of the end is written.
void LogExit()
{
    SetExitChainHead(previousExit);
    NetLogWriteThrough();
}

// A dry run leaves ConsoleOut on the screen and says what the log's
// opening would do: begin it, go on with it, or archive another day's log.
void ShowLogInDryRun()
{
    const std::string name = LogFileName();
    TextChannel probe;
    probe.Assign(name);
    if (probe.Reset(Check::Off) != 0) {
        ShowDryRun({"Net-Log ", name, HostSuffix(name), " w\x81rde neu angelegt."});
        return;
    }
    const CappedString<8> fileDate = PackedDateText(probe.DateTime());
    probe.Close();
    const std::uint16_t fileDay = DayNumberOfText(fileDate);
    if (fileDay == StartDayNumber()) {
        ShowDryRun({"Net-Log ", name, HostSuffix(name), " w\x81rde fortgesetzt."});
        return;
    }
    const std::string archive = ArchiveName(fileDay);
    ShowDryRun({"Net-Log ", name, HostSuffix(name), " ist vom ", fileDate.view(), ": w\x81rde nach ", archive,
                HostSuffix(archive), " verschoben und neu angelegt."});
}

}  // namespace

void NetLogStartup()
{
    flushLog = ConfigBool(Requester::lnLog, "FlushLog", false);
    if (flushLog && !DryRun()) platform::SetBeforeFileCall(&WriteWaitingLines);
    if (DryRun()) {
        ShowLogInDryRun();
        dontScroll = ConfigBool(Requester::lnLog, "DontScroll", true);
        return;
    }

    TextChannel& out = ConsoleOut();
    (void)out.Close(Check::Off);
    out.AssignDevice({&NetLogOpen, &NetLogWrite, &NetLogWrite, &NetLogClose});
    out.Rewrite();
    previousExit = InstallExitHandler(&LogExit);

    out.WriteLn();
    out.WriteLn({"LurmNet Log vom ", DateText(), " ", TimeText()});

    dontScroll = ConfigBool(Requester::lnLog, "DontScroll", true);
}

std::uint16_t NetLogOpen(TextChannel& channel)
{
    std::uint16_t result = 0;
    switch (channel.mode()) {
    case TextChannel::Mode::Output: OpenLogForWriting(); break;
    case TextChannel::Mode::Append:
        logFile.Assign(LogFileName());
        logFile.Append();
        break;
    default:  // the device cannot be read
        result = platform::kInvalidAccessMode;
        break;
    }
    // The log's chunks are written in blocks; the close writes the rest.
    logFile.GatherDiskWrites(kLogGather);
    channel.SetMode(TextChannel::Mode::Output);
    lineStart = false;
    logDay = StartDayNumber();
    return result;
}

std::uint16_t NetLogWrite(TextChannel& channel)
{
    const InLogCall own;
    // Without an open log (it could not be opened, or a write to it failed)
    // the chunks still reach the screen, above all the report of that failure.
    std::uint16_t failure = 0;
    const std::string_view chunk = channel.BufferView();
    // At a line start the stamp comes first, in the same write statement.
    if (lineStart && logFile.IsOpen()) {
        const CappedString<8> stamp = TimeText();
        failure = WriteLog({stamp, ">", chunk});
    } else if (!chunk.empty() && logFile.IsOpen()) {
        failure = WriteLog({chunk});
    }
    if (!chunk.empty()) {
        lineStart = chunk.back() == '\n';
        if (logFile.IsOpen() && lineStart && flushLog) linesWaiting = true;
        // The screen twin is best effort; its failure ends nothing.
        platform::WriteStdoutGathered(chunk);
        channel.ClearBuffer();
    }
    // While a fatal end is being reported, a failing log is only given up:
    // the report goes on to the screen and its error stays the program's.
    if (failure != 0 && !ErrorAddress()) FatalExit(static_cast<std::uint8_t>(failure));
    return 0;
}

std::uint16_t NetLogClose(TextChannel&)
{
    const InLogCall own;
    linesWaiting = false;
    if (!logFile.IsOpen()) return 0;
    // The close writes the gathered chunks: a failure is treated like that
    // of the chunk's own write.
    if (const ResultCode code = logFile.Close(Check::Off); code != 0 && !ErrorAddress())
        FatalExit(platform::ExitCodeOf(code));
    if (TodayNumber() != logDay) ArchiveLog(logDay);
    return 0;
}

void NetLogWriteThrough()
{
    const InLogCall own;
    if (!logFile.IsOpen()) return;
    const std::uint16_t code = WriteLogThrough();
    if (code != 0 && !ErrorAddress()) FatalExit(platform::ExitCodeOf(code));
}

void ArchiveLog(std::uint16_t dayNumber)
{
    const std::string archiveName = ArchiveName(dayNumber);
    TextChannel archive;
    archive.Assign(archiveName);
    (void)archive.Erase(Check::Off);

    TextChannel current;
    current.Assign(LogFileName());
    current.Rename(archiveName);
}

bool FlushLog() { return flushLog; }
bool DontScroll() { return dontScroll; }

void ResetNetLogForTests()
{
    (void)logFile.Close(Check::Off);
    logFile.Clear();
    lineStart = false;
    logDay = 0;
    flushLog = false;
    linesWaiting = false;
    inLogCall = false;
    platform::SetBeforeFileCall(nullptr);
    dontScroll = true;
    previousExit = nullptr;
}

}  // namespace wandr
