// Parsing of wandrpm's few options and their texts.
#include "main/command_line.h"

#include <algorithm>

#include "main/kept_reason.h"
#include "runtime/error_text.h"

namespace wandr {

namespace {

// Identities ("3", "3,17,20"), a reason, or "alle".
bool SelectionWellFormed(std::string_view s)
{
    // The two words are tried first, so the loop below only has to judge a list of identities.
    if (s == "alle" || ReasonOfKey(s)) return true;
    // True just after a digit, which is what a comma or the end of the list needs before it.
    // "3,17" passes; ",3" and "3,,17" fail at the comma, while "3," and an empty string run
    // through the loop and fail at the end.
    bool digitBefore = false;
    for (char c : s) {
        if (c == ',' && digitBefore) {
            digitBefore = false;
        } else if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else {
            return false;
        }
    }
    // Only the form and the length of the whole list are judged here, not the size of a number or
    // whether such a message exists.
    return digitBefore && s.size() <= 4000;
}

void SetError(CommandLine& line, std::string text)
{
    // The first error stays and later ones are dropped, so a follow-up complaint cannot hide the
    // cause.
    if (line.error.empty()) line.error = std::move(text);
}

// The value after an option that takes one; false when there is none.
bool TakeValue(const std::vector<std::string_view>& args, std::size_t& i, std::string& value)
{
    // The index belongs to the caller's loop: moving it on keeps the value from being parsed as an
    // argument of its own. The next argument is taken whatever it looks like, so in "--send-kept
    // --to BOX" the selection becomes "--to" and BOX is reported as unexpected. Without a next
    // argument, index and value stay as they were.
    if (i + 1 >= args.size()) return false;
    value = std::string(args[++i]);
    return true;
}

void CheckKeptOptions(CommandLine& line, bool sawTo)
{
    // Without a kept command there is no selection to check, and only a stray --to can be wrong.
    if (line.kept == CommandLine::Kept::None) {
        if (sawTo) SetError(line, "option '--to' needs '--send-kept'");
        return;
    }
    if (line.kept == CommandLine::Kept::Send && !sawTo) SetError(line, "option '--send-kept' needs '--to BOX'");
    if (line.kept == CommandLine::Kept::Delete && sawTo) SetError(line, "option '--to' needs '--send-kept'");
    if (!SelectionWellFormed(line.selection))
        SetError(line, "bad selection '" + line.selection +
                           "' (identities such as 3,17 as wandrq list shows them, a reason, or alle)");
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string_view>& args)
{
    // The loop only collects; the action is chosen after it, so the order of the options does not
    // matter and a --help behind a wrong option still counts.
    CommandLine line;
    bool help = false;
    bool version = false;
    bool sawTo = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--send-kept" || arg == "--delete-kept") {
            const auto kind = arg == "--send-kept" ? CommandLine::Kept::Send : CommandLine::Kept::Delete;
            if (line.kept != CommandLine::Kept::None)
                SetError(line, "options '--send-kept' and '--delete-kept' are given more than once");
            // The later kind replaces the earlier one, but the error set above already keeps such
            // a line from becoming a run.
            line.kept = kind;
            if (!TakeValue(args, i, line.selection)) SetError(line, "option '" + std::string(arg) + "' needs a value");
        } else if (arg == "--to") {
            if (sawTo) SetError(line, "option '--to' is given more than once");
            sawTo = true;
            if (!TakeValue(args, i, line.target)) SetError(line, "option '--to' needs a value");
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--dry-run" || arg == "-n") {
            line.dryRun = true;
        } else if (arg == "--discard-journal") {
            line.discardJournal = true;
        } else {
            // The test for empty guards the access to the first character; an empty argument is
            // reported as unexpected, a lone "-" as an unknown option.
            SetError(line, !arg.empty() && arg[0] == '-' ? "unknown option '" + std::string(arg) + "'"
                                                         : "unexpected argument '" + std::string(arg) + "'");
        }
    }
    // Needs the whole line, since --to may stand before or after --send-kept. After a missing
    // value the empty selection fails here too, but the earlier message stays.
    CheckKeptOptions(line, sawTo);
    // Help comes before version, and both before an error, whose text then remains in the line
    // unused. If none applies, the action keeps its default, Run.
    if (help)
        line.action = CommandLine::Action::Help;
    else if (version)
        line.action = CommandLine::Action::Version;
    else if (!line.error.empty())
        line.action = CommandLine::Action::UsageError;
    return line;
}

std::string HelpText()
{
    // The escapes are code page 437 bytes, such as \x84 for a-umlaut. A hex escape takes in every
    // hex digit that follows, so a literal must be split where the next letter is one of a to f,
    // as before "digt" below.
    return "Aufruf: wandrpm [-n|--dry-run] [--discard-journal]\r\n"
           "       wandrpm [-n] --send-kept AUSWAHL --to BOX\r\n"
           "       wandrpm [-n] --delete-kept AUSWAHL\r\n"
           "       wandrpm --help | --version\r\n"
           "\r\n"
           "Leitet die PMs aus der Ausgangs-Queue der Box WandrFrom in die Queue\r\n"
           "der Box WandrTo weiter (Einstellungen im Config).\r\n"
           "\r\n"
           "  -n, --dry-run        zeigt, was ein Lauf t\x84te; \x84ndert keine Datei\r\n"
           "      --discard-journal  verwirft das Journal eines abgebrochenen Laufs\r\n"
           "      --send-kept AUSWAHL --to BOX  gibt behaltene PMs in die Queue f\x81r BOX\r\n"
           "      --delete-kept AUSWAHL  l\x94scht behaltene PMs\r\n"
           "  AUSWAHL: Kennungen (3,17 wie in wandrq list), ein Grund (zu-lang,\r\n"
           "  ohne-an, nicht-an, weiterleitbar) oder alle.\r\n"
           "  -h, --help           zeigt diese Hilfe\r\n"
           "      --version        zeigt die Version\r\n"
           "\r\n"
           "Umgebung: DOSDRIVE_C (Pflicht) und DOSDRIVE_<X> ordnen den Laufwerken\r\n"
           "Verzeichnisse zu. Die Ausgabe ist Codepage 437 mit CR LF; WANDR_CONSOLE=utf8\r\n"
           "zeigt sie als UTF-8, auch in eine Pipe (etwa f\x81r grep), WANDR_CONSOLE=cp437\r\n"
           "gibt die Bytes auch auf dem Terminal aus.\r\n"
           "Exit-Status: 0 Lauf beendet (auch ohne Quell-Queue), 64 Aufruf falsch,\r\n"
           "65 Queue besch\x84"
           "digt oder Journal passt nicht, 73 symbolischer Link an\r\n"
           "einem Dateinamen, 75 ein anderer Lauf ist aktiv, 77 Quell-Queue nicht\r\n"
           "l\x94schbar, 78 Config-Fehler,\r\n"
           "sonst der Fehlercode des Abbruchs (Runtime error NNN).\r\n";
}

std::string VersionText() { return "WandrPM Version 1.2\r\n"; }

std::string UsageErrorText(const CommandLine& line)
{
    // A value given on the command line may hold control bytes: they are shown escaped.
    return "wandrpm: " + PrintablePath(line.error) + "\nTry 'wandrpm --help' for more information.\n";
}

}  // namespace wandr
