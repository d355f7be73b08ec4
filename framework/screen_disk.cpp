// Modules q7video (status line in row 1 with the context field, screen
// settings) and q7disk (a file pair and its buffer), and the empty modules.
#include "framework/screen_disk.h"

#include <array>
#include <string>

#include "config/config.h"
#include "platform/memory.h"
#include "platform/screen.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"

namespace wandr {
namespace {

// ---- q7video ----

constexpr int kContextSlots = 11;   // entries 0..10
// Counted from 0: offsets 40 to 65 in the row are columns 41 to 66.
constexpr int kContextColumn = 40;  // the field covers columns 41..66
constexpr std::size_t kContextWidth = 26;
// The low half of the attribute is the foreground and the high half the background, so 0x70 is
// 0x07 with the colours swapped.
constexpr std::uint8_t kReverseVideo = 0x70;
constexpr std::uint8_t kNormalVideo = 0x07;
constexpr std::uint16_t kMonoVideoSegment = 0xB000;
constexpr int kMonoTextMode = 7;

// State of the status line. The default level 1 keeps it off, since DrawStatusLine wants a level
// above 1; firstRow 2 leaves row 1 free for it.
struct Video {
    std::uint8_t statusLineLevel = 1;
    bool active = false;
    std::uint8_t firstRow = 2;
    CappedString<80> statusText{std::string(80, ' ')};
    platform::FarPtr videoBase{platform::Linear(platform::kVideoSegment, 0)};
    std::uint16_t crtStatusPort = 0;
    std::array<CappedString<kContextWidth>, kContextSlots> contexts{};
    // Entries in use, and so also the index of the next free one.
    std::int16_t contextCount = 0;

    bool checkFreeList = false;
    bool statusWithFlicker = false;  // StatusZeileMitFlimmern, FALSE until read
    bool checkSnow = false;
    bool showClock = false;

