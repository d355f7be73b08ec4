// Loading the configuration files: the main file search, line handling,
// CONFIGFILE lists, includes, the list limits and the loader's messages.
#include <string>
#include <utility>
#include <vector>

#include "config_fixture.h"
#include "runtime/range_check.h"

namespace {

using testing_support::EndStatus;
using Vars = std::map<std::string, std::string>;

// Writes small configuration files to the temporary drive, loads them and compares the stored
// variables, the lists of files and includes, the screen output and the number of lines read. The
// expected results show the path: the main file first, then the files its CONFIGFILE names, then
// the includes in the order they were met, with later definitions replacing earlier ones.
// Table-driven tests reset heap and configuration before each case, because the loaded state
// outlives the call. Exceeding a list limit ends the program, which EndStatus turns into a status
// to compare.
class ConfigLoader : public config_test::ConfigTest {
protected:
    // Slot 0 belongs to the main file and the listed files follow. A file that was not found keeps
    // its slot, with " nicht gefunden" behind its name.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> v;
        for (const auto& f : wandr::ConfigFilesForTests().files) v.push_back(f.str());
        return v;
    }
    std::vector<std::string> Includes() const
    {
        std::vector<std::string> v;
        for (const auto& f : wandr::ConfigFilesForTests().includes) v.push_back(f.str());
        return v;
    }
};

struct LineCase {
    std::string line;
    Vars vars;
    std::string screen;
};

TEST_F(ConfigLoader, HandlesEachKindOfLine)
{
    // The literal is split after \x07 because the F of the next word would be taken as another hex
    // digit.
    const std::string head = "\x07"
                             "Fehler beim Lesen des Config-Files <LURMNET.CFG>!\r\nZeile Nr. 1 - ";
    // The first := separates name and value, so "A := b := c" keeps "b := c". Names are stored in
    // upper case, umlauts included (0x81 becomes 0x9A). A comment is cut from an unquoted value,
    // but the quoted value here is stored with its comment still attached. A line that is reported
    // stores no variable.
    const LineCase cases[] = {
        {"a:=1", {{"A", "1"}}, ""},
        {" \tA \t:=\t 1 ; note", {{"A", "1"}}, ""},
        {"A:=", {}, head + "A: Undefinierte Zuweisung.\r\nZeile: <>\r\n"},
        {"=1", {}, head + "Kein Label deklariert.\r\nZeile: <=1>\r\n"},
        {"  A = 1  ", {}, head + "Kein Label deklariert.\r\nZeile: <A = 1>\r\n"},
        {"X := 'x;y'", {{"X", "'x;y'"}}, ""},
        {"X := 'x;y' ; Kommentar", {{"X", "'x;y' ; Kommentar"}}, ""},
        {"X := x;y", {{"X", "x"}}, ""},
        {"; X := 1", {}, ""},
        {"\t", {}, ""},
        {"m\x81ll := 1", {{"M\x9ALL", "1"}}, ""},
        {"A := b := c", {{"A", "b := c"}}, ""},
    };
    for (const LineCase& c : cases) {
        // Variables and messages of one case must not carry over into the next, as the whole store
        // is compared.
        wandr::ResetHeapForTests();
        wandr::ResetConfigForTests();
        WriteLines("LURMNET.CFG", {c.line});
        wandr::LoadConfigFiles();
        EXPECT_EQ(Values(), c.vars) << c.line;
        EXPECT_EQ(TakeOut(), c.screen) << c.line;
    }
}

TEST_F(ConfigLoader, ReadsLinesEndedByLineFeedAloneAndCutsLongLines)
{
    // 250 blanks, then "A:=12345": only "A:=12" lies within 255 characters.
    const std::string longLine = std::string(250, ' ') + "A:=12345" + std::string(42, ' ');
    // The last line has no line end and still counts. The long line is 300 characters; what lies
    // beyond 255 is dropped and not read as a further line, so the count stays at 4.
    WriteHost("LURMNET.CFG", "B := 1\nC := 2\n" + longLine + "\nD := 3");
    wandr::LoadConfigFiles();
    EXPECT_EQ(Values(), (Vars{{"A", "12"}, {"B", "1"}, {"C", "2"}, {"D", "3"}}));
    EXPECT_EQ(wandr::ConfigFilesForTests().linesRead, 4);
}

