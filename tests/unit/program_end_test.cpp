// Program end: the exit chain, the final line of a fatal end, nested fatal
// ends in handlers, and stable error addresses and captured call chains.
#include "runtime/program_end.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "runtime/files.h"
#include "test_support.h"

namespace {

using namespace wandr;
// Probe records the code address after its call site, Distance measures
// from it, EndStatus runs a body to its program end.
using testing_support::Distance;
using testing_support::EndStatus;
using testing_support::Probe;

// The error address lies right after the probe in the same function; a
// call that returns an object (a Fault) may be further off, as the sanitizer
// guards the object's stack slot between the two.
void ExpectJustAfter(CodeAddress site, CodeAddress probe, std::int64_t within = 64)
{
    const std::int64_t d = Distance(site, probe);
    EXPECT_GT(d, 0);
    EXPECT_LT(d, within);
}

// The final line "Runtime error NNN at SSSS:OOOO." CR LF, split into its
// three numbers; nullopt when the text has another form.
struct FinalLine {
    std::string code, segment, offset;
};
std::optional<FinalLine> ParseFinalLine(const std::string& out)
{
    const std::string form = "Runtime error ddd at hhhh:hhhh.\r\n";
    if (out.size() != form.size()) return std::nullopt;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        const bool ok = form[i] == 'd'   ? std::isdigit(c) != 0
                        : form[i] == 'h' ? std::isdigit(c) != 0 || (c >= 'A' && c <= 'F')
                                         : out[i] == form[i];
        if (!ok) return std::nullopt;
    }
    return FinalLine{out.substr(14, 3), out.substr(21, 4), out.substr(26, 4)};
}

// ---- exit handlers ----

struct HandlerLog {
    std::vector<std::string> events;
    std::vector<ExitHandler> headAtEntry;
};
HandlerLog handlerLog;
ExitHandler kept[3];

template <int N>
void Handler()
{
    handlerLog.headAtEntry.push_back(ExitChainHead());
    SetExitChainHead(kept[N]);
    handlerLog.events.push_back(std::string("H").append(std::to_string(N)));
}

CodeAddress failingHandlerProbe;

// Passes the chain on, then fails with 101 before its own work is done.
void FailingHandler()
{
    SetExitChainHead(kept[1]);
    handlerLog.events.push_back("fail-start");
    Probe(failingHandlerProbe);
    FatalExit(101);
    handlerLog.events.push_back("fail-rest");  // never reached
}

class ProgramEndTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        handlerLog = {};
    }
};

TEST_F(ProgramEndTest, HandlersRunNewestFirstEachPuttingItsPredecessorBack)
{
    kept[0] = InstallExitHandler(&Handler<0>);
    kept[1] = InstallExitHandler(&Handler<1>);
    kept[2] = InstallExitHandler(&Handler<2>);
    EXPECT_EQ(kept[0], nullptr);
    EXPECT_EQ(kept[1], &Handler<0>);

    EXPECT_EQ(EndStatus([] { NormalExit(0); }), 0);

    EXPECT_EQ(handlerLog.events, (std::vector<std::string>{"H2", "H1", "H0"}));
    // Each handler finds the chain taken off.
    EXPECT_EQ(handlerLog.headAtEntry, (std::vector<ExitHandler>{nullptr, nullptr, nullptr}));
    EXPECT_EQ(TakeOut(), "");
    EXPECT_FALSE(ErrorAddress().has_value());
    EXPECT_EQ(ExitChainHead(), nullptr);
}

TEST_F(ProgramEndTest, NormalExitWritesNothingAndEndsWithItsCode)
{
    kept[0] = InstallExitHandler(&Handler<0>);
    EXPECT_EQ(EndStatus([] { NormalExit(255); }), 255);
    EXPECT_EQ(handlerLog.events, std::vector<std::string>{"H0"});
    EXPECT_EQ(ErrorCode(), 255);
    EXPECT_EQ(TakeOut(), "");
}

TEST_F(ProgramEndTest, FatalExitWritesTheFinalLineAndEndsWithTheCode)
{
    struct Case {
        std::uint8_t code;
        const char* digits;
    };
    for (const Case c : {Case{93, "093"}, Case{5, "005"}, Case{201, "201"}, Case{0, "000"}}) {
        ResetProgramEndForTests();
        EXPECT_EQ(EndStatus([&] { FatalExit(c.code); }), c.code);
        const std::string out = TakeOut();
        const std::optional<FinalLine> line = ParseFinalLine(out);
        ASSERT_TRUE(line.has_value()) << out;
        EXPECT_EQ(line->code, c.digits);
        ASSERT_TRUE(ErrorAddress().has_value());
        EXPECT_EQ(std::stoul(line->segment, nullptr, 16), ErrorAddress()->segment);
        EXPECT_EQ(std::stoul(line->offset, nullptr, 16), ErrorAddress()->offset);
    }
}

TEST_F(ProgramEndTest, FatalEndInsideAHandlerSkipsItsRestRunsTheOthersAndWins)
{
    kept[0] = InstallExitHandler(&Handler<0>);
    kept[1] = InstallExitHandler(&FailingHandler);
    kept[2] = InstallExitHandler(&Handler<2>);

    EXPECT_EQ(EndStatus([] { FatalExit(93); }), 101);

    EXPECT_EQ(handlerLog.events, (std::vector<std::string>{"H2", "fail-start", "H0"}));
    EXPECT_EQ(ErrorCode(), 101);
    ExpectJustAfter(ErrorAddress().value(), failingHandlerProbe);
    const std::string out = TakeOut();
    const std::optional<FinalLine> line = ParseFinalLine(out);
    ASSERT_TRUE(line.has_value()) << out;
    EXPECT_EQ(line->code, "101");
}

