// wandrq: the operator's look into queue pairs and the box table. It reads
// through the system's own host layer (DOS names, case-blind look-up) and
// the installation's configuration as a dry run of wandrpm reads it, and
// writes no file. No byte of a queue reaches the output unescaped. A pair
// is read a record and a text at a time, so memory stays flat at any size.
#include "programs/queue_tool.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.h"
#include "framework/module_registry.h"
#include "journal/journal.h"
#include "journal/kept_journal.h"
#include "main/readdress.h"
#include "main/startup.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "platform/host.h"
#include "programs/kept_view.h"
#include "programs/pair_reader.h"
#include "programs/shown_bytes.h"
#include "queue/queue.h"
#include "queue/queue_check.h"
#include "runtime/dry_run_notes.h"
#include "runtime/error_text.h"
#include "runtime/exit_status.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "runtime/program_end.h"
#include "runtime/run_mode.h"
#include "text/text.h"

namespace wandr {

namespace {

constexpr int kDamaged = 1;     // check found damage
constexpr int kUnreadable = 2;  // a file is missing or cannot be read, a box or record unknown
// The configuration or the box table cannot be used as the run uses them.
constexpr int kInstallationDamaged = kConfigErrorStatus;

constexpr std::size_t kMaxHeaderLines = 60;
constexpr std::size_t kRecordSize = QueueIndexRecord::kSize;

void Line(std::initializer_list<std::string_view> parts)
{
    std::string line;
    for (const auto p : parts) line += p;
    line += '\n';
    platform::WriteStdoutGathered(line);
}
std::string Dec(std::int64_t v) { return std::to_string(v); }
std::string Pad(std::string s, std::size_t width)
{
    return std::string(width > s.size() ? width - s.size() : 0, ' ') + s;
}

std::string HostOf(const std::string& dosName)
{
    const std::string host = platform::DisplayHostPath(dosName);
    return host.empty() ? dosName : host;
}

std::string Where(const std::string& dosName)
{
    const std::string host = platform::DisplayHostPath(dosName);
    return host.empty() ? dosName : dosName + " (" + host + ")";
}

// "wandrq: <host path>: <text>" on the standard error, control bytes escaped.
int Fail(int status, std::string_view where, std::string_view text)
{
    std::string line = "wandrq: ";
    line.append(PrintablePath(where)).append(": ").append(PrintablePath(text)).append("\n");
    platform::WriteStderr(line);
    return status;
}

int FailReading(const std::string& dosName, platform::ResultCode code)
{
    return Fail(kUnreadable, HostOf(dosName), ErrorText(static_cast<std::uint8_t>(code)));
}

// While the installation is read, a fatal end of the system's modules (a
// damaged box table, group or configuration file) is one line on the
// standard error and one status, not the run's report. Two guards: one
// below the fatal-error handler's exit handler for what fails before it
// starts, one above it for everything after.
std::string readingNow;  // the DOS name of the file being read, "" for the configuration

void EndIfFatal()
{
    if (!ErrorAddress()) return;
    const FailedFile& failed = LastFailedFile();
    const std::string file = failed.code == ErrorCode() && !failed.name.empty() ? failed.name : readingNow;
    platform::WriteStderr(StopLine("wandrq", file.empty() ? "" : HostOf(file),
                                   ErrorText(ErrorCode()) + " while reading the installation, nothing shown",
                                   file.empty()
                                       ? "check the configuration files; wandrpm --dry-run shows the run's report"
                                       : "repair or restore the file; wandrpm --dry-run shows the run's report"));
    platform::EndProcess(kInstallationDamaged);
}

ExitHandler belowReport = nullptr, aboveReport = nullptr;  // the handlers each guard passes on to
void GuardBelowReport()
{
    SetExitChainHead(belowReport);
    EndIfFatal();
}
void GuardAboveReport()
{
    SetExitChainHead(aboveReport);
    EndIfFatal();
}
void InstallGuardAboveReport() { aboveReport = InstallExitHandler(&GuardAboveReport); }

// An argument as a DOS name: a host path (beginning with "/") is taken to
// the drive that holds it; a bare stem is looked up in NetIOPath; anything
// else is a DOS name already. nullopt for a host path on no drive.
std::optional<std::string> DosName(std::string_view arg, bool bareInNetIO)
{
    if (!arg.empty() && arg[0] == '/') return platform::DosNameOfHost(arg);
    if (bareInNetIO && arg.find_first_of("\\/:") == std::string_view::npos)
        return std::string(NetIOPath().view()) + std::string(arg);
    return platform::FullPath(arg);
}

// The stem of a pair: a name ending in .PAR or .DAT, or for the kept pair
// .IDX, .TXT or .KEN, loses the extension.
std::string StemOf(std::string name)
{
    if (name.size() > 4) {
        const std::string ext = name.substr(name.size() - 4);
        for (std::string_view pairExt : {".PAR", ".DAT", ".IDX", ".TXT", ".KEN"})
            if (platform::SameNameIgnoringCase(ext, pairExt)) {
                name.resize(name.size() - 4);
                break;
            }
    }
    return name;
}

// Opens both files of a pair. A kept pair without an index holds no kept
// mail: its line is written and `status` 0; any other failure is reported.
bool OpenPair(const std::string& stem, PairReader& pair, int& status)
{
    std::string failed;
    const platform::ResultCode code = pair.Open(stem, failed);
    if (code == 0) return true;
    if (code == platform::kFileNotFound && IsKeptPair(stem) && failed == PairFileName(stem, ".PAR")) {
        Line({NoKeptMailLine(Where(failed))});
        status = 0;
    } else {
        status = FailReading(failed, code);
    }
    return false;
}

std::string DefaultNetAll() { return std::string(LurmNetPath().view()) + "NET-ALL.DAT"; }

enum class BoxTable { Loaded, Missing, Failed };

// Loads the box table of a net definition file into the system's lnDef, so
// that box names, count and queue name parts are the run's own. A file the
// run's loader would stop at is damage: status 78 with its line. A missing
// file is reported (status 2) unless `quietIfMissing`.
BoxTable LoadBoxTable(const std::string& netAll, bool quietIfMissing, int& status)
{
    readingNow = netAll;
    platform::Handle h;
    platform::ResultCode code = platform::OpenFile(netAll, platform::kOpenRead, h);
    if (code != 0) {
        const bool missing = code == platform::kFileNotFound || code == platform::kPathNotFound;
        status = missing && quietIfMissing ? kUnreadable : FailReading(netAll, code);
        return missing ? BoxTable::Missing : BoxTable::Failed;
    }
    std::int64_t size = 0;
    std::array<std::uint8_t, kNetHeaderSize> header{};
    const platform::FarPtr table = GetMem(kBoxTableSize);
    code = platform::FileSize(h, size);
    if (code == 0 && size >= kNetFileSize) code = PairReader::ReadExactly(h, 0, header);
    if (code == 0 && size >= kNetFileSize)
        code = PairReader::ReadExactly(h, kBoxTableOffset, HeapBytes(table, kBoxTableSize));
    const platform::ResultCode closed = platform::CloseFile(h);
    if (code == 0) code = closed;
    if (code != 0) {
        status = FailReading(netAll, code);
        return BoxTable::Failed;
    }
    if (size < kNetFileSize) {
        platform::WriteStderr(StopLine("wandrq", HostOf(netAll),
                                       "box table damaged, " + Dec(size) + " of " + Dec(kNetFileSize) + " bytes",
                                       "restore NET-ALL.DAT from a backup"));
        status = kInstallationDamaged;
        return BoxTable::Failed;
    }
    ApplyNetHeader(header);  // a header the run refuses ends through the guard
    InstallBoxTable(table);
    return BoxTable::Loaded;
}

// The installation's box table, when it has one: without it the addresses
// show box numbers; a damaged one ends the command with its status.
std::optional<bool> LoadInstalledBoxes(int& status)
{
    const BoxTable t = LoadBoxTable(DefaultNetAll(), true, status);
    if (t == BoxTable::Failed) return std::nullopt;
    return t == BoxTable::Loaded;
}

// The sender, addressee and subject lines of a text's header (lines end
// with CR). The header ends at the first empty line after an An line, so a
// forwarded text shows the block put in front and its first header.
void ShowHeaderLines(std::string_view text)
{
    text = text.substr(0, text.find('\x1A'));
    std::size_t start = 0;
    bool seenAn = false;
    for (std::size_t n = 0; n < kMaxHeaderLines && start < text.size(); ++n) {
        const std::size_t end = std::min(text.find('\r', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() && seenAn) break;
        // The block WandrPM puts in front ends with its reason line; the
        // message's own header follows it.
        seenAn = (seenAn || line.starts_with("An")) && !line.starts_with("Automatische PM-Readressierung ");
        for (const std::string_view key : {"Von", "Weiter", "An", "Betreff"})
            if (line.starts_with(key)) {
                Line({"      ", Shown(line)});
                break;
            }
    }
}

std::string_view Chars(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The address as the run's report line shows it ("   42@ALPHA   ") when the
// box table is loaded, else with the box number ("   42@#1"); 14 wide.
std::string AddressColumn(const QueueIndexRecord& r, bool boxesLoaded)
{
    std::string text = boxesLoaded      ? Shown(AddressText(r.addrUser, r.addrBox).view())
                       : r.addrBox == 0 ? std::string()
                                        : Pad(Dec(r.addrUser), 5) + "@#" + Dec(r.addrBox);
    if (text.size() < 14) text.resize(14, ' ');
    return text;
}

// One line a record: the numbers in columns that never run together, the
// kind byte escaped.
// A record's fields after its number.
std::string RecordLine(const QueueIndexRecord& r, bool boxesLoaded)
{
    return "  " + Shown(std::string(1, static_cast<char>(r.kind))) + "  " + AddressColumn(r, boxesLoaded) +
           Pad(Dec(r.status), 7) + " " + Pad(Dec(r.textOffset), 11) + " " + Pad(Dec(r.textLength), 6);
}

constexpr std::string_view kTextOutside = "(Text au\xE1"
                                          "erhalb der Textdatei)";

int List(const std::string& stem)
{
    PairReader pair;
    int status = 0;
    if (!OpenPair(stem, pair, status)) return status;
    const std::optional<bool> boxesLoaded = LoadInstalledBoxes(status);
    if (!boxesLoaded) return status;
    const bool kept = IsKeptPair(stem);
    const KeptSettings settings = kept ? ReadKeptSettings(*boxesLoaded) : KeptSettings{};
    KeptNumbers numbers;
    if (kept)
        if (const platform::ResultCode code = ReadKeptNumbers(stem, pair, numbers))
            return FailReading(KeptIdsName(stem), code);
    Line({"Queue ", Where(PairFileName(stem, ".PAR")), ", ", Dec(pair.TextBytes()), " Bytes Text"});
    if (kept && !numbers.known) Line({NumbersUnknownLine(Where(KeptIdsName(stem)))});
    // The kept pair's messages are listed by identity, which the commands take.
    Line({kept && numbers.known ? "  Kennung" : "  Nr", "  A  Adresse        Status      Offset  L\x84nge",
          kept ? KeptColumnHead() : ""});
    for (std::int64_t n = 0; n < pair.Records(); ++n) {
        QueueIndexRecord r;
        std::optional<std::span<const std::uint8_t>> text;
        if (const platform::ResultCode code = pair.Record(n, r)) return FailReading(PairFileName(stem, ".PAR"), code);
        if (const platform::ResultCode code = pair.Text(r, text)) return FailReading(PairFileName(stem, ".DAT"), code);
        const std::string shownNumber = kept && numbers.known ? Pad(std::to_string(numbers.Of(n)), 9) : Pad(Dec(n), 4);
        Line({shownNumber, RecordLine(r, *boxesLoaded), kept ? KeptColumn(pair, r, text, settings) : ""});
        if (text)
            ShowHeaderLines(Chars(*text));
        else
            Line({"      ", kTextOutside});
    }
    if (EndsInPartialRecord(pair.IndexBytes())) Line({"      (unvollst\x84ndiger Satz am Ende)"});
    return 0;
}

// A personal message's text that lies inside the text file.
struct TextSpan {
    std::int64_t start = 0, end = 0;
    std::int64_t record = 0;
};
bool HasTextInFile(const QueueIndexRecord& r, std::int64_t textBytes)
{
    return r.kind == QueueIndexRecord::kPersonal && r.textLength > 0 && !TextOutsideFile(r, textBytes);
}
TextSpan SpanOf(const QueueIndexRecord& r, std::int64_t n) { return {r.textOffset, r.textOffset + r.textLength, n}; }

// Each text that begins inside one that begins before it (or at the same
// place, in an earlier record), with that other record, by record number.
// Memory grows with the records, never with their texts.
platform::ResultCode FindOverlaps(PairReader& pair, std::vector<std::pair<TextSpan, std::int64_t>>& overlaps)
{
    std::vector<TextSpan> spans;
    for (std::int64_t n = 0; n < pair.Records(); ++n) {
        QueueIndexRecord r;
        if (const platform::ResultCode code = pair.Record(n, r)) return code;
        if (HasTextInFile(r, pair.TextBytes())) spans.push_back(SpanOf(r, n));
    }
    std::sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) {
        return std::pair(a.start, a.record) < std::pair(b.start, b.record);
    });
    const TextSpan* reaching = nullptr;  // of those before, the one that ends last
    for (const TextSpan& s : spans) {
        if (reaching != nullptr && s.start < reaching->end) overlaps.emplace_back(s, reaching->record);
        if (reaching == nullptr || s.end > reaching->end) reaching = &s;
    }
    std::sort(overlaps.begin(), overlaps.end(),
              [](const auto& a, const auto& b) { return a.first.record < b.first.record; });
    return 0;
}

int Check(const std::string& stem)
{
    PairReader pair;
    int status = 0;
    if (!OpenPair(stem, pair, status)) return status;
    int faults = 0;
    // Texts that follow one another in record order cannot overlap; only
    // when one begins before an earlier one ends are all texts compared.
    std::int64_t reached = 0;
    bool inOrder = true;
    for (std::int64_t n = 0; n < pair.Records(); ++n) {
        QueueIndexRecord r;
        if (const platform::ResultCode code = pair.Record(n, r)) return FailReading(PairFileName(stem, ".PAR"), code);
        if (HasTextInFile(r, pair.TextBytes())) {
            inOrder = inOrder && r.textOffset >= reached;
            reached = std::max(reached, SpanOf(r, n).end);
        }
        if (!TextOutsideFile(r, pair.TextBytes())) continue;
        ++faults;
        Line({"Satz ", Dec(n), ": Text bei Offset ", Dec(r.textOffset), " mit L\x84nge ", Dec(r.textLength),
              " liegt au\xE1"
              "erhalb der Textdatei (",
              Dec(pair.TextBytes()), " Bytes)."});
    }
    std::vector<std::pair<TextSpan, std::int64_t>> overlaps;
    if (!inOrder)
        if (const platform::ResultCode code = FindOverlaps(pair, overlaps))
            return FailReading(PairFileName(stem, ".PAR"), code);
    for (const auto& [s, other] : overlaps) {
        ++faults;
        Line({"Satz ", Dec(s.record), ": Text bei Offset ", Dec(s.start), " mit L\x84nge ", Dec(s.end - s.start),
              " \x81"
              "berschneidet sich mit dem Text von Satz ",
              Dec(other), "."});
    }
    if (EndsInPartialRecord(pair.IndexBytes())) {
        ++faults;
        Line({"Satz ", Dec(pair.Records()), ": unvollst\x84ndig, nur ",
              Dec(pair.IndexBytes() % static_cast<std::int64_t>(kRecordSize)), " von 48 Bytes."});
    }
    if (faults > 0) {
        Line({"Queue ", stem, ": ", Dec(faults), " Fehler."});
        return kDamaged;
    }
    Line({"Queue ", stem, " in Ordnung: ", Dec(pair.Records()), pair.Records() == 1 ? " Satz." : " S\x84tze."});
    return 0;
}

// The text with CR as line ends; a trailing CR ends the last line.
void ShowText(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t cr = text.find('\r');
        Line({"  ", Shown(text.substr(0, cr))});
        if (cr == std::string_view::npos) break;
        text.remove_prefix(cr + 1);
    }
}

int Show(const std::string& stem, std::string_view numberText)
{
    PairReader pair;
    int status = 0;
    if (!OpenPair(stem, pair, status) && status != 0) return status;
    const std::int64_t records = pair.Records();
    std::int64_t n = 0;
    for (const char c : numberText) n = std::min<std::int64_t>(n * 10 + (c - '0'), INT64_MAX / 20);
    // A kept message is named by its identity, as the commands name it.
    const bool kept = IsKeptPair(stem);
    KeptNumbers numbers;
    if (kept && status == 0)
        if (const platform::ResultCode code = ReadKeptNumbers(stem, pair, numbers))
            return FailReading(KeptIdsName(stem), code);
    const bool byIdentity = kept && numbers.known && records > 0;
    if (byIdentity) {
        const std::optional<std::int64_t> at = numbers.RecordOf(static_cast<std::uint64_t>(n));
        if (!at)
            return Fail(kUnreadable, HostOf(PairFileName(stem, ".PAR")), "no kept message " + std::string(numberText));
        n = *at;
    }
    if (n >= records)
        return Fail(kUnreadable, HostOf(PairFileName(stem, ".PAR")),
                    "no record " + std::string(numberText) + " (" + Dec(records) + " records)");
    const std::optional<bool> boxesLoaded = LoadInstalledBoxes(status);
    if (!boxesLoaded) return status;
    QueueIndexRecord r;
    std::optional<std::span<const std::uint8_t>> text;
    if (const platform::ResultCode code = pair.Record(n, r)) return FailReading(PairFileName(stem, ".PAR"), code);
    if (const platform::ResultCode code = pair.Text(r, text)) return FailReading(PairFileName(stem, ".DAT"), code);
    Line({"Queue ", Where(PairFileName(stem, ".PAR")), ", Satz ", Dec(n), " von ", Dec(records)});
    if (byIdentity) Line({"Kennung: ", std::to_string(numbers.Of(n))});
    Line({"Art:     ", Shown(std::string(1, static_cast<char>(r.kind)))});
    Line({"Adresse: ", AddressColumn(r, *boxesLoaded), " (AddrUser ", Dec(r.addrUser), ", AddrBox ", Dec(r.addrBox),
          ")"});
    Line({"Status:  ", Dec(r.status)});
    Line({"Offset:  ", Dec(r.textOffset), text ? "" : " ", text ? "" : kTextOutside});
    Line({"L\x84nge:   ", Dec(r.textLength)});
    if (IsKeptPair(stem))
        for (const std::string& line : KeptShowLines(pair, r, text, ReadKeptSettings(*boxesLoaded))) Line({line});
    if (!text) return 0;
    Line({"Text:"});
    ShowText(Chars(*text));
    return 0;
}

// The queue directory beside the net definition file (the default NetIOPath).
std::string IoDirOf(const std::string& netAll) { return netAll.substr(0, netAll.rfind('\\') + 1) + "IO\\"; }

int ListBoxes(const std::string& netAll)
{
    int status = 0;
    if (LoadBoxTable(netAll, false, status) != BoxTable::Loaded) return status;
    const int count = BoxCount();
    Line({"Boxen in ", Where(netAll), ": ", Dec(count)});
    Line({"  Nr  Name      Teil"});
    for (int n = 1; n <= count; ++n) {
        const auto box = static_cast<std::uint8_t>(n);
        const std::string name = Shown(BoxName(box).view());
        Line({Pad(Dec(n), 4), "  ", name, std::string(name.size() < 10 ? 10 - name.size() : 1, ' '),
              Shown(QueueNamePart(box).view())});
    }
    Line({"Behalten-Paar: ", Shown(IoDirOf(netAll), true), KeptPairName(), ".IDX/.TXT/.KEN"});
    return 0;
}

std::uint8_t FindBoxByName(std::string_view name)
{
    const Str255 wanted = UpCaseStr(name);
    for (int n = 1; n <= BoxCount(); ++n)
        if (BoxName(static_cast<std::uint8_t>(n)).view() == wanted.view()) return static_cast<std::uint8_t>(n);
    return 0;
}

int Stems(std::string_view from, std::string_view to, const std::string& netAll)
{
    int status = 0;
    if (LoadBoxTable(netAll, false, status) != BoxTable::Loaded) return status;
    const std::uint8_t a = FindBoxByName(from);
    const std::uint8_t b = FindBoxByName(to);
    for (const auto& [n, name] : {std::pair{a, from}, std::pair{b, to}})
        if (n == 0) Line({"Box ", Shown(name), " nicht in ", netAll, "."});
    if (a == 0 || b == 0) return kUnreadable;
    const std::string io = IoDirOf(netAll);
    const std::string source = io + std::string(QueueNamePart(b).view()) + std::string(QueueNamePart(a).view());
    const std::string dest = io + std::string(QueueNamePart(a).view()) + std::string(QueueNamePart(b).view());
    Line({"Quelle (gelesen, danach gel\x94scht): ", Shown(Where(PairFileName(source, ".PAR")), true), " + .DAT"});
    Line({"Ziel (angeh\x84ngt):                 ", Shown(Where(PairFileName(dest, ".PAR")), true), " + .DAT"});
    if (source == dest) Line({"Quelle und Ziel sind dieselbe Queue."});
    return 0;
}

std::string Usage()
{
    std::string u = "usage: wandrq list STEM|FILE\n"
                    "       wandrq check STEM|FILE\n"
                    "       wandrq show STEM|FILE NUMBER\n"
                    "       wandrq boxes [NET-ALL.DAT]\n"
                    "       wandrq stems FROM TO [NET-ALL.DAT]\n"
                    "       wandrq journal\n"
                    "Names are DOS names (C:\\LURM\\NET\\IO\\BETA0001), host paths beginning with '/',\n"
                    "or bare stems (BETA0001, ";
    u.append(KeptPairName()).append(") in the configured NetIOPath.\n");
    return u;
}

std::string Sizes(const PairSizes& p)
{
    if (!p.existed) return "nicht vorhanden";
    return "Index " + Dec(p.indexBytes) + " Bytes, Text " + Dec(p.textBytes) + " Bytes";
}

std::string SumText(const FileSum& f)
{
    if (!f.exists) return "nicht vorhanden";
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(f.crc));
    return Dec(f.bytes) + " Bytes, CRC-32 " + crc;
}

