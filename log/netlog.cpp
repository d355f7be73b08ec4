// Module lnLog: ConsoleOut becomes a device whose chunks go unchanged to the
// screen and, with a time stamp at every line start, to the day's log file.
#include "log/netlog.h"

#include <string>

#include "config/config.h"
#include "platform/host.h"
#include "runtime/module_registry.h"
#include "util/dostime.h"

namespace wandr {
namespace {

TextChannel logFile;        // LogPath + "LurmNet.Log"
bool lineStart = false;     // the last chunk written to the log ended with LF
std::uint16_t logDay = 0;   // day number the open log belongs to
bool flushLog = false;
bool dontScroll = true;

std::string LogFileName() { return std::string(LogPath().view()) + "LurmNet.Log"; }

// Opens the log for writing: appends to today's log, archives another day's
// log first, or begins a new one when there is none.
void OpenLogForWriting()
{
    logFile.Assign(LogFileName());
    logFile.Reset(Check::Off);
    if (IoResult() != 0) {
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

}  // namespace

void NetLogStartup()
{
    flushLog = ConfigBool(Requester::lnLog, "FlushLog", false);

    TextChannel& out = ConsoleOut();
    out.Close(Check::Off);
    IoResult();
    out.AssignDevice({&NetLogOpen, &NetLogWrite, &NetLogWrite, &NetLogClose});
    out.Rewrite();

    out.WriteLn();
    out.WriteLn({"LurmNet Log vom ", DateText(), " ", TimeText()});

    dontScroll = ConfigBool(Requester::lnLog, "DontScroll", true);
}

std::uint16_t NetLogOpen(TextChannel& channel)
{
    std::uint16_t result = 0;
    switch (channel.mode()) {
    case TextChannel::Mode::Output:
        OpenLogForWriting();
        break;
    case TextChannel::Mode::Append:
        logFile.Assign(LogFileName());
        logFile.Append();
        break;
    default:  // the device cannot be read
        result = platform::kInvalidAccessMode;
        break;
    }
    channel.SetMode(TextChannel::Mode::Output);
    lineStart = false;
    logDay = StartDayNumber();
    return result;
}

std::uint16_t NetLogWrite(TextChannel& channel)
{
    // A log that could not be opened leaves the screen: the report of that
    // very failure must still be seen.
    const bool logging = logFile.IsOpen();
    if (lineStart && logging) logFile.Write({TimeText(), ">"});
    if (channel.BufferCount() > 0) {
        const std::string chunk = channel.TakeBuffer();
        if (logging) logFile.Write({chunk});
        lineStart = chunk.back() == '\n';
        if (logging && lineStart && flushLog) {
            logFile.Close();
            logFile.Append();
        }
        // The screen twin is best effort: the log already holds the text.
        platform::WriteStdout(chunk);
    }
    return 0;
}

std::uint16_t NetLogClose(TextChannel&)
{
    if (!logFile.IsOpen()) return 0;
    logFile.Close();
    if (TodayNumber() != logDay) ArchiveLog(logDay);
    return 0;
}

void ArchiveLog(std::uint16_t dayNumber)
{
    const std::string archiveName =
        std::string(LogPath().view()) + "lnLog." + std::string(WeekdayOfDayNumber(dayNumber).view());
    TextChannel archive;
    archive.Assign(archiveName);
    archive.Erase(Check::Off);
    IoResult();

    TextChannel current;
    current.Assign(LogFileName());
    current.Rename(archiveName);
}

bool FlushLog() { return flushLog; }
bool DontScroll() { return dontScroll; }

void ResetNetLogForTests()
{
    logFile.Close(Check::Off);
    IoResult();
    logFile.Clear();
    lineStart = false;
    logDay = 0;
    flushLog = false;
    dontScroll = true;
}

}  // namespace wandr
