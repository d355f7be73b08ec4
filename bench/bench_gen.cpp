// Writes a benchmark installation below a directory that then serves as
// drive C:: ALPHA's queue of N records (texts of 300 to 6000 bytes, one
// record in ten not personal) to be moved to BETA, optionally a destination
// queue that already holds D bytes (sparse), and the configuration.
//
//   bench_gen <directory> <records> [--dest-bytes D] [--flush-log] [--seed S]
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/queue_fixture.h"

namespace {

namespace fs = std::filesystem;
using wandr::demo::EncodeRecord;
using wandr::demo::Record;

// All random content comes from one Random object that WriteInstallation seeds and hands on by
// reference, so an added, dropped or moved draw shifts what follows it. ParseOptions supplies the
// settings, then WriteInstallation writes the configuration and box table, the source queue and
// last a destination queue if one is wanted. A queue is a .DAT file of texts and a .PAR file of
// encoded records that point into it by offset and length, so both must be produced in step.
// Errors travel as exceptions to main, and files written before one stay on disk.
constexpr std::size_t kMinText = 300;
// Must stay within 16 bits, since textLength is a 16-bit field. It also sets the margin kept below
// the 2 GiB offset limit and, doubled, the smallest destination queue.
constexpr std::size_t kMaxText = 6000;
constexpr std::size_t kBodyLine = 72;

struct Options {
    fs::path root;
    // Zero is accepted and gives a source queue of two empty files.
    std::uint64_t records = 0;
    // Zero means that no destination queue is written.
    std::uint64_t destBytes = 0;
    bool flushLog = false;
    std::uint64_t seed = 1;
};

// A small generator of its own, so that the installation is the same on
// every machine and library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // The SplitMix64 step: the state moves on by an odd constant, then a copy of it is mixed by
    // shifts and multiplications. Unsigned arithmetic wraps modulo 2^64, which the method relies
    // on. A seed of 0 works too, because the constant is added before the mixing.
    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must not be 0, as the remainder would then be undefined.
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result is
    // at least 0 and stays below 1.
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
    // The list must not be empty, because its size becomes the divisor in Below. The reference
    // returned points into the list and costs no copy.
    template <typename T>
    const T& Pick(const std::vector<T>& items)
    {
        return items[Below(items.size())];
    }

private:
    std::uint64_t state_;
};

// Umlauts and sharp s are single bytes of DOS code page 437. A \x escape swallows every hex digit
// after it, so a literal is split where the next letter is a to f, as before "fer"; "M\x81ller"
// needs no split because l is no hex digit.
const std::vector<std::string> kNames = {"Fritz Meier",
                                         "Hans Huber",
                                         "Erika Schulz",
                                         "Klaus Wolf",
                                         "Anna Berg",
                                         "Otto Lang",
                                         "Lisa M\x81ller",
                                         "J\x81rgen Wei\xE1",
                                         "Sysop",
                                         "Petra K\x94nig",
                                         "Uwe Sch\x84"
                                         "fer",
                                         "Maria Koch"};
const std::vector<std::string> kOtherBoxes = {"GAMMA", "BETA", "SUEDWEST"};
const std::vector<std::string> kSubjects = {"Treffen am Freitag",
                                            "Netzplan",
                                            "Re: Urlaub",
                                            "Neue Boxen im Netz",
                                            "Frage zum Modem",
                                            "Gr\x81\xE1"
                                            "e aus dem S\x81"
                                            "den",
                                            "Termine",
                                            "Re: Re: Software",
                                            "Anfrage"};
const std::vector<std::string> kWords = {"der",
                                         "die",
                                         "das",
                                         "und",
                                         "ist",
                                         "nicht",
                                         "mit",
                                         "f\x81r",
                                         "auf",
                                         "Box",
                                         "Netz",
                                         "Nachricht",
                                         "Modem",
                                         "heute",
                                         "morgen",
                                         "Gr\x81\xE1"
                                         "e",
                                         "bitte",
                                         "schon",
                                         "wieder",
                                         "\x81"
                                         "ber",
                                         "wir",
                                         "ich",
                                         "Mailbox",
                                         "Termin",
                                         "Programm",
                                         "Diskette",
                                         "Sysop",
                                         "schnell",
                                         "gerne",
                                         "Frage"};