// An end handed back by the system's code: its lines, for a status other
// than 0 one line on the standard error, and its status.
int StatusOf(const RunEnd& end)
{
    if (const auto* stop = std::get_if<RunStop>(&end)) {
        for (const std::string& line : stop->lines) Line({line});
        if (stop->status != 0)
            platform::WriteStderr(StopLine("wandrq", stop->file.empty() ? "" : HostOf(stop->file),
                                           stop->what.empty() ? "stopped" : stop->what, stop->next));
        return stop->status;
    }
    if (const auto* link = std::get_if<LinkRefusal>(&end))
        return Fail(kUnreadable, HostOf(link->name), "is a symbolic link");
    const Fault& fault = std::get<Fault>(end);
    return Fail(kUnreadable, fault.failedFile.empty() ? std::string("wandrq") : HostOf(fault.failedFile),
                ErrorText(fault.code));
}

// What the run's journal claims.
Step ShowRunJournal()
{
    bool exists = false;
    if (Step end = JournalExists(exists)) return end;
    if (!exists) return {};
    DecodedJournal d;
    if (Step end = ReadJournal(d)) return end;
    if (!d.journal) {
        Line({"Journal ", Where(JournalName()), ": nicht lesbar (", d.misfit, ")"});
        return {};
    }
    const Journal& j = *d.journal;
    const bool moved = j.phase == JournalPhase::Moved;
    Line({"Journal ", Where(JournalName()), ": Version ", Dec(j.version), ", Phase ",
          moved ? "2 (Anh\x84nge dauerhaft)" : "1 (Anh\x84nge laufen)"});
    Line({"  Boxen:         ", Shown(j.from), " -> ", Shown(j.to)});
    Line({"  Quelle:        ", Shown(j.sourceStem, true), ", Index ", Dec(j.sourceIndexBytes), " Bytes, Text ",
          Dec(j.sourceTextBytes), " Bytes, schon bewegt: ", Dec(j.sourceFirst), " S\x84tze"});
    Line({"  Ziel:          ", Shown(j.destStem, true), ", vorher ", Sizes(j.dest), moved ? ", nachher " : "",
          moved ? Sizes(j.destAfter) : "", ", schon da: ", Dec(j.destDone)});
    Line({"  Behalten:      ", Shown(j.keptStem, true), ", vorher ", Sizes(j.kept), moved ? ", nachher " : "",
          moved ? Sizes(j.keptAfter) : "", ", schon da: ", Dec(j.keptDone)});
    Line({"  Weitergabe:    ", Shown(j.forwardLine)});
    return {};
}

