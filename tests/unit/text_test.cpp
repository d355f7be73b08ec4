/*
 * Checks the text helpers against fixed expectations: upper-casing, trimming, number formatting,
 * cutting, umlaut expansion, name keys, searching, capped strings, index sorting and strings on
 * the heap. Functions that return a text mostly run through one table, whose entries each carry a
 * call and its expected result. The sort tests share the global probe, which Sort replaces before
 * each run and the two callbacks fill. Tests that touch the heap or expect a program end build on
 * DosTest, which turns that end into an exception.
 */
#include "text/text.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/heap.h"
#include "runtime/range_check.h"
#include "test_support.h"

namespace {

using namespace wandr;

TEST(UpCaseChar, FollowsTheCodePageTable)
{
    // Letters without a capital in the code page map to themselves, as do characters that are
    // capitals already, digits and signs next to the ASCII letters.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {
        {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'`', '`'},   {'{', '{'},
        {'5', '5'},   {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A}, {0x86, 0x8F},  // ä ö ü å
        {0x91, 0x92}, {0x87, 0x80}, {0x82, 0x90}, {0xA4, 0xA5},                // æ ç é ñ
        {0xE1, 0xE1}, {0x83, 0x83}, {0x85, 0x85}, {0x98, 0x98},                // ß â à ÿ unchanged
        {0x8E, 0x8E}, {0xFF, 0xFF},
    };
    // The cast makes a failure print the code as a number instead of a raw character.
    for (auto [in, out] : cases) EXPECT_EQ(UpCaseChar(in), out) << int(in);
}

// One row of the table. The call is kept as a function, so it runs inside its own test and not
// while the table is being set up.
struct TextCase {
    const char* what;
    std::function<Str255()> op;
    std::string expected;
};

class TextOperations : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextOperations, GivesTheExpectedText)
{
    EXPECT_EQ(GetParam().op().str(), GetParam().expected) << GetParam().what;
}

// ExpandUmlauts changes its argument in place; this wrapper returns the result so that it fits the
// table.
Str255 Expanded(std::string_view s, std::int16_t limit)
{
    Str255 v(s);
    ExpandUmlauts(v, limit);
    return v;
}