// stoull stops at the first character that is no digit and reports how many it used. For "12x"
// that is 2 of 3, so the text is refused instead of being read as 12. Text without a number, or a
// number beyond 64 bits, makes stoull throw by itself.
std::uint64_t Number(const std::string& text)
{
    std::size_t used = 0;
    const std::uint64_t n = std::stoull(text, &used);
    if (used != text.size()) throw std::invalid_argument("not a number: " + text);
    return n;
}

Options ParseOptions(int argc, char** argv)
{
    if (argc < 3)
        throw std::invalid_argument("usage: bench_gen <directory> <records> [--dest-bytes D] [--flush-log] [--seed S]");
    Options o;
    o.root = argv[1];
    o.records = Number(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option with a value matches only if another argument follows, and takes it by
        // advancing i. "--seed" as the last argument therefore ends up in the "unknown option"
        // branch.
        if (arg == "--flush-log")
            o.flushLog = true;
        else if (arg == "--dest-bytes" && i + 1 < argc)
            o.destBytes = Number(argv[++i]);
        else if (arg == "--seed" && i + 1 < argc)
            o.seed = Number(argv[++i]);
        else
            throw std::invalid_argument("unknown option: " + arg);
    }
    // Text offsets are signed 32-bit; leave room for the last text.
    if (o.destBytes > 0x7FFFFFFFull - 2 * kMaxText) throw std::invalid_argument("--dest-bytes too large");
    return o;
}

// Lengths spread evenly on a log scale: many short texts, some long ones.
std::size_t TextLength(Random& random)
{
    // The ratio is 20, so a draw u gives 300 * 20^u bytes: 300 for u = 0 and about 1341 for u =
    // 0.5. Half of the texts are thus shorter than 1342 bytes.
    const double ratio = static_cast<double>(kMaxText) / kMinText;
    const auto length = static_cast<std::size_t>(kMinText * std::pow(ratio, random.Unit()));
    // Guards the limits against rounding in pow and in the conversion to an integer.
    return std::min(std::max(length, kMinText), kMaxText);
}

