// wandrq: the operator's look into queue pairs and the box table. It reads
// through the system's own host layer (DOS names, case-blind look-up) and
// the installation's configuration as a dry run of wandrpm reads it, and
// writes no file. No byte of a queue reaches the output unescaped.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.h"
#include "runtime/exit_status.h"
#include "journal/journal.h"
#include "journal/kept_journal.h"
#include "main/kept_reason.h"
#include "main/readdress.h"
#include "queue/queue.h"
#include "queue/queue_check.h"
#include "main/rewrite.h"
#include "main/startup.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "platform/host.h"
#include "runtime/dry_run_notes.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/run_mode.h"
#include "text/text.h"

namespace {

using namespace wandr;

constexpr int kDamaged = 1;     // check found damage
constexpr int kUnreadable = 2;  // a file is missing or cannot be read, a box or record unknown

constexpr std::size_t kMaxHeaderLines = 60;

void Out(std::string_view text) { (void)platform::WriteStdout(text); }
void Line(std::initializer_list<std::string_view> parts)
{
    std::string line;
    for (const auto p : parts) line += p;
    Out(line + "\n");
}
std::string Dec(std::int64_t v) { return std::to_string(v); }
std::string Pad(std::string s, std::size_t width)
{
    return std::string(width > s.size() ? width - s.size() : 0, ' ') + s;
}

// Bytes of a queue or the box table as they may be shown: a control byte
// (0..31, 127) as \xNN, a backslash doubled; every other byte as it is.
// Paths keep their backslashes: only their control bytes are escaped.
std::string Safe(std::string_view bytes, bool path = false)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string s;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) {
            s += "\\x";
            s += kHex[b >> 4];
            s += kHex[b & 15];
        } else if (c == '\\' && !path) {
            s += "\\\\";
        } else {
            s += c;
        }
    }
    return s;
}

// "wandrq: <host path>: <text>" on the standard error.
int Fail(int status, std::string_view where, std::string_view text)
{
    platform::WriteStderr("wandrq: " + std::string(where) + ": " + std::string(text) + "\n");
    return status;
}

std::string HostOf(const std::string& dosName)
{
    const std::string host = platform::DisplayHostPath(dosName);
    return host.empty() ? dosName : host;
}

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

// The stem of a pair: a name ending in .PAR or .DAT loses the extension.
std::string StemOf(std::string name)
{
    if (name.size() > 4) {
        const std::string ext = name.substr(name.size() - 4);
        if (platform::SameNameIgnoringCase(ext, ".PAR") || platform::SameNameIgnoringCase(ext, ".DAT"))
            name.resize(name.size() - 4);
    }
    return name;
}

// A whole file read through the host layer, opened read-only.
struct FileBytes {
    int error = 0;
    std::string bytes;
};
FileBytes ReadWhole(const std::string& dosName)
{
    FileBytes f;
    platform::Handle h;
    f.error = platform::OpenFile(dosName, platform::kOpenRead, h);
    if (f.error != 0) return f;
    std::int64_t size = 0;
    f.error = platform::FileSize(h, size);
    f.bytes.resize(f.error == 0 ? static_cast<std::size_t>(size) : 0);
    for (std::size_t total = 0; f.error == 0 && total < f.bytes.size();) {
        std::size_t got = 0;
        const std::span<std::uint8_t> rest(reinterpret_cast<std::uint8_t*>(f.bytes.data()) + total,
                                           f.bytes.size() - total);
        f.error = platform::ReadFile(h, rest, got);
        if (f.error == 0 && got == 0) f.error = platform::kReadPastEnd;
        total += got;
    }
    const int closed = platform::CloseFile(h);
    if (f.error == 0) f.error = closed;
    return f;
}

std::string Where(const std::string& dosName)
{
    const std::string host = platform::DisplayHostPath(dosName);
    return host.empty() ? dosName : dosName + " (" + host + ")";
}