// What a kept command's journal claims.
Step ShowKeptJournal()
{
    bool exists = false;
    if (Step end = FilePresent(KeptJournalName(), exists)) return end;
    if (!exists) return {};
    std::optional<std::vector<std::uint8_t>> bytes;
    if (Step end = ReadKeptJournalBytes(bytes)) return end;
    std::string_view why;
    const std::optional<KeptJournal> j =
        DecodeKeptJournal(bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>(), &why);
    if (!j) {
        Line({"Journal ", Where(KeptJournalName()), ": nicht lesbar (", why, ")"});
        return {};
    }
    std::string numbers;
    for (const IdRange& range : j->selected) {
        if (!numbers.empty()) numbers.append(",");
        numbers.append(std::to_string(range.first));
        if (range.last != range.first) numbers.append("-").append(std::to_string(range.last));
    }
    const bool send = j->action == KeptJournal::Action::Send;
    Line({"Journal ", Where(KeptJournalName()), ": Version ", Dec(j->version), ", Phase ",
          j->phase == KeptJournal::Phase::Moved    ? "2"
          : j->phase == KeptJournal::Phase::Moving ? "1"
                                                   : "-",
          ", ", send ? "weitergeben an " : "l\x94schen", send ? Shown(j->target) : std::string()});
    Line({"  Boxen:         ", Shown(j->from), " -> ", Shown(j->to), ", Kennungen: ", numbers});
    Line({"  Behalten:      ", Shown(j->keptStem, true), ", Index ", SumText(j->keptIndex), ", Text ",
          SumText(j->keptText)});
    Line({"  neu:           ", Shown(j->tempStem, true), ", Index ", SumText(j->newIndex), ", Text ",
          SumText(j->newText)});
    if (send) Line({"  Ziel:          ", Shown(j->destStem, true), ", vorher ", Sizes(j->dest)});
    return {};
}

