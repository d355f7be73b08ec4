// The net log of whole runs at fixed dates: a new log, a day's log carried
// on, other days' logs archived under their weekday, across 1999/2000 too,
// and a log that can no longer grow.
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "harness.h"
#include "tests/digit_pattern.h"

namespace {

const char* const kLog = "LURM/NET/LurmNet.Log";
const char* const kStop = "Boxangaben im Config nicht korrekt.";
const char* const kStopDetail = "WandrFrom: kein Boxname angegeben.";
constexpr int kStopStatus = 78;  // configuration error

// A box table without boxes: the run stops at once with its box message.
void MinimalInstallation(const e2e::Installation& inst)
{
    inst.Write("LURM/NET/NET-ALL.DAT", std::string(41392, '\0'));
}

struct RunTime {
    int year, month, day, hour, minute;  // at second 0: a run ends within the minute
    std::string FakeTime() const
    {
        char s[32];
        std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:00", year, month, day, hour, minute);
        return s;
    }
    std::string DateText() const
    {
        char s[16];
        std::snprintf(s, sizeof s, "%02d.%02d.%02d", day, month, year % 100);
        return s;
    }
    // hh:mm:ss of a moment within the minute.
    std::string TimePattern() const
    {
        char s[32];
        std::snprintf(s, sizeof s, "%02d:%02d:##", hour, minute);
        return s;
    }
};

using testing_support::FitsDigitPattern;

// The text one run adds to the log, and what it shows on the screen.
std::string RunLogPattern(const RunTime& t)
{
    const std::string stamp = t.TimePattern() + ">";
    return "\r\n" + stamp + "LurmNet Log vom " + t.DateText() + " " + t.TimePattern() + "\r\n" + stamp + kStop +
           "\r\n" + stamp + kStopDetail + "\r\n" + stamp;
}
std::string ScreenPattern(const RunTime& t)
{
    return "\r\nLurmNet Log vom " + t.DateText() + " " + t.TimePattern() + "\r\n" + kStop + "\r\n" + kStopDetail +
           "\r\n";
}

// The log and archive names in the log directory, whatever their case.
std::vector<std::string> LogFiles(const e2e::Installation& inst)
{
    std::vector<std::string> names;
    for (const std::string& n : inst.List("LURM/NET")) {
        std::string lower = n;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.rfind("lnlog", 0) == 0 || lower.rfind("lurmnet", 0) == 0) names.push_back(n);
    }
    return names;
}

e2e::RunResult RunAt(const e2e::Installation& inst, const RunTime& t)
{
    e2e::RunOptions options;
    options.fakeTime = t.FakeTime();
    // Without this, faketime shifts the file dates the program reads as well.
    options.env = {{"NO_FAKE_STAT", "1"}};
    return inst.Run(options);
}

TEST(NetLogRun, NewLogIn2026)
{
    E2E_NEEDS_FAKETIME();
    e2e::Installation inst;
    MinimalInstallation(inst);
    const RunTime t{2026, 12, 23, 14, 3};
    const e2e::RunResult r = RunAt(inst, t);

    EXPECT_EQ(r.status, kStopStatus) << r.out << r.err;
    EXPECT_TRUE(FitsDigitPattern(r.out, ScreenPattern(t)));
    EXPECT_TRUE(FitsDigitPattern(inst.Read(kLog), RunLogPattern(t)));
}

struct DayCase {
    const char* label;
    RunTime fileDate;  // date of last change of the existing log
    RunTime run;
    const char* archive;  // "" when the run is appended to the existing log
};

class NetLogDays : public ::testing::TestWithParam<DayCase> {};

