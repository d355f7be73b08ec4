// Program end: the exit chain runs newest first, then the final line of a
// fatal end is written and the process ends with the error code.
#include "runtime/program_end.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/call_frames.h"
#include "platform/dos_names.h"
#include "platform/host.h"
#include "platform/memory.h"
#include "runtime/error_text.h"
#include "runtime/dry_run_notes.h"
#include "runtime/files.h"
#include "runtime/io_report.h"

namespace wandr {
namespace {

ExitHandler chainHead = nullptr;
std::uint8_t errorCode = 0;
std::optional<CodeAddress> errorAddress;
std::vector<CodeAddress> callChain;
std::string diagnosticName = "wandrpm";
// The DOS name of the file whose failure raised the fatal error, if any.
std::string failedFileAtRaise;
// Frames from the main body outwards (the main body included); 0 = not marked.
std::size_t bodyFrames = 0;

// Index of a return address among the frames; how many frames the trace
// facility itself adds is not fixed, so the position is looked up.
std::size_t IndexOf(const std::vector<void*>& frames, const void* returnAddress)
{
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i] == returnAddress) return i;
    return frames.size();
}

[[noreturn]] void RunChainAndEnd()
{
    while (chainHead != nullptr) {
        const ExitHandler handler = chainHead;
        chainHead = nullptr;
        handler();
    }
    if (errorAddress) {
        char line[40];
        std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\r\n", static_cast<unsigned>(errorCode),
                      static_cast<unsigned>(errorAddress->segment), static_cast<unsigned>(errorAddress->offset));
        (void)platform::WriteStdout(line);
        const std::string host = failedFileAtRaise.empty() ? "" : platform::DisplayHostPath(failedFileAtRaise);
        platform::WriteStderr(DiagnosticLine(diagnosticName, host, errorCode));
    }
    platform::EndProcess(errorCode);
}

// The fault `code` at the call site `depth` frames out from the public
// entry that called this: depth 0 is the call site of that entry itself.
[[gnu::noinline]] Fault Capture(std::uint8_t code, std::size_t depth)
{
    const std::vector<void*> frames = platform::CallerFrames();
    // frames[entry] lies in the public entry, the frames beyond in its callers.
    const std::size_t entry = IndexOf(frames, __builtin_return_address(0));
    const std::size_t site = entry + 1 + depth;
    const std::size_t body =
        bodyFrames > 0 && frames.size() >= bodyFrames ? frames.size() - bodyFrames : frames.size() - 1;
    const FailedFile& failed = LastFailedFile();
    Fault fault;
    fault.code = code;
    if (failed.code == code && !failed.link.empty() && failed.link == platform::LastRefusedLink())
        fault.refusedLink = failed.link;
    fault.failedFile = IsFileErrorCode(code) && failed.code == code ? failed.name : "";
    fault.at = site < frames.size() ? CodeAddressOf(frames[site]) : CodeAddress{};
    for (std::size_t i = site + 1; i <= body && i < frames.size(); ++i) fault.chain.push_back(CodeAddressOf(frames[i]));
    return fault;
}

// The exit actions in the chain, innermost last: the chain's handler for
// an action takes the last one, as the newest installed runs first.
struct ActionNode {
    std::uint64_t id;
    std::function<void()> action;
    ExitHandler previous;
};
std::vector<ActionNode> actions;
std::uint64_t nextActionId = 1;

void RunInnermostAction()
{
    if (actions.empty()) return;
    ActionNode node = std::move(actions.back());
    actions.pop_back();
    SetExitChainHead(node.previous);
    if (node.action) node.action();
}

}  // namespace

[[gnu::noinline]] Fault FaultHere(std::uint8_t code)
{
    Fault fault = Capture(code, 0);
    asm volatile("" ::: "memory");  // no sibling call: Capture must find this frame
    return fault;
}

