// Test installations: a temporary directory mapped as drive C:, the built
// program copied into it, and runs of the program with captured output.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct RunResult {
    int status = -1;      // exit status (or 128 + signal)
    std::string out;      // standard output, bytes as written
    std::string err;      // standard error
    long maxRssKiB = 0;   // peak resident memory of the started process
};

struct RunOptions {
    std::string cwd = "LURM";         // working directory, relative to the drive root
    std::string programDir = "LURM";  // where the program is copied ("" = run the build's binary)
    std::string programName = "wandrpm";
    std::vector<std::pair<std::string, std::string>> env;  // extra variables
    std::string fakeTime;             // for faketime, e.g. "2026-12-23 14:03:59"
    bool stdoutClosed = false;        // start the program without descriptor 1
    std::vector<std::string> args;    // command-line arguments
    std::vector<std::string> prefix;  // a command the run goes through, e.g. strace and its options
    long startDelayMicros = 0;        // RunTogether: start this long after the first
    // SIGKILL the run this long after its start. Not with fakeTime: a killed
    // faketime leaves its semaphore in /dev/shm, which breaks a later faketime
    // that gets the same process id.
    long killAfterMicros = -1;
    int timeoutSeconds = 0;           // guard: SIGKILL a run that hangs (status 137)
};

class Installation {
public:
    Installation();
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& rel) const;  // host path below the root
    void Write(const std::string& rel, const std::string& bytes) const;  // creates directories
    std::string Read(const std::string& rel) const;   // fails the test when missing
    bool Exists(const std::string& rel) const;
    void MakeDir(const std::string& rel) const;
    void SetModTime(const std::string& rel, std::time_t when) const;
    // Names of the entries of a directory, sorted.
    std::vector<std::string> List(const std::string& rel) const;

    RunResult Run(const RunOptions& options = {}) const;
    // Several runs at once in this installation, started in order of their delays.
    std::vector<RunResult> RunTogether(const std::vector<RunOptions>& runs) const;

private:
    std::string root_;
};

// Local time_t for a calendar date and time (TZ of the test process).
std::time_t LocalTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

// Little-endian helpers for building binary fixtures.
void PutU16(std::string& s, std::size_t at, std::uint16_t v);
void PutU32(std::string& s, std::size_t at, std::uint32_t v);

}  // namespace e2e
