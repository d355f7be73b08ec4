// ModuleRegistry: start-up trace, file registry, system paths, the console
// channels and the system-variables record LURMVAR.DAT.
#include "framework/module_registry.h"

#include <algorithm>
#include <string>

#include "config/config.h"
#include "platform/host.h"
#include "platform/screen.h"
#include "runtime/error_text.h"
#include "runtime/io_report.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "text/text.h"

namespace wandr {
namespace {

// Keeps all state in one Registry object built on first use; the public functions hand out
// references into it. ModuleRegistryStartup registers and clears its own channels, installs the
// exit handler, reads the settings, opens the consoles and last loads the record, whose path is
// one of those settings. RegisterFile and RegisterText fill the same tables for other callers.
// RegistryExit closes the console channels at the end of the run.
constexpr int kFileSlots = 15;
constexpr int kTextSlots = 10;
constexpr std::uint8_t kSharedReadOnly = 160;  // read access, deny write, not inherited
constexpr std::uint8_t kRestingFileMode = 2;

// The pointer is borrowed: a registered file must outlive its entry. Null marks a slot not yet
// taken.
struct FileEntry {
    BinaryFile* file = nullptr;
    std::uint8_t flag = 0;
};
struct TextEntry {
    TextChannel* channel = nullptr;
    std::uint8_t flag = 0;
};

struct Registry {
    bool modulDebug = false;
    std::int32_t lastTicks = 0;
    std::int16_t fileCount = 0;
    std::int16_t textCount = 0;
    std::array<FileEntry, kFileSlots> files{};
    std::array<TextEntry, kTextSlots> texts{};

    SystemPath lurmPath, mittAllgPath, mittPersPath, nMittAllgPath, nMittPersPath;
    SystemPath userPath, lurmNetPath, infoPath, batchExecPath, logPath;