[[gnu::noinline]] Fault FaultFromCaller(std::uint8_t code)
{
    Fault fault = Capture(code, 1);
    asm volatile("" ::: "memory");  // no sibling call: Capture must find this frame
    return fault;
}

[[gnu::noinline]] std::optional<Fault> FaultOf(std::uint16_t result)
{
    if (result == 0) return std::nullopt;
    std::optional<Fault> fault = Capture(static_cast<std::uint8_t>(result), 0);
    asm volatile("" ::: "memory");  // no sibling call: Capture must find this frame
    return fault;
}

void FatalEnd(const Fault& fault)
{
    if (!fault.refusedLink.empty()) RefuseSymbolicLink(fault.refusedLink);
    errorCode = fault.code;
    failedFileAtRaise = fault.failedFile;
    errorAddress = fault.at;
    callChain = fault.chain;
    RunChainAndEnd();
}

ExitAction::ExitAction(std::function<void()> action) : id_(nextActionId++)
{
    actions.push_back({id_, std::move(action), InstallExitHandler(&RunInnermostAction)});
}

ExitAction::~ExitAction()
{
    if (actions.empty() || actions.back().id != id_) return;  // ran already
    // Still the chain's head: taken out; below a newer handler it stays, idle.
    if (chainHead == &RunInnermostAction) {
        chainHead = actions.back().previous;
        actions.pop_back();
    } else {
        actions.back().action = nullptr;
    }
}

ExitHandler ExitChainHead() { return chainHead; }

void SetExitChainHead(ExitHandler handler) { chainHead = handler; }

ExitHandler InstallExitHandler(ExitHandler handler)
{
    const ExitHandler previous = chainHead;
    chainHead = handler;
    return previous;
}

[[gnu::noinline]] void FatalExit(std::uint8_t code) { FatalEnd(Capture(code, 0)); }

[[gnu::noinline]] void FatalExitFromCaller(std::uint8_t code) { FatalEnd(Capture(code, 1)); }

void NormalExit(std::uint8_t code)
{
    errorCode = code;
    errorAddress.reset();
    callChain.clear();
    RunChainAndEnd();
}

void RefuseSymbolicLink(std::string_view dosName)
{
    // A screen that fails loses the line, not the refusal.
    (void)IoReportChannel().WriteLn({dosName, HostSuffix(dosName), " ist ein symbolischer Link, nichts ver\x84ndert."},
                                    Check::Off);
    platform::WriteStderr(StopLine(diagnosticName, platform::DisplayHostPath(dosName),
                                   "is a symbolic link, nothing changed",
                                   "put the file itself in its place, or remove the link"));
    if (!errorAddress) {
        errorCode = kSymbolicLinkStatus;
        callChain.clear();
    }
    RunChainAndEnd();
}

void SetDiagnosticName(std::string_view program) { diagnosticName = program; }

std::string_view DiagnosticName() { return diagnosticName; }

std::uint8_t ErrorCode() { return errorCode; }

std::optional<CodeAddress> ErrorAddress() { return errorAddress; }

std::uint16_t PrefixSegment() { return platform::kPrefixSegment; }

const std::vector<CodeAddress>& CapturedCallChain() { return callChain; }

[[gnu::noinline]] void MarkProgramBody()
{
    // The frame holding our return address is the main body's: count it and all beyond.
    const std::vector<void*> frames = platform::CallerFrames();
    bodyFrames = frames.size() - std::min(IndexOf(frames, __builtin_return_address(0)), frames.size() - 1);
}

void ResetProgramEndForTests()
{
    chainHead = nullptr;
    errorCode = 0;
    errorAddress.reset();
    callChain.clear();
    bodyFrames = 0;
    actions.clear();
}

CodeAddress CodeAddressOf(const void* code)
{
    const std::uintptr_t offset = platform::ImageOffsetOf(code);
    return CodeAddress{static_cast<std::uint16_t>(offset >> 16), static_cast<std::uint16_t>(offset & 0xFFFF)};
}

}  // namespace wandr
