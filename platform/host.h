// Process services of the host: the program's own path, the environment,
// the clock and the BIOS tick count, the console output and the process end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_files.h"

namespace wandr::platform {

// The program's own path as DOS gives it: the executable's real location on
// its drive, file name upper-cased, ".EXE" appended when it has no extension
// (C:\LURM\WANDRPM.EXE). Off all drives: the current directory plus that name.
std::string ProgramPath();
// A companion tool that reads the installation as the program does: its
// own path then carries the program's file name ("WANDRPM.EXE").
void SetProgramFileName(std::string_view fileName);

// Environment look-up: the exact name, else the first variable equal without
// regard to ASCII case; names compared on their first 31 characters.
std::optional<std::string> GetEnv(std::string_view name);

// Local date and time (TZ honoured) as the DOS date and time services give it.
struct LocalDateTime {
    std::uint16_t year = 0;                          // full calendar year, e.g. 2026
    std::uint8_t month = 0, day = 0, dayOfWeek = 0;  // dayOfWeek 0 = Sunday
    std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
LocalDateTime Now();
// Number of host clock readings made by Now(), for tests of the caching.
std::uint64_t ClockReadCount();

// Ticks since local midnight at 1193182/65536 a second, kept in the BIOS data
// area (0040:006C) of the memory model as a side effect.
std::uint32_t BiosTicks();
// The same count without storing it (the memory model's start-up uses it).
std::uint32_t TicksSinceMidnight();

// The standard output: descriptor 1, unbuffered, in the console view
// (platform/console_view.h). Returns a result code (0, or 160/101 for a
// failed write).
[[nodiscard]] ResultCode WriteStdout(std::string_view bytes);
// Screen text whose failed write ends nothing (the net log's screen twin):
// gathered and written in large blocks, straight through to a terminal.
// WriteStdout, WriteStderr and EndProcess write what is gathered first.
void WriteStdoutGathered(std::string_view bytes);
// Writes the gathered screen text now; a failure drops it.
void FlushStdout();
// The standard error (descriptor 2) for the diagnostics of a Linux tool;
// a failed write is not reported anywhere.
void WriteStderr(std::string_view bytes);
// Opens /dev/null on each of the descriptors 0..2 that the process was
// started without, so that no file opened later takes the place of the
// standard output and receives the console text.
void OpenMissingStandardDescriptors();

// Ends the process with the status. Tests may install a replacement (which
// must not return, for example by throwing) to keep the process alive.
[[noreturn]] void EndProcess(int status);
using EndProcessHook = void (*)(int status);
void SetEndProcessHook(EndProcessHook hook);

// Misuse by the program itself, a broken internal rule that no input can
// cause: "wandrpm: <what>" on the standard error, then the process ends at
// once with status 204, past the exit chain and any test hook.
[[noreturn]] void InternalError(std::string_view what);

// Tests: while a sink is set, WriteStdout appends to it instead of fd 1.
void SetStdoutCaptureForTests(std::string* sink);

}  // namespace wandr::platform
