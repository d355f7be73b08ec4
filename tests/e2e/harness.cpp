/*
 * Gives a test a temporary directory tree as its installation and runs the program under test
 * there as a real child process. Write, MakeDir and SetModTime prepare the tree, Run or
 * RunTogether starts the children, and Read, List, Snapshot and Entries look at what they left.
 * RunTogether forks by start delay, gathers output in one poll loop that also enforces the
 * deadlines, and then reaps the children. Standard output comes back through a pipe or
 * pseudo-terminal, standard error through a file in the tree. The tree goes away with its
 * Installation object, so files must be read before that.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace e2e {

Installation::Installation()
{
    std::string tmpl = (fs::temp_directory_path() / "wandr-e2e-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer; afterwards tmpl holds the real name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
}

Installation::~Installation()
{
    // With an error code, remove_all reports failure there instead of throwing an exception out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string Installation::Path(const std::string& rel) const { return root_ + "/" + rel; }

void Installation::Write(const std::string& rel, const std::string& bytes) const
{
    fs::path p = Path(rel);
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this check reports that case too. The
    // failure is recorded and the test goes on.
    if (!f) ADD_FAILURE() << "cannot write " << p;
}

// A missing file marks the test as failed and yields an empty string. Where absence is a valid
// outcome, ask Exists first.
std::string Installation::Read(const std::string& rel) const
{
    std::ifstream f(Path(rel), std::ios::binary);
    if (!f) {
        ADD_FAILURE() << "missing file " << rel;
        return {};
    }
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Installation::Exists(const std::string& rel) const { return fs::exists(Path(rel)); }

void Installation::MakeDir(const std::string& rel) const { fs::create_directories(Path(rel)); }

void Installation::SetModTime(const std::string& rel, std::time_t when) const
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, Path(rel).c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat " << rel;
}

// Lists one level only, names without their path. Directory iteration has no defined order, so the
// sort is what lets tests compare with a fixed list.
std::vector<std::string> Installation::List(const std::string& rel) const
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Path(rel))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The wrapper `faketime` makes a semaphore and a shared memory object named
// after its process id and fails when they exist. A wrapper that was killed
// leaves them behind; whatever carries this process's own id is such a
// leftover. Only async-signal-safe calls: this runs between fork and exec.
void RemoveStaleFaketimeObjects()
{
    // The digits come out lowest first: process id 407 is stored as "704" and copied backwards
    // into the path below. Formatting by hand avoids library calls that are not async-signal-safe.
    char digits[24];
    int n = 0;
    for (long pid = getpid(); pid > 0; pid /= 10) digits[n++] = static_cast<char>('0' + pid % 10);
    for (const char* prefix : {"/dev/shm/sem.faketime_sem_", "/dev/shm/faketime_shm_"}) {
        char path[64];
        int k = 0;
        while (prefix[k] != '\0') path[k] = prefix[k], ++k;
        for (int i = n - 1; i >= 0; --i) path[k++] = digits[i];
        path[k] = '\0';
        unlink(path);
    }
}

// Book-keeping for one started run. `out` doubles as the state: it is -1 once the output has
// ended, and the poll loop then ignores the child. `pid` also serves as the process group id for
// kills.
struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string errFile;
    std::chrono::steady_clock::time_point started;
    bool killed = false;
    RunResult result;
};

// The latest moment the child may run to, if any.
std::optional<std::chrono::steady_clock::time_point> Deadline(const Child& c, const RunOptions& o)
{
    // A negative killAfterMicros or a timeoutSeconds of zero or less means no such limit. With
    // both set the earlier wins: 500000 microseconds and 10 seconds give a deadline half a second
    // after the start.
    std::optional<std::chrono::steady_clock::time_point> d;
    if (o.killAfterMicros >= 0) d = c.started + std::chrono::microseconds(o.killAfterMicros);
    if (o.timeoutSeconds > 0) {
        auto t = c.started + std::chrono::seconds(o.timeoutSeconds);
        if (!d || t < *d) d = t;
    }
    return d;
}

}  // namespace

namespace {

// A new pseudo-terminal as a pair like pipe(): [0] the master to read,
// [1] the slave, in raw mode so the bytes arrive as the program wrote them.
void OpenTerminal(int fds[2])
{
    // Without a mounted devpts (/dev/pts, often missing in a chroot) there is
    // no terminal to run the program on: say so rather than fail obscurely.
    const auto noTerminal = [](const char* call) {
        // errno is read when the lambda is called, so it has to be called directly after the
        // failed system call.
        return std::runtime_error(std::string("no pseudo-terminal for a run on a terminal: ") + call + ": " +
                                  std::strerror(errno) + " (is devpts mounted on /dev/pts?)");
    };
    fds[0] = posix_openpt(O_RDWR | O_NOCTTY);
    if (fds[0] < 0) throw noTerminal("posix_openpt");
    if (grantpt(fds[0]) != 0 || unlockpt(fds[0]) != 0) throw noTerminal("grantpt/unlockpt");
    fds[1] = open(ptsname(fds[0]), O_RDWR | O_NOCTTY);
    if (fds[1] < 0) throw noTerminal("open of the terminal's /dev/pts entry");
    termios t{};
    tcgetattr(fds[1], &t);
    // Without raw mode the terminal's output processing could change the bytes, for example turn
    // "\n" into "\r\n".
    cfmakeraw(&t);
    tcsetattr(fds[1], TCSANOW, &t);
}

}  // namespace

// Two equal snapshots mean the same paths, sizes and content hashes; time stamps are not compared.
// Compare only within one test process, since std::hash need not give the same values in another.
std::string Installation::Snapshot() const
{
    std::vector<std::string> lines;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
        std::string line = fs::relative(e.path(), root_).string();
        if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            std::ostringstream s;
            s << f.rdbuf();
            // Appended piece by piece: GCC 12 warns falsely about " " + string.
            line.append(" ").append(std::to_string(s.str().size()));
            line.append(" ").append(std::to_string(std::hash<std::string>{}(s.str())));
        } else {
            line += "/";
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

std::vector<std::string> Installation::Entries(const std::function<bool(const std::string&)>& skip) const
{
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
        const std::string rel = e.path().lexically_relative(root_).string();
        // Skipping a directory hides its own entry only. The iterator still descends into it, so
        // `skip` is asked about the contents as well.
        if (skip(rel)) continue;
        std::string kind = "dir";
        // Links are tested first because is_regular_file follows them and would report the
        // target's content instead.
        if (e.is_symlink())
            kind = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            kind = std::to_string(std::hash<std::string>{}(Read(rel)));
        entries.push_back(rel + " " + kind);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

RunResult Installation::Run(const RunOptions& options) const { return RunTogether({options}).front(); }

// Results come back in the order of `runs`, whatever order the start delays impose.
std::vector<RunResult> Installation::RunTogether(const std::vector<RunOptions>& runs) const
{
    using Clock = std::chrono::steady_clock;
    std::vector<Child> children(runs.size());
    std::vector<std::size_t> order(runs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort is stable, so runs with equal delays start in the order given.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return runs[a].startDelayMicros < runs[b].startDelayMicros; });
    const Clock::time_point first = Clock::now();
    for (std::size_t i : order) {
        const RunOptions& options = runs[i];
        // Delays count from the common start and do not add up: 0, 200000 and 300000 start the
        // third run 0.3 seconds after the first, not 0.5.
        std::this_thread::sleep_until(first + std::chrono::microseconds(options.startDelayMicros));
        std::string program = options.binary;
        if (!options.programDir.empty()) {
            fs::path dir = Path(options.programDir);
            fs::create_directories(dir);
            fs::path copy = dir / options.programName;
            if (options.binary != WANDRPM_BINARY) {
                // Linked when the file system allows: a test may switch binaries per run.
                std::error_code ec;
                // create_hard_link fails if the name exists, so an earlier copy goes first. In the
                // default-binary branch below, a file already in place is kept.
                fs::remove(copy, ec);
                fs::create_hard_link(options.binary, copy, ec);
                if (ec) fs::copy_file(options.binary, copy);
            } else if (!fs::exists(copy)) {
                fs::copy_file(options.binary, copy);
            }
            program = copy.string();
        }
        fs::path cwd = Path(options.cwd);
        fs::create_directories(cwd);
        // The command line is built from the outside in: prefix, faketime with its time, program,
        // arguments. With no prefix and no fake time the program comes first.
        std::vector<std::string> argv = options.prefix;
        if (!options.fakeTime.empty()) argv.insert(argv.end(), {"faketime", options.fakeTime});
        argv.push_back(program);
        argv.insert(argv.end(), options.args.begin(), options.args.end());
        std::vector<char*> cargs;
        // These pointers refer to the strings inside argv, which must not change before the exec.
        for (std::string& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);

        // Standard error is collected through a file so that both streams can
        // be read without interleaving deadlocks.
        Child& c = children[i];
        c.errFile = root_ + "/.stderr" + std::to_string(i);
        int outPipe[2];
        if (options.terminal) {
            OpenTerminal(outPipe);
        } else if (pipe(outPipe) != 0) {
            throw std::runtime_error("pipe");
        }
        // Taken before the fork, so the deadline includes the time the child needs to get going.
        c.started = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);  // a kill reaches faketime's child as well
            dup2(outPipe[1], 1);
            int errFd = open(c.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(errFd, 2);
            close(outPipe[0]);
            close(outPipe[1]);
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            // Closed only after /dev/null is open, because open returns the lowest free descriptor
            // and could otherwise take number 1.
            if (options.stdoutClosed) close(1);
            // _exit ends the child without running the test process's exit handlers or flushing
            // its copied buffers. The parent sees 126 for a failed chdir and 127 for a failed exec
            // as the run's status.
            if (chdir(cwd.c_str()) != 0) _exit(126);
            if (options.driveC)
                setenv("DOSDRIVE_C", root_.c_str(), 1);
            else
                unsetenv("DOSDRIVE_C");
            // Applied after DOSDRIVE_C, so a test can override that too.
            for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
            if (!options.fakeTime.empty()) RemoveStaleFaketimeObjects();
            execvp(cargs[0], cargs.data());
            _exit(127);
        }
        // Set in both parent and child because either may run first; the group has to exist before
        // a kill addresses it.
        setpgid(pid, pid);
        // While the parent held this end open, read would never report the end of the output.
        close(outPipe[1]);
        c.pid = pid;
        c.out = outPipe[0];
    }
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> owners;
        int waitMs = -1;
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < children.size(); ++i) {
            Child& c = children[i];
            if (c.out < 0) continue;
            if (auto d = Deadline(c, runs[i]); d && !c.killed) {
                if (*d <= now) {
                    // The negative id addresses the whole process group. The child stays in the
                    // loop, so output written before the kill is still collected.
                    kill(-c.pid, SIGKILL);
                    c.killed = true;
                } else {
                    // Rounded up: 0.4 ms left becomes a wait of 1 ms, where rounding down would
                    // give 0 and make the loop spin until the deadline.
                    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*d - now).count());
                    waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
                }
            }
            fds.push_back({c.out, POLLIN, 0});
            owners.push_back(i);
        }
        if (fds.empty()) break;
        if (poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) throw std::runtime_error("poll");
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Child& c = children[owners[k]];
            char buf[4096];
            ssize_t n = read(c.out, buf, sizeof buf);
            if (n > 0) {
                c.result.out.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // An interrupted read is tried again in the next round. Other errors count as the
                // end, as on Linux a terminal master gives EIO once its slave side is closed.
                close(c.out);
                c.out = -1;
            }
        }
    }
    std::vector<RunResult> results;
    for (Child& c : children) {
        int status = 0;
        rusage usage{};
        // wait4 also returns the resource usage of this one child; on Linux ru_maxrss is in KiB.
        wait4(c.pid, &status, 0, &usage);
        c.result.maxRssKiB = usage.ru_maxrss;
        if (c.killed) kill(-c.pid, SIGKILL);  // whatever is left of the group
        // Death by a signal is reported as a shell does it: SIGKILL, signal 9, gives 137.
        c.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::ifstream ef(c.errFile, std::ios::binary);
        std::ostringstream es;
        es << ef.rdbuf();
        c.result.err = es.str();
        fs::remove(c.errFile);
        results.push_back(c.result);
    }
    return results;
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool HaveFakeTime() { return WANDR_FAKETIME[0] != '\0'; }

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

}  // namespace e2e