TEST_F(ConfigLoader, ShowsTheLineNumberOnlyWhileTheFirstFileIsRead)
{
    // Comment and empty lines are counted too, which makes the faulty line number 3.
    WriteLines("LURMNET.CFG", {"; Kopf", "", "Hallo Welt", "CONFIGINCLUDE := 'X.CFG'"});
    WriteLines("X.CFG", {"PACKZEIT :="});
    wandr::LoadConfigFiles();
    EXPECT_EQ(TakeOut(), "\x07"
                         "Fehler beim Lesen des Config-Files <LURMNET.CFG>!\r\n"
                         "Zeile Nr. 3 - Kein Label deklariert.\r\n"
                         "Zeile: <Hallo Welt>\r\n"
                         "\x07"
                         "Fehler beim Lesen des Config-Files <X.CFG>!\r\n"
                         "PACKZEIT: Undefinierte Zuweisung.\r\n"
                         "Zeile: <>\r\n");
    // The count runs on over both files: four lines of the main file and one of the include.
    EXPECT_EQ(wandr::ConfigFilesForTests().linesRead, 5);
}

struct SearchCase {
    const char* what;
    std::vector<std::string> files;  // host names below the drive root
    std::vector<std::pair<std::string, std::string>> env;
    std::string slot0;
    std::string screen;
};

TEST_F(ConfigLoader, SearchesTheMainFileInItsOrder)
{
    const std::string own = OwnName();
    // LURMPATH is put before the file name as it stands: C:\LP gives C:\LPLURMNET.CFG, and the
    // file inside LP is passed over. A missing directory is reported with error 3 and the search
    // goes on. If nothing is found, slot 0 names the last candidate tried.
    const SearchCase cases[] = {
        {"own name before LURMNET.CFG", {own + ".cfg", "LURMNET.CFG"}, {}, "C:\\" + own + ".CFG", ""},
        {"current directory before LURMPATH",
         {"LURMNET.CFG", "LP/LURMNET.CFG"},
         {{"LURMPATH", "C:\\LP\\"}},
         "C:\\LURMNET.CFG",
         ""},
        {"LURMPATH before LURMCONFIG",
         {"LP/LURMNET.CFG", "LC/LURMNET.CFG"},
         {{"LURMPATH", "C:\\LP\\"}, {"LURMCONFIG", "C:\\LC\\"}},
         "C:\\LP\\LURMNET.CFG",
         ""},
        {"LURMPATH glued on without separator",
         {"LP/LURMNET.CFG", "LPLURMNET.CFG"},
         {{"LURMPATH", "C:\\LP"}},
         "C:\\LPLURMNET.CFG",
         ""},
        {"LURMPATH into a missing directory",
         {"LC/LURMNET.CFG"},
         {{"LURMPATH", "C:\\MISSING\\"}, {"LURMCONFIG", "C:\\LC\\"}},
         "C:\\LC\\LURMNET.CFG",
         ">>> q7Config: I/O-Fehler Nr. 3\r\n"},
        {"nothing anywhere", {}, {}, "LURMNET.CFG nicht gefunden", ""},
        {"nothing, LURMCONFIG last tried", {}, {{"LURMCONFIG", "C:\\"}}, "C:\\LURMNET.CFG nicht gefunden", ""},
    };
    for (const SearchCase& c : cases) {
        // The paths are collected first because deleting entries during the iteration leaves it
        // unspecified what the iterator still returns.
        std::vector<std::filesystem::path> old;
        for (const auto& e : std::filesystem::directory_iterator(root_)) old.push_back(e.path());
        for (const auto& p : old) std::filesystem::remove_all(p);
        wandr::ResetHeapForTests();
        wandr::ResetConfigForTests();
        for (const std::string& f : c.files) WriteLines(f, {"WHERE := '" + f + "'"});
        for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
        wandr::LoadConfigFiles();
        // Unset right after the load, so that the next case searches without these paths.
        for (const auto& [k, v] : c.env) unsetenv(k.c_str());
        EXPECT_EQ(Files(), std::vector<std::string>{c.slot0}) << c.what;
        EXPECT_EQ(TakeOut(), c.screen) << c.what;
        EXPECT_EQ(wandr::ConfigVariablesForTests().size(), c.files.empty() ? 0u : 1u) << c.what;
    }
}