    TextChannel consoleOut, consoleOut2;
    TextChannel spareText, spareText2;  // registered, never opened
    BinaryFile lurmVarFile;
    std::array<std::uint8_t, 100> lurmVar{};
    bool checkBreak = false;
    ExitHandler previousExit = nullptr;
};

// The function-local static is built on the first call, so a caller in another file's static
// initialisation finds it ready.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// The saved handler is made head of the chain before the closes, so the chain no longer leads back
// here.
void RegistryExit()
{
    Registry& r = TheRegistry();
    SetExitChainHead(r.previousExit);
    // Last handler of the chain: everything before it could still write.
    (void)r.consoleOut.Close(Check::Off);
    (void)r.spareText.Close(Check::Off);
    (void)r.consoleOut2.Close(Check::Off);
}

// Ctrl-Break with CheckBreak on: show "^C" and end without a fatal report.
void BreakAction()
{
    platform::ClearBreak();
    (void)StandardOutput().WriteLn({"^C"}, Check::Off);
    platform::WriteStderr(
        StopLine(DiagnosticName(), "", "interrupted by Ctrl-Break", "run again; an interrupted run is recovered"));
    NormalExit(255);
}

void RequestSystemPaths(Registry& r)
{
    ConfigHeading(Requester::ModuleRegistry, "LURM-Pfade");
    // Each default that names another path takes that path's final value.
    ConfigPath(r.lurmPath, "LurmPath", "\\LURM\\", true);
    ConfigPath(r.mittAllgPath, "MittAllgPath", r.lurmPath.view(), true);
    ConfigPath(r.mittPersPath, "MittPersPath", r.lurmPath.view(), true);
    ConfigPath(r.nMittAllgPath, "NMittAllgPath", r.mittAllgPath.view(), true);
    ConfigPath(r.nMittPersPath, "NMittPersPath", r.mittPersPath.view(), true);
    ConfigPath(r.userPath, "UserPath", r.lurmPath.view(), true);
    ConfigPath(r.lurmNetPath, "LurmNetPath", r.lurmPath.str() + "NET\\", true);
    ConfigPath(r.infoPath, "InfoPath", r.lurmPath.view(), true);
    ConfigPath(r.batchExecPath, "BatchExecPath", r.lurmPath.view(), true);
    ConfigPath(r.logPath, "LogPath", r.lurmNetPath.view(), true);
}

}  // namespace

void ModuleRegistryStartup()
{
    Registry& r = TheRegistry();
    // Registering clears the object, so this must come before Assign and Rewrite; done later it
    // would wipe an opened channel.
    RegisterFile(r.lurmVarFile, 1);
    RegisterText(r.spareText, 0);
    RegisterText(r.consoleOut, 0);
    RegisterText(r.consoleOut2, 0);
    RegisterText(r.spareText2, 1);

    // Installed before the settings are read, so that an end during the rest of the start-up also
    // passes through RegistryExit.
    r.previousExit = InstallExitHandler(&RegistryExit);

    r.modulDebug = ConfigBool(Requester::ModuleRegistry, "ModulDebug", false);
    RequestSystemPaths(r);

    r.consoleOut.Assign("CON");
    r.consoleOut.Rewrite();
    r.consoleOut2.Assign("CON");
    r.consoleOut2.Rewrite();
    SetIoReportChannel(r.consoleOut);

    r.checkBreak = ConfigBool(Requester::ModuleRegistry, "CheckBreak", false);
    platform::SetBreakAction(&BreakAction);
    platform::SetCheckBreak(r.checkBreak);

    // The result is dropped: without LURMVAR.DAT the start-up goes on with a record of zeros.
    LoadLurmVar();
}

void TraceModuleInit(std::string_view name)
{
    Registry& r = TheRegistry();
    if (!r.modulDebug) return;
    const auto ticks = static_cast<std::int32_t>(platform::BiosTicks());
    // The first trace shows the tick count itself, later ones the ticks since the trace before:
    // counts 5000 and 5018 print 5000 and 18. The subtraction is done in 64 bits so that it cannot
    // overflow; the figure turns negative when the BIOS count restarts at midnight.
    const std::int32_t figure =
        r.lastTicks == 0 ? ticks : static_cast<std::int32_t>(static_cast<std::int64_t>(ticks) - r.lastTicks);
    r.lastTicks = ticks;
    r.consoleOut.WriteLn({"Init module ", name, " at ", DecStr(figure).view()});
}

void RegisterFile(BinaryFile& file, std::uint8_t flag)
{
    Registry& r = TheRegistry();
    ++r.fileCount;
    // The count is raised first and so is the one-based slot number; a sixteenth file has number
    // 16 and fails the check against 1 to 15.
    FileEntry& entry = r.files[CheckIndex(r.fileCount, 1, kFileSlots)];
    entry.file = &file;
    entry.flag = flag;
    file.Clear();
}

void RegisterText(TextChannel& channel, std::uint8_t flag)
{
    Registry& r = TheRegistry();
    ++r.textCount;
    TextEntry& entry = r.texts[CheckIndex(r.textCount, 1, kTextSlots)];
    entry.channel = &channel;
    entry.flag = flag;
    channel.Clear();
}

TextChannel& ConsoleOut() { return TheRegistry().consoleOut; }
TextChannel& ConsoleOut2() { return TheRegistry().consoleOut2; }

const SystemPath& LurmPath() { return TheRegistry().lurmPath; }
const SystemPath& MittAllgPath() { return TheRegistry().mittAllgPath; }
const SystemPath& MittPersPath() { return TheRegistry().mittPersPath; }
const SystemPath& NMittAllgPath() { return TheRegistry().nMittAllgPath; }
const SystemPath& NMittPersPath() { return TheRegistry().nMittPersPath; }
const SystemPath& UserPath() { return TheRegistry().userPath; }
const SystemPath& LurmNetPath() { return TheRegistry().lurmNetPath; }
const SystemPath& InfoPath() { return TheRegistry().infoPath; }
const SystemPath& BatchExecPath() { return TheRegistry().batchExecPath; }
const SystemPath& LogPath() { return TheRegistry().logPath; }

bool ModulDebug() { return TheRegistry().modulDebug; }

// True only when the file opened and fits the record. A shorter file leaves zeros behind its
// bytes; one of 120 bytes fills all 100 and still gives false.
bool LoadLurmVar()
{
    Registry& r = TheRegistry();
    r.lurmVar.fill(0);
    BinaryFile& f = r.lurmVarFile;
    f.Assign(r.lurmPath.str() + "LURMVAR.DAT");
    SetFileMode(kSharedReadOnly);
    const ResultCode opened = f.Reset(1, Check::Off);
    // Put back before the result is looked at, so that a failed open leaves the resting mode too.
    SetFileMode(kRestingFileMode);
    if (opened != 0) return false;

    const std::uint16_t length = CheckWord(f.Size());
    const std::size_t taken = std::min<std::size_t>(length, r.lurmVar.size());
    f.Read(std::span<std::uint8_t>(r.lurmVar).first(taken));
    f.Close();
    return length <= r.lurmVar.size();
}

const std::array<std::uint8_t, 100>& LurmVar() { return TheRegistry().lurmVar; }

void ResetModuleRegistryForTests()
{
    Registry& r = TheRegistry();
    (void)r.consoleOut.Close(Check::Off);
    (void)r.consoleOut2.Close(Check::Off);
    r = Registry{};
}

}  // namespace wandr
