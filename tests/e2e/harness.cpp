#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
}

Installation::~Installation()
{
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
    if (!f) ADD_FAILURE() << "cannot write " << p;
}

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

std::vector<std::string> Installation::List(const std::string& rel) const
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Path(rel))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

std::string Slurp(int fd)
{
    std::string data;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) data.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    return data;
}

}  // namespace

RunResult Installation::Run(const RunOptions& options) const
{
    std::string program = WANDRPM_BINARY;
    if (!options.programDir.empty()) {
        fs::path dir = Path(options.programDir);
        fs::create_directories(dir);
        fs::path copy = dir / options.programName;
        if (!fs::exists(copy)) fs::copy_file(WANDRPM_BINARY, copy);
        program = copy.string();
    }
    fs::path cwd = Path(options.cwd);
    fs::create_directories(cwd);

    // Standard error is collected through a file so that both streams can
    // be read without interleaving deadlocks.
    std::string errFile = root_ + "/.stderr";
    int outPipe[2];
    if (pipe(outPipe) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errFd, 2);
        close(outPipe[0]);
        close(outPipe[1]);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (options.stdoutClosed) close(1);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        setenv("DOSDRIVE_C", root_.c_str(), 1);
        for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
        if (!options.fakeTime.empty()) {
            execlp("faketime", "faketime", options.fakeTime.c_str(), program.c_str(), static_cast<char*>(nullptr));
        } else {
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(outPipe[1]);
    RunResult r;
    r.out = Slurp(outPipe[0]);
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream ef(errFile, std::ios::binary);
    std::ostringstream es;
    es << ef.rdbuf();
    r.err = es.str();
    fs::remove(errFile);
    return r;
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
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void PutU16(std::string& s, std::size_t at, std::uint16_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

void PutU32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool HaveFakeTime() { return WANDR_FAKETIME[0] != '\0'; }

}  // namespace e2e
