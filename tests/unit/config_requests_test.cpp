// Typed requests: words, booleans, strings and paths with their defaults,
// messages and the directory check; lookups in any order.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config_fixture.h"

namespace {

using wandr::Requester;

// Each test writes a configuration file, loads it and then asks for values. TakeOut hands over the
// output since the previous call, so every check after a request sees that request's messages
// alone.
class ConfigRequests : public config_test::ConfigTest {
protected:
    // Loads a main file LURMNET.CFG of the given lines.
    void Load(const std::vector<std::string>& lines)
    {
        // The file has to be on disk before LoadConfigFiles runs, because the load reads it.
        WriteLines("LURMNET.CFG", lines);
        wandr::LoadConfigFiles();
        // Loading stays silent even for values that a later request refuses, since the type is
        // checked at the request. A failed assertion here leaves only Load, and the test goes on.
        ASSERT_EQ(TakeOut(), "");
    }
    static std::string Report(const std::string& name, const std::string& type)
    {
        // The name appears as the caller spelled it, not as the file defines it: W6 asked for as
        // w6 is reported as <w6>.
        return ">>> q7Config: <" + name + ">: Typ " + type + " angefordert.\r\n";
    }
};

// A variable name of a letter and a number, "W3". (Built from a std::string:
// GCC 12 at -O3 warns falsely on a literal added to a temporary string.)
std::string Numbered(const char* letter, std::size_t i) { return std::string(letter) + std::to_string(i); }

// One value as it stands after ":=", with the result expected when the default is 10.
struct WordCase {
    std::string value;
    std::uint16_t result;
    bool reported;
};

TEST_F(ConfigRequests, WordReadsTheWholeTextAsANumberInWordRange)
{
    // The default 10 is no valid case's value, so a result of 10 always means a refusal. $1E is
    // hexadecimal, 1 * 16 + 14 = 30. 65535 is the last value that fits and 65536 the first that
    // does not. A quoted '30' is a string and not a number, and trailing text as in "30 x" spoils
    // the whole value.
    const WordCase cases[] = {
        {"30", 30, false},       {"+30", 30, false},  {"$1E", 30, false}, {"$1e", 30, false},
        {"65535", 65535, false}, {"-0", 0, false},    {"30 x", 10, true}, {"'30'", 10, true},
        {"-1", 10, true},        {"65536", 10, true}, {"$", 10, true},    {"99999999999", 10, true},
    };
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::size(cases); ++i) lines.push_back(Numbered("W", i) + " := " + cases[i].value);
    Load(lines);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The file defines W0, W1 and so on in capitals; asking in small letters also exercises
        // the lookup without regard to case.
        const std::string name = Numbered("w", i);
        EXPECT_EQ(wandr::ConfigWord(Requester::Test, name, 10), cases[i].result) << cases[i].value;
        EXPECT_EQ(TakeOut(), cases[i].reported ? Report(name, "WORD") : "") << cases[i].value;
    }
    // An undefined name gives the default without a message, while a malformed value gives the
    // default with one.
    EXPECT_EQ(wandr::ConfigWord(Requester::Test, "Undefiniert", 7), 7);
    EXPECT_EQ(TakeOut(), "");
}

TEST_F(ConfigRequests, BoolAcceptsTrueAndFalseInAnyCase)
{
    const std::pair<std::string, bool> valid[] = {{"true", true}, {"True", true}, {"TRUE", true}, {"fAlSe", false}};
    const std::string invalid[] = {"'TRUE'", "1", "yes", "JA"};
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::size(valid); ++i) lines.push_back(Numbered("V", i) + " := " + valid[i].first);
    for (std::size_t i = 0; i < std::size(invalid); ++i) lines.push_back(Numbered("I", i) + " := " + invalid[i]);
    Load(lines);
    for (std::size_t i = 0; i < std::size(valid); ++i) {
        // The default is the opposite of the expected value, so falling back to it would fail the
        // test.
        EXPECT_EQ(wandr::ConfigBool(Requester::Test, Numbered("V", i), !valid[i].second), valid[i].second);
        EXPECT_EQ(TakeOut(), "");
    }
    for (std::size_t i = 0; i < std::size(invalid); ++i) {
        const std::string name = Numbered("I", i);
        // With false as the default, a form wrongly read as true would show at once. The quoted
        // 'TRUE' is a string and is refused.
        EXPECT_FALSE(wandr::ConfigBool(Requester::Test, name, false)) << invalid[i];
        EXPECT_EQ(TakeOut(), Report(name, "BOOLEAN")) << invalid[i];
    }
    EXPECT_TRUE(wandr::ConfigBool(Requester::Test, "Undefiniert", true));
}