struct Pair {
    std::string stem;
    FileBytes index, texts;
    std::size_t Records() const { return index.bytes.size() / QueueIndexRecord::kSize; }
    QueueIndexRecord At(std::size_t n) const
    {
        return QueueIndexRecord::DecodeAt(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(index.bytes.data()),
                                          index.bytes.size()),
            n * QueueIndexRecord::kSize);
    }
    // The record's text when it lies inside the text file.
    std::optional<std::string_view> TextOf(const QueueIndexRecord& r) const
    {
        if (r.textLength == 0) return std::string_view();
        if (r.textOffset < 0 || static_cast<std::size_t>(r.textOffset) + r.textLength > texts.bytes.size())
            return std::nullopt;
        return std::string_view(texts.bytes).substr(static_cast<std::size_t>(r.textOffset), r.textLength);
    }
};

// Both files of a pair; a missing one is reported and gives false.
bool LoadPair(const std::string& stem, Pair& pair)
{
    pair.stem = stem;
    pair.index = ReadWhole(stem + ".PAR");
    pair.texts = ReadWhole(stem + ".DAT");
    for (const auto& [file, ext] : {std::pair{&pair.index, ".PAR"}, std::pair{&pair.texts, ".DAT"}})
        if (file->error != 0) {
            Fail(kUnreadable, HostOf(stem + ext), ErrorText(static_cast<std::uint8_t>(file->error)));
            return false;
        }
    return true;
}

bool IsKeptPair(const std::string& stem)
{
    const std::size_t n = kKeptPairName.size();
    return stem.size() >= n &&
           platform::SameNameIgnoringCase(std::string_view(stem).substr(stem.size() - n), kKeptPairName);
}

// The box settings as the run reads them, for the kept reason; empty names
// when either is missing or unknown.
struct Settings {
    std::string from, to;
    bool Known() const { return !from.empty() && !to.empty(); }
};
Settings ReadSettings(bool boxesLoaded)
{
    Settings s;
    if (!boxesLoaded) return s;
    Str255 from = UpCaseStr(ConfigString(Requester::Readdress, 255, "WandrFrom", "").view());
    Str255 to = UpCaseStr(ConfigString(Requester::Readdress, 255, "WandrTo", "").view());
    if (from.empty() || to.empty() || FindBox(from) == 0 || FindBox(to) == 0) return s;
    s.from = from.str();
    s.to = to.str();
    BuildForwardLines(s.from, s.to);
    return s;
}

std::span<const std::uint8_t> Bytes(std::string_view s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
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
                Line({"      ", Safe(line)});
                break;
            }
    }
}

// The address as the run's report line shows it ("   42@ALPHA   ") when the
// box table is loaded, else with the box number ("   42@#1"); 14 wide.
std::string AddressColumn(const QueueIndexRecord& r, bool boxesLoaded)
{
    std::string text = boxesLoaded      ? Safe(AddressText(r.addrUser, r.addrBox).view())
                       : r.addrBox == 0 ? std::string()
                                        : Pad(Dec(r.addrUser), 5) + "@#" + Dec(r.addrBox);
    if (text.size() < 14) text.resize(14, ' ');
    return text;
}

bool LoadBoxes(const std::string& netAll, std::uint8_t& count, bool quiet);
std::string DefaultNetAll() { return std::string(LurmNetPath().view()) + "NET-ALL.DAT"; }

// The installation's box table, loaded as the run loads it; false without one.
bool LoadInstalledBoxes()
{
    if (!platform::EntryExists(DefaultNetAll(), false)) return false;
    const platform::FarPtr table = GetMem(kBoxTableSize);
    InstallBoxTable(table);
    LoadNetDefinitions({.boxTable = table});
    return true;
}

std::string ReasonOf(const Pair& pair, const QueueIndexRecord& r, const Settings& s)
{
    if (r.kind != QueueIndexRecord::kPersonal) return "keine PM";
    if (!s.Known()) return "unbekannt";
    return std::string(ReasonKey(DecideKept(r, Bytes(pair.TextOf(r).value_or("")), s.from, s.to).reason));
}