// HexStr keeps the lowest digits, so 0x12345 with 4 digits gives "2345", and pads with zeros on
// the left. TailStr takes a start position counted from 1: 3 gives "C" of "ABC", 4 gives nothing
// and 0 acts like 1. FitStr both cuts and pads to the exact length.
INSTANTIATE_TEST_SUITE_P(
    Table, TextOperations,
    ::testing::Values(
        TextCase{"UpCaseStr", [] { return UpCaseStr("Gr\x81\xE1 dich, \x86ke!"); }, "GR\x9A\xE1 DICH, \x8FKE!"},
        TextCase{"Trim 255 blanks", [] { return Trim(std::string(255, ' ')); }, ""},
        TextCase{"Trim keeps inner tab", [] { return Trim("a\tb "); }, "a\tb"},
        TextCase{"Trim keeps CR", [] { return Trim(" x\r"); }, "x\r"},
        TextCase{"Trim blanks and tabs", [] { return Trim("\t a \t"); }, "a"},
        TextCase{"TrimLeft", [] { return TrimLeft(" \ta "); }, "a "},
        TextCase{"TrimRight", [] { return TrimRight(" a\t "); }, " a"},
        TextCase{"TrimRight only white", [] { return TrimRight("\t \t"); }, ""},
        TextCase{"DecStr min", [] { return DecStr(INT32_MIN); }, "-2147483648"},
        TextCase{"DecStr max", [] { return DecStr(INT32_MAX); }, "2147483647"},
        TextCase{"DecStr 0", [] { return DecStr(0); }, "0"}, TextCase{"DecStr -7", [] { return DecStr(-7); }, "-7"},
        TextCase{"HexStr 0/4", [] { return HexStr(0, 4); }, "0000"},
        TextCase{"HexStr 1a2b", [] { return HexStr(0x1A2B, 4); }, "1a2b"},
        TextCase{"HexStr cut", [] { return HexStr(0x12345, 4); }, "2345"},
        TextCase{"HexStr padded", [] { return HexStr(255, 6); }, "0000ff"},
        TextCase{"HexStr -1", [] { return HexStr(static_cast<std::uint32_t>(-1), 4); }, "ffff"},
        TextCase{"HexStr wide", [] { return HexStr(0xFFFFFFFFu, 10); }, "00ffffffff"},
        TextCase{"HexStr 0 digits", [] { return HexStr(0xABC, 0); }, ""},
        TextCase{"HexStr 255 digits", [] { return HexStr(1, 255); }, std::string(254, '0') + "1"},
        TextCase{"LeftStr", [] { return LeftStr("ABC", 2); }, "AB"},
        TextCase{"LeftStr short", [] { return LeftStr("ABC", 9); }, "ABC"},
        TextCase{"LeftStr 0", [] { return LeftStr("ABC", 0); }, ""},
        TextCase{"TailStr 0", [] { return TailStr("ABC", 0); }, "ABC"},
        TextCase{"TailStr 1", [] { return TailStr("ABC", 1); }, "ABC"},
        TextCase{"TailStr 3", [] { return TailStr("ABC", 3); }, "C"},
        TextCase{"TailStr 4", [] { return TailStr("ABC", 4); }, ""},
        TextCase{"FitStr pad", [] { return FitStr("ABC", 5); }, "ABC  "},
        TextCase{"FitStr cut", [] { return FitStr("ABC", 2); }, "AB"},
        TextCase{"FitStr 0", [] { return FitStr("ABC", 0); }, ""},
        TextCase{"FitStr 255", [] { return FitStr("", 255); }, std::string(255, ' ')},
        TextCase{"Expand sz sz", [] { return Expanded("\xE1\xE1", 255); }, "ssss"},
        TextCase{"Expand limit",
                 [] {
                     // The literal is split because the b would otherwise be taken as a further
                     // hex digit. Expansion gives "assb", and the limit of 3 cuts it to "ass".
                     // With a limit of 2, tested below, only the first of the two new letters
                     // remains.
                     return Expanded("a\xE1"
                                     "b",
                                     3);
                 },
                 "ass"},
        TextCase{"Expand Strasse",
                 [] {
                     // Split for the same reason, as e is a hex digit too. The limit of 255 leaves
                     // room for the full expansion here. In the two cases at capacity, a text of
                     // 255 characters grows to 256 and loses its last one.
                     return Expanded("Stra\xE1"
                                     "e",
                                     255);
                 },
                 "Strasse"},
        TextCase{"Expand Aerger", [] { return Expanded("\x8Erger", 255); }, "Aerger"},
        TextCase{"Expand all seven", [] { return Expanded("\x8E\x99\x9A\x84\x94\x81\xE1", 255); }, "AeOeUeaeoeuess"},
        TextCase{"Expand others kept", [] { return Expanded("\x86\x82\xA4", 255); }, "\x86\x82\xA4"},
        TextCase{"Expand drops own letter", [] { return Expanded("a\xE1", 2); }, "as"},
        TextCase{"Expand at capacity", [] { return Expanded("\xE1" + std::string(254, 'x'), 255); },
                 "ss" + std::string(253, 'x')},
        TextCase{"Expand last at capacity", [] { return Expanded(std::string(254, 'x') + "\xE1", 255); },
                 std::string(254, 'x') + "s"},
        TextCase{"NameKey empty", [] { return NameKey(""); }, ""},
        TextCase{"NameKey brackets", [] { return NameKey("\x8E-[\x84-\x94]"); }, "AE.[AE-OE]"},
        TextCase{"NameKey Oeffentlich",
                 [] {
                     // NameKey expands umlauts and sets capitals, so this name and its spelling
                     // with Oe give the same key.
                     return NameKey("\x99"
                                    "ffentlich");
                 },
                 "OEFFENTLICH"},
        TextCase{"NameKey dash outside", [] { return NameKey("EX-Gruppe"); }, "EX.GRUPPE"},
        TextCase{"NameKey blank",
                 [] {
                     return NameKey("Stra\xE1"
                                    "e 1");
                 },
                 "STRASSE.1"},
        TextCase{"NameKey pattern", [] { return NameKey("[a-z]*"); }, "[A-Z]*"},
        TextCase{"NameKey sets", [] { return NameKey("a]^[^*?\\]-*?\\"); },
                 "A].[^...]."
                 "*?\\"},
        TextCase{"NameKey accents", [] { return NameKey("\x86\x82\xA4\x83 9"); },
                 "....."
                 "9"}));

