// A host error at every file operation of a full readdressing run in turn,
// with each error that fits the operation, each run followed by a normal
// run: nothing lost, nothing doubled, the destination well-formed.
#include <string>
#include <vector>

#include "fault_fixture.h"

namespace {

using fault::Destination;

struct Fit {
    const char* kind;
    std::vector<const char*> errors;
};

// The errors each kind of operation can meet on a real disk.
const std::vector<Fit> kFits = {
    {"open", {"EACCES", "EIO"}},
    {"read", {"EIO"}},
    {"write", {"EIO", "ENOSPC", "EDQUOT", "EFBIG", "SHORT"}},
    {"seek", {"EIO"}},
    {"fstat", {"EIO"}},
    {"fsync", {"EIO"}},
    {"writebehind", {"EIO"}},
    {"dirsync", {"EIO"}},
    {"close", {"EIO"}},
    {"unlink", {"EACCES", "EIO"}},
    {"rename", {"EACCES", "EIO"}},
    {"mkdir", {"EACCES", "EIO"}},
    {"ftruncate", {"EIO"}},
    {"flock", {"EIO"}},
};

// The long mode adds the look-ups of name resolution.
const std::vector<Fit> kLookupFits = {
    {"stat", {"EIO"}},    {"lstat", {"EIO"}},    {"opendir", {"EACCES", "EIO"}},
    {"readdir", {"EIO"}}, {"realpath", {"EIO"}}, {"getcwd", {"EIO"}},
    {"access", {"EIO"}},  {"fcntl", {"EIO"}},
};

std::vector<const char*> ErrorsFor(const std::string& kind)
{
    std::vector<Fit> fits = kFits;
    if (fault::Exhaustive()) fits.insert(fits.end(), kLookupFits.begin(), kLookupFits.end());
    for (const Fit& fit : fits)
        if (kind == fit.kind) return fit.errors;
    return {};
}

void EveryOperationFails(Destination dest)
{
    const std::vector<fault::Op> ops = fault::Setup(dest).Trace();
    ASSERT_FALSE(ops.empty());
    long points = 0, runs = 0;
    for (const fault::Op& op : ops) {
        const std::vector<const char*> errors = ErrorsFor(op.kind);
        if (!errors.empty()) ++points;
        for (const char* error : errors) {
            const std::string what = std::string(fault::NameOf(dest)) + " destination, " + error + " at " +
                                     std::to_string(op.index) + " " + op.kind + " " + op.path;
            fault::Setup s(dest);
            const e2e::RunResult r =
                s.RunFaulted({{"WANDR_FAULT_AT", std::to_string(op.index)}, {"WANDR_FAULT_ERROR", error}});
            ++runs;
            ASSERT_EQ(s.Report().rfind("fired " + std::to_string(op.index) + " " + op.kind + " ", 0), 0u)
                << what << ": the run took another course than the traced one; report: " << s.Report() << r.out;
            // A quota or the file-size limit is a full disk: 101, with the line naming the file.
            if (op.kind == "write" && (error == std::string("EDQUOT") || error == std::string("EFBIG")) &&
                r.status != 0) {
                EXPECT_EQ(r.status, 101) << what;
                EXPECT_TRUE(r.err.ends_with(": Disk full (Runtime error 101)\n")) << what << ": " << r.err;
            }
            fault::CheckAfterFault(s, dest, r, what);
            fault::CheckAfterRerun(s, dest, what);
            if (testing::Test::HasFailure()) return;  // the first broken point is reported alone
        }
    }
    fault::PrintCoverage(std::string("host errors, ") + fault::NameOf(dest) + " destination", points, runs);
}

TEST(IoFaults, EveryOperationOfARunIntoAnExistingDestination)
{
    E2E_NEEDS_FAKETIME();
    EveryOperationFails(Destination::Existing);
}

TEST(IoFaults, EveryOperationOfARunIntoANewDestination)
{
    E2E_NEEDS_FAKETIME();
    EveryOperationFails(Destination::New);
}

}  // namespace