// Header lines, then body lines of words, exactly `length` bytes, every
// line ended by CR.
std::string MessageText(Random& random, bool personal, std::size_t length)
{
    std::vector<std::string> lines;
    lines.push_back("Von: " + random.Pick(kNames) + " @ " + random.Pick(kOtherBoxes));
    // About one message in eight carries this extra line, so the header length varies.
    if (random.Below(8) == 0) lines.push_back("Weiter: " + random.Pick(kNames) + " @ " + random.Pick(kOtherBoxes));
    if (personal)
        lines.push_back("An: " + random.Pick(kNames) + " @ ALPHA");
    else
        lines.push_back("Brett: /LURMNET/INFO");
    lines.push_back("Betreff: " + random.Pick(kSubjects));
    // The empty line separates the header from the body.
    lines.push_back("");
    std::string text = wandr::demo::Text(lines);
    std::string line;
    while (text.size() < length) {
        const std::string& word = random.Pick(kWords);
        // The 1 stands for the blank before the word. With 68 characters in the line, "und" still
        // fits (68 + 3 + 1 = 72), while "nicht" would make 74 and starts a new line.
        if (line.size() + word.size() + 1 > kBodyLine) {
            text += line + "\r";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        // Counts the unfinished line and its CR as well. Once they reach the wanted length the
        // line is written out, which also ends the loop.
        if (text.size() + line.size() + 1 >= length) text += line + "\r";
    }
    // The text is now at least `length` bytes long. Cutting to one byte less, perhaps inside a
    // word, leaves room for the closing CR.
    text.resize(length - 1);
    return text + "\r";
}

// Leaves textOffset and textLength to the caller, who knows where the text goes. It makes three
// draws for each record.
Record RandomRecord(Random& random, std::uint64_t i, bool personal)
{
    Record r;
    r.kind = personal ? 'P' : 'B';
    r.addrUser = static_cast<std::uint16_t>(random.Below(5000));
    r.addrBox = static_cast<std::uint8_t>(random.Below(5));
    r.status = static_cast<std::uint8_t>(random.Below(4));
    // Keeps the low 8 bits of the record number, so record 256 gets 0 again.
    r.fill = static_cast<std::uint8_t>(i);
    return r;
}

// Call it after close: buffered data may reach the disk only then, and an earlier failure is still
// set in the stream.
void Check(const std::ostream& out, const fs::path& path)
{
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

struct SourceTotals {
    std::uint64_t personal = 0;
    std::uint64_t textBytes = 0;
};

// The source queue BETA0001, texts streamed to disk one after another.
SourceTotals WriteSource(const fs::path& stem, const Options& o, Random& random)
{
    const fs::path textPath = stem.string() + ".DAT";
    const fs::path indexPath = stem.string() + ".PAR";
    std::ofstream texts(textPath, std::ios::binary | std::ios::trunc);
    std::ofstream index(indexPath, std::ios::binary | std::ios::trunc);
    SourceTotals totals;
    for (std::uint64_t i = 0; i < o.records; ++i) {
        const bool personal = random.Below(10) != 0;
        Record r = RandomRecord(random, i, personal);
        const std::string text = MessageText(random, personal, TextLength(random));
        // The total before this text is added is the offset where it starts. Texts of 500 and 900
        // bytes get offsets 0 and 500, and the next one 1400.
        r.textOffset = static_cast<std::int32_t>(totals.textBytes);
        r.textLength = static_cast<std::uint16_t>(text.size());
        texts.write(text.data(), static_cast<std::streamsize>(text.size()));
        const std::string record = EncodeRecord(r);
        index.write(record.data(), static_cast<std::streamsize>(record.size()));
        totals.textBytes += text.size();
        totals.personal += personal ? 1 : 0;
        // Checked after each text, so that the next offset still fits a signed 32-bit field and
        // the text behind it ends within the limit.
        if (totals.textBytes > 0x7FFFFFFFull - kMaxText) throw std::runtime_error("source text beyond 2 GiB");
    }
    texts.close();
    index.close();
    Check(texts, textPath);
    Check(index, indexPath);
    return totals;
}

// The destination queue 0001BETA holding `bytes` bytes: three real texts
// (at the start, the middle and the end) with their records, holes between.
void WriteDestination(const fs::path& stem, std::uint64_t bytes, Random& random)
{
    const fs::path textPath = stem.string() + ".DAT";
    std::ofstream texts(textPath, std::ios::binary | std::ios::trunc);
    std::string index;
    const std::vector<std::string> samples = {MessageText(random, true, 800), MessageText(random, true, 1500),
                                              MessageText(random, true, 400)};
    // For 12000 bytes the offsets are 0, 6000 and 11600. The texts end at 800, 7500 and 12000, so
    // the last one ends exactly at the file's end.
    const std::vector<std::uint64_t> offsets = {0, bytes / 2, bytes - samples[2].size()};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Seeking past the end and writing there leaves a gap that reads as zeros; a file system
        // with sparse files need not store it.
        texts.seekp(static_cast<std::streamoff>(offsets[i]));
        texts.write(samples[i].data(), static_cast<std::streamsize>(samples[i].size()));
        Record r = RandomRecord(random, i, true);
        // Replaces the random status, so these three records all have status 0.
        r.status = 0;
        r.textOffset = static_cast<std::int32_t>(offsets[i]);
        r.textLength = static_cast<std::uint16_t>(samples[i].size());
        index += EncodeRecord(r);
    }
    texts.close();
    Check(texts, textPath);
    fs::resize_file(textPath, bytes);
    wandr::demo::WriteFile(stem.string() + ".PAR", index);
}

void WriteInstallation(const Options& o)
{
    const fs::path lurm = o.root / "LURM";
    const fs::path io = lurm / "NET" / "IO";
    std::string config = "WandrFrom := 'ALPHA'\r\nWandrTo   := 'BETA'\r\n";
    if (o.flushLog) config += "FlushLog  := TRUE\r\n";
    wandr::demo::WriteFile(lurm / "LURMNET.CFG", config);
    wandr::demo::WriteFile(lurm / "NET" / "NET-ALL.DAT", wandr::demo::NetAllDat(wandr::demo::DemoBoxes(), 4));
    // An ofstream does not create directories, so this must come before the queues are written.
    fs::create_directories(io);
    // The source queue draws first, so --dest-bytes does not change its content for a given seed.
    Random random(o.seed);
    const SourceTotals totals = WriteSource(io / "BETA0001", o, random);
    // Sizes from 1 to 11999 are refused, as they fall below the room required for the three texts.
    if (o.destBytes >= 2 * kMaxText)
        WriteDestination(io / "0001BETA", o.destBytes, random);
    else if (o.destBytes > 0)
        throw std::invalid_argument("--dest-bytes must be 0 or at least 12000");
    std::cout << "records " << o.records << " personal " << totals.personal << " source_text_bytes " << totals.textBytes
              << " dest_bytes " << o.destBytes << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        // Parsing happens inside the try block too, so a usage error is reported like a failed
        // write.
        WriteInstallation(ParseOptions(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "bench_gen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
