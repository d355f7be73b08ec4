// Program end: the exit chain of module handlers, fatal and normal ends, the
// error code and the address at which a fatal error was raised, and the
// chain of active calls captured at that moment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wandr {

// A code address as segment:offset, counted from the program's load address
// (the segment holds the offset's upper 16 bits), so that one call site
// gives the same address in every run of the same build.
struct CodeAddress {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
    friend bool operator==(const CodeAddress&, const CodeAddress&) = default;
};

using ExitHandler = void (*)();

// Installing a handler: the module keeps the current head and makes its own
// handler the head; when it runs it first puts the kept handler back.
ExitHandler ExitChainHead();
void SetExitChainHead(ExitHandler handler);
// Both steps in one: returns the previous head for the module to keep.
ExitHandler InstallExitHandler(ExitHandler handler);

// Ends the program with a fatal error raised at the call site of FatalExit.
[[noreturn]] void FatalExit(std::uint8_t code);
// For checking helpers: the error is raised at the call site of the helper
// that calls this (one frame further out than FatalExit's caller).
[[noreturn]] void FatalExitFromCaller(std::uint8_t code);
// Ends the program with an exit code and no error address.
[[noreturn]] void NormalExit(std::uint8_t code);

// A fatal error found and not yet raised: its code, the call site and the
// chain of active calls at the moment it was found, and the file whose
// failure it is. A helper hands it back to the one that ends the program.
struct Fault {
    std::uint8_t code = 0;
    CodeAddress at;
    std::vector<CodeAddress> chain;
    std::string failedFile;   // DOS name, "" when the code is not a file's
    std::string refusedLink;  // the failure was a refusal at this symbolic link
};
// The fault `code` at the call site of FaultHere.
[[nodiscard]] Fault FaultHere(std::uint8_t code);
// A file operation's result: nothing for 0, otherwise the fault of its exit
// code at the call site of FaultOf.
[[nodiscard]] std::optional<Fault> FaultOf(std::uint16_t result);
// For checking helpers: the fault at the call site of the helper that
// calls this (one frame further out than FaultHere's caller).
[[nodiscard]] Fault FaultFromCaller(std::uint8_t code);
// Ends the program with the fatal error as if raised where it was found.
[[noreturn]] void FatalEnd(const Fault& fault);

// An action of the exit chain for as long as the guard lives: on any end of
// the program meanwhile it runs in the chain's order, as a handler installed
// when the guard was made.
class ExitAction {
public:
    explicit ExitAction(std::function<void()> action);
    ~ExitAction();
    ExitAction(const ExitAction&) = delete;
    ExitAction& operator=(const ExitAction&) = delete;

private:
    std::uint64_t id_;
};

// The status of a refusal to write through a symbolic link (sysexits
// EX_CANTCREAT).
constexpr std::uint8_t kSymbolicLinkStatus = 73;
// A symbolic link at a name the program writes: one line naming it on the
// I/O report channel ("<name> (<host path>) ist ein symbolischer Link,
// nichts ver\x84ndert."), then the end with status 73 through the exit
// chain, no error report. During a fatal end that end goes on with its own
// code. A fatal error raised on a file failure that was refused at a link
// (LastFailedFile().link) ends this way instead.
[[noreturn]] void RefuseSymbolicLink(std::string_view dosName);

// The program name that starts the standard-error line of a fatal end
// ("wandrpm" unless a companion tool sets its own).
void SetDiagnosticName(std::string_view program);
// The program's name on the standard error ("wandrpm").
std::string_view DiagnosticName();

// Program-end state, read by the fatal-error handler.
std::uint8_t ErrorCode();
std::optional<CodeAddress> ErrorAddress();
std::uint16_t PrefixSegment();

// Return addresses of the frames that were active when the fatal error was
// raised: the call site of the raising function in its caller first, then
// outwards, up to (including) the call made from the program's main body.
// Empty for an error raised in the main body itself.
const std::vector<CodeAddress>& CapturedCallChain();

// Marks the caller as the program's main body (the outermost frame of the
// call chain). The entry calls it first; tests call it from the test body.
void MarkProgramBody();

// Tests: empties the exit chain and the program-end state.
void ResetProgramEndForTests();

// The code address of a host code pointer.
CodeAddress CodeAddressOf(const void* code);

}  // namespace wandr
