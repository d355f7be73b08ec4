// The fault seam's power-loss model on scripted calls: what a file keeps of
// its writes, and which directory entry changes survive.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// One script for the probe. The steps run in a directory that starts with the files "old" and
// "other", each holding its own name, and the whole directory is compared afterwards, so an extra
// file fails as well.
struct Case {
    const char* name;
    std::vector<std::string> steps;
    // "all", "none" or a list of numbers counted from 0 in the order the changes were made. With
    // "0,2" in the last case the deletions of "old" and "other" survive while change 1, the
    // creation of "a", is undone, which leaves the directory empty.
    const char* keep;  // the pending entry changes that survive
    Files after;       // the directory "d" after the power loss
};

// Content and name are made durable separately: fsync fixes the bytes, dirsync the entries. A file
// that was written and synced is therefore gone under "none" until the directory is synced too,
// and an unsynced one survives under "all" with no content.
const std::vector<Case> kCases = {
    {"new file never synced is empty",
     {"open d/a", "write d/a xy"},
     "all",
     {{"a", ""}, {"old", "old"}, {"other", "other"}}},
    {"synced file keeps what it held at the sync",
     {"open d/a", "write d/a xy", "fsync d/a", "write d/a z"},
     "all",
     {{"a", "xy"}, {"old", "old"}, {"other", "other"}}},
    {"create not made durable is undone",
     {"open d/a", "write d/a xy", "fsync d/a"},
     "none",
     {{"old", "old"}, {"other", "other"}}},
    {"directory sync makes the create durable",
     {"open d/a", "write d/a xy", "fsync d/a", "dirsync d"},
     "none",
     {{"a", "xy"}, {"old", "old"}, {"other", "other"}}},
    {"unsynced append to an old file is dropped",
     {"open d/old", "write d/old more"},
     "all",
     {{"old", "old"}, {"other", "other"}}},
    {"truncated file never synced is empty",
     {"trunc d/old", "write d/old new"},
     "all",
     {{"old", ""}, {"other", "other"}}},
    {"undone delete brings back the durable content",
     {"open d/old", "write d/old more", "unlink d/old"},
     "none",
     {{"old", "old"}, {"other", "other"}}},
    {"kept delete", {"unlink d/old"}, "all", {{"other", "other"}}},
    {"delete made durable", {"unlink d/old", "dirsync d"}, "none", {{"other", "other"}}},
    {"undone rename moves back", {"rename d/old d/new"}, "none", {{"old", "old"}, {"other", "other"}}},
    {"kept rename", {"rename d/old d/new"}, "all", {{"new", "old"}, {"other", "other"}}},
    {"undone delete of a renamed file",
     {"rename d/old d/new", "unlink d/new"},
     "none",
     {{"old", "old"}, {"other", "other"}}},
    {"only the first change survives", {"unlink d/old", "unlink d/other"}, "0", {{"other", "other"}}},
    {"only the second change survives", {"unlink d/old", "unlink d/other"}, "1", {{"old", "old"}}},
    {"the first and third changes survive",
     {"unlink d/old", "open d/a", "write d/a xy", "fsync d/a", "unlink d/other"},
     "0,2",
     {}},
};

struct ErrorCase {
    const char* kind;
    const char* error;
    int status;   // the probe's: 2 when a step failed
    Files after;  // "d" after the steps open, write "abcd", close
};

// SHORT stores half of the four bytes. The status 137 is 128 + 9, a shell's value for a process
// ended by SIGKILL; unlike a power loss, a kill takes back nothing already written, so the
// unsynced "abcd" stays.
const std::vector<ErrorCase> kErrorCases = {
    {"open", "EACCES", 2, {}},
    {"write", "EIO", 2, {{"a", ""}}},
    {"write", "ENOSPC", 2, {{"a", ""}}},
    {"write", "SHORT", 2, {{"a", "ab"}}},
    {"close", "EIO", 2, {{"a", "abcd"}}},
    {"close", "KILL", 137, {{"a", "abcd"}}},  // killed: what was written stays
    // An error that does not fit its operation never fires.
    {"write", "EACCES", 0, {{"a", "abcd"}}},
    {"close", "ENOSPC", 0, {{"a", "abcd"}}},
};