TEST_P(NetLogDays, LogIsContinuedOrArchived)
{
    E2E_NEEDS_FAKETIME();
    const DayCase& c = GetParam();
    e2e::Installation inst;
    MinimalInstallation(inst);
    const std::string earlier = "\r\n07:59:58>LurmNet Log vom earlier\r\n07:59:59>";
    inst.Write(kLog, earlier);
    inst.SetModTime(
        kLog, e2e::LocalTime(c.fileDate.year, c.fileDate.month, c.fileDate.day, c.fileDate.hour, c.fileDate.minute));
    const std::string archive = std::string("LURM/NET/") + c.archive;
    if (*c.archive) inst.Write(archive, "an archive of last week\r\n");

    const e2e::RunResult r = RunAt(inst, c.run);
    EXPECT_EQ(r.status, kStopStatus) << r.out << r.err;
    EXPECT_TRUE(FitsDigitPattern(r.out, ScreenPattern(c.run)));

    const std::string log = inst.Read(kLog);
    std::vector<std::string> expectedFiles = {"LurmNet.Log"};
    if (*c.archive) {
        EXPECT_TRUE(FitsDigitPattern(log, RunLogPattern(c.run)));
        EXPECT_EQ(inst.Read(archive), earlier);
        expectedFiles.push_back(c.archive);
        std::sort(expectedFiles.begin(), expectedFiles.end());
    } else {
        EXPECT_TRUE(FitsDigitPattern(log, earlier + RunLogPattern(c.run)));
    }
    EXPECT_EQ(LogFiles(inst), expectedFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, NetLogDays,
    ::testing::Values(DayCase{"SameDay", {2026, 12, 23, 8, 0}, {2026, 12, 23, 14, 3}, ""},
                      DayCase{"DayBefore", {2026, 12, 22, 23, 50}, {2026, 12, 23, 0, 5}, "lnLog.Di"},
                      DayCase{"LaterDay", {2026, 12, 30, 9, 0}, {2026, 12, 23, 14, 3}, "lnLog.Mi"},
                      DayCase{"IntoTheYear2000", {1999, 12, 31, 22, 0}, {2000, 1, 1, 0, 10}, "lnLog.Fr"},
                      DayCase{"SameDayIn2000", {2000, 1, 1, 9, 0}, {2000, 1, 1, 10, 0}, ""},
                      DayCase{"SameDayIn1999", {1999, 12, 31, 9, 0}, {1999, 12, 31, 23, 0}, ""},
                      DayCase{"BackTo1999", {2000, 1, 1, 9, 0}, {1999, 12, 31, 23, 0}, "lnLog.Sa"},
                      // Day numbers beyond 32767 (from 18.09.67 on).
                      DayCase{"SameDayIn2067", {2067, 9, 18, 9, 0}, {2067, 9, 18, 10, 0}, ""},
                      DayCase{"DayBeforeIn2079", {2079, 6, 1, 22, 0}, {2079, 6, 2, 8, 0}, "lnLog.Do"}),
    [](const ::testing::TestParamInfo<DayCase>& p) { return std::string(p.param.label); });

TEST(NetLogRun, TwoRunsOfOneDayShareTheLog)
{
    E2E_NEEDS_FAKETIME();
    e2e::Installation inst;
    MinimalInstallation(inst);
    const RunTime first{2026, 12, 23, 9, 15};
    const RunTime second{2026, 12, 23, 17, 40};
    EXPECT_EQ(RunAt(inst, first).status, kStopStatus);
    inst.SetModTime(kLog, e2e::LocalTime(2026, 12, 23, 9, 15));
    EXPECT_EQ(RunAt(inst, second).status, kStopStatus);
    EXPECT_TRUE(FitsDigitPattern(inst.Read(kLog), RunLogPattern(first) + RunLogPattern(second)));
}

// A log that cannot be created ends the start-up with that failure's code,
// and its report still reaches the screen.
TEST(NetLogRun, LogThatCannotBeCreatedIsReportedOnTheScreen)
{
    e2e::Installation inst;
    MinimalInstallation(inst);
    inst.Write("LURM/NOLOG", "a file, not a directory");
    inst.Write("LURM/LURMNET.CFG", "LogPath := '\\LURM\\NOLOG\\'\r\n");
    const e2e::RunResult r = inst.Run();
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("DOS-Fehler #3 bei "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" - Pfad nicht gefunden - I/O Error 3 ["), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\nProgramm beendet!\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Runtime error 103"), std::string::npos) << r.out;
}

// Limits the size of the files that runs write, as a full disk would; a
// write beyond it fails instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        oldAction_ = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldAction_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldAction_)(int) = SIG_DFL;
};

struct FullLogCase {
    const char* label;
    bool boxTable;      // without it the run ends with its own error, 2
    const char* error;  // the reported error line
    int status;
};

class FullLog : public ::testing::TestWithParam<FullLogCase> {};

// The log cannot grow: the error report, whichever error it is about, still
// reaches the screen whole, and its error is the one the program ends with.
TEST_P(FullLog, ReportStillReachesTheScreen)
{
    E2E_NEEDS_FAKETIME();
    const FullLogCase& c = GetParam();
    e2e::Installation inst;
    wandr::demo::WriteDemoInstallation(inst.Root());
    if (!c.boxTable) std::remove(inst.Path("LURM/NET/NET-ALL.DAT").c_str());
    const std::size_t limit = 65536;
    inst.Write(kLog, std::string(limit - 1, 'x'));
    const RunTime t{2026, 12, 23, 14, 3};
    inst.SetModTime(kLog, e2e::LocalTime(2026, 12, 23, 8, 0));

    std::filesystem::copy_file(WANDRPM_BINARY, inst.Path("LURM/wandrpm"));  // a copy made by the run would fail
    e2e::RunResult r;
    {
        FileSizeLimit full(limit);
        r = RunAt(inst, t);
    }
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    char last[64];
    std::snprintf(last, sizeof last, "\r\nProgramm beendet!\r\n\r\nRuntime error %03d at ", c.status);
    EXPECT_NE(r.out.find(last), std::string::npos) << r.out;
    EXPECT_EQ(inst.Read(kLog).size(), limit);
}

INSTANTIATE_TEST_SUITE_P(Runs, FullLog,
                         ::testing::Values(FullLogCase{"DuringTheRun", true, "\r\nLauf-Fehler #101 bei ", 101},
                                           FullLogCase{"DuringAnotherReport", false, "\r\nDOS-Fehler #2 bei ", 2}),
                         [](const ::testing::TestParamInfo<FullLogCase>& p) { return std::string(p.param.label); });

}  // namespace
