// Parsing of wandrpm's few options and their texts.
#include "main/command_line.h"

namespace wandr {

CommandLine ParseCommandLine(const std::vector<std::string_view>& args)
{
    CommandLine line;
    bool help = false;
    bool version = false;
    for (const std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--dry-run" || arg == "-n") {
            line.dryRun = true;
        } else if (arg == "--discard-journal") {
            line.discardJournal = true;
        } else if (line.error.empty()) {
            line.error = !arg.empty() && arg[0] == '-' ? "unknown option '" + std::string(arg) + "'"
                                                       : "unexpected argument '" + std::string(arg) + "'";
        }
    }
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
    return "Aufruf: wandrpm [-n|--dry-run] [--discard-journal]\r\n"
           "       wandrpm --help | --version\r\n"
           "\r\n"
           "Leitet die PMs aus der Ausgangs-Queue der Box WandrFrom in die Queue\r\n"
           "der Box WandrTo weiter (Einstellungen im Config).\r\n"
           "\r\n"
           "  -n, --dry-run        zeigt, was ein Lauf t\x84te; \x84ndert keine Datei\r\n"
           "      --discard-journal  verwirft das Journal eines abgebrochenen Laufs\r\n"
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
    return "wandrpm: " + line.error + "\nTry 'wandrpm --help' for more information.\n";
}

}  // namespace wandr