TEST_F(ConfigRequests, StringParsesTheLiteralAndCutsToTheCapacity)
{
    // Mail lacks its quotes. The load accepts it, and only the request for M parses the literal
    // and complains.
    Load({"S := 'ABCDEFGHIJ'", "M := Mail", "E := ''"});
    EXPECT_EQ(wandr::ConfigString(Requester::Test, 8, "S", "x").str(), "ABCDEFGH");
    EXPECT_EQ(wandr::ConfigString(Requester::Test, 255, "E", "x").str(), "");
    // The default is cut to the capacity just like a configured value.
    EXPECT_EQ(wandr::ConfigString(Requester::Test, 8, "Undefiniert", "0123456789").str(), "01234567");
    EXPECT_EQ(TakeOut(), "");
    // A malformed literal gives the empty string here, not the default "x".
    EXPECT_EQ(wandr::ConfigString(Requester::Test, 255, "M", "x").str(), "");
    // The literal is split after \x07 because the F and e of Fehler are hexadecimal digits and
    // would be drawn into the escape.
    EXPECT_EQ(TakeOut(), "\x07"
                         "Fehler beim Lesen des Config-Files <LURMNET.CFG>!\r\n"
                         "<M>: Falsches String-Format.\r\n"
                         "Zeile: <''>\r\n");
    wandr::CappedString<4> dest;
    // This form takes the capacity from the destination's type, so four of the ten letters remain.
    wandr::ConfigString(Requester::Test, dest, "S", "");
    EXPECT_EQ(dest.str(), "ABCD");
}

TEST_F(ConfigRequests, NamesDifferingInCaseOrUmlautCaseAreOneVariable)
{
    // In code page 437 the byte 81 is the small u umlaut and 9A the capital one, so both requests
    // below must fold more than ASCII letters.
    Load({"M\x81ll := 'klein'"});
    EXPECT_EQ(wandr::ConfigString(Requester::Test, 255, "M\x9ALL", "").str(), "klein");
    EXPECT_EQ(wandr::ConfigString(Requester::Test, 255, "m\x81Ll", "").str(), "klein");
    // The file defines a single variable, hence index 0; requests under other spellings mark that
    // same entry.
    EXPECT_TRUE(wandr::ConfigVariablesForTests()[0].requested);
}

TEST_F(ConfigRequests, LookupsInAnyOrderFindTheSameValues)
{
    std::vector<std::string> lines;
    std::vector<std::string> names;
    // Every second letter from B to T gives ten names, BX to TX, each with its letter's character
    // code as value: BX is 66.
    for (char c = 'B'; c <= 'T'; c += 2) {
        names.push_back(std::string(1, c) + "X");
        lines.push_back(names.back() + " := " + std::to_string(c));
    }
    Load(lines);
    // Defined names and the gaps before, between and after them.
    std::vector<std::string> asked;
    // This asks for 52 names. Of AX, A, BX and B only BX is defined; the bare letters test that a
    // prefix of a name does not match.
    for (char c = 'A'; c <= 'Z'; ++c) {
        asked.push_back(std::string(1, c) + "X");
        asked.push_back(std::string(1, c));
    }
    auto expected = [&](const std::string& n) -> std::uint16_t {
        bool defined = std::find(names.begin(), names.end(), n) != names.end();
        return defined ? static_cast<std::uint16_t>(n[0]) : 0;
    };
    // The rounds ask in ascending order, then reversed, then with the reversed list rotated to
    // start at RX. A lookup that leaned on where the previous one ended would fail in one of them.
    for (int round = 0; round < 3; ++round) {
        if (round == 1) std::reverse(asked.begin(), asked.end());
        if (round == 2) std::rotate(asked.begin(), asked.begin() + 17, asked.end());
        for (const std::string& n : asked) EXPECT_EQ(wandr::ConfigWord(Requester::Test, n, 0), expected(n)) << n;
    }
}

