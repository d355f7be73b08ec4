// The fatal-error report of a whole run: a net directory without its box
// table ends the program with 2 and the report on the screen and in the log.
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Addresses and time stamps differ from build to build and run to run; the
// comparisons mask them ("####:####", "hh:mm:ss>") and check all else.
bool IsAddressAt(const std::string& s, std::size_t at)
{
    if (at + 9 > s.size() || s[at + 4] != ':') return false;
    for (std::size_t i = 0; i < 9; ++i)
        if (i != 4 && !std::isxdigit(static_cast<unsigned char>(s[at + i]))) return false;
    return true;
}

bool IsStampAt(const std::string& s, std::size_t at)
{
    if (at + 9 > s.size() || s[at + 2] != ':' || s[at + 5] != ':' || s[at + 8] != '>') return false;
    for (std::size_t i : {0, 1, 3, 4, 6, 7})
        if (!std::isdigit(static_cast<unsigned char>(s[at + i]))) return false;
    return true;
}

std::string Masked(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (IsStampAt(s, i)) {
            out += "hh:mm:ss>";
            i += 9;
        } else if (IsAddressAt(s, i)) {
            out += "####:####";
            i += 9;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The report from the box table loader's I/O line on, each line behind
// `stamp`; the traceback line holds `addresses` masked addresses.
std::string ExpectedReport(const std::string& stamp, int addresses,
                           const std::string& boxTable = "C:\\NETZ\\NET-ALL.DAT")
{
    std::string traceback;
    for (int i = 0; i < addresses; ++i) traceback += "####:#### ";
    const std::string lines[] = {
        "I/O Error 2 [2 8 3 2] File=" + boxTable,
        "",
        "** Grober Schnitzer - Util **",
        "",
        "",
        "DOS-Fehler #2 bei ####:#### - File nicht gefunden - I/O Error 2 [2 8 3 2] File=???",
        "",
        "",
        "Traceback:",
        traceback + "* DOS *",
        "",
        "Programm beendet!",
        "",
    };
    std::string text;
    for (const std::string& line : lines) text += stamp + line + "\r\n";
    return text;
}

// Number of addresses on the masked traceback line.
int TracebackAddresses(const std::string& masked)
{
    const std::size_t line = masked.find("Traceback:\r\n");
    if (line == std::string::npos) return -1;
    std::size_t at = line + 12;
    if (masked.compare(at, 9, "hh:mm:ss>") == 0) at += 9;
    int n = 0;
    for (; masked.compare(at, 10, "####:#### ") == 0; at += 10) ++n;
    return n;
}

std::string TextAfter(const std::string& s, std::string_view marker, std::size_t length)
{
    const std::size_t at = s.find(marker);
    return at == std::string::npos ? std::string() : s.substr(at + marker.size(), length);
}

std::string Tail(const std::string& s, std::string_view from)
{
    const std::size_t at = s.find(from);
    return at == std::string::npos ? s : s.substr(at);
}

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

e2e::RunResult RunWithoutBoxTable(const e2e::Installation& inst, const std::string& extraConfig = "")
{
    inst.Write("LURM/LURMNET.CFG", "LurmNetPath := '\\NETZ'\r\n" + extraConfig);
    e2e::RunOptions options;
    options.fakeTime = "2026-12-23 14:03:59";
    return inst.Run(options);
}

TEST(FatalReport, AMissingBoxTableIsReportedOnTheScreenAndInTheLog)
{
    E2E_NEEDS_FAKETIME();
    e2e::Installation inst;
    const e2e::RunResult r = RunWithoutBoxTable(inst);
    EXPECT_EQ(r.status, 2);

    const std::string screen = Masked(r.out);
    const int addresses = TracebackAddresses(screen);
    EXPECT_GE(addresses, 1) << r.out;
    EXPECT_EQ(Tail(screen, "I/O Error 2"), ExpectedReport("", addresses) + "Runtime error 002 at ####:####.\r\n");
    const std::string raisedAt = TextAfter(r.out, "DOS-Fehler #2 bei ", 9);
    EXPECT_EQ(Upper(raisedAt), TextAfter(r.out, "Runtime error 002 at ", 9));

    // Every chunk after a line end gets a stamp; the close adds the last one.
    const std::string log = inst.Read("NETZ/LurmNet.Log");
    EXPECT_EQ(Tail(Masked(log), "hh:mm:ss>I/O Error 2"), ExpectedReport("hh:mm:ss>", addresses) + "hh:mm:ss>");
    EXPECT_EQ(TextAfter(log, "DOS-Fehler #2 bei ", 9), raisedAt);
    EXPECT_FALSE(inst.Exists("LURM/Core.Dmp"));
}

TEST(FatalReport, DumpCoreWritesTheMemoryImageBeforeTheReport)
{
    E2E_NEEDS_FAKETIME();
    e2e::Installation inst;
    const e2e::RunResult r = RunWithoutBoxTable(inst, "DumpCore := TRUE\r\n");
    EXPECT_EQ(r.status, 2);
    const std::string screen = Masked(r.out);
    EXPECT_EQ(Tail(screen, "I/O Error 2"),
              ExpectedReport("", TracebackAddresses(screen)) + "Runtime error 002 at ####:####.\r\n");

    const std::string dump = inst.Read("LURM/Core.Dmp");
    ASSERT_EQ(dump.size(), 1048576u);
    EXPECT_EQ(dump.substr(0, 2), std::string("\x00\x0A", 2));  // the prefix segment 0A00
    EXPECT_EQ(dump.substr(0xA000, 2), "\xCD\x20");             // its INT 20h, as DOS puts it
}

TEST(FatalReport, AnInstallationWithLowerCaseNamesKeepsItsOwnDirectories)
{
    e2e::Installation inst;
    inst.Write("lurm/lurmnet.cfg", "DumpCore := TRUE\r\n");
    inst.MakeDir("lurm/net/conf");
    inst.MakeDir("lurm/net/io");
    e2e::RunOptions options;
    options.cwd = "lurm";
    options.programDir = "lurm";
    const e2e::RunResult r = inst.Run(options);
    EXPECT_EQ(r.status, 2);

    const std::string screen = Masked(r.out);
    const int addresses = TracebackAddresses(screen);
    EXPECT_EQ(Tail(screen, "I/O Error 2"),
              ExpectedReport("", addresses, "C:\\LURM\\NET\\NET-ALL.DAT") + "Runtime error 002 at ####:####.\r\n");
    EXPECT_EQ(Tail(Masked(inst.Read("lurm/net/LurmNet.Log")), "hh:mm:ss>I/O Error 2"),
              ExpectedReport("hh:mm:ss>", addresses, "C:\\LURM\\NET\\NET-ALL.DAT") + "hh:mm:ss>");
    EXPECT_EQ(inst.Read("lurm/Core.Dmp").size(), 1048576u);
    EXPECT_EQ(inst.List(""), (std::vector<std::string>{"lurm"}));
    EXPECT_EQ(inst.List("lurm/net"), (std::vector<std::string>{"LurmNet.Log", "conf", "io"}));
}

// Before the error handler has started, a fatal end shows only its final
// line: here the 21st include of a file that includes itself.
TEST(FatalReport, AnEndBeforeTheHandlerStartsShowsOnlyTheFinalLine)
{
    e2e::Installation inst;
    inst.Write("LURM/LURMNET.CFG", "CONFIGINCLUDE := 'LURMNET.CFG'\r\n");
    const e2e::RunResult r = inst.Run();
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(Masked(r.out), "Runtime error 201 at ####:####.\r\n");
}

// A box table whose header value lies outside 0..12 is a range error with
// the value and bounds in the report, and one empty line before the traceback.
TEST(FatalReport, ARangeErrorShowsValueAndBounds)
{
    e2e::Installation inst;
    std::string netAll(91069, '\0');
    netAll[2] = 13;
    inst.Write("LURM/NET/NET-ALL.DAT", netAll);
    const e2e::RunResult r = inst.Run();
    EXPECT_EQ(r.status, 201);
    const std::string screen = Masked(r.out);
    std::string traceback;
    for (int i = 0; i < TracebackAddresses(screen); ++i) traceback += "####:#### ";
    EXPECT_EQ(Tail(screen, "\r\n** Grober"), "\r\n** Grober Schnitzer - Util **\r\n\r\n\r\n"
                                             "Lauf-Fehler #201 bei ####:#### - Range check: 13 <> 0..12\r\n\r\n"
                                             "Traceback:\r\n" +
                                                 traceback +
                                                 "* DOS *\r\n\r\nProgramm beendet!\r\n\r\n"
                                                 "Runtime error 201 at ####:####.\r\n");
}

}  // namespace
