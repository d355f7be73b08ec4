// The console library's text screen in the video memory of the memory model:
// window, cursor, attribute, snow check and the Ctrl-Break check on SIGINT.
#include "platform/screen.h"

#include <csignal>

#include "platform/host.h"
#include "platform/memory.h"

namespace wandr::platform {
namespace {

constexpr std::uint8_t kNormalAttribute = 7;
constexpr int kColourTextMode = 3;

struct ScreenState {
    Window window{};
    int column = 1;  // relative to the window
    int row = 1;
    std::uint8_t attribute = kNormalAttribute;
    int lastMode = kColourTextMode;
    bool checkSnow = false;
    bool checkBreak = true;
    BreakAction breakAction = nullptr;
    std::uint8_t crtStatus = 0;
    std::uint64_t crtReads = 0;
};

ScreenState screen;
volatile std::sig_atomic_t breakSignalled = 0;

void OnInterrupt(int) { breakSignalled = 1; }

void DefaultBreakAction()
{
    (void)WriteStdout("^C\r\n");  // the program ends either way
    EndProcess(255);
}

std::span<std::uint8_t> Cell(int column, int row)  // absolute, 1-based
{
    const auto index = static_cast<std::uint32_t>((row - 1) * kScreenColumns + (column - 1));
    return MemoryAt(FarPtr(Linear(kVideoSegment, 0) + index * 2), 2);
}

int WindowWidth() { return screen.window.right - screen.window.left + 1; }
int WindowHeight() { return screen.window.bottom - screen.window.top + 1; }

// Moves the window's rows up by one and blanks its bottom row.
void ScrollWindowUp()
{
    const Window& w = screen.window;
    for (int row = w.top; row < w.bottom; ++row)
        for (int column = w.left; column <= w.right; ++column) {
            const auto below = Cell(column, row + 1);
            const auto cell = Cell(column, row);
            cell[0] = below[0];
            cell[1] = below[1];
        }
    for (int column = w.left; column <= w.right; ++column) {
        const auto cell = Cell(column, w.bottom);
        cell[0] = ' ';
        cell[1] = screen.attribute;
    }
}

void LineFeed()
{
    if (screen.row < WindowHeight()) {
        ++screen.row;
        return;
    }
    ScrollWindowUp();
}

void PutChar(char c)
{
    switch (c) {
    case '\r': screen.column = 1; return;
    case '\n': LineFeed(); return;
    case '\a': return;  // the bell makes no mark on the screen
    case '\b':
        if (screen.column > 1) --screen.column;
        return;
    default: break;
    }
    const auto cell = Cell(screen.window.left + screen.column - 1, screen.window.top + screen.row - 1);
    cell[0] = static_cast<std::uint8_t>(c);
    cell[1] = screen.attribute;
    if (++screen.column > WindowWidth()) {
        screen.column = 1;
        LineFeed();
    }
}

}  // namespace

void ScreenStartup()
{
    OpenMissingStandardDescriptors();
    screen.window = Window{};
    screen.column = 1;
    screen.row = 1;
    screen.attribute = kNormalAttribute;
    screen.lastMode = kColourTextMode;
    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    // A reader that has gone away makes a screen write fail (160) and the
    // program end through its exit chain, instead of killing it outright.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit (ulimit -f) makes a write fail (101) instead.
    std::signal(SIGXFSZ, SIG_IGN);
}

Window CurrentWindow() { return screen.window; }

// Like the console library, a window outside the screen is ignored.
void SetWindow(int left, int top, int right, int bottom)
{
    PollBreak();
    if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right || top > bottom) return;
    screen.window = Window{left, top, right, bottom};
    screen.column = 1;
    screen.row = 1;
}

int CursorColumn() { return screen.column; }

int CursorRow() { return screen.row; }

// A position outside the window is ignored.
void GotoXY(int column, int row)
{
    PollBreak();
    if (column < 1 || row < 1 || column > WindowWidth() || row > WindowHeight()) return;
    screen.column = column;
    screen.row = row;
}

std::uint8_t TextAttribute() { return screen.attribute; }

void SetTextAttribute(std::uint8_t attribute) { screen.attribute = attribute; }

int LastTextMode() { return screen.lastMode; }

bool CheckSnow() { return screen.checkSnow; }

void SetCheckSnow(bool on) { screen.checkSnow = on; }

void ScreenWrite(std::string_view text)
{
    PollBreak();
    for (char c : text) PutChar(c);
}

std::uint8_t ReadCrtStatus(std::uint16_t /*port*/)
{
    ++screen.crtReads;
    screen.crtStatus ^= 0x01;
    return screen.crtStatus;
}

std::uint64_t CrtStatusReadCount() { return screen.crtReads; }

void SetCheckBreak(bool on) { screen.checkBreak = on; }

bool CheckBreakEnabled() { return screen.checkBreak; }

bool BreakPending() { return breakSignalled != 0; }

void ClearBreak() { breakSignalled = 0; }

void SetBreakAction(BreakAction action) { screen.breakAction = action; }

void PollBreak()
{
    if (breakSignalled == 0) return;
    breakSignalled = 0;
    if (!screen.checkBreak) return;
    if (screen.breakAction != nullptr)
        screen.breakAction();
    else
        DefaultBreakAction();
}

}  // namespace wandr::platform
