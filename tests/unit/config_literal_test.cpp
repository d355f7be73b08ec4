// Value literals, their written form and %NAME% references.
#include <string>

#include "config_fixture.h"
#include "runtime/range_check.h"

namespace {

using config_test::ConfigTest;
using testing_support::EndStatus;
using wandr::ExpandEnvRef;
using wandr::FormatLiteral;
using wandr::ParseLiteral;

// Exercises three text conversions of the configuration: reading a quoted or numeric literal into
// its bytes, writing bytes back as a literal, and replacing a %NAME% reference by an environment
// value. Most cases are tables of input and exact result. Only the tests that end the program or
// touch the environment use a fixture, which restores the shared state around them.
struct ParseCase {
    std::string literal;
    bool wellFormed;
    std::string text;
};

TEST(ConfigLiteral, ReadsTheLiteralSyntax)
{
    // An ill-formed literal yields empty text even if its start was readable: 'A'# gives nothing,
    // not A. Blanks may stand between the parts but a tab may not, a semicolon outside quotes ends
    // the literal, and a missing closing quote is accepted.
    const ParseCase cases[] = {
        {"'Mail'", true, "Mail"},
        {"'It''s'", true, "It's"},
        {"'A'#13#10'B'", true, "A\r\nB"},
        {"#65#66", true, "AB"},
        {"''", true, ""},
        {"Mail", false, ""},
        {"'x;y'", true, "x;y"},
        {"#255", true, "\xFF"},
        {"#$41", true, "A"},
        {"#$4a", true, "J"},
        {"#+65", true, "A"},
        {"# 65 ", true, "A"},
        {"#256", false, ""},
        {"#-1", false, ""},
        {"#32767", false, ""},
        {"#-32768", false, ""},
        {"#99999999999", false, ""},  // beyond 32 bits: not a number at all
        {"#", false, ""},
        {"#6x", false, ""},
        {"'abc", true, "abc"},
        {"  'A' 'B'  ", true, "AB"},
        {"'A'\t'B'", false, ""},
        {"'A' ; Kommentar 'B'", true, "A"},
        {"#65;x'y'", true, "A"},
        {"#65 'B'", true, "AB"},
        {"'A'#66", true, "AB"},
        {"'A'#", false, ""},
        {";", true, ""},
        {"", true, ""},
    };
    for (const ParseCase& c : cases) {
        wandr::Literal l = ParseLiteral(c.literal);
        EXPECT_EQ(l.wellFormed, c.wellFormed) << c.literal;
        EXPECT_EQ(l.text.str(), c.text) << c.literal;
    }
}

class ConfigLiteralEnd : public ConfigTest {};

TEST_F(ConfigLiteralEnd, CharacterCodeBeyondSixteenBitsIsARangeError)
{
    // Both codes fit 32 bits but not 16, which ends the program. Codes within 16 bits but outside
    // 0..255, like 256 or -1, only make the literal ill-formed.
    for (std::int32_t code : {40000, -40000}) {
        // The loop ends the program twice, so the state left by the first end is cleared before
        // the second.
        wandr::ResetProgramEndForTests();
        EXPECT_EQ(EndStatus([&] { ParseLiteral("'A'#" + std::to_string(code)); }), 201);
        const wandr::RangeCheckRecord& r = wandr::LastRangeCheck();
        EXPECT_EQ(r.value, code);
        EXPECT_EQ(r.low, -32768);
        EXPECT_EQ(r.high, 32767);
    }
}

TEST(ConfigLiteral, WritesPlainRunsQuotedAndOtherCodesAsNumbers)
{
    // Blank to tilde and the listed umlauts stay inside quotes, while 31, 127 and 130 become
    // numbers. The string with \x7F is split in two because the following b would otherwise count
    // as a hex digit of the escape.
    const std::pair<std::string, std::string> cases[] = {
        {"Mail", "'Mail'"},
        {"A\r\nB", "'A'#13#10'B'"},
        {"\x82", "#130"},
        {"", "''"},
        {"It's", "'It's'"},
        {"\x84\x94\x81\xE1\x8E\x99\x9A", "'\x84\x94\x81\xE1\x8E\x99\x9A'"},
        {"a\x7F"
         "b\x1F",
         "'a'#127'b'#31"},
        {" ~", "' ~'"},
    };
    for (const auto& [s, written] : cases) EXPECT_EQ(FormatLiteral(s).str(), written);
}

class ConfigEnvRef : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        setenv("WANDR_TEMP", "C:\\TMP", 1);
        setenv("WANDR_A", "1", 1);
        setenv("WANDR_B", "2", 1);
        setenv("WANDR_EMPTY", "", 1);
        setenv("WANDR_LONG", std::string(50, 'L').c_str(), 1);
        // The test relies on this name being absent, whatever environment the run was started
        // with.
        unsetenv("WANDR_UNSET");
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so leftovers would reach later tests.
        for (const char* n : {"WANDR_TEMP", "WANDR_A", "WANDR_B", "WANDR_EMPTY", "WANDR_LONG"}) unsetenv(n);
        ConfigTest::TearDown();
    }
};

TEST_F(ConfigEnvRef, ExpandsTheFirstReferenceOnly)
{
    // The name is matched without regard to case. An unset and an empty variable both leave the
    // text as it was. After one replacement the rest stays untouched: %WANDR_A%%WANDR_B% becomes
    // 1%WANDR_B%.
    const std::pair<std::string, std::string> cases[] = {
        {"%WANDR_TEMP%\\x", "C:\\TMP\\x"},    {"%wandr_temp%\\x", "C:\\TMP\\x"},
        {"'%WANDR_TEMP%'", "'C:\\TMP'"},      {"%WANDR_UNSET%\\x", "%WANDR_UNSET%\\x"},
        {"%WANDR_EMPTY%x", "%WANDR_EMPTY%x"}, {"100%%", "100%%"},
        {"%%WANDR_A%", "%%WANDR_A%"},         {"%WANDR_A%%WANDR_B%", "1%WANDR_B%"},
        {"a%WANDR_A", "a%WANDR_A"},           {"no reference", "no reference"},
    };
    for (const auto& [text, expanded] : cases) EXPECT_EQ(ExpandEnvRef(text).str(), expanded) << text;
}

TEST_F(ConfigEnvRef, CutsToOneHundredSixtyCharacters)
{
    const std::string head(140, 'h');
    // 140 characters plus a value of 50 would make 190; the cut at 160 leaves 20 of the value.
    EXPECT_EQ(ExpandEnvRef(head + "%WANDR_LONG%").str(), head + std::string(20, 'L'));
    const std::string longText(200, 'x');
    EXPECT_EQ(ExpandEnvRef(longText).str(), std::string(160, 'x'));
    // A reference behind the 160th character is not seen.
    EXPECT_EQ(ExpandEnvRef(std::string(158, 'x') + "%WANDR_A%").str(), std::string(158, 'x') + "%W");
}

}  // namespace
