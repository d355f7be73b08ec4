// Module q7Config: the configuration store loaded from the configuration
// files, typed requests by name with defaults, error reports and the request
// file that lists every request.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/capped_string.h"

namespace wandr {

// The module on whose behalf a request is made; the request file puts a
// separator line between requests of different modules.
enum class Requester : std::uint8_t {
    None,
    q7Config,
    ModuleRegistry,
    q7time,
    lnDef,
    q7video,
    q7disk,
    q7utilg,
    q7grplo,
    Alias,
    lnLog,
    NetNames,
    Readdress,
    Test,  // for tests that need a second identity
};

// Start-up: loads the configuration files and writes the head of the request file.
void ConfigStartup();

std::uint16_t ConfigWord(Requester who, std::string_view name, std::uint16_t defaultValue);
bool ConfigBool(Requester who, std::string_view name, bool defaultValue);
// The value cut to `capacity` (1..255) characters.
Str255 ConfigString(Requester who, std::uint8_t capacity, std::string_view name, std::string_view defaultValue);
template <std::size_t Cap>
void ConfigString(Requester who, CappedString<Cap>& dest, std::string_view name, std::string_view defaultValue)
{
    dest.Assign(ConfigString(who, static_cast<std::uint8_t>(Cap), name, defaultValue));
}
// Path request (always with q7Config as requester): `dest` receives the
// normalised path cut to `capacity`; a malformed literal leaves it unchanged.
void ConfigPath(Str255& dest, std::uint8_t capacity, std::string_view name, std::string_view defaultValue,
                bool mustExist);
template <std::size_t Cap>
void ConfigPath(CappedString<Cap>& dest, std::string_view name, std::string_view defaultValue, bool mustExist)
{
    Str255 d(dest.view());
    ConfigPath(d, static_cast<std::uint8_t>(Cap), name, defaultValue, mustExist);
    dest.Assign(d);
}
void ConfigHeading(Requester who, std::string_view title);

bool EnsureDirectory(std::string_view path);

// Reports a configuration problem on the screen and in the request file.
void ConfigError(std::int16_t code, std::string_view text);

// Value literals and environment references.
struct Literal {
    Str255 text;
    bool wellFormed = false;
};
Literal ParseLiteral(std::string_view text);
Str255 FormatLiteral(std::string_view s);
CappedString<160> ExpandEnvRef(std::string_view text);

bool ConfigVerbose();

// Finds and reads every configuration file into the store (first half of
// ConfigStartup).
void LoadConfigFiles();
// Reads one configuration text, as the main file named fileName, into the
// store: its lines as a file's lines (the files that CONFIGFILE and
// CONFIGINCLUDE name are recorded, not read), then the store is sorted.
void LoadConfigText(std::string_view fileName, std::span<const std::uint8_t> text);

// For tests: read-only views of the store, the file lists and the loader
// state, and a reset of the whole module state.
struct ConfigVariableView {
    CappedString<80> name;
    bool requested = false;
    CappedString<160> value;
};
std::vector<ConfigVariableView> ConfigVariablesForTests();  // in list order
struct ConfigFilesView {
    std::vector<CappedString<79>> files;     // slots 0..FileCount
    std::vector<CappedString<79>> includes;  // slots 1..IncludeCount
    CappedString<79> currentFileName;
    Str255 lineBuffer;
    std::int16_t lineNumber = 0;
    std::int16_t linesRead = 0;
};
ConfigFilesView ConfigFilesForTests();
// Empties the store (its heap blocks are left to the heap's own reset), the
// file lists, the request-file state (closing the file) and the cursor.
void ResetConfigForTests();

}  // namespace wandr
