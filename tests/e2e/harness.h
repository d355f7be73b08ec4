// Test installations: a temporary directory mapped as drive C:, the built
// program copied into it, and runs of the program with captured output.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The queue directory of the demo installations (host and DOS form) and the
// stems of its pairs: the source queue, the destination queue and the pair
// of personal messages kept back.
inline const std::string kIo = "LURM/NET/IO/";
inline const std::string kDosIo = "C:\\LURM\\NET\\IO\\";
inline const std::string kSource = "BETA0001";  // queue for ALPHA, BETA's part first
inline const std::string kDest = "0001BETA";
inline const std::string kKept = "WPMBEH";
inline const std::string kKeptTemp = "WPMBEHN";  // the new kept pair while a command writes it

// A pair's files as the program names them: stem.PAR and stem.DAT for a
// queue, stem.IDX and stem.TXT for the kept pairs.
inline std::string IndexFile(const std::string& stem)
{
    const bool kept = stem.ends_with(kKept) || stem.ends_with(kKeptTemp);
    return stem + (kept ? ".IDX" : ".PAR");
}
inline std::string TextFile(const std::string& stem)
{
    const bool kept = stem.ends_with(kKept) || stem.ends_with(kKeptTemp);
    return stem + (kept ? ".TXT" : ".DAT");
}

struct RunResult {
    int status = -1;     // exit status (or 128 + signal)
    std::string out;     // standard output, bytes as written
    std::string err;     // standard error
    long maxRssKiB = 0;  // peak resident memory of the started process
};

struct RunOptions {
    std::string cwd = "LURM";         // working directory, relative to the drive root
    std::string programDir = "LURM";  // where the program is copied ("" = run the build's binary)
    std::string programName = "wandrpm";
    std::vector<std::pair<std::string, std::string>> env;  // extra variables
    std::string fakeTime;                                  // for faketime, e.g. "2026-12-23 14:03:59"
    bool stdoutClosed = false;                             // start the program without descriptor 1
    std::vector<std::string> args;                         // command-line arguments
    bool driveC = true;                                    // false: run without DOSDRIVE_C
    bool terminal = false;                                 // standard output on a pseudo-terminal (raw mode)
    std::string binary = WANDRPM_BINARY;                   // the built program to run
    std::vector<std::string> prefix;  // a command the run goes through, e.g. strace and its options
    long startDelayMicros = 0;        // RunTogether: start this long after the first
    // SIGKILL the run this long after its start. Not with fakeTime: a killed
    // faketime leaves its semaphore in /dev/shm, which breaks a later faketime
    // that gets the same process id.
    long killAfterMicros = -1;
    int timeoutSeconds = 0;  // guard: SIGKILL a run that hangs (status 137)
};

class Installation {
public:
    Installation();
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& rel) const;                      // host path below the root
    void Write(const std::string& rel, const std::string& bytes) const;  // creates directories
    std::string Read(const std::string& rel) const;                      // fails the test when missing
    bool Exists(const std::string& rel) const;
    void MakeDir(const std::string& rel) const;
    void SetModTime(const std::string& rel, std::time_t when) const;
    // Names of the entries of a directory, sorted.
    std::vector<std::string> List(const std::string& rel) const;

    RunResult Run(const RunOptions& options = {}) const;
    // Every file and directory below the root with its size and contents
    // hash, for checking that a run changed nothing.
    std::string Snapshot() const;
    // Every entry below the root but those `skip` names (paths relative to
    // the root), sorted: "path dir", "path link to TARGET" or "path HASH".
    std::vector<std::string> Entries(const std::function<bool(const std::string&)>& skip) const;
    // Several runs at once in this installation, started in order of their delays.
    std::vector<RunResult> RunTogether(const std::vector<RunOptions>& runs) const;

private:
    std::string root_;
};

// Local time_t for a calendar date and time (TZ of the test process).
std::time_t LocalTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

// Whether faketime was found when the build was configured; runs with
// RunOptions::fakeTime need it.
bool HaveFakeTime();
// Whether strace runs here; tests that make a chosen call of a run fail or
// kill it go through it.
bool HaveStrace();

}  // namespace e2e

// Skips the running test where faketime is missing; a test whose runs set
// RunOptions::fakeTime starts with it.
#define E2E_NEEDS_FAKETIME() \
    if (!::e2e::HaveFakeTime()) GTEST_SKIP() << "faketime not found (Debian package faketime)"