TEST(LastPos, FindsTheLastOccurrence)
{
    // Positions count from 1 and 0 means not found. "ABC" starts last at 10 in "An ABC @ ABC".
    // Matches may overlap, so "AA" is found at 3 in "AAAA", and an empty text never matches.
    struct {
        const char* pattern;
        const char* text;
        int expected;
    } const cases[] = {
        {"BOX", "BO", 0},
        {"BOX", "BOX", 1},
        {"bOX", "BOX", 0},
        {"ABC", "An ABC @ ABC", 10},
        {"AA", "AAAA", 3},
        {"X", "", 0},
        {"\x81",
         "a\x81"
         "b\x81",
         4},
    };
    for (const auto& c : cases) EXPECT_EQ(LastPos(c.pattern, c.text), c.expected) << c.pattern << " in " << c.text;
    // The highest position a text of 255 characters can give, which still has to come back
    // unchanged.
    EXPECT_EQ(LastPos("z", std::string(254, 'y') + "z"), 255);
}

TEST(InPlaceForms, KeepTheVariablesCapacity)
{
    // Upper-casing replaces character by character. The sharp s stays as it is instead of becoming
    // two letters, so the text can't outgrow its capacity.
    CappedString<4> s("\x84\xE1z!");
    UpCaseInPlace(s);
    EXPECT_EQ(s.str(), "\x8E\xE1Z!");

    // The cut happens when the text is taken in. Trimming therefore sees only two blanks and "a",
    // and the characters beyond the capacity don't move up.
    CappedString<3> t("  abcd");  // holds "  a"
    TrimInPlace(t);
    EXPECT_EQ(t.str(), "a");

    // FitStr returns "AB" with three blanks, and the target keeps the first three characters of
    // that.
    const CappedString<3> fitted(FitStr("AB", 5));
    EXPECT_EQ(fitted.str(), "AB ");
}

TEST(CappedStringTest, CutsWhereATextIsTakenInAndHoldsItInPlace)
{
    // Taking a text in is written out, and the characters live in the value.
    static_assert(!std::is_convertible_v<std::string_view, CappedString<4>>);
    // Copying the bytes copies the whole value, which rules out a pointer to separately owned
    // characters.
    static_assert(std::is_trivially_copyable_v<Str255>);

    CappedString<4> s("abcdef");
    EXPECT_EQ(s.view(), "abcd");
    s.Assign("xy");
    // Appending is cut like assigning: "xy" and "z!?" would make five characters, so the last is
    // dropped.
    s += "z!?";
    EXPECT_EQ(s.view(), "xyz!");
    EXPECT_EQ(s.at(3), '!');
    // Indexes count from 0, so 3 is the last character of a text of four and 4 is refused with an
    // exception.
    EXPECT_THROW((void)s.at(4), std::out_of_range);

    // The encoded form is a length byte and the full capacity, here 1 + 4 bytes.
    std::uint8_t bytes[CappedString<4>::kEncodedSize];
    CappedString<4>("ab").EncodeTo(bytes);
    // Unused places are written as zeros. The explicit length of 5 is needed because a string
    // built from the literal alone would end at the first zero.
    EXPECT_EQ(std::string(bytes, bytes + 5), std::string("\x02"
                                                         "ab\0\0",
                                                         5));
    // With the length cut to 4, the two zero bytes behind "ab" become part of the text.
    bytes[0] = 9;  // a length above the capacity is cut to it
    EXPECT_EQ(CappedString<4>::DecodeFrom(bytes).view(), std::string_view("ab\0\0", 4));

    // Unsigned codes: an umlaut sorts after every ASCII letter.
    EXPECT_LT(CappedString<4>("z"), CappedString<4>("\x84"));
    // A text that is the beginning of another sorts before it.
    EXPECT_LT(CappedString<4>("ab"), CappedString<4>("abc"));
}

