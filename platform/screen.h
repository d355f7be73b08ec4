// The console library's text screen, modelled in the video memory of the
// memory model (80 x 25 cells of character and attribute at B800:0000):
// window, cursor, text attribute, snow check and Ctrl-Break (SIGINT).
// Nothing here touches the host terminal.
#pragma once

#include <cstdint>
#include <string_view>

namespace wandr::platform {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

struct Window {
    int left = 1, top = 1, right = kScreenColumns, bottom = kScreenRows;  // 1-based, inclusive
};

// Start-up of the console library: full-screen window, cursor at 1,1,
// attribute 7, last text mode 3 (colour); puts /dev/null on standard
// descriptors the process lacks, installs the SIGINT catcher and ignores
// SIGPIPE, so a write to a closed pipe fails with 160, and SIGXFSZ, so a
// write past the file-size limit fails with 101.
void ScreenStartup();

Window CurrentWindow();
void SetWindow(int left, int top, int right, int bottom);
// Cursor relative to the window, 1-based.
int CursorColumn();
int CursorRow();
void GotoXY(int column, int row);
std::uint8_t TextAttribute();
void SetTextAttribute(std::uint8_t attribute);
// Last text mode (7 = monochrome).
int LastTextMode();
bool CheckSnow();
void SetCheckSnow(bool on);

// Writes characters at the cursor with the text attribute, wrapping in the
// window. A break check runs first (see CheckBreak).
void ScreenWrite(std::string_view text);

// Reads the CRT status register: bit 0 alternates so that retrace waits end.
std::uint8_t ReadCrtStatus(std::uint16_t port);
// Number of CRT status reads so far, for tests.
std::uint64_t CrtStatusReadCount();

// Ctrl-Break. With the check on, a pending SIGINT ends the program at the
// next screen operation ("^C", line end, exit 255 through the normal end);
// with it off SIGINT is ignored.
void SetCheckBreak(bool on);
bool CheckBreakEnabled();
// True once a SIGINT has arrived and not yet been handled.
bool BreakPending();
void ClearBreak();
// Called by every screen operation; installed by the run time so that the
// end goes through its exit chain.
using BreakAction = void (*)();
void SetBreakAction(BreakAction action);
void PollBreak();

}  // namespace wandr::platform