TEST_F(ConfigLoader, ReadsListedAndIncludedFilesLaterDefinitionsWinning)
{
    // A passes through main, main2, inc1 and inc3. INC3 is met only while INC1 is read, when INC2
    // is already in the list, so it comes last and also decides E.
    WriteLines("LURMNET.CFG", {"A := main", "B := main", "A := main2", "CONFIGINCLUDE := 'INC1.CFG'",
                               "CONFIGFILE := 'LIST.CFG,MISSING.CFG'"});
    WriteLines("LIST.CFG", {"B := list", "C := list", "CONFIGINCLUDE := 'INC2.CFG'", "CONFIGFILE := 'OTHER.CFG'"});
    WriteLines("INC1.CFG", {"A := inc1", "CONFIGINCLUDE := 'INC3.CFG'", "CONFIGINCLUDE := Kaputt"});
    WriteLines("INC2.CFG", {"E := inc2"});
    WriteLines("INC3.CFG", {"A := inc3", "E := inc3"});
    WriteLines("OTHER.CFG", {"O := other"});
    wandr::LoadConfigFiles();

    // O is missing: a CONFIGFILE inside a listed file replaces the variable's value, but the file
    // it names is not read.
    EXPECT_EQ(Values(),
              (Vars{{"A", "inc3"}, {"B", "list"}, {"C", "list"}, {"CONFIGFILE", "'OTHER.CFG'"}, {"E", "inc3"}}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"C:\\LURMNET.CFG", "C:\\LIST.CFG", "MISSING.CFG nicht gefunden"}));
    // The unquoted Kaputt is no valid literal. It leaves an entry with an empty name and prints
    // nothing.
    EXPECT_EQ(Includes(),
              (std::vector<std::string>{"C:\\INC1.CFG", "C:\\INC2.CFG", "C:\\INC3.CFG", " nicht gefunden"}));
    EXPECT_EQ(TakeOut(), "");
    // Redefinition clears the requested mark that the loader set on CONFIGFILE.
    for (const auto& v : wandr::ConfigVariablesForTests()) EXPECT_FALSE(v.requested) << v.name.str();
}

TEST_F(ConfigLoader, SortsTheStoreByName)
{
    // The order goes by byte value: a name comes before its own extensions (A, AB), and 0x9A sorts
    // behind Z.
    WriteLines("LURMNET.CFG", {"ZETA := 1", "AB := 2", "A := 3",
                               "\x9A"
                               "BER := 4",
                               "B := 5", "CONFIGFILE := ''"});
    wandr::LoadConfigFiles();
    std::vector<std::string> names;
    for (const auto& v : wandr::ConfigVariablesForTests()) names.push_back(v.name.str());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "AB", "B", "CONFIGFILE", "ZETA",
                                               "\x9A"
                                               "BER"}));
    // An empty list value still makes one entry, with an empty name.
    EXPECT_EQ(Files(), (std::vector<std::string>{"C:\\LURMNET.CFG", " nicht gefunden"}));
}

struct ListCase {
    std::string value;
    std::vector<std::string> files;
    std::string screen;
};

TEST_F(ConfigLoader, SplitsTheConfigFileListAtEveryComma)
{
    // The literal is decoded before the split, so #44 acts as a comma. The blank after a comma
    // stays part of the name, a trailing comma adds an empty name, and a file named twice is
    // listed twice.
    const ListCase cases[] = {
        {"'A.CFG, B.CFG'", {"C:\\LURMNET.CFG", "C:\\A.CFG", " B.CFG nicht gefunden"}, ""},
        {"'A.CFG,'", {"C:\\LURMNET.CFG", "C:\\A.CFG", " nicht gefunden"}, ""},
        {"'A.CFG'#44'A.CFG'", {"C:\\LURMNET.CFG", "C:\\A.CFG", "C:\\A.CFG"}, ""},
        {"A.CFG",
         {"C:\\LURMNET.CFG"},
         "\x07"
         "Fehler beim Lesen des Config-Files <LURMNET.CFG>!\r\n"
         "<CONFIGFILE>: Falsches String-Format.\r\nZeile: <A.CFG>\r\n"},
    };
    for (const ListCase& c : cases) {
        wandr::ResetHeapForTests();
        wandr::ResetConfigForTests();
        WriteLines("LURMNET.CFG", {"CONFIGFILE := " + c.value});
        // Holds only a comment, so that CONFIGFILE remains the single variable in the store.
        WriteLines("A.CFG", {"; nichts"});
        wandr::LoadConfigFiles();
        EXPECT_EQ(Files(), c.files) << c.value;
        EXPECT_EQ(TakeOut(), c.screen) << c.value;
        // Stops the test before element 0 of an empty store would be read.
        ASSERT_EQ(wandr::ConfigVariablesForTests().size(), 1u);
        EXPECT_TRUE(wandr::ConfigVariablesForTests()[0].requested);
    }
}

