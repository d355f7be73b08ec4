// Text operations on code page 437 strings. Every result is built as a
// 255-character string; the caller's variable keeps what fits its capacity.
#include "text/text.h"

#include <algorithm>
#include <string>

#include "runtime/heap.h"
#include "runtime/range_check.h"

namespace wandr {

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t'; }

// The German special letters and their two-letter forms.
struct Umlaut {
    std::uint8_t code;
    char first;
    char second;
};
constexpr Umlaut kUmlauts[] = {
    {0x8E, 'A', 'e'}, {0x99, 'O', 'e'}, {0x9A, 'U', 'e'}, {0x84, 'a', 'e'},
    {0x94, 'o', 'e'}, {0x81, 'u', 'e'}, {0xE1, 's', 's'},
};

const Umlaut* FindUmlaut(std::uint8_t c)
{
    for (const Umlaut& u : kUmlauts)
        if (u.code == c) return &u;
    return nullptr;
}

// Lower-case letters fail this test, so NameKeyInPlace upper-cases the text first; otherwise they
// would turn into dots.
bool IsDigitOrLetter(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Characters a name key keeps inside and outside brackets.
bool KeptInBrackets(char c) { return IsDigitOrLetter(c) || c == '-' || c == '[' || c == '^'; }
// The closing bracket belongs here because NameKeyInPlace has already left the bracket state when
// it tests that character.
bool KeptOutside(char c) { return IsDigitOrLetter(c) || c == '*' || c == '?' || c == '\\' || c == ']'; }

// Positions are handled in 32 bits so that neither the middle position nor
// a scan past either end can wrap around the 16-bit range.
void SortRange(std::int32_t lo, std::int32_t hi, OrderTest inOrder, Exchange swap)
{
    auto pos = [](std::int32_t v) { return static_cast<std::int16_t>(v); };
    while (lo < hi) {
        std::int32_t i = lo;
        std::int32_t j = hi;
        // Elements are reachable by position alone, so the pivot is a position too. inOrder has to
        // be true for equal elements: p then stops both scans in the first pass, and both
        // remaining parts end up smaller than lo..hi.
        std::int32_t p = (lo + hi) / 2;
        do {
            while (i <= hi && !inOrder(pos(p), pos(i))) ++i;
            while (j >= lo && !inOrder(pos(j), pos(p))) --j;
            if (i <= j) {
                // The exchange below can move the pivot, and p has to follow it. With i = p = 2
                // and j = 4 the pivot lies at 4 afterwards.
                if (i == p)
                    p = j;
                else if (j == p)
                    p = i;
                if (i < j) swap(pos(i), pos(j));
                ++i;
                --j;
            }
        } while (i <= j);
        // Recursion takes the shorter part and the loop goes on with the longer one, so a nested
        // call covers at most half of the range and the depth stays logarithmic.
        if (j - lo < hi - i) {
            SortRange(lo, j, inOrder, swap);
            lo = i;
        } else {
            SortRange(i, hi, inOrder, swap);
            hi = j;
        }
    }
}

}  // namespace

void TextUtilStartup() {}

std::uint8_t UpCaseChar(std::uint8_t c)
{
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 32);
    // The accented pairs have no fixed distance in code page 437, so each is listed. Codes without
    // a case here, such as ß, come back unchanged.
    switch (c) {
    case 0x84: return 0x8E;  // ä
    case 0x94: return 0x99;  // ö
    case 0x81: return 0x9A;  // ü
    case 0x86: return 0x8F;  // å
    case 0x91: return 0x92;  // æ
    case 0x87: return 0x80;  // ç
    case 0x82: return 0x90;  // é
    case 0xA4: return 0xA5;  // ñ
    default: return c;
    }
}

Str255 UpCaseStr(std::string_view s)
{
    Str255 r(s);
    UpCaseInPlace(r);
    return r;
}

Str255 TrimLeft(std::string_view s)
{
    // The cut to 255 characters comes before the trimming: 300 characters with 10 leading blanks
    // give 245.
    Str255 copy(s);
    std::string_view v = copy.view();
    std::size_t first = 0;
    while (first < v.size() && IsWhite(v[first])) ++first;
    return Str255(v.substr(first));
}

Str255 TrimRight(std::string_view s)
{
    Str255 copy(s);
    std::string_view v = copy.view();
    std::size_t end = v.size();
    while (end > 0 && IsWhite(v[end - 1])) --end;
    return Str255(v.substr(0, end));
}

Str255 Trim(std::string_view s) { return TrimLeft(TrimRight(s).view()); }