// One line a record: the numbers in columns that never run together, the
// kind byte escaped.
std::string RecordLine(std::size_t n, const QueueIndexRecord& r, bool boxesLoaded)
{
    return Pad(Dec(static_cast<std::int64_t>(n)), 4) + "  " + Safe(std::string(1, static_cast<char>(r.kind))) + "  " +
           AddressColumn(r, boxesLoaded) + Pad(Dec(r.status), 7) + " " + Pad(Dec(r.textOffset), 11) + " " +
           Pad(Dec(r.textLength), 6);
}

int List(const std::string& stem)
{
    Pair pair;
    if (!LoadPair(stem, pair)) return kUnreadable;
    const bool boxesLoaded = LoadInstalledBoxes();
    const bool kept = IsKeptPair(stem);
    const Settings settings = kept ? ReadSettings(boxesLoaded) : Settings{};
    Line(
        {"Queue ", Where(stem + ".PAR"), ", ", Dec(static_cast<std::int64_t>(pair.texts.bytes.size())), " Bytes Text"});
    Line({"  Nr  A  Adresse        Status      Offset  L\x84nge", kept ? "  Grund" : ""});
    for (std::size_t n = 0; n < pair.Records(); ++n) {
        const QueueIndexRecord r = pair.At(n);
        Line({RecordLine(n, r, boxesLoaded), kept ? "  " + ReasonOf(pair, r, settings) : ""});
        if (const std::optional<std::string_view> text = pair.TextOf(r))
            ShowHeaderLines(*text);
        else
            Line({"      (Text au\xE1"
                  "erhalb der Textdatei)"});
    }
    if (EndsInPartialRecord(static_cast<std::int64_t>(pair.index.bytes.size())))
        Line({"      (unvollst\x84ndiger Satz am Ende)"});
    return 0;
}

int Check(const std::string& stem)
{
    Pair pair;
    if (!LoadPair(stem, pair)) return kUnreadable;
    const std::size_t size = pair.index.bytes.size();
    const auto textBytes = static_cast<std::int64_t>(pair.texts.bytes.size());
    int faults = 0;
    for (std::size_t n = 0; n < pair.Records(); ++n) {
        const QueueIndexRecord r = pair.At(n);
        if (!TextOutsideFile(r, textBytes)) continue;
        ++faults;
        Line({"Satz ", Dec(static_cast<std::int64_t>(n)), ": Text bei Offset ", Dec(r.textOffset), " mit L\x84nge ",
              Dec(r.textLength),
              " liegt au\xE1"
              "erhalb der Textdatei (",
              Dec(textBytes), " Bytes)."});
    }
    if (EndsInPartialRecord(static_cast<std::int64_t>(size))) {
        ++faults;
        Line({"Satz ", Dec(static_cast<std::int64_t>(pair.Records())), ": unvollst\x84ndig, nur ",
              Dec(static_cast<std::int64_t>(size % QueueIndexRecord::kSize)), " von 48 Bytes."});
    }
    if (faults > 0) {
        Line({"Queue ", stem, ": ", Dec(faults), " Fehler."});
        return kDamaged;
    }
    Line({"Queue ", stem, " in Ordnung: ", Dec(static_cast<std::int64_t>(pair.Records())),
          pair.Records() == 1 ? " Satz." : " S\x84tze."});
    return 0;
}

// The text with CR as line ends; a trailing CR ends the last line.
void ShowText(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t cr = text.find('\r');
        Line({"  ", Safe(text.substr(0, cr))});
        if (cr == std::string_view::npos) break;
        text.remove_prefix(cr + 1);
    }
}