    TextChannel screenChannel;  // registered, never opened
    ExitHandler previousExit = nullptr;
};

// Built at first use; the same pattern serves TheDisk.
Video& TheVideo()
{
    static Video video;
    return video;
}

void VideoExit() { SetExitChainHead(TheVideo().previousExit); }

// Until this has run the flags are false, which keeps ShowContext and WaitRetrace idle.
void ReadVideoSettings(Video& v)
{
    v.checkFreeList = ConfigBool(Requester::q7video, "CheckFreeList", false);
    v.statusWithFlicker = ConfigBool(Requester::q7video, "StatusZeileMitFlimmern", true);
    v.checkSnow = ConfigBool(Requester::q7video, "CheckSnow", false);
    platform::SetCheckSnow(v.checkSnow);
    v.showClock = ConfigBool(Requester::q7video, "UhrAnzeigen", true);
}

// ---- q7disk ----

constexpr std::uint32_t kDiskBufferSize = 5120;

// A pair of files with one heap buffer, which DiskStartup allocates and DiskExit frees.
struct Disk {
    BinaryFile pairFirst, pairSecond;
    BinaryFile third;  // registered only
    platform::FarPtr buffer;
    char state = ' ';  // blank: the pair is not open
    ExitHandler previousExit = nullptr;
};

Disk& TheDisk()
{
    static Disk disk;
    return disk;
}

// The chain is relinked first. pairFirst is closed only when pairSecond closed without an error;
// the state becomes blank either way.
void DiskExit()
{
    Disk& d = TheDisk();
    SetExitChainHead(d.previousExit);
    if (d.state != ' ') {
        if (d.pairSecond.Close(Check::Off) == 0) {
            (void)d.pairFirst.Close(Check::Off);
        }
        d.state = ' ';
    }
    // The size must be the one given to GetMem. The pointer is cleared so that it does not outlast
    // the block.
    FreeMem(d.buffer, kDiskBufferSize);
    d.buffer = FarPtr{};
}

}  // namespace

// The video base must be set before ResetContext, which can write through it. On a fresh state the
// first context is only stored, because the status line is off and the settings are read
// afterwards.
void VideoStartup()
{
    Video& v = TheVideo();
    TraceModuleInit("q7video");
    RegisterText(v.screenChannel, 0);
    v.previousExit = InstallExitHandler(&VideoExit);

    v.firstRow = 2;
    v.statusText.Assign(std::string(80, ' '));
    DrawStatusLine();

    // Text mode 7 keeps its characters at segment B000, the other text modes at the usual one.
    const std::uint16_t segment =
        platform::LastTextMode() == kMonoTextMode ? kMonoVideoSegment : platform::kVideoSegment;
    v.videoBase = platform::FarPtr(platform::Linear(segment, 0));
    ResetContext();

    ReadVideoSettings(v);
    // The BIOS holds the CRT controller's base port, and the status port lies 6 above it: 3D4
    // gives 3DA in colour, 3B4 gives 3BA in monochrome.
    v.crtStatusPort =
        static_cast<std::uint16_t>(platform::ReadWord(platform::FarPtr(platform::kBiosCrtPortAddress)) + 6);
}

void DrawStatusLine()
{
    Video& v = TheVideo();
    v.active = v.statusLineLevel > 1;
    if (!v.active) return;
    // Row 1 lies outside the normal window, so the window is opened to the full screen for the
    // write and then set back to begin at firstRow. The last GotoXY counts within that window and
    // so lands on screen row 2.
    platform::SetWindow(1, 1, platform::kScreenColumns, platform::kScreenRows);
    platform::GotoXY(1, 1);
    platform::SetTextAttribute(kReverseVideo);
    platform::ScreenWrite(v.statusText.view());
    platform::SetTextAttribute(kNormalVideo);
    platform::SetWindow(1, v.firstRow, platform::kScreenColumns, platform::kScreenRows);
    platform::GotoXY(1, 1);
}

// The slot is checked before anything changes, so a twelfth text fails and leaves the entries
// intact. The text is stored even when the status line is off.
void PushContext(std::string_view text)
{
    Video& v = TheVideo();
    const std::size_t slot = CheckIndex(v.contextCount, 0, kContextSlots - 1);
    v.contexts[slot].Assign(text);
    ++v.contextCount;
    ShowContext(text);
}

// Leaves one entry, the base text, so ten more can be pushed.
void ResetContext()
{
    Video& v = TheVideo();
    v.contexts.fill(CappedString<kContextWidth>());
    v.contextCount = 0;
    // The literal is split because a hex escape takes in every hex digit that follows, and the "e"
    // would be read as part of it.
    PushContext("** ganz au\xE1"
                "en **");
}

// Writes the field's characters straight into row 1, attributes untouched.
void ShowContext(std::string_view text)
{
    Video& v = TheVideo();
    if (!v.active || !v.statusWithFlicker) return;
    const std::string_view shown = text.substr(0, 80);
    // Covers the full field width: a short text is padded with blanks that erase the previous one,
    // a longer one is cut after 26 characters.
    for (std::size_t i = 0; i < kContextWidth; ++i) {
        WaitRetrace();
        const char c = i < shown.size() ? shown[i] : ' ';
        // Each cell is a character byte followed by an attribute byte, hence the factor 2: the
        // first character goes to offset 80, the last to 130.
        const platform::FarPtr cell = v.videoBase + 2 * (kContextColumn + static_cast<std::uint32_t>(i));
        platform::MemoryAt(cell, 1)[0] = static_cast<std::uint8_t>(c);
    }
}

// Lets the next video write fall into the start of a retrace.
void WaitRetrace()
{
    Video& v = TheVideo();
    if (!v.checkSnow) return;
    // Waits for the current retrace to end, then for the next to begin. Without the first loop a
    // write could start in the last moment of a retrace.
    while ((platform::ReadCrtStatus(v.crtStatusPort) & 1) != 0) {}
    while ((platform::ReadCrtStatus(v.crtStatusPort) & 1) == 0) {}
}

// Only stores the level; it takes effect at the next DrawStatusLine.
void SetStatusLineLevel(std::uint8_t level) { TheVideo().statusLineLevel = level; }
int ContextCount() { return TheVideo().contextCount; }
// Any index from 0 to 10 is accepted, and entries not yet pushed are empty.
CappedString<26> ContextEntry(int index) { return TheVideo().contexts[CheckIndex(index, 0, kContextSlots - 1)]; }

// Needs the registry and its console first. Registering clears the three files, so names have to
// be assigned afterwards.
void DiskStartup()
{
    Disk& d = TheDisk();
    TraceModuleInit("q7disk");
    RegisterFile(d.pairFirst, 1);
    RegisterFile(d.pairSecond, 1);
    RegisterFile(d.third, 1);
    d.previousExit = InstallExitHandler(&DiskExit);
    d.buffer = GetMem(kDiskBufferSize);
    d.state = ' ';
}

void EmptyModuleStartup() {}

void ResetScreenDiskForTests()
{
    // The fresh objects also drop the saved exit handlers, so the start-ups must run again before
    // the exit chain is used.
    TheVideo() = Video{};
    TheDisk() = Disk{};
}

}  // namespace wandr
