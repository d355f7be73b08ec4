// A host error at every file operation of a full readdressing run in turn,
// with each error that fits the operation, each run followed by a normal
// run: nothing lost, nothing doubled, the destination well-formed.
#include <string>
#include <vector>

#include "fault_fixture.h"

namespace {

using fault::Destination;

// `whileJournalled`: outside the long mode only the operations at which the
// journal may be on the disk (before it, the run is any run).
void EveryOperationFails(const fault::Shape& shape, bool whileJournalled = false)
{
    const std::vector<fault::Op> ops = fault::Setup(shape).Trace();
    ASSERT_FALSE(ops.empty());
    const auto [first, last] = fault::JournalWindow(ops);
    long points = 0, runs = 0;
    for (const fault::Op& op : ops) {
        if (whileJournalled && !fault::Exhaustive() && (op.index < first || op.index > last)) continue;
        const std::vector<const char*> errors = fault::ErrorsFor(op.kind);
        if (!errors.empty()) ++points;
        for (const char* error : errors) {
            const std::string what =
                fault::NameOf(shape) + ", " + error + " at " + std::to_string(op.index) + " " + op.kind + " " + op.path;
            fault::Setup s(shape);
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
            fault::CheckAfterFault(s, r, what);
            fault::CheckAfterRerun(s, what);
            if (testing::Test::HasFailure()) return;  // the first broken point is reported alone
        }
    }
    fault::PrintCoverage("host errors, " + fault::NameOf(shape), points, runs);
}

TEST(IoFaults, EveryOperationOfARunIntoAnExistingDestination)
{
    E2E_NEEDS_FAKETIME();
    EveryOperationFails(fault::Shape{Destination::Existing});
}

TEST(IoFaults, EveryOperationOfARunIntoANewDestination)
{
    E2E_NEEDS_FAKETIME();
    EveryOperationFails(fault::Shape{Destination::New});
}

TEST(IoFaults, EveryOperationOfARunIntoAKeptPairThatExists)
{
    E2E_NEEDS_FAKETIME();
    EveryOperationFails(fault::Shape{Destination::Existing, false, true}, true);
}

}  // namespace