int Show(const std::string& stem, std::string_view numberText)
{
    Pair pair;
    if (!LoadPair(stem, pair)) return kUnreadable;
    const std::size_t records = pair.Records();
    std::size_t n = 0;
    for (const char c : numberText)
        n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(c - '0'), SIZE_MAX / 20);
    if (n >= records)
        return Fail(
            kUnreadable, HostOf(stem + ".PAR"),
            "no record " + std::string(numberText) + " (" + Dec(static_cast<std::int64_t>(records)) + " records)");
    const bool boxesLoaded = LoadInstalledBoxes();
    const QueueIndexRecord r = pair.At(n);
    const std::optional<std::string_view> text = pair.TextOf(r);
    Line({"Queue ", Where(stem + ".PAR"), ", Satz ", Dec(static_cast<std::int64_t>(n)), " von ",
          Dec(static_cast<std::int64_t>(records))});
    Line({"Art:     ", Safe(std::string(1, static_cast<char>(r.kind)))});
    Line({"Adresse: ", AddressColumn(r, boxesLoaded), " (AddrUser ", Dec(r.addrUser), ", AddrBox ", Dec(r.addrBox),
          ")"});
    Line({"Status:  ", Dec(r.status)});
    Line({"Offset:  ", Dec(r.textOffset),
          text ? ""
               : " (Text au\xE1"
                 "erhalb der Textdatei)"});
    Line({"L\x84nge:   ", Dec(r.textLength)});
    if (IsKeptPair(stem)) {
        const Settings s = ReadSettings(boxesLoaded);
        if (r.kind == QueueIndexRecord::kPersonal && s.Known() && text) {
            const KeptDecision d = DecideKept(r, Bytes(*text), s.from, s.to);
            Line({"Grund:   ", ReasonKey(d.reason), d.line.empty() ? "" : " (" + Safe(d.line) + ")"});
        } else {
            Line({"Grund:   ", ReasonOf(pair, r, s)});
        }
    }
    if (!text) return 0;
    Line({"Text:"});
    ShowText(*text);
    return 0;
}

// Loads the box table of a net definition file into the system's lnDef, so
// that its box names and queue name parts are the run's own.
bool LoadBoxes(const std::string& netAll, std::uint8_t& count, bool quiet)
{
    const FileBytes f = ReadWhole(netAll);
    if (f.error != 0 || f.bytes.size() < kBoxTableOffset + kBoxTableSize) {
        if (!quiet)
            Fail(kUnreadable, HostOf(netAll),
                 ErrorText(static_cast<std::uint8_t>(f.error != 0 ? f.error : platform::kReadPastEnd)));
        return false;
    }
    const platform::FarPtr table = GetMem(kBoxTableSize);
    const auto bytes = HeapBytes(table, kBoxTableSize);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(f.bytes.data()) + kBoxTableOffset, kBoxTableSize, bytes.begin());
    InstallBoxTable(table);
    count = static_cast<std::uint8_t>(f.bytes[0]);  // the header's box count
    return true;
}

// The queue directory beside the net definition file (the default NetIOPath).
std::string IoDirOf(const std::string& netAll) { return netAll.substr(0, netAll.rfind('\\') + 1) + "IO\\"; }

int Boxes(const std::string& netAll)
{
    std::uint8_t count = 0;
    if (!LoadBoxes(netAll, count, false)) return kUnreadable;
    Line({"Boxen in ", Where(netAll), ": ", Dec(count)});
    Line({"  Nr  Name      Teil"});
    for (int n = 1; n <= count; ++n) {
        const auto box = static_cast<std::uint8_t>(n);
        const std::string name = Safe(BoxName(box).view());
        Line({Pad(Dec(n), 4), "  ", name, std::string(name.size() < 10 ? 10 - name.size() : 1, ' '),
              Safe(QueueNamePart(box).view())});
    }
    Line({"Behalten-Paar: ", Safe(IoDirOf(netAll), true), kKeptPairName, ".PAR/.DAT"});
    return 0;
}

std::uint8_t FindBoxByName(std::string_view name, std::uint8_t count)
{
    const Str255 wanted = UpCaseStr(name);
    for (int n = 1; n <= count; ++n)
        if (BoxName(static_cast<std::uint8_t>(n)).view() == wanted.view()) return static_cast<std::uint8_t>(n);
    return 0;
}

