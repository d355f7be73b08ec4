// Process services on the Linux host: own path, environment, clock, BIOS
// ticks, standard output and the process end.
#include "platform/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/console_view.h"
#include "platform/dos_names.h"
#include "platform/dos_files.h"
#include "platform/memory.h"
#include "platform/sys.h"

extern char** environ;

namespace wandr::platform {
namespace {

EndProcessHook endHook = nullptr;
std::string* stdoutSink = nullptr;
std::string gatheredStdout;
constexpr std::size_t kGatherStdout = 16384;
std::atomic<std::uint64_t> clockReads{0};

constexpr std::size_t kEnvNameSignificant = 31;
constexpr int kInternalErrorStatus = 204;  // the run time's "Invalid pointer operation"

// The local breakdown of the last second read, reused while the clock and
// the zone (as tzset left it) stay the same.
struct SecondCache {
    time_t second = -1;
    long zone = 0;
    const char* zoneName = nullptr;
    std::tm tm{};
    std::uint64_t sinceMidnight = 0;  // seconds
};
SecondCache lastSecond;

// The tick is 1/18.2 s: the kernel's coarse clock, a few milliseconds fine,
// is fine enough and much cheaper to read, once a line; else the exact one.
clockid_t TickClock()
{
    static const clockid_t clock = [] {
        timespec res{};
        const bool fine =
            clock_getres(CLOCK_REALTIME_COARSE, &res) == 0 && res.tv_sec == 0 && res.tv_nsec <= 10'000'000;
        return fine ? CLOCK_REALTIME_COARSE : CLOCK_REALTIME;
    }();
    return clock;
}

// Reads the clock: the nanoseconds of its second, whose local breakdown
// lastSecond then holds.
long ReadLocalClock()
{
    timespec ts{};
    clock_gettime(TickClock(), &ts);
    if (ts.tv_sec != lastSecond.second || ::timezone != lastSecond.zone || tzname[0] != lastSecond.zoneName) {
        localtime_r(&ts.tv_sec, &lastSecond.tm);
        lastSecond.second = ts.tv_sec;
        lastSecond.zone = ::timezone;
        lastSecond.zoneName = tzname[0];
        const std::tm& tm = lastSecond.tm;
        lastSecond.sinceMidnight = static_cast<std::uint64_t>(tm.tm_hour) * 3600 +
                                   static_cast<std::uint64_t>(tm.tm_min) * 60 + static_cast<std::uint64_t>(tm.tm_sec);
    }
    return ts.tv_nsec;
}

// Looks through the environment for `name` (already cut to the significant
// length) with the given comparison of the cut variable names.
template <typename Equal>
std::optional<std::string> FindEnv(std::string_view name, Equal equal)
{
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view var = entry.substr(0, eq).substr(0, kEnvNameSignificant);
        if (equal(var, name)) return std::string(entry.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace

namespace {
std::string programFileName;  // empty: the executable's own
}  // namespace

void SetProgramFileName(std::string_view fileName) { programFileName = fileName; }

std::string ProgramPath()
{
    std::string host;
    if (char* real = sys::RealPath("/proc/self/exe")) {
        host = real;
        std::free(real);
    }
    const auto slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : host.substr(0, slash);
    std::string file = slash == std::string::npos ? host : host.substr(slash + 1);
    for (char& c : file) c = AsciiUpper(c);
    if (file.find('.') == std::string::npos) file += ".EXE";
    if (!programFileName.empty()) file = programFileName;

    std::string dosDir = DosNameOfHost(dir.empty() ? "/" : dir).value_or(FullPath(""));
    if (dosDir.empty() || dosDir.back() != '\\') dosDir += '\\';
    return dosDir + file;
}

std::optional<std::string> GetEnv(std::string_view name)
{
    const std::string_view key = name.substr(0, kEnvNameSignificant);
    if (auto exact = FindEnv(key, [](std::string_view a, std::string_view b) { return a == b; })) return exact;
    return FindEnv(key, SameNameIgnoringCase);
}

LocalDateTime Now()
{
    const long nanoseconds = ReadLocalClock();
    const std::tm& tm = lastSecond.tm;
    ++clockReads;
    LocalDateTime t;
    t.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
    t.day = static_cast<std::uint8_t>(tm.tm_mday);
    t.dayOfWeek = static_cast<std::uint8_t>(tm.tm_wday);
    t.hour = static_cast<std::uint8_t>(tm.tm_hour);
    t.minute = static_cast<std::uint8_t>(tm.tm_min);
    t.second = static_cast<std::uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    t.hundredths = static_cast<std::uint8_t>(nanoseconds / 10'000'000);
    return t;
}

std::uint64_t ClockReadCount() { return clockReads.load(); }

std::uint32_t TicksSinceMidnight()
{
    const long nanoseconds = ReadLocalClock();
    const std::uint64_t micros = lastSecond.sinceMidnight * 1'000'000 + static_cast<std::uint64_t>(nanoseconds / 1000);
    // 1193182 / 65536 ticks per second; fits 64 bits for a whole day.
    return static_cast<std::uint32_t>(micros * 1193182 / (65536ull * 1'000'000));
}

std::uint32_t BiosTicks()
{
    const std::uint32_t ticks = TicksSinceMidnight();
    WriteDword(FarPtr(kBiosTickAddress), ticks);
    return ticks;
}

namespace {

ResultCode WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOSPC) return kDiskWriteError;
        if (n <= 0) return kWriteFault;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return kOk;
}

ResultCode WriteScreen(std::string_view bytes)
{
    if (stdoutSink != nullptr) {
        stdoutSink->append(bytes);
        return kOk;
    }
    if (CurrentConsoleView() == ConsoleView::Utf8) return WriteAll(1, Cp437ToUtf8(bytes));
    return WriteAll(1, bytes);
}

bool StdoutIsTerminal()
{
    static const bool terminal = isatty(1) == 1;
    return terminal;
}

}  // namespace

void FlushStdout()
{
    if (gatheredStdout.empty()) return;
    (void)WriteScreen(gatheredStdout);
    gatheredStdout.clear();
}

void WriteStdoutGathered(std::string_view bytes)
{
    if (stdoutSink != nullptr || StdoutIsTerminal()) {
        FlushStdout();
        (void)WriteScreen(bytes);
        return;
    }
    gatheredStdout.append(bytes);
    if (gatheredStdout.size() >= kGatherStdout) FlushStdout();
}

ResultCode WriteStdout(std::string_view bytes)
{
    FlushStdout();
    return WriteScreen(bytes);
}

void WriteStderr(std::string_view bytes)
{
    FlushStdout();
    (void)WriteAll(2, bytes);
}

void OpenMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys::Fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower descriptors are open by now, so open() yields fd itself.
        const int opened = sys::Open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened > fd) {
            // Best effort: a descriptor left missing is what the process began with.
            (void)sys::Dup2(opened, fd);
            (void)sys::Close(opened);
        }
    }
}

void EndProcess(int status)
{
    FlushStdout();
    if (endHook != nullptr) endHook(status);
    _exit(status);
}

void SetEndProcessHook(EndProcessHook hook) { endHook = hook; }

void InternalError(std::string_view what)
{
    std::string line = "wandrpm: ";
    line.append(what);
    line.push_back('\n');
    WriteStderr(line);
    _exit(kInternalErrorStatus);
}

void SetStdoutCaptureForTests(std::string* sink) { stdoutSink = sink; }

}  // namespace wandr::platform