// Index sort over a global sequence; positions map onto data[pos - base].
struct SortProbe {
    // What one sort run works on and leaves behind. Positions from lo to hi are allowed; a single
    // access beyond them sets `outside` for the rest of the run.
    std::vector<std::string> data;
    std::int32_t base = 0;
    std::int32_t lo = 0, hi = 0;
    bool outside = false;
    int calls = 0;
    std::vector<std::pair<int, int>> exchanges;
    bool alwaysFalse = false;
};
// Global because IndexSort gets plain function pointers, which can't carry a state of their own.
SortProbe probe;

// Notes a position outside the range before it looks up the element. With base 30000, position
// 30005 is element 5. A position that has no element at all makes data.at throw.
std::string& At(std::int16_t pos)
{
    if (pos < probe.lo || pos > probe.hi) probe.outside = true;
    return probe.data.at(static_cast<std::size_t>(pos - probe.base));
}

// Equal elements count as in order. Both positions are looked up before alwaysFalse is considered,
// so the range is watched in that mode too.
bool UpperInOrder(std::int16_t a, std::int16_t b)
{
    ++probe.calls;
    const std::string& x = At(a);
    const std::string& y = At(b);
    return !probe.alwaysFalse && UpCaseStr(x) <= UpCaseStr(y);
}

void SwapAt(std::int16_t a, std::int16_t b)
{
    ++probe.calls;
    std::swap(At(a), At(b));
    probe.exchanges.emplace_back(a, b);
}

// Replaces the whole probe first, so no count or exchange from an earlier run remains. Both bounds
// must fit 16 bits, as they are narrowed for IndexSort.
void Sort(std::vector<std::string> data, std::int32_t base, std::int32_t lo, std::int32_t hi, bool alwaysFalse = false)
{
    probe = SortProbe{std::move(data), base, lo, hi, false, 0, {}, alwaysFalse};
    IndexSort(static_cast<std::int16_t>(lo), static_cast<std::int16_t>(hi), &UpperInOrder, &SwapAt);
}

TEST(IndexSort, SortsThroughTheCallbacks)
{
    Sort({"Zeta", "alpha", "Beta"}, 1, 1, 3);
    EXPECT_EQ(probe.data, (std::vector<std::string>{"alpha", "Beta", "Zeta"}));

    // The pivot follows its element: [3,1,2] takes exactly these exchanges.
    Sort({"3", "1", "2"}, 1, 1, 3);
    EXPECT_EQ(probe.data, (std::vector<std::string>{"1", "2", "3"}));
    // The first exchange turns [3,1,2] into [1,3,2], the second into [1,2,3]. The exact list pins
    // the algorithm, not only its result.
    EXPECT_EQ(probe.exchanges, (std::vector<std::pair<int, int>>{{1, 2}, {2, 3}}));

    // The sort is not stable: two equal elements are exchanged.
    Sort({"x1", "X1"}, 1, 1, 2);
    // Both are "X1" in capitals, so their order in the result shows whether they were exchanged.
    EXPECT_EQ(probe.data, (std::vector<std::string>{"X1", "x1"}));
}

TEST(IndexSort, SortsASubRangeOnly)
{
    // With base 0 the two "#" lie at positions 0 and 10, just outside the sorted range 1 to 9.
    // They must stay in place, and no callback may even look at them.
    std::vector<std::string> data = {"#", "m", "c", "c", "z", "a", "m", "b", "y", "c", "#"};
    Sort(data, 0, 1, 9);
    EXPECT_EQ(probe.data, (std::vector<std::string>{"#", "a", "b", "c", "c", "c", "m", "m", "y", "z", "#"}));
    EXPECT_FALSE(probe.outside);
}

TEST(IndexSort, SmallAndEmptyRangesCallNothing)
{
    // Equal bounds mean one element, and a lower bound above the upper one means none. Neither
    // callback may be called in either case.
    Sort({"b", "a"}, 5, 5, 5);
    EXPECT_EQ(probe.calls, 0);
    Sort({"b", "a"}, 5, 6, 5);
    EXPECT_EQ(probe.calls, 0);
}

