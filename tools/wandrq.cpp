// wandrq: the operator's look into queue pairs and the box table. It reads
// through the system's own host layer (DOS names, case-blind look-up) and
// writes no file.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "main/exit_status.h"
#include "main/queue.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "platform/console_view.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "platform/host.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "runtime/program_end.h"
#include "util/text.h"

namespace {

using namespace wandr;

constexpr int kDamaged = 1;     // check found damage
constexpr int kUnreadable = 2;  // a file is missing or cannot be read

constexpr std::uint32_t kBoxTableAt = 16912;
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

// An argument as a DOS name: a host path (beginning with "/") is taken to
// the drive that holds it; anything else is a DOS name already.
std::string DosName(std::string_view arg)
{
    if (!arg.empty() && arg[0] == '/') return platform::DosNameOfHost(arg).value_or(std::string(arg));
    return platform::FullPath(arg);
}

// The stem of a pair: a name ending in .PAR or .DAT loses the extension.
std::string Stem(std::string_view arg)
{
    std::string name = DosName(arg);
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
};

// Both files of a pair; a missing one is reported and gives false.
bool LoadPair(const std::string& stem, Pair& pair)
{
    pair.stem = stem;
    pair.index = ReadWhole(stem + ".PAR");
    pair.texts = ReadWhole(stem + ".DAT");
    bool ok = true;
    for (const auto& [file, ext] : {std::pair{&pair.index, ".PAR"}, std::pair{&pair.texts, ".DAT"}}) {
        if (file->error == 0) continue;
        Line({"Datei ", Where(stem + ext), " nicht lesbar: Fehler ", Dec(file->error)});
        ok = false;
    }
    return ok;
}

QueueIndexRecord RecordAt(const std::string& index, std::size_t n)
{
    const auto* at = reinterpret_cast<const std::uint8_t*>(index.data()) + n * QueueIndexRecord::kSize;
    return QueueIndexRecord::Decode(
        std::span<const std::uint8_t, QueueIndexRecord::kSize>(at, QueueIndexRecord::kSize));
}

bool TextInside(const QueueIndexRecord& r, std::size_t textSize)
{
    return r.textOffset >= 0 && static_cast<std::uint64_t>(r.textOffset) + r.textLength <= textSize;
}

bool LoadBoxes(const std::string& netAll, std::uint8_t& count, bool quiet);
std::string DefaultNetAll();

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
                Line({"      ", line});
                break;
            }
    }
}

// The address as the run's report line shows it ("   42@ALPHA   ") when the
// box table is loaded, else with the box number ("   42@#1"); 14 wide.
std::string AddressColumn(const QueueIndexRecord& r, bool boxesLoaded)
{
    std::string text = boxesLoaded      ? std::string(AddressText(r.addrUser, r.addrBox).view())
                       : r.addrBox == 0 ? std::string()
                                        : Pad(Dec(r.addrUser), 5) + "@#" + Dec(r.addrBox);
    text.resize(14, ' ');
    return text;
}

int List(const std::string& stem)
{
    Pair pair;
    if (!LoadPair(stem, pair)) return kUnreadable;
    std::uint8_t count = 0;
    const bool boxesLoaded = LoadBoxes(DefaultNetAll(), count, true);
    Line(
        {"Queue ", Where(stem + ".PAR"), ", ", Dec(static_cast<std::int64_t>(pair.texts.bytes.size())), " Bytes Text"});
    Line({"  Nr  A  Adresse        Status  Offset  L\x84nge"});
    const std::size_t whole = pair.index.bytes.size() / QueueIndexRecord::kSize;
    for (std::size_t n = 0; n < whole; ++n) {
        const QueueIndexRecord r = RecordAt(pair.index.bytes, n);
        Line({Pad(Dec(static_cast<std::int64_t>(n)), 4), "  ", std::string(1, static_cast<char>(r.kind)), "  ",
              AddressColumn(r, boxesLoaded), Pad(Dec(r.status), 7), Pad(Dec(r.textOffset), 8),
              Pad(Dec(r.textLength), 7)});
        if (TextInside(r, pair.texts.bytes.size()))
            ShowHeaderLines(
                std::string_view(pair.texts.bytes).substr(static_cast<std::size_t>(r.textOffset), r.textLength));
        else
            Line({"      (Text au\xE1"
                  "erhalb der Textdatei)"});
    }
    if (pair.index.bytes.size() % QueueIndexRecord::kSize != 0) Line({"      (unvollst\x84ndiger Satz am Ende)"});
    return 0;
}

