// The command line of wandrpm and the standard-error line of a fatal end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/command_line.h"
#include "runtime/error_text.h"

namespace {

using wandr::CommandLine;
using Action = CommandLine::Action;

// Checks two pieces of plain text handling: turning the arguments into an action with its modes
// and error text, and composing the line printed at a fatal end from program name, path and error
// code. Both are tested as tables of input and exact expected result, with no fixture, since the
// calls here need no prepared state. A usage error passes from the parser to UsageErrorText
// through the returned CommandLine.
TEST(CommandLine, ArgumentsGiveActionAndModes)
{
    struct Case {
        std::vector<std::string_view> args;
        Action action;
        bool dryRun, discardJournal;
        const char* error;
    };
    // The first error is the one kept: "-x -y" reports only '-x'. A help request wins over an
    // unknown option before it, though the error text stays set. Modes are recorded beside another
    // action, as in "--version -n". Short options cannot be joined, so "-nh" is unknown as a
    // whole.
    const Case cases[] = {
        {{}, Action::Run, false, false, ""},
        {{"--dry-run"}, Action::Run, true, false, ""},
        {{"-n"}, Action::Run, true, false, ""},
        {{"--discard-journal"}, Action::Run, false, true, ""},
        {{"-n", "--discard-journal"}, Action::Run, true, true, ""},
        {{"--help"}, Action::Help, false, false, ""},
        {{"-h"}, Action::Help, false, false, ""},
        {{"--version"}, Action::Version, false, false, ""},
        {{"--bogus", "--help"}, Action::Help, false, false, "unknown option '--bogus'"},
        {{"--version", "-n"}, Action::Version, true, false, ""},
        {{"--bogus"}, Action::UsageError, false, false, "unknown option '--bogus'"},
        {{"-x", "-y"}, Action::UsageError, false, false, "unknown option '-x'"},
        {{"BOX1"}, Action::UsageError, false, false, "unexpected argument 'BOX1'"},
        {{"-nh"}, Action::UsageError, false, false, "unknown option '-nh'"},
        {{""}, Action::UsageError, false, false, "unexpected argument ''"},
    };
    for (const Case& c : cases) {
        const CommandLine line = wandr::ParseCommandLine(c.args);
        // The first element may only be read when there is one; the first case passes no
        // arguments.
        const std::string name = c.args.empty() ? "(none)" : std::string(c.args[0]);
        EXPECT_EQ(line.action, c.action) << name;
        EXPECT_EQ(line.dryRun, c.dryRun) << name;
        EXPECT_EQ(line.discardJournal, c.discardJournal) << name;
        EXPECT_EQ(line.error, c.error) << name;
    }
}

TEST(CommandLine, UsageErrorPointsToHelp)
{
    const CommandLine line = wandr::ParseCommandLine({"--bogus"});
    EXPECT_EQ(wandr::UsageErrorText(line),
              "wandrpm: unknown option '--bogus'\nTry 'wandrpm --help' for more information.\n");
}

TEST(DiagnosticLine, NamesTheFileWhereOneIsInvolved)
{
    struct Case {
        const char* path;
        std::uint8_t code;
        const char* line;
    };
    // Codes are padded to three digits, 2 becoming 002. An empty path drops the path part with its
    // colon, and a code without a text of its own, such as 77, is shown as "Error 077".
    const Case cases[] = {
        {"/srv/box/LURM/NET/NET-ALL.DAT", 2,
         "wandrpm: /srv/box/LURM/NET/NET-ALL.DAT: No such file or directory (Runtime error 002)\n"},
        {"/srv/box/LURM/WANDRPM.Req", 5, "wandrpm: /srv/box/LURM/WANDRPM.Req: Access denied (Runtime error 005)\n"},
        {"/srv/box/io/0001BETA.DAT", 101, "wandrpm: /srv/box/io/0001BETA.DAT: Disk full (Runtime error 101)\n"},
        {"/srv/box/io/BETA0001.PAR", 100,
         "wandrpm: /srv/box/io/BETA0001.PAR: Read past end of file (Runtime error 100)\n"},
        {"", 201, "wandrpm: Range check error (Runtime error 201)\n"},
        {"", 203, "wandrpm: Heap overflow (Runtime error 203)\n"},
        {"", 95, "wandrpm: No box table loaded (Runtime error 095)\n"},
        {"", 77, "wandrpm: Error 077 (Runtime error 077)\n"},
    };
    // The cast makes a failure message show the number; a std::uint8_t would be streamed as a
    // character.
    for (const Case& c : cases) EXPECT_EQ(wandr::DiagnosticLine("wandrpm", c.path, c.code), c.line) << int(c.code);
}

// A path holding control bytes (a NUL byte from a setting, a line end)
// stays one line of text.
TEST(DiagnosticLine, ShowsControlBytesOfThePathEscaped)
{
    using namespace std::string_literals;
    // The s suffix keeps the whole length; as a plain C string the path would end at the NUL byte.
    EXPECT_EQ(wandr::DiagnosticLine("wandrpm", "/srv/A\0B/NET/LurmNet.Log"s, 5),
              "wandrpm: /srv/A\\000B/NET/LurmNet.Log: Access denied (Runtime error 005)\n");
    // Escapes are three octal digits: line feed 10 gives \012, 27 gives \033 and 127 gives \177.
    // The byte 0x94 is no control byte here and passes unchanged.
    EXPECT_EQ(wandr::DiagnosticLine("wandrpm", "/srv/a\nb\x1b\x7f/K\x94ln", 2),
              "wandrpm: /srv/a\\012b\\033\\177/K\x94ln: No such file or directory (Runtime error 002)\n");
}

TEST(DiagnosticLine, FileCodesAreThoseOfFileOperations)
{
    for (int code : {2, 3, 5, 6, 100, 101, 103, 160, 161}) EXPECT_TRUE(wandr::IsFileErrorCode(code)) << code;
    for (int code : {0, 91, 93, 95, 200, 201, 203, 255}) EXPECT_FALSE(wandr::IsFileErrorCode(code)) << code;
}

}  // namespace