TEST(IndexSort, AlwaysFalseOrderEndsWithinTheRange)
{
    // An order that never holds gives the scans no regular place to stop, so only the bounds can
    // end them. Three ranges touch an end of the 16-bit numbers, where one step too far would also
    // wrap around.
    const std::int32_t ranges[][2] = {{1, 12}, {32760, 32767}, {-32768, -32761}, {30000, 32767}};
    for (const auto& r : ranges) {
        // One element per position: 30000 to 32767 makes 2768.
        std::vector<std::string> data(static_cast<std::size_t>(r[1] - r[0] + 1), "v");
        Sort(data, r[0], r[0], r[1], true);
        EXPECT_FALSE(probe.outside) << r[0] << ".." << r[1];
        EXPECT_TRUE(probe.exchanges.empty());
    }
}

TEST(IndexSort, SortsAtTheEdgesOfThe16BitRange)
{
    const std::int32_t ranges[][2] = {{32758, 32767}, {-32768, -32759}, {30000, 32767}};
    for (const auto& r : ranges) {
        std::vector<std::string> data;
        // Multiplying and taking the remainder scatters the keys. 10007 is a prime and no range is
        // longer than 2768, so the keys within a run are all different and the unstable sort has
        // just one right result. A negative k gives a negative remainder and a key of at least
        // 89994; std::sort compares the same strings, so the mixed number of digits does no harm.
        for (std::int32_t k = r[1]; k >= r[0]; --k) data.push_back(std::to_string(100000 + (k * 7919) % 10007));
        std::vector<std::string> sorted = data;
        std::sort(sorted.begin(), sorted.end());
        Sort(data, r[0], r[0], r[1]);
        EXPECT_EQ(probe.data, sorted) << r[0] << ".." << r[1];
        EXPECT_FALSE(probe.outside);
    }
}

// Resets the heap before each test, so that the amounts of free memory compared below depend on
// that test alone.
class HeapStrTest : public testing_support::DosTest {
protected:
    void SetUp() override
    {
        DosTest::SetUp();
        ResetHeapForTests();
    }
};

TEST_F(HeapStrTest, EmptyStringTakesNoBlock)
{
    const std::uint32_t before = MemAvail();
    // Starts from a pointer that isn't null, to show that NewHeapStr sets it to null for an empty
    // text. Releasing and reading such a null string must work as well.
    HeapStr p{12345};
    NewHeapStr(p, "");
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(MemAvail(), before);
    FreeHeapStr(p);
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(HeapStrText(p).str(), "");
}

TEST_F(HeapStrTest, BlockHoldsLengthByteAndCharacters)
{
    const std::uint32_t before = MemAvail();
    HeapStr p;
    NewHeapStr(p, "Gr\x81ppchen");
    ASSERT_FALSE(p.IsNull());
    // One length byte and nine characters, the umlaut being a single byte.
    auto block = HeapBytes(p, 10);
    EXPECT_EQ(block[0], 9);
    EXPECT_EQ(std::string(block.begin() + 1, block.end()), "Gr\x81ppchen");
    EXPECT_EQ(HeapStrText(p).str(), "Gr\x81ppchen");

    HeapStr q;
    // 255 is the longest text whose length fits the single length byte.
    NewHeapStr(q, std::string(255, 'k'));
    EXPECT_EQ(HeapStrText(q).str(), std::string(255, 'k'));

    FreeHeapStr(p);
    FreeHeapStr(q);
    EXPECT_TRUE(p.IsNull());
    // Both blocks must be given back in full, whatever their size.
    EXPECT_EQ(MemAvail(), before);
}

class TextRangeTest : public testing_support::DosTest {};

TEST_F(TextRangeTest, HexStrCountOutsideItsRangeEndsWith201)
{
    // The nearest values on either side of the allowed 0 to 255.
    for (std::int16_t digits : {std::int16_t{256}, std::int16_t{-1}}) {
        try {
            HexStr(1, digits);
            // Reached only if HexStr returns, which means that the range check let the value pass.
            ADD_FAILURE() << "no end for " << digits;
        } catch (const testing_support::ProcessEnded& e) {
            EXPECT_EQ(e.status, 201);
            EXPECT_EQ(LastRangeCheck().value, digits);
            EXPECT_EQ(LastRangeCheck().low, 0);
            EXPECT_EQ(LastRangeCheck().high, 255);
        }
        // The first value has already ended the program once. That state is cleared so the second
        // one goes through a fresh end.
        ResetProgramEndForTests();
    }
}

}  // namespace