std::int32_t LongMin(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
std::int32_t LongMax(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

Str255 DecStr(std::int32_t v) { return Str255(std::to_string(v)); }

Str255 HexStr(std::uint32_t v, std::int16_t digits)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string r(CheckByte(digits), '0');
    // Digits are set from the right, and what does not fit is dropped: 0x1234 with 2 digits gives
    // 34, 0xAB with 4 gives 00ab.
    for (std::size_t k = r.size(); k > 0 && v != 0; --k) {
        r[k - 1] = kHexDigits[v & 0xF];
        v >>= 4;
    }
    return Str255(r);
}

Str255 LeftStr(std::string_view s, std::uint8_t n) { return Str255(s.substr(0, n)); }

Str255 TailStr(std::string_view s, std::uint8_t n)
{
    Str255 copy(s);
    std::string_view v = copy.view();
    // n is a 1-based start, with 0 treated like 1: abcdef from 3 gives cdef.
    if (n <= 1) return copy;
    if (n > v.size()) return Str255();
    return Str255(v.substr(n - 1));
}

Str255 FitStr(std::string_view s, std::uint8_t n)
{
    std::string r(LeftStr(s, n).view());
    r.resize(n, ' ');
    return Str255(r);
}

std::uint8_t LastPos(std::string_view pattern, std::string_view text)
{
    // Both as strings of at most 255 characters.
    const std::string_view pat = pattern.substr(0, 255);
    const std::string_view txt = text.substr(0, 255);
    if (pat.size() > txt.size()) return 0;
    const std::size_t at = txt.rfind(pat);
    return at == std::string_view::npos ? 0 : static_cast<std::uint8_t>(at + 1);
}

void ExpandUmlauts(Str255& s, std::int16_t limit)
{
    std::string t(s.view());
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Umlaut* u = FindUmlaut(static_cast<std::uint8_t>(t[i]));
        if (u == nullptr) continue;
        t[i] = u->first;
        // At the limit the last character makes room for the second letter: Bär12 with limit 5
        // becomes Bar1, then Baer1. A text already longer than the limit keeps its length.
        if (static_cast<std::int32_t>(t.size()) >= limit) t.pop_back();
        // Where the letter itself was dropped the second one goes at the end.
        t.insert(std::min(i + 1, t.size()), 1, u->second);
        if (t.size() > Str255::kCapacity) t.resize(Str255::kCapacity);
    }
    s.Assign(t);
}

void NameKeyInPlace(Str255& s)
{
    ExpandUmlauts(s, 255);
    UpCaseInPlace(s);
    std::string t(s.view());
    bool inBrackets = false;
    for (char& c : t) {
        // The state changes before the character is tested, so [ counts as inside and ] as
        // outside. For example, a-[b-c] d becomes A.[B-C].D.
        inBrackets = inBrackets ? c != ']' : c == '[';
        if (!(inBrackets ? KeptInBrackets(c) : KeptOutside(c))) c = '.';
    }
    s.Assign(t);
}

Str255 NameKey(std::string_view s)
{
    Str255 r(s);
    NameKeyInPlace(r);
    return r;
}

void IndexSort(std::int16_t lo, std::int16_t hi, OrderTest inOrder, Exchange swap) { SortRange(lo, hi, inOrder, swap); }

void NewHeapStr(HeapStr& p, std::string_view s)
{
    // Cutting to 255 first lets the length fit its one byte. A block that p already refers to is
    // not released here, so the caller has to free it beforehand.
    Str255 v(s);
    if (v.empty()) {
        p = FarPtr{};
        return;
    }
    std::uint32_t size = static_cast<std::uint32_t>(v.size()) + 1;
    p = GetMem(size);
    std::span<std::uint8_t> block = HeapBytes(p, size);
    block[0] = static_cast<std::uint8_t>(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) block[1 + k] = v.at(k);
}

void FreeHeapStr(HeapStr& p)
{
    if (p.IsNull()) return;
    // The block size is rebuilt from the length byte, which must still hold what NewHeapStr
    // stored: ABC gives 3 + 1 = 4 bytes.
    FreeMem(p, HeapBytes(p, 1)[0] + 1u);
    p = FarPtr{};
}

Str255 HeapStrText(HeapStr p)
{
    if (p.IsNull()) return Str255();
    std::uint32_t length = HeapBytes(p, 1)[0];
    std::span<std::uint8_t> block = HeapBytes(p, length + 1);
    return Str255(std::string_view(reinterpret_cast<const char*>(block.data() + 1), length));
}

}  // namespace wandr