// What the journals claim and what the recovery would do with them now:
// the verdict of the dry run, from the same code.
int Journals()
{
    int status = 0;
    const BoxTable boxes = LoadBoxTable(DefaultNetAll(), true, status);
    if (boxes == BoxTable::Missing) return Fail(kUnreadable, HostOf(DefaultNetAll()), "no box table");
    if (boxes == BoxTable::Failed) return status;
    readingNow = JournalName();
    if (Step end = ShowKeptJournal()) return StatusOf(*end);
    if (Step end = ShowRunJournal()) return StatusOf(*end);
    const Step verdict = ShowJournalVerdicts();
    return verdict ? StatusOf(*verdict) : 0;
}

bool IsNumber(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the installation as wandrpm's dry run does, quietly: the same
// configuration files, settings and paths, and nothing written.
void ReadInstallation()
{
    SetDryRun(true);
    SetDryRunNotesShown(false);
    platform::SetProgramFileName("WANDRPM.EXE");
    belowReport = InstallExitHandler(&GuardBelowReport);
    StartAllModules(&InstallGuardAboveReport);
}

int Command(const std::vector<std::string_view>& args)
{
    const std::size_t n = args.size();
    std::optional<std::string> name;
    const bool queue = args[0] == "list" || args[0] == "check" || args[0] == "show";
    if (queue || (args[0] == "boxes" && n == 2) || (args[0] == "stems" && n == 4)) {
        const std::string_view arg = queue ? args[1] : args[n - 1];
        name = DosName(arg, queue);
        if (!name) return Fail(kUnreadable, arg, "not on any DOS drive (DOSDRIVE_<X>)");
    }
    if (args[0] == "list") return List(StemOf(*name));
    if (args[0] == "check") return Check(StemOf(*name));
    if (args[0] == "show") return Show(StemOf(*name), args[2]);
    if (args[0] == "boxes") return ListBoxes(name ? *name : DefaultNetAll());
    if (args[0] == "journal") return Journals();
    return Stems(args[1], args[2], name ? *name : DefaultNetAll());
}

}  // namespace

int QueueTool(const std::vector<std::string_view>& args)
{
    const std::size_t n = args.size();
    // Asked for, the usage and the version go to the standard output.
    if (n == 1 && (args[0] == "--help" || args[0] == "-h")) return platform::WriteStdout(Usage()) ? 1 : 0;
    if (n == 1 && args[0] == "--version") return platform::WriteStdout("wandrq, WandrPM Version 1.2\n") ? 1 : 0;
    const bool known = (n == 2 && (args[0] == "list" || args[0] == "check")) ||
                       (n == 3 && args[0] == "show" && IsNumber(args[2])) ||
                       ((n == 1 || n == 2) && args[0] == "boxes") || ((n == 3 || n == 4) && args[0] == "stems") ||
                       (n == 1 && args[0] == "journal");
    if (!known) {
        platform::WriteStderr(Usage());
        return kUsageStatus;
    }
    ReadInstallation();
    const int status = Command(args);
    platform::FlushStdout();
    return status;
}

}  // namespace wandr