int Stems(std::string_view from, std::string_view to, const std::string& netAll)
{
    std::uint8_t count = 0;
    if (!LoadBoxes(netAll, count, false)) return kUnreadable;
    const std::uint8_t a = FindBoxByName(from, count);
    const std::uint8_t b = FindBoxByName(to, count);
    for (const auto& [n, name] : {std::pair{a, from}, std::pair{b, to}})
        if (n == 0) Line({"Box ", Safe(name), " nicht in ", netAll, "."});
    if (a == 0 || b == 0) return kUnreadable;
    const std::string io = IoDirOf(netAll);
    const std::string source = io + std::string(QueueNamePart(b).view()) + std::string(QueueNamePart(a).view());
    const std::string dest = io + std::string(QueueNamePart(a).view()) + std::string(QueueNamePart(b).view());
    Line({"Quelle (gelesen, danach gel\x94scht): ", Safe(Where(source + ".PAR"), true), " + .DAT"});
    Line({"Ziel (angeh\x84ngt):                 ", Safe(Where(dest + ".PAR"), true), " + .DAT"});
    if (source == dest) Line({"Quelle und Ziel sind dieselbe Queue."});
    return 0;
}

constexpr std::string_view kUsage =
    "usage: wandrq list STEM|FILE\n"
    "       wandrq check STEM|FILE\n"
    "       wandrq show STEM|FILE NUMBER\n"
    "       wandrq boxes [NET-ALL.DAT]\n"
    "       wandrq stems FROM TO [NET-ALL.DAT]\n"
    "       wandrq journal\n"
    "Names are DOS names (C:\\LURM\\NET\\IO\\BETA0001), host paths beginning with '/',\n"
    "or bare stems (BETA0001, WANDRPM-BEHALTEN) in the configured NetIOPath.\n";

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