TEST_F(ConfigRequests, PathIsNormalisedWithATrailingBackslash)
{
    Load({"P1 := '\\LURM\\'", "P2 := 'c:\\lurm'", "P3 := ''", "P4 := '..\\x\\.\\y'"});
    std::filesystem::create_directories(HostPath("WORK"));
    std::filesystem::current_path(HostPath("WORK"));
    const std::pair<std::string, std::string> cases[] = {
        {"P1", "C:\\LURM\\"},
        {"P2", "C:\\LURM\\"},
        {"P3", "C:\\WORK\\"},
        {"P4", "C:\\X\\Y\\"},
        {"Undefiniert", "C:\\WORK\\DEF\\"},
    };
    for (const auto& [name, path] : cases) {
        wandr::Str255 dest;
        // The last argument false asks for no directory to be made, which the check on LURM below
        // confirms.
        wandr::ConfigPath(dest, 255, name, "def", false);
        EXPECT_EQ(dest.str(), path) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(HostPath("LURM")));
    EXPECT_EQ(TakeOut(), "");
}

TEST_F(ConfigRequests, MalformedPathLeavesTheDestinationUnchanged)
{
    Load({"P := Mail"});
    wandr::CappedString<20> dest("vorher");
    // The default is well formed and creation is on, yet a malformed value uses neither: dest
    // keeps its text and X is not made.
    wandr::ConfigPath(dest, "P", "\\X\\", true);
    EXPECT_EQ(dest.str(), "vorher");
    EXPECT_EQ(TakeOut(), "\x07"
                         "Fehler beim Lesen des Config-Files <LURMNET.CFG>!\r\n"
                         "<P>: Falsches String-Format.\r\n"
                         "Zeile: <Mail>\r\n");
    EXPECT_FALSE(std::filesystem::exists(HostPath("X")));
}

TEST_F(ConfigRequests, MissingDirectoriesAreCreatedOutermostFirst)
{
    Load({"P := '\\A\\B\\C\\'"});
    wandr::Str255 dest;
    wandr::ConfigPath(dest, 255, "P", "", true);
    EXPECT_EQ(dest.str(), "C:\\A\\B\\C\\");
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("A/B/C")));
    EXPECT_EQ(TakeOut(), "");
}

TEST_F(ConfigRequests, PlainFileCountsAsDirectoryAndBlocksSubdirectories)
{
    WriteHost("PLAIN", "x");
    Load({"P := '\\PLAIN\\'", "Q := '\\PLAIN\\SUB\\'"});
    wandr::Str255 dest;
    wandr::ConfigPath(dest, 255, "P", "", true);
    EXPECT_EQ(dest.str(), "C:\\PLAIN\\");
    EXPECT_TRUE(std::filesystem::is_regular_file(HostPath("PLAIN")));
    EXPECT_EQ(TakeOut(), "");

    // SUB cannot be made below a plain file. The destination still receives the normalised path,
    // so the message is the only sign of the failure.
    wandr::ConfigPath(dest, 255, "Q", "", true);
    EXPECT_EQ(dest.str(), "C:\\PLAIN\\SUB\\");
    EXPECT_EQ(TakeOut(), "\x07"
                         "Fehler beim Lesen des Config-Files <LURMNET.CFG>!\r\n"
                         "<Q>: Illegaler Pfad.\r\n"
                         "Zeile: <'\\PLAIN\\SUB\\'>\r\n");
}

TEST_F(ConfigRequests, WithoutAnyFileReportsShowTheLastCandidateAndLineOne)
{
    WriteHost("PLAIN", "x");
    wandr::LoadConfigFiles();
    wandr::Str255 dest;
    // The variable is undefined, so the default is the path that fails, and the report has no
    // configuration line to show.
    wandr::ConfigPath(dest, 255, "LogPath", "\\PLAIN\\LOG\\", true);
    EXPECT_EQ(dest.str(), "C:\\PLAIN\\LOG\\");
    EXPECT_EQ(TakeOut(), "\x07"
                         "Fehler beim Lesen des Config-Files <LURMNET.CFG>!\r\n"
                         "Zeile Nr. 1 - <LogPath>: Illegaler Pfad.\r\n"
                         "Zeile: <>\r\n");
}

TEST_F(ConfigRequests, EnsureDirectoryOnDrivesAndMissingDrives)
{
    EXPECT_TRUE(wandr::EnsureDirectory("C:\\"));
    EXPECT_TRUE(wandr::EnsureDirectory("C:\\NEU\\"));
    EXPECT_TRUE(std::filesystem::is_directory(HostPath("NEU")));
    // No drive Q exists here, so the function returns false.
    EXPECT_FALSE(wandr::EnsureDirectory("Q:\\NEU\\"));
}

}  // namespace
