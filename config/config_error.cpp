// Configuration error reports: into the request file (when open) and on
// the screen, with the file, line number and line for file errors.
#include <string>

#include "config/config.h"
#include "config/config_internal.h"
#include "runtime/files.h"
#include "text/text.h"

namespace wandr {

namespace {

// Turns an error code into a German message and writes it first to the request file, if that is
// open, and then to standard output. Codes below 10 concern a line of a configuration file and are
// shown with file name and line; higher ones take a single line. File, line number and line come
// from the loader's current state, not from the caller, so a report must be made before the loader
// moves on.
std::string MessageLine(std::int16_t code, std::string_view text)
{
    const std::string t(text);
    switch (code) {
    case 1: return "Kein Label deklariert.";
    case 2: return "Variable " + t + " doppelt definiert.";
    case 3: return t + ": Undefinierte Zuweisung.";
    case 4: return t + ": Falsches String-Format.";
    case 5: return t + ": Illegaler Pfad.";
    case 10: return "Variable " + t + " nicht angefordert.";
    case 11: return t + " wurde angefordert, aber nicht gefunden.";
    case 12: return t + ": Typ REAL angefordert.";
    case 13: return t + ": Typ INTEGER angefordert.";
    case 14: return t + ": Typ BOOLEAN angefordert.";
    case 15: return t + ": Typ CHAR angefordert.";
    case 16: return t + ": Typ WORD angefordert.";
    case 20: return "Config-File <" + t + "> nicht gefunden.";
    case 21: return "I/O-Fehler Nr. " + t;
    case 22: return "Zuviele Config-Files.";
    case 30: return t + " angefordert - Zugriff nach CloseConfig nicht zul\x84ssig.";
    case 99: return "Fataler Fehler im .CFG-File aufgetreten. Programm bricht ab.";
    default: return "";
    }
}

void WriteConfigError(TextChannel& out, bool beep, std::string_view prefix, std::int16_t code, std::string_view text)
{
    using namespace config_detail;
    const std::string message = MessageLine(code, text);
    if (code >= 10) {
        out.WriteLn({prefix, ">>> q7Config: ", message});
        return;
    }
    if (beep) out.Write({"\x07"});
    out.WriteLn({prefix, "Fehler beim Lesen des Config-Files <", CurrentFileName().view(), ">!"});
    // LinesRead stays 0 until the first source of a load has been read to its end. After that the
    // line number is left out.
    if (LinesRead() == 0) out.Write({prefix, "Zeile Nr. ", DecStr(LineNumber()).view(), " - "});
    out.WriteLn({message});
    // The loader shortens this buffer while it works: code 1 shows the whole trimmed line, but
    // code 3 shows "<>", because only the empty value is left.
    out.WriteLn({prefix, "Zeile: <", LineBuffer().view(), ">"});
}

}  // namespace

void ConfigError(std::int16_t code, std::string_view text)
{
    const Str255 t(text);
    // The prefix starts with ";", which the loader treats as a comment line.
    if (config_detail::RequestFileOpen()) WriteConfigError(config_detail::RequestFile(), false, ";***", code, t);
    WriteConfigError(StandardOutput(), true, "", code, t);
}

}  // namespace wandr
