// Lists a queue pair readably: every index record's fields and the lines of
// the text it points to (code page 437 shown as UTF-8 on the terminal).
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "demo/queue_fixture.h"

namespace {

using wandr::demo::Record;

// Indexed by the byte minus 0x80, so byte 0x81 takes the second entry, 0x00FC. The entries lie
// between 0x00A0 and 0xFFFF, which is why PutUtf8 gets by with two forms.
constexpr std::array<std::uint16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Accepts code points from 0x80 to 0xFFFF; smaller ones would come out in an invalid two-byte
// form. 0x00FC becomes C3 BC, and 0x2502 becomes E2 94 82.
void PutUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

// One byte for the terminal: ASCII as it is, the upper half as its
// character, other control bytes as <hex>.
void PutByte(std::string& out, std::uint8_t b)
{
    static const char* digits = "0123456789ABCDEF";
    // 0x7F is left out of the plain range and shows as <7F>, just as 0x1A shows as <1A>, so no
    // control byte reaches the terminal raw.
    if (b >= 0x80) PutUtf8(out, kUpperHalf[b - 0x80]);
    else if (b >= 0x20 && b < 0x7F) out += static_cast<char>(b);
    else out += std::string("<") + digits[b >> 4] + digits[b & 15] + ">";
}

bool Slurp(const std::string& path, std::string& bytes)
{
    std::ifstream f(path, std::ios::binary);
    // False means the file could not be opened, and bytes is then untouched. An empty file gives
    // true with an empty string, which lets main print "0" for one and "no" for the other.
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    bytes = s.str();
    return true;
}

void ShowText(const std::string& texts, const Record& r)
{
    auto offset = static_cast<std::size_t>(r.textOffset);
    // The sign is tested first, because a negative offset has already turned into a huge unsigned
    // number. A text that ends exactly at the end of the file is accepted.
    if (r.textOffset < 0 || offset + r.textLength > texts.size()) {
        std::cout << "    (text outside the .DAT file)\n";
        return;
    }
    std::string line = "    | ";
    for (std::size_t i = offset; i < offset + r.textLength; ++i) {
        auto b = static_cast<std::uint8_t>(texts[i]);
        // CR ends a line, so two in a row print a bare prefix for the blank line.
        if (b == '\r') {
            std::cout << line << "\n";
            line = "    | ";
        } else {
            PutByte(line, b);
        }
    }
    // Prints a last line that had no closing CR. After a closing CR only the prefix is left, and
    // nothing more is printed.
    if (line != "    | ") std::cout << line << "\n";
}

void ShowRecord(std::size_t n, const Record& r)
{
    std::string kind;
    // The kind can be any byte in a damaged index, so it takes the same route as text bytes.
    // AddrBox and Status are cast to int below because a stream would print them as characters.
    PutByte(kind, static_cast<std::uint8_t>(r.kind));
    std::cout << "Record " << n << ": Kind " << kind << "  AddrUser " << r.addrUser << "  AddrBox "
              << int(r.addrBox) << "  Status " << int(r.status) << "  TextOffset " << r.textOffset
              << "  TextLength " << r.textLength << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: show_queue <stem>   (lists <stem>.PAR and <stem>.DAT)\n";
        return 2;
    }
    std::string stem = argv[1];
    std::string index, texts;
    bool haveIndex = Slurp(stem + ".PAR", index);
    bool haveTexts = Slurp(stem + ".DAT", texts);
    std::cout << "Queue " << std::filesystem::path(stem).filename().string() << ":";
    // One file alone is still listed: without an index there are no records to show, and without
    // texts any record with a nonzero length is reported as outside the .DAT file.
    if (!haveIndex && !haveTexts) {
        std::cout << " no files\n";
        return 0;
    }
    std::cout << " " << (haveIndex ? std::to_string(index.size()) : "no") << " index bytes, "
              << (haveTexts ? std::to_string(texts.size()) : "no") << " text bytes\n";
    // Only records that fit completely are decoded. An index of two records and five more bytes
    // yields records 0 and 1, and the remainder triggers the closing note.
    for (std::size_t n = 0; (n + 1) * wandr::demo::kRecordSize <= index.size(); ++n) {
        Record r = wandr::demo::DecodeRecord(index, n * wandr::demo::kRecordSize);
        ShowRecord(n, r);
        ShowText(texts, r);
    }
    if (index.size() % wandr::demo::kRecordSize != 0) std::cout << "(a partial record at the end)\n";
    return 0;
}