// ---- error addresses and call chains ----

CodeAddress fProbe, gProbe, hProbe;

[[gnu::noinline]] void RaiseInF()
{
    Probe(fProbe);
    FatalExit(42);
}

[[gnu::noinline]] void CallFFromG()
{
    Probe(gProbe);
    RaiseInF();
}

[[gnu::noinline]] void CallFFromH()
{
    Probe(hProbe);
    RaiseInF();
}

// A checking helper: its error belongs to its caller's call site.
[[gnu::noinline]] void CheckingHelper() { FatalExitFromCaller(77); }

[[gnu::noinline]] void CallCheckingHelper()
{
    Probe(fProbe);
    CheckingHelper();
}

TEST_F(ProgramEndTest, OneCallSiteGivesOneAddressAndTheChainNamesTheCallers)
{
    CodeAddress bodyProbe{};
    EndStatus([&] {
        MarkProgramBody();
        Probe(bodyProbe);
        CallFFromG();
    });
    const CodeAddress viaG = ErrorAddress().value();
    ExpectJustAfter(viaG, fProbe);
    const std::vector<CodeAddress> chain = CapturedCallChain();
    ASSERT_EQ(chain.size(), 2u);
    ExpectJustAfter(chain[0], gProbe);
    ExpectJustAfter(chain[1], bodyProbe);

    // The same site raised again, over another caller: same address, other chain.
    ResetProgramEndForTests();
    EndStatus([&] {
        MarkProgramBody();
        CallFFromH();
    });
    EXPECT_EQ(ErrorAddress().value(), viaG);
    ASSERT_EQ(CapturedCallChain().size(), 2u);
    ExpectJustAfter(CapturedCallChain()[0], hProbe);
}

TEST_F(ProgramEndTest, AnErrorInTheMainBodyHasAnEmptyChain)
{
    CodeAddress bodyProbe{};
    EndStatus([&] {
        MarkProgramBody();
        Probe(bodyProbe);
        FatalExit(3);
    });
    ExpectJustAfter(ErrorAddress().value(), bodyProbe);
    EXPECT_TRUE(CapturedCallChain().empty());
}

TEST_F(ProgramEndTest, FatalExitFromCallerRaisesAtTheHelpersCallSite)
{
    CodeAddress bodyProbe{};
    EXPECT_EQ(EndStatus([&] {
                  MarkProgramBody();
                  Probe(bodyProbe);
                  CallCheckingHelper();
              }),
              77);
    ExpectJustAfter(ErrorAddress().value(), fProbe);
    ASSERT_EQ(CapturedCallChain().size(), 1u);
    ExpectJustAfter(CapturedCallChain()[0], bodyProbe);
}

// ---- faults handed back, and exit actions ----

// Finds a fault and hands it back instead of ending the program.
[[gnu::noinline]] Fault FindFaultInF()
{
    Probe(fProbe);
    Fault fault = FaultHere(100);
    asm volatile("");
    return fault;
}

[[gnu::noinline]] std::optional<Fault> FindFaultFromG()
{
    Probe(gProbe);
    std::optional<Fault> fault = FindFaultInF();
    asm volatile("");
    return fault;
}

// A fault found deep inside and ended far out reports where it was found,
// with the chain of calls active at that moment.
TEST_F(ProgramEndTest, AHandedBackFaultEndsAsIfRaisedWhereItWasFound)
{
    CodeAddress bodyProbe{};
    std::optional<Fault> fault;
    EXPECT_EQ(EndStatus([&] {
                  MarkProgramBody();
                  Probe(bodyProbe);
                  fault = FindFaultFromG();
                  EXPECT_EQ(TakeOut(), "");  // nothing ended yet
                  FatalEnd(*fault);
              }),
              100);
    constexpr std::int64_t kObjectCall = 256;
    ExpectJustAfter(ErrorAddress().value(), fProbe, kObjectCall);
    EXPECT_EQ(ErrorAddress().value(), fault->at);
    ASSERT_EQ(CapturedCallChain().size(), 2u);
    ExpectJustAfter(CapturedCallChain()[0], gProbe, kObjectCall);
    ExpectJustAfter(CapturedCallChain()[1], bodyProbe, kObjectCall);
    const std::optional<FinalLine> line = ParseFinalLine(TakeOut());
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->code, "100");
    // A success is no fault.
    EXPECT_FALSE(FaultOf(0).has_value());
}

// An exit action runs in the chain's order while its guard lives, and
// leaves the chain as it found it when the guard ends first.
TEST_F(ProgramEndTest, AnExitActionRunsAsAHandlerWhileItsGuardLives)
{
    kept[0] = InstallExitHandler(&Handler<0>);
    {
        ExitAction idle([] { handlerLog.events.push_back("idle"); });
    }
    EXPECT_EQ(ExitChainHead(), &Handler<0>);
    std::optional<ExitAction> action;
    action.emplace([] { handlerLog.events.push_back("action"); });
    kept[2] = InstallExitHandler(&Handler<2>);
    EXPECT_EQ(EndStatus([] { NormalExit(0); }), 0);
    EXPECT_EQ(handlerLog.events, (std::vector<std::string>{"H2", "action", "H0"}));
    action.reset();  // after the end: nothing left to take out
    EXPECT_EQ(ExitChainHead(), nullptr);
}

}  // namespace