// Reads in binary and keys by the bare file name, so the result compares directly with the tables.
// The directory is expected to be flat.
Files Contents(const fs::path& dir)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        files[entry.path().filename().string()] = s.str();
    }
    return files;
}

// The status remains -1 when no directory could be made or the shell did not exit normally; no
// table row expects that value, so such a run fails.
struct ProbeResult {
    int status = -1;
    Files after;
    bool sameFiles = true;  // every name there before and after names the same inode
};

// Taken before and after the probe to tell a file that was moved back from one that was written
// anew with equal bytes. A name whose stat fails is left out.
std::map<std::string, ino_t> Inodes(const fs::path& dir)
{
    std::map<std::string, ino_t> inodes;
    for (const auto& entry : fs::directory_iterator(dir)) {
        struct stat st {};
        if (stat(entry.path().c_str(), &st) == 0) inodes[entry.path().filename().string()] = st.st_ino;
    }
    return inodes;
}

// Runs the probe's steps in a fresh directory "d" holding `before`.
ProbeResult Probe(const std::string& env, const std::vector<std::string>& steps, const Files& before)
{
    // mkdtemp replaces the X characters in the string itself, so the root is taken from it only
    // after the call.
    std::string tmpl = (fs::temp_directory_path() / "wandr-model-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return {};
    const fs::path root = tmpl;
    fs::create_directory(root / "d");
    // Each stream is a temporary that is closed at the end of its statement, so the content is in
    // the file before the inodes are read and the probe starts.
    for (const auto& [name, content] : before) std::ofstream(root / "d" / name) << content;
    const std::map<std::string, ino_t> inodesBefore = Inodes(root / "d");
    // The change of directory lets the steps use relative paths such as d/a. Every step is quoted
    // to reach the probe as one argument in spite of its spaces, so a step must not contain a
    // single quote.
    std::string command = "cd '" + root.string() + "' && " + env + " '" FAULT_PROBE_BINARY "'";
    for (const std::string& step : steps) command += " '" + step + "'";
    const int status = std::system(command.c_str());
    ProbeResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.after = Contents(root / "d");
    // Only names present both before and after are compared; created files and removed ones have
    // no counterpart.
    for (const auto& [name, inode] : Inodes(root / "d"))
        if (inodesBefore.contains(name) && inodesBefore.at(name) != inode) r.sameFiles = false;
    fs::remove_all(root);
    return r;
}

TEST(PowerLossModel, FilesAndEntriesAfterTheLoss)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // No step in the table is a stat, so the loss is tied to none of them, and the expected
        // directories assume that all steps were carried out first.
        const ProbeResult r = Probe(
            std::string("WANDR_FAULT_KIND=stat WANDR_FAULT_AT=1 WANDR_FAULT_ERROR=POWER WANDR_FAULT_KEEP=") + c.keep,
            c.steps, {{"old", "old"}, {"other", "other"}});
        EXPECT_EQ(r.status, 99);
        EXPECT_EQ(r.after, c.after);
        EXPECT_TRUE(r.sameFiles) << "a file came back as another file";
    }
}

TEST(FaultSeam, ChosenErrorMeetsTheFirstOperationOfItsKindWhereItFits)
{
    for (const ErrorCase& c : kErrorCases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.error);
        // The count runs within the chosen kind, so 1 means the first write or the first close and
        // not the first operation. The steps before it take effect, which is why a failed write
        // still leaves an empty "a".
        const ProbeResult r =
            Probe(std::string("WANDR_FAULT_AT=1 WANDR_FAULT_KIND=") + c.kind + " WANDR_FAULT_ERROR=" + c.error,
                  {"open d/a", "write d/a abcd", "close d/a"}, {});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.after, c.after);
    }
}

}  // namespace
