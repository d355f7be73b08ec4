// Module q7utilg: the fatal-error report written at the end of the exit
// chain's framework part, the memory dump Core.Dmp and the general settings.
#include "framework/fatal_handler.h"

#include <algorithm>
#include <array>
#include <string>

#include "config/config.h"
#include "platform/host.h"
#include "platform/memory.h"
#include "runtime/dry_run_notes.h"
#include "runtime/files.h"
#include "runtime/io_report.h"
#include "framework/module_registry.h"
#include "runtime/heap.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"
#include "util/le_bytes.h"
#include "text/text.h"

namespace wandr {
namespace {

// Printed between the asterisks of the report's heading line in WriteReport.
constexpr std::string_view kReportLabel = "Util";
constexpr std::size_t kTracebackLimit = 20;
// 32 blocks of 32768 bytes make 1048576 bytes, the whole real-mode megabyte; CoreDump relies on
// this product, so change both figures together.
constexpr std::uint32_t kDumpBlockSize = 32768;
constexpr std::uint32_t kDumpBlocks = 32;

// A function-local static is built at its first use, so the settings can be reached whatever the
// order of static initialisation.
GeneralSettings& TheSettings()
{
    static GeneralSettings settings;
    return settings;
}

BinaryFile& OwnFile()  // registered, never opened
{
    static BinaryFile file;
    return file;
}

// The chain head that UtilgStartup found. FatalErrorHandler puts it back, so losing it would cut
// off the handlers installed earlier.
ExitHandler previousExit = nullptr;

bool InRange(int code, int low, int high) { return code >= low && code <= high; }

// The ranges do not overlap and both ends count. Codes outside them, such as 0, 50..79 and
// 250..255, get the last text. 203 gives "Lauf-Fehler #", 158 gives "DOS-Fehler #".
std::string_view CategoryText(int code)
{
    if (InRange(code, 1, 49) || InRange(code, 150, 199)) return "DOS-Fehler #";
    if (InRange(code, 100, 149) || InRange(code, 200, 249)) return "Lauf-Fehler #";
    if (InRange(code, 80, 87)) return "Modem-Fehler #";
    if (InRange(code, 88, 99)) return "LURM-Fehler #";
    return "Error in Error: ";
}

// Single codes are matched first, then the two modem ranges, which together cover the 80..87 of
// CategoryText. A code without a text gives an empty string, and WriteReport then adds nothing.
std::string Explanation(int code)
{
    switch (code) {
    case 2: return " - File nicht gefunden";
    case 3: return " - Pfad nicht gefunden";
    case 4: return " - Zu viele offene Files";
    case 94: return " - mehr als 64K Mitteilungen";
    case 101: return " - Platte voll?";
    case 158: return " - Sector not found - FAT oder Platte kaputt!";
    case 162: return " - Sharing Violation/Network Error";
    case 203: return " - nicht genug Speicher frei";
    // The number alone does not tell which value failed, so the recorded check is added: value 11
    // against 0..10 gives " - Range check: 11 <> 0..10".
    case 201: {
        const RangeCheckRecord& rc = LastRangeCheck();
        return " - Range check: " + DecStr(rc.value).str() + " <> " + DecStr(rc.low).str() + ".." +
               DecStr(rc.high).str();
    }
    default: break;
    }
    if (InRange(code, 80, 82)) return " - Modem antwortet nicht";
    if (InRange(code, 83, 87)) return " - X00.SYS nicht installiert";
    return {};
}

// The return addresses of the active frames, innermost first; the handler's
// own frame and the main body are not part of the captured chain.
void WriteTraceback(TextChannel& out)
{
    const std::vector<CodeAddress>& chain = CapturedCallChain();
    const std::size_t shown = std::min(chain.size(), kTracebackLimit);
    for (std::size_t i = 0; i < shown; ++i) out.Write({CodeAddressText(chain[i].segment, chain[i].offset).view(), " "});
    // With 20 entries the walk stops at the limit before it meets the main body.
    out.WriteLn({chain.size() >= kTracebackLimit ? "..." : "* DOS *"});
}

// Writes to the console channel, so this must run before RegistryExit closes it. That holds
// because the registry's handler was installed earlier and comes later in the chain.
void WriteReport(int code, CodeAddress at)
{
    TextChannel& out = ConsoleOut();
    out.WriteLn();
    out.WriteLn({"** Grober Schnitzer - ", kReportLabel, " **"});
    out.WriteLn();
    out.WriteLn();

    // The line stays open here, because the explanation and the text for codes 1..49 are appended
    // to it.
    out.Write({CategoryText(code), DecStr(code).view(), " bei ", HexStr(at.segment, 4).view(), ":",
               HexStr(at.offset, 4).view()});
    const std::string explanation = Explanation(code);
    if (!explanation.empty()) out.Write({explanation});
    // Only the low DOS codes take this path; 150..199 share the category text but get no more than
    // their explanation.
    if (InRange(code, 1, 49)) {
        out.Write({" - "});
        ReportIoFailure(false);  // continues and ends the line
    }

    // For codes 1..49 the line has already ended, so these two calls give two blank lines; for
    // other codes the first ends the line and the second gives one blank line.
    out.WriteLn();
    out.WriteLn();
    out.WriteLn({"Traceback:"});
    WriteTraceback(out);

    out.WriteLn();
    out.WriteLn({"Programm beendet!"});
    out.WriteLn();
}

// Relinks the chain before anything that can fail, then writes the optional dump and the report.
// Both need an error address.
void FatalErrorHandler()
{
    const std::uint8_t code = ErrorCode();
    CheckIoResult("???", code);
    // The chain goes on after this handler, even when the report fails.
    SetExitChainHead(previousExit);

    const std::optional<CodeAddress> at = ErrorAddress();
    // An end without an error address is no fatal error: neither dump nor report is written.
    if (!at) return;
    // The dump comes first. If its file cannot be created for a reason other than a link, CoreDump
    // calls FatalExit ahead of the report.
    if (TheSettings().DumpCore) CoreDump();
    WriteReport(code, *at);
}

// Each setting is requested with its default. The two headings divide the requests into groups, so
// keep every request under its own heading.
void ReadGeneralSettings()
{
    GeneralSettings& s = TheSettings();
    const std::string comSpecDefault = platform::GetEnv("COMSPEC").value_or("");
    ConfigString(Requester::q7utilg, s.ComSpec, "ComSpec", comSpecDefault);
    // Reached when neither the configuration nor the COMSPEC variable supplies a name, so ComSpec
    // is not left empty.
    if (s.ComSpec.empty()) s.ComSpec.Assign("\\command.com");
    s.BeitragsLevel = ConfigWord(Requester::q7utilg, "BeitragsLevel", 0);
    s.DumpCore = ConfigBool(Requester::q7utilg, "DumpCore", false);
    s.CloseAllHandles = ConfigBool(Requester::q7utilg, "CloseAllHandles", false);
    s.CloseFilesDebug = ConfigBool(Requester::q7utilg, "CloseFilesDebug", false);
    s.PromiDarfChatten = ConfigBool(Requester::q7utilg, "PromiDarfChatten", false);

    ConfigHeading(Requester::q7utilg, "Neulinge");
    // The value is capped at 3: a configured 10 becomes 3, while 0..3 stay as they are.
    s.NeulingFrist = std::min<std::uint16_t>(ConfigWord(Requester::q7utilg, "NeulingFrist", 0), 3);
    s.NeulingSchreibSperre = ConfigBool(Requester::q7utilg, "NeulingSchreibSperre", false);

    ConfigHeading(Requester::q7utilg, "Geizh\x84lse");
    s.GeizhalsNach = ConfigWord(Requester::q7utilg, "GeizhalsNach", 40);
    s.GeizhalsSchonfrist = ConfigWord(Requester::q7utilg, "GeizhalsSchonfrist", 0);
    s.GeizhalsTauschLimit = ConfigWord(Requester::q7utilg, "GeizhalsTauschLimit", 0);
    s.GeizhalsTauschOk = ConfigBool(Requester::q7utilg, "GeizhalsTauschOk", true);
}

}  // namespace

// Must run after ModuleRegistryStartup, since the trace and the report use its console and the
// dump uses its LurmPath. The handler is installed before the settings are read, so a fatal error
// while reading them is already reported; DumpCore is still false until its own line is reached.
void UtilgStartup()
{
    TraceModuleInit("q7utilg");
    previousExit = InstallExitHandler(&FatalErrorHandler);
    RegisterFile(OwnFile(), 1);
    ReadGeneralSettings();
}

const GeneralSettings& Settings() { return TheSettings(); }

// Four digits, a colon and four digits fill the nine characters exactly: segment 0x1A2B and offset
// 0x3C give "1a2b:003c".
CappedString<9> CodeAddressText(std::uint16_t segment, std::uint16_t offset)
{
    // Captured addresses already count from the load image.
    return CappedString<9>(HexStr(segment, 4).str() + ":" + HexStr(offset, 4).str());
}

// The memory image in 32 blocks, then the prefix segment over its first word.
void CoreDump()
{
    // LurmPath ends in a backslash, so the file name can follow directly.
    const std::string name = LurmPath().str() + "Core.Dmp";
    if (DryRun()) {
        ShowDryRun({"Speicherabzug ", name, HostSuffix(name), " w\x81rde geschrieben."});
        return;
    }
    BinaryFile dump;
    dump.Assign(name);
    // Checking is off so that the code comes back here and the link case can be told from the
    // other failures.
    if (const ResultCode code = dump.Rewrite(1, Check::Off); code != 0) {
        // Not through a link: the report goes on without the dump.
        if (LastFailedFile().link.empty()) FatalExit(platform::ExitCodeOf(code));
        ConsoleOut().WriteLn({name, HostSuffix(name), " ist ein symbolischer Link, kein Speicherabzug geschrieben."});
        return;
    }
    // The loop below reads the whole megabyte and has to stay between this call and
    // HeapClosedAfterDump.
    HeapOpenForDump();
    // Block 31 starts at 31 * 32768 = 0xF8000 and ends at 0xFFFFF, the last address below 1 MiB.
    for (std::uint32_t block = 0; block < kDumpBlocks; ++block)
        dump.Write(platform::MemoryAt(platform::FarPtr(block * kDumpBlockSize), kDumpBlockSize));
    HeapClosedAfterDump();
    // Back to the start: the two bytes overwrite the first word, low byte first, and the file
    // keeps its length. Segment 0x1234 is stored as 34 12.
    dump.Seek(0);
    std::array<std::uint8_t, 2> word{};
    PutU16(word, 0, PrefixSegment());
    dump.Write(word);
    dump.Close();
}

void ResetUtilgForTests()
{
    TheSettings() = GeneralSettings{};
    OwnFile().Clear();
    previousExit = nullptr;
}

}  // namespace wandr