// A journal file's bytes, or why there are none to show.
std::optional<std::vector<std::uint8_t>> JournalBytes(const std::string& name)
{
    if (!platform::EntryExists(name, false)) return std::nullopt;
    std::ifstream in(HostOf(name), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes;
}

// What the run's journal claims.
void ShowRunJournal()
{
    const std::optional<std::vector<std::uint8_t>> bytes = JournalBytes(JournalName());
    if (!bytes) return;
    const DecodedJournal d = DecodeJournal(*bytes);
    if (!d.journal) {
        Line({"Journal ", Where(JournalName()), ": nicht lesbar (", d.misfit, ")"});
        return;
    }
    const Journal& j = *d.journal;
    Line({"Journal ", Where(JournalName()), ": Version ", Dec(j.version), ", Phase ",
          j.phase == JournalPhase::Moving ? "1 (Anh\x84nge laufen)" : "2 (Anh\x84nge dauerhaft)"});
    Line({"  Boxen:         ", Safe(j.from), " -> ", Safe(j.to)});
    Line({"  Quelle:        ", Safe(j.sourceStem, true), ", Index ", Dec(j.sourceIndexBytes), " Bytes, Text ",
          Dec(j.sourceTextBytes), " Bytes, schon bewegt: ", Dec(j.sourceFirst), " S\x84tze"});
    Line({"  Ziel:          ", Safe(j.destStem, true), ", vorher ", Sizes(j.dest),
          j.phase == JournalPhase::Moved ? ", nachher " : "", j.phase == JournalPhase::Moved ? Sizes(j.destAfter) : "",
          ", schon da: ", Dec(j.destDone)});
    Line({"  Behalten:      ", Safe(j.keptStem, true), ", vorher ", Sizes(j.kept),
          j.phase == JournalPhase::Moved ? ", nachher " : "", j.phase == JournalPhase::Moved ? Sizes(j.keptAfter) : "",
          ", schon da: ", Dec(j.keptDone)});
    Line({"  Weitergabe:    ", Safe(j.forwardLine)});
}

// What a kept command's journal claims.
void ShowKeptJournal()
{
    const std::optional<std::vector<std::uint8_t>> bytes = JournalBytes(KeptJournalName());
    if (!bytes) return;
    std::string_view why;
    const std::optional<KeptJournal> j = DecodeKeptJournal(*bytes, &why);
    if (!j) {
        Line({"Journal ", Where(KeptJournalName()), ": nicht lesbar (", why, ")"});
        return;
    }
    std::string numbers;
    for (std::uint64_t n : j->selected) {
        if (!numbers.empty()) numbers.append(",");
        numbers.append(std::to_string(n));
    }
    Line({"Journal ", Where(KeptJournalName()), ": Version ", Dec(j->version), ", Phase ",
          j->phase == KeptJournal::Phase::Moved    ? "2"
          : j->phase == KeptJournal::Phase::Moving ? "1"
                                                   : "-",
          ", ", j->action == KeptJournal::Action::Send ? "weitergeben an " : "l\x94schen",
          j->action == KeptJournal::Action::Send ? Safe(j->target) : std::string()});
    Line({"  Boxen:         ", Safe(j->from), " -> ", Safe(j->to), ", Kennungen: ", numbers});
    Line({"  Behalten:      ", Safe(j->keptStem, true), ", Index ", SumText(j->keptIndex), ", Text ",
          SumText(j->keptText)});
    Line({"  neu:           ", Safe(j->tempStem, true), ", Index ", SumText(j->newIndex), ", Text ",
          SumText(j->newText)});
    if (j->action == KeptJournal::Action::Send)
        Line({"  Ziel:          ", Safe(j->destStem, true), ", vorher ", Sizes(j->dest)});
}

// What the journals claim and what the recovery would do with them now:
// the verdict of the dry run, from the same code.
int Journals()
{
    if (!platform::EntryExists(DefaultNetAll(), false))
        return Fail(kUnreadable, HostOf(DefaultNetAll()), "no box table");
    ShowKeptJournal();
    ShowRunJournal();
    const Step verdict = ShowJournalVerdicts();
    if (!verdict) return 0;
    if (const auto* stop = std::get_if<RunStop>(&*verdict)) {
        for (const std::string& line : stop->lines) Line({line});
        return stop->status;
    }
    if (const auto* link = std::get_if<LinkRefusal>(&*verdict))
        return Fail(kUnreadable, HostOf(link->name), "is a symbolic link");
    const Fault& fault = std::get<Fault>(*verdict);
    return Fail(kUnreadable, fault.failedFile.empty() ? std::string("wandrq") : HostOf(fault.failedFile),
                ErrorText(fault.code));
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
    StartAllModules();
}

int Main(const std::vector<std::string_view>& args)
{
    const std::size_t n = args.size();
    // Asked for, the usage and the version go to the standard output.
    if (n == 1 && (args[0] == "--help" || args[0] == "-h")) return platform::WriteStdout(kUsage) ? 1 : 0;
    if (n == 1 && args[0] == "--version") return platform::WriteStdout("wandrq, WandrPM Version 1.2\n") ? 1 : 0;
    const bool known = (n == 2 && (args[0] == "list" || args[0] == "check")) ||
                       (n == 3 && args[0] == "show" && IsNumber(args[2])) ||
                       ((n == 1 || n == 2) && args[0] == "boxes") || ((n == 3 || n == 4) && args[0] == "stems") ||
                       (n == 1 && args[0] == "journal");
    if (!known) {
        platform::WriteStderr(kUsage);
        return kUsageStatus;
    }
    ReadInstallation();
    std::optional<std::string> name;
    const bool fileArg = args[0] == "list" || args[0] == "check" || args[0] == "show" ||
                         (args[0] == "boxes" && n == 2) || (args[0] == "stems" && n == 4);
    if (fileArg) {
        const bool queue = args[0] == "list" || args[0] == "check" || args[0] == "show";
        const std::string_view arg = queue ? args[1] : args[n - 1];
        name = DosName(arg, queue);
        if (!name) return Fail(kUnreadable, arg, "not on any DOS drive (DOSDRIVE_<X>)");
    }
    if (args[0] == "list") return List(StemOf(*name));
    if (args[0] == "check") return Check(StemOf(*name));
    if (args[0] == "show") return Show(StemOf(*name), args[2]);
    if (args[0] == "boxes") return Boxes(name ? *name : DefaultNetAll());
    if (args[0] == "journal") return Journals();
    return Stems(args[1], args[2], name ? *name : DefaultNetAll());
}

}  // namespace

int main(int argc, char** argv)
{
    MarkProgramBody();
    SetDiagnosticName("wandrq");
    // The tool only reads: without a mapping, drive C: is the host root.
    if (!platform::DriveRoot('C')) setenv("DOSDRIVE_C", "/", 1);
    NormalExit(static_cast<std::uint8_t>(Main(std::vector<std::string_view>(argv + 1, argv + argc))));
}
