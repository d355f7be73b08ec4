// What the operator sees besides the system's own bytes: one English line
// on the standard error for every fatal end, and on a UTF-8 terminal the
// console as UTF-8 while pipes and the log keep code page 437.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/queue_fixture.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Each case prepares a new installation through its own function, runs the program without options
// and compares the whole of standard error, so a second diagnostic line would fail as well.
TEST(Diagnostics, EveryFatalEndWritesOneLineNamingTheHostFile)
{
    struct Case {
        const char* what;
        std::function<void(const e2e::Installation&)> setUp;
        int status;
        std::string err;  // "@" stands for the installation's root
    };
    const Case cases[] = {
        {"net file missing", [](const e2e::Installation&) {}, 2,
         "wandrpm: @/LURM/NET/NET-ALL.DAT: No such file or directory (Runtime error 002)\n"},
        {"net file short, lower-case copy",
         [](const e2e::Installation& inst) { inst.Write("LURM/net/net-all.dat", std::string(20000, '\0')); }, 100,
         "wandrpm: @/LURM/net/net-all.dat: Read past end of file (Runtime error 100)\n"},
        {"range error, no file",
         [](const e2e::Installation& inst) {
             // At this length the run gets past the read that ends the 20000-byte copy with 100,
             // and stops at a range check instead. No file operation failed there, so the expected
             // line names no file.
             std::string netAll(91069, '\0');
             netAll[2] = 13;
             inst.Write("LURM/NET/NET-ALL.DAT", netAll);
         },
         201, "wandrpm: Range check error (Runtime error 201)\n"},
        {"end before the error handler",
         [](const e2e::Installation& inst) { inst.Write("LURM/LURMNET.CFG", "CONFIGINCLUDE := 'LURMNET.CFG'\r\n"); },
         201, "wandrpm: Range check error (Runtime error 201)\n"},
    };
    for (const Case& c : cases) {
        e2e::Installation inst;
        c.setUp(inst);
        const e2e::RunResult r = inst.Run();
        std::string err = c.err;
        // The root is known only once the installation exists, so the placeholder is filled in
        // here; the range errors have none.
        if (const auto at = err.find('@'); at != std::string::npos)
            err.replace(at, 1, fs::canonical(inst.Root()).string());
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err, err) << c.what;
        char final[32];
        // Pads the status to three digits, so 2 becomes 002. With a three-digit status the text
        // takes 21 characters and its terminator, which fits the buffer; the address after "at" is
        // not compared.
        std::snprintf(final, sizeof final, "Runtime error %03d at ", c.status);
        EXPECT_NE(r.out.rfind(final), std::string::npos) << c.what;  // the console keeps its final line
    }
}

TEST(Console, Utf8OnATerminalWithUtf8LocaleOtherwiseTheBytes)
{
    // The same line in both encodings: the u umlaut is the single byte 81 in code page 437 and the
    // pair C3 BC in UTF-8.
    const std::string cp437 = "  P          An: Lisa M\x81ller @ BETA\r\n";
    const std::string utf8 = "  P          An: Lisa M\xC3\xBCller @ BETA\r\n";
    struct Case {
        const char* what;
        bool terminal;
        std::vector<std::pair<std::string, std::string>> env;
        bool shownAsUtf8;
    };
    // Without WANDR_CONSOLE, UTF-8 needs both a terminal and a UTF-8 locale. The variable
    // overrides both conditions: cp437 keeps the bytes on a UTF-8 terminal, and utf8 converts even
    // into a pipe under the C locale.
    const Case cases[] = {
        {"terminal, UTF-8 locale", true, {{"LC_ALL", "de_DE.UTF-8"}}, true},
        {"terminal, LANG only", true, {{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "C.utf8"}}, true},
        {"terminal, C locale", true, {{"LC_ALL", "C"}}, false},
        {"terminal, forced cp437", true, {{"LC_ALL", "de_DE.UTF-8"}, {"WANDR_CONSOLE", "cp437"}}, false},
        {"pipe, UTF-8 locale", false, {{"LC_ALL", "de_DE.UTF-8"}}, false},
        {"pipe, forced utf8", false, {{"LC_ALL", "C"}, {"WANDR_CONSOLE", "utf8"}}, true},
    };
    for (const Case& c : cases) {
        e2e::Installation inst;
        wandr::demo::WriteDemoInstallation(inst.Root());
        e2e::RunOptions options;
        options.terminal = c.terminal;
        options.env = c.env;
        const e2e::RunResult r = inst.Run(options);
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        // Together with the next check this demands the one form and rules out the other, so
        // output in both encodings would fail.
        EXPECT_NE(r.out.find(c.shownAsUtf8 ? utf8 : cp437), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_EQ(r.out.find(c.shownAsUtf8 ? cp437 : utf8), std::string::npos) << c.what;
        // The log must hold the code page 437 bytes in every case, even when the console was
        // converted; the > ends the time stamp before each logged text.
        EXPECT_NE(inst.Read("LURM/NET/LurmNet.Log").find(">" + cp437), std::string::npos) << c.what;
    }
}

}  // namespace
