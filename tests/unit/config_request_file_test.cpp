// The request file: its head written by the start-up, the line of every
// request, reports inside those lines, separators and headings.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config_fixture.h"

namespace {

using testing_support::EndStatus;
using wandr::Requester;

// Runs the configuration start-up and typed requests, then compares the request file byte for byte
// with the expected text. The start-up writes the head; after it, each request adds its text in
// call order, with this separator in front when the requester differs from the one before. The
// tests end the program before reading the file, as a normal end closes it. Reports about bad
// values appear on the screen and, while the file is switched on, inside the line being written.
const std::string kSeparator = "; -------------------------------------\r\n";

class ConfigRequestFile : public config_test::ConfigTest {
protected:
    // The file and include lines stand between the ConfigFile line and the two switches. A setting
    // that is not defined is written as a comment with its default in brackets.
    static std::string Head(const std::string& fileLines)
    {
        return "; ConfigFile := ; ['']\r\n" + fileLines +
               "; ConfigRequestFile := ; [TRUE]\r\n"
               "; ConfigVerbose := ; [FALSE]\r\n";
    }
};

TEST_F(ConfigRequestFile, WithoutConfigurationListsTheLastCandidate)
{
    wandr::ConfigStartup();
    EXPECT_EQ(EndAndReadRequestFile(), Head(";*** File LURMNET.CFG nicht gefunden\r\n"));
    EXPECT_EQ(TakeOut(), "");
    EXPECT_FALSE(wandr::ConfigVerbose());
}

TEST_F(ConfigRequestFile, ListsTheFilesAndIncludesRead)
{
    // NET.CFG redefines ConfigFile after the list 'A.CFG,' has been worked through. The head
    // therefore shows the new value 'x'#13, while the files below it are those of the old one.
    WriteLines("LURMNET.CFG", {"CONFIGFILE := 'A.CFG,'", "CONFIGINCLUDE := 'NET.CFG'", "ConfigVerbose := true"});
    WriteLines("A.CFG", {"CONFIGINCLUDE := 'FEHLT.CFG'"});
    WriteLines("NET.CFG", {"ConfigFile := 'x'#13"});
    wandr::ConfigStartup();
    EXPECT_TRUE(wandr::ConfigVerbose());
    EXPECT_EQ(EndAndReadRequestFile(), "ConfigFile := 'x'#13; ['']\r\n"
                                       ";*** File C:\\LURMNET.CFG\r\n"
                                       ";*** File C:\\A.CFG\r\n"
                                       ";*** File  nicht gefunden\r\n"
                                       ";*** Include C:\\NET.CFG\r\n"
                                       ";*** Include FEHLT.CFG nicht gefunden\r\n"
                                       "; ConfigRequestFile := ; [TRUE]\r\n"
                                       "ConfigVerbose := TRUE; [FALSE]\r\n");
}

struct RequestStep {
    std::function<void()> request;
    std::string lines;  // what the request adds to the file
};

TEST_F(ConfigRequestFile, WritesTheLineOfEveryRequest)
{
    WriteHost("PLAIN", "x");
    WriteLines("LURMNET.CFG", {"W := 30", "X := 30 x", "B := JA", "T := true", "S := 'ABCDEFGHIJ'", "M := Mail",
                               "P := '\\LURM\\'", "Q := '\\PLAIN\\SUB\\'", "R := Kaputt"});
    wandr::ConfigStartup();
    const std::string fileError = ";***Fehler beim Lesen des Config-Files <LURMNET.CFG>!\r\n";
    // Reports made after loading still quote the last line read, that of R, even when they concern
    // M or Q.
    const std::string footer = ";***Zeile: <Kaputt>\r\n";
    // Shared by the path steps through reference captures, so it must outlive them.
    wandr::Str255 path;
    // The steps depend on their order. The first request follows the head and gets a separator;
    // the next ones from Test do not. ConfigPath takes no requester argument but counts as a
    // change, and so does the return to Test after it. A value or default that is too long gets
    // the note about its cut: ABCDEFGHIJ with limit 8 is written as 'ABCDEFGH', whereas a default
    // is written in full.
    const RequestStep steps[] = {
        {[] { wandr::ConfigWord(Requester::Test, "W", 10); }, kSeparator + "W := 30; [10]\r\n"},
        {[] { wandr::ConfigWord(Requester::Test, "Fehlt", 10); }, "; Fehlt := ; [10]\r\n"},
        {[] { wandr::ConfigWord(Requester::Test, "X", 10); },
         "X := ;***>>> q7Config: <X>: Typ WORD angefordert.\r\n; [10]\r\n"},
        {[] { wandr::ConfigBool(Requester::Test, "b", false); },
         "b := ;***>>> q7Config: <b>: Typ BOOLEAN angefordert.\r\n; [FALSE]\r\n"},
        {[] { wandr::ConfigBool(Requester::Test, "T", false); }, "T := TRUE; [FALSE]\r\n"},
        {[] { wandr::ConfigString(Requester::Test, 8, "S", "x"); },
         "S := 'ABCDEFGH'; ['x'] (auf 8 Stellen gek\x81rzt)\r\n"},
        {[] { wandr::ConfigString(Requester::Test, 255, "M", "x"); },
         "M := " + fileError + "<M>: Falsches String-Format.\r\n" + footer + "; ['x']\r\n"},
        {[] {
             wandr::ConfigString(Requester::Test, 5, "Fehlt",
                                 "A\rB\x84"
                                 "CDE");
         },
         "; Fehlt := ; ['A'#13'B\x84"
         "CDE'] (auf 5 Stellen gek\x81rzt)\r\n"},
        {[&] { wandr::ConfigPath(path, 255, "P", "\\X\\", true); }, kSeparator + "P := 'C:\\LURM\\'; ['\\X\\']\r\n"},
        {[&] { wandr::ConfigPath(path, 6, "Fehlt", "\\LURM\\", true); },
         "; Fehlt := ; ['\\LURM\\'] (auf 6 Stellen gek\x81rzt)\r\n"},
        {[&] { wandr::ConfigPath(path, 255, "Q", "", true); },
         "Q := " + fileError + "<Q>: Illegaler Pfad.\r\n" + footer + "'C:\\PLAIN\\SUB\\'; ['']\r\n"},
        {[&] { wandr::ConfigPath(path, 255, "R", "", true); },
         "R := " + fileError + "<R>: Falsches String-Format.\r\n" + footer + "; ['']\r\n"},
        {[] { wandr::ConfigWord(Requester::Test, "W", 10); }, kSeparator + "W := 30; [10]\r\n"},
        {[] { wandr::ConfigWord(Requester::lnLog, "W", 10); }, kSeparator + "W := 30; [10]\r\n"},
        {[] { wandr::ConfigWord(Requester::Test, "W", 10); }, kSeparator + "W := 30; [10]\r\n"},
    };
    std::string expected = Head(";*** File C:\\LURMNET.CFG\r\n");
    for (const RequestStep& s : steps) {
        s.request();
        expected += s.lines;
    }
    EXPECT_EQ(EndAndReadRequestFile(), expected);
    // R was requested after Q, with a malformed value and an empty default, and left the buffer as
    // Q had set it.
    EXPECT_EQ(path.str(), "C:\\PLAIN\\SUB\\");
    // The screen gets the same reports, the file errors with the bell.
    const std::string screen = TakeOut();
    EXPECT_NE(screen.find("\x07"
                          "Fehler beim Lesen des Config-Files <LURMNET.CFG>!\r\n<Q>: Illegaler Pfad.\r\n"
                          "Zeile: <Kaputt>\r\n"),
              std::string::npos);
    EXPECT_NE(screen.find(">>> q7Config: <X>: Typ WORD angefordert.\r\n"), std::string::npos);
}

TEST_F(ConfigRequestFile, HeadingsAreThirtyNineCharactersWide)
{
    const std::string title37(37, 'T');
    wandr::ConfigStartup();
    // A title fills the line from the right, with one dash behind it and dashes before it up to 39
    // characters. Only 37 characters of a title fit, so the 40-character one gives the same line
    // as title37.
    wandr::ConfigHeading(Requester::NetNames, "Netz-Pfade");
    wandr::ConfigHeading(Requester::NetNames, title37);
    wandr::ConfigHeading(Requester::NetNames, title37 + "XYZ");
    // A different requester puts a separator before its heading; the three headings above share
    // one.
    wandr::ConfigHeading(Requester::q7utilg, "");
    EXPECT_EQ(EndAndReadRequestFile(), Head(";*** File LURMNET.CFG nicht gefunden\r\n") + kSeparator +
                                           ";\r\n;---------------------------Netz-Pfade-\r\n"
                                           ";\r\n;" +
                                           title37 +
                                           "-\r\n"
                                           ";\r\n;" +
                                           title37 + "-\r\n" + kSeparator + ";\r\n;" + std::string(38, '-') + "\r\n");
}

TEST_F(ConfigRequestFile, SwitchedOffLeavesAnOldFileUntouched)
{
    // WriteHost takes a name below the drive root, so only the last part of the host path is
    // passed.
    WriteHost(std::filesystem::path(RequestFileHost()).filename().string(), "alt");
    WriteLines("LURMNET.CFG", {"ConfigRequestFile := false", "W := Kaputt"});
    wandr::ConfigStartup();
    wandr::ConfigHeading(Requester::Test, "Titel");
    // A malformed value yields the default, and the report still reaches the screen with the file
    // switched off.
    EXPECT_EQ(wandr::ConfigWord(Requester::Test, "W", 3), 3);
    EXPECT_EQ(TakeOut(), ">>> q7Config: <W>: Typ WORD angefordert.\r\n");
    EXPECT_EQ(EndAndReadRequestFile(), "alt");
}

TEST_F(ConfigRequestFile, InvalidSwitchIsReportedTwiceAndTheFileWritten)
{
    WriteLines("LURMNET.CFG", {"ConfigRequestFile := JA"});
    wandr::ConfigStartup();
    const std::string report = ">>> q7Config: <ConfigRequestFile>: Typ BOOLEAN angefordert.\r\n";
    // The screen shows the report twice, the file only once. The invalid switch falls back to its
    // default TRUE, which is why the file exists at all.
    EXPECT_EQ(TakeOut(), report + report);
    EXPECT_EQ(EndAndReadRequestFile(), "; ConfigFile := ; ['']\r\n"
                                       ";*** File C:\\LURMNET.CFG\r\n"
                                       "ConfigRequestFile := ;***" +
                                           report +
                                           "; [TRUE]\r\n"
                                           "; ConfigVerbose := ; [FALSE]\r\n");
}

TEST_F(ConfigRequestFile, HoldsEveryLineAfterAFatalEnd)
{
    wandr::ConfigStartup();
    wandr::ConfigWord(Requester::Test, "Letzte", 1);
    EXPECT_EQ(EndStatus([] { wandr::FatalExit(2); }), 2);
    // Read directly, because EndAndReadRequestFile would end the program normally first, and the
    // lines have to be on disk after the fatal end alone.
    std::ifstream f(RequestFileHost(), std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), Head(";*** File LURMNET.CFG nicht gefunden\r\n") + kSeparator + "; Letzte := ; [1]\r\n");
}

}  // namespace