int Check(const std::string& stem)
{
    Pair pair;
    if (!LoadPair(stem, pair)) return kUnreadable;
    const std::size_t size = pair.index.bytes.size();
    const std::size_t whole = size / QueueIndexRecord::kSize;
    int faults = 0;
    for (std::size_t n = 0; n < whole; ++n) {
        const QueueIndexRecord r = RecordAt(pair.index.bytes, n);
        if (TextInside(r, pair.texts.bytes.size())) continue;
        ++faults;
        Line({"Satz ", Dec(static_cast<std::int64_t>(n)), ": Text bei Offset ", Dec(r.textOffset), " mit L\x84nge ",
              Dec(r.textLength),
              " liegt au\xE1"
              "erhalb der Textdatei (",
              Dec(static_cast<std::int64_t>(pair.texts.bytes.size())), " Bytes)."});
    }
    if (size % QueueIndexRecord::kSize != 0) {
        ++faults;
        Line({"Satz ", Dec(static_cast<std::int64_t>(whole)), ": unvollst\x84ndig, nur ",
              Dec(static_cast<std::int64_t>(size % QueueIndexRecord::kSize)), " von 48 Bytes."});
    }
    if (faults > 0) {
        Line({"Queue ", stem, ": ", Dec(faults), " Fehler."});
        return kDamaged;
    }
    Line({"Queue ", stem, " in Ordnung: ", Dec(static_cast<std::int64_t>(whole)), " S\x84tze."});
    return 0;
}

// Loads the box table of a net definition file into the system's lnDef, so
// that its box names and queue name parts are the run's own.
bool LoadBoxes(const std::string& netAll, std::uint8_t& count, bool quiet)
{
    const FileBytes f = ReadWhole(netAll);
    if (f.error != 0 || f.bytes.size() < kBoxTableAt + kBoxTableSize) {
        if (!quiet)
            Line({"Netzdatei ", Where(netAll), " nicht lesbar: Fehler ",
                  Dec(f.error != 0 ? f.error : platform::kReadPastEnd)});
        return false;
    }
    const platform::FarPtr table = GetMem(kBoxTableSize);
    const auto bytes = HeapBytes(table, kBoxTableSize);
    std::copy_n(reinterpret_cast<const std::uint8_t*>(f.bytes.data()) + kBoxTableAt, kBoxTableSize, bytes.begin());
    InstallBoxTable(table);
    count = static_cast<std::uint8_t>(f.bytes[0]);  // the header's box count
    return true;
}

std::string DefaultNetAll() { return platform::FullPath("\\LURM\\NET\\NET-ALL.DAT"); }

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
        const std::string name(BoxName(box).view());
        Line({Pad(Dec(n), 4), "  ", name, std::string(10 - name.size(), ' '), QueueNamePart(box).view()});
    }
    Line({"Behalten-Paar: ", IoDirOf(netAll), kKeptPairName, ".PAR/.DAT"});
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
        if (n == 0) Line({"Box ", name, " nicht in ", netAll, "."});
    if (a == 0 || b == 0) return kUnreadable;
    const std::string io = IoDirOf(netAll);
    const std::string source = io + std::string(QueueNamePart(b).view()) + std::string(QueueNamePart(a).view());
    const std::string dest = io + std::string(QueueNamePart(a).view()) + std::string(QueueNamePart(b).view());
    Line({"Quelle (gelesen, danach gel\x94scht): ", Where(source + ".PAR"), " + .DAT"});
    Line({"Ziel (angeh\x84ngt):                 ", Where(dest + ".PAR"), " + .DAT"});
    if (source == dest) Line({"Quelle und Ziel sind dieselbe Queue."});
    return 0;
}

void Usage()
{
    platform::WriteStderr("usage: wandrq list STEM|FILE\n"
                          "       wandrq check STEM|FILE\n"
                          "       wandrq boxes [NET-ALL.DAT]\n"
                          "       wandrq stems FROM TO [NET-ALL.DAT]\n"
                          "Names are DOS names (C:\\LURM\\NET\\IO\\BETA0001) or host paths beginning with '/'.\n");
}

int Main(const std::vector<std::string_view>& args)
{
    const std::size_t n = args.size();
    if (n == 1 && (args[0] == "--help" || args[0] == "-h")) {
        Usage();
        return 0;
    }
    if (n == 2 && args[0] == "list") return List(Stem(args[1]));
    if (n == 2 && args[0] == "check") return Check(Stem(args[1]));
    if ((n == 1 || n == 2) && args[0] == "boxes") return Boxes(n == 2 ? DosName(args[1]) : DefaultNetAll());
    if ((n == 3 || n == 4) && args[0] == "stems")
        return Stems(args[1], args[2], n == 4 ? DosName(args[3]) : DefaultNetAll());
    Usage();
    return kUsageStatus;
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