TEST_F(ConfigLoader, EleventhListedFileEndsTheProgram)
{
    WriteLines("LURMNET.CFG", {"CONFIGFILE := '1,2,3,4,5,6,7,8,9,10,11'"});
    EXPECT_EQ(EndStatus([] { wandr::LoadConfigFiles(); }), 201);
    // 37 is the length of this message; whatever is printed after it does not matter here.
    EXPECT_EQ(TakeOut().substr(0, 37), ">>> q7Config: Zuviele Config-Files.\r\n");
    const wandr::RangeCheckRecord& r = wandr::LastRangeCheck();
    // The main file is not counted: the ten allowed entries are those behind slot 0, and the
    // eleventh name fails with index 11.
    EXPECT_EQ(r.value, 11);
    EXPECT_EQ(r.low, 1);
    EXPECT_EQ(r.high, 10);
}

TEST_F(ConfigLoader, TwentyFirstIncludeEndsTheProgram)
{
    // The file includes itself: every reading adds one entry.
    WriteLines("LURMNET.CFG", {"N := 1", "CONFIGINCLUDE := 'LURMNET.CFG'"});
    EXPECT_EQ(EndStatus([] { wandr::LoadConfigFiles(); }), 201);
    const wandr::RangeCheckRecord& r = wandr::LastRangeCheck();
    EXPECT_EQ(r.value, 21);
    EXPECT_EQ(r.low, 1);
    EXPECT_EQ(r.high, 20);
    // The failing entry is not added; the list stays at its full 20.
    EXPECT_EQ(wandr::ConfigFilesForTests().includes.size(), 20u);
}

TEST_F(ConfigLoader, TwentyIncludesAreRead)
{
    std::vector<std::string> main;
    for (int i = 1; i <= 20; ++i) {
        const std::string include = std::string("I").append(std::to_string(i)).append(".CFG");
        main.push_back("CONFIGINCLUDE := '" + include + "'");
        // Each include sets the same variable, so LAST shows which one was read last.
        WriteLines(include, {std::string("LAST := ").append(std::to_string(i))});
    }
    WriteLines("LURMNET.CFG", main);
    wandr::LoadConfigFiles();
    EXPECT_EQ(Values(), (Vars{{"LAST", "20"}}));
    EXPECT_EQ(Includes().back(), "C:\\I20.CFG");
}

}  // namespace

namespace {

// A configuration text given as bytes is read like the same bytes in the
// main file: the same variables, messages and line count.
TEST_F(ConfigLoader, TextFromBytesReadsLikeTheMainFile)
{
    // These texts mix the awkward cases: LF alone, CR alone, a 0x1A byte in the middle, an
    // overlong line, a missing last line end and no text at all. No result is written down, since
    // only the agreement of the two ways of reading is tested.
    const std::string texts[] = {
        "a:=1\r\n \tB \t:=\t 2 ; note\r\nA:=\r\n=1\r\nX := 'x;y'\r\n; c\r\n",
        "B := 1\nC := 2\n" + std::string(250, ' ') + "A:=12345\nD := 3",
        "A := 1\rB := 2\r\rC := %NOTSET%x\r\n",
        "A := 1\r\n\x1A"
        "B := 2\r\n",
        "",
        "X := $1F\r\nY := 'a''b'\r\nZ := TRUE\r\nA := 1\r\nA := 2\r\n",
    };
    for (const std::string& text : texts) {
        wandr::ResetHeapForTests();
        wandr::ResetConfigForTests();
        WriteHost("LURMNET.CFG", text);
        wandr::LoadConfigFiles();
        // The results of the file run are copied out here because the reset below clears them.
        const Vars fromFile = Values();
        const std::string fileOut = TakeOut();
        const std::int16_t fileLines = wandr::ConfigFilesForTests().linesRead;

        wandr::ResetHeapForTests();
        wandr::ResetConfigForTests();
        // The name appears in the error messages, so it must be that of the main file for the
        // output to match.
        wandr::LoadConfigText("LURMNET.CFG", testing_support::AsBytes(text));
        EXPECT_EQ(Values(), fromFile) << text;
        EXPECT_EQ(TakeOut(), fileOut) << text;
        EXPECT_EQ(wandr::ConfigFilesForTests().linesRead, fileLines) << text;
    }
}

TEST_F(ConfigLoader, TextFromBytesRecordsIncludesWithoutReadingThem)
{
    WriteLines("INC.CFG", {"B := 2"});
    wandr::LoadConfigText("LURMNET.CFG", testing_support::AsBytes("A := 1\r\nCONFIGINCLUDE := 'INC.CFG'\r\n"));
    EXPECT_EQ(Values(), (Vars{{"A", "1"}}));
    EXPECT_EQ(Includes(), std::vector<std::string>{"INC.CFG"});
}

}  // namespace
