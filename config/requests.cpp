// The typed requests: a setting by name with a default, interpreted as a
// word, a boolean, a string or a directory path, each listed in the
// request file.
#include <set>
#include <string>

#include "config/config.h"
#include "config/config_internal.h"
#include "platform/console_view.h"
#include "platform/dos_files.h"
#include "platform/dos_names.h"
#include "runtime/dry_run_notes.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"
#include "text/text.h"

namespace wandr {

namespace {

using config_detail::FindVariable;
using config_detail::Lookup;
using config_detail::VariableName;

Str255 Bracketed(const VariableName& name)
{
    // A name holds at most 80 characters, so with its brackets it fits easily.
    Str255 s("<");
    s += name;
    s += ">";
    return s;
}

// The request file's note that a value was longer than its destination.
std::string CutNote(std::size_t length, std::uint8_t capacity)
{
    // The length is that of the uncut value: 12 characters for a capacity of 8 give the note with
    // the number 8, while exactly 8 give none.
    if (length <= capacity) return "";
    return " (auf " + DecStr(capacity).str() + " Stellen gek\x81rzt)";
}

// The rest of a request's line: value (may be empty), default and note.
void FinishRequestLine(std::string_view value, std::string_view defaultText, std::string_view note = "")
{
    // FindVariable has already written the name and " := " without ending the line, so each
    // request has to come through here once after its lookup. An absent ConfigVerbose ends up as
    // "; ConfigVerbose := ; [FALSE]", which the leading semicolon keeps a comment.
    if (config_detail::RequestFileOpen()) config_detail::RequestFile().WriteLn({value, "; [", defaultText, "]", note});
}

const char* BoolText(bool b) { return b ? "TRUE" : "FALSE"; }

// A dry run lists each setting with the value the module takes and where
// it came from, and warns about a value that was saved as UTF-8.
void ShowSetting(const VariableName& spelled, const Lookup& found, bool valid, std::string_view value,
                 std::string_view hostPath = "")
{
    if (!DryRun()) return;
    // Origins are stored under upper-cased names, hence the conversion. A value that was found but
    // rejected counts as the default, since its origin would not explain the value shown.
    const std::string origin = found.found && valid ? config_detail::OriginOf(UpCaseStr(spelled.view()).view()) : "";
    ShowDryRun({"Einstellung ", spelled.view(), " := ", value, origin.empty() ? " (Vorgabe)" : " (" + origin + ")",
                hostPath.empty() ? "" : " -> ", hostPath});
    // Tests the raw text from the store, so the warning also appears for a value that was
    // rejected.
    if (found.found && platform::HasUtf8Sequence(found.value.view()))
        ShowDryRun({"Warnung: ", spelled.view(), " sieht nach UTF-8 aus; Config-Dateien sind Codepage 437."});
}

}  // namespace

std::uint16_t ConfigWord(Requester who, std::string_view name, std::uint16_t defaultValue)
{
    const VariableName spelled(name);
    const Lookup found = FindVariable(who, spelled);
    std::uint16_t result = defaultValue;
    bool valid = false;
    if (found.found) {
        std::optional<std::int32_t> v = config_detail::ParseRunTimeInteger(found.value.view());
        // The range is checked on the 32-bit number before narrowing; otherwise 65536 would turn
        // into 0 and -1 into 65535. A rejected number leaves the default in result and the value
        // in the listing blank.
        valid = v && *v >= 0 && *v <= 65535;
        if (valid)
            result = static_cast<std::uint16_t>(*v);
        else
            ConfigError(16, Bracketed(spelled));
    }
    FinishRequestLine(valid ? DecStr(result).view() : "", DecStr(defaultValue).view());
    ShowSetting(spelled, found, valid, DecStr(result).view());
    return result;
}

bool ConfigBool(Requester who, std::string_view name, bool defaultValue)
{
    const VariableName spelled(name);
    const Lookup found = FindVariable(who, spelled);
    bool result = defaultValue;
    bool valid = false;
    if (found.found) {
        // Case does not matter, so "True" is accepted, but no other word is: "1" or "YES" raises
        // error 14 and the default stays.
        const Str255 text = UpCaseStr(found.value.view());
        valid = text.view() == "TRUE" || text.view() == "FALSE";
        if (valid)
            result = text.view() == "TRUE";
        else
            ConfigError(14, Bracketed(spelled));
    }
    FinishRequestLine(valid ? BoolText(result) : "", BoolText(defaultValue));
    ShowSetting(spelled, found, valid, BoolText(result));
    return result;
}

Str255 ConfigString(Requester who, std::uint8_t capacity, std::string_view name, std::string_view defaultValue)
{
    // The type already caps capacity at 255, so 0 is the one value this can catch.
    CheckRange(capacity, 1, 255);
    const VariableName spelled(name);
    const Str255 given(defaultValue);
    const Lookup found = FindVariable(who, spelled);
    Str255 value = given;
    bool valid = false;
    if (found.found) {
        const Literal literal = ParseLiteral(found.value.view());
        valid = literal.wellFormed;
        value = literal.text;
        if (!valid) ConfigError(4, Bracketed(spelled));
    }
    // The cut applies to a default as well as to a configured value. CutNote below gets the uncut
    // size, because the shortened result could no longer show that something was lost.
    const Str255 result = LeftStr(value.view(), capacity);
    FinishRequestLine(valid ? FormatLiteral(result.view()).view() : "", FormatLiteral(given.view()).view(),
                      CutNote(value.size(), capacity));
    ShowSetting(spelled, found, valid, FormatLiteral(result.view()).view());
    return result;
}

// Delivers through dest instead of a return value, because a malformed literal has to leave the
// caller's current path as it is. Unlike the other requests it takes no requester and always asks
// as q7Config.
void ConfigPath(Str255& dest, std::uint8_t capacity, std::string_view name, std::string_view defaultValue,
                bool mustExist)
{
    CheckRange(capacity, 1, 255);
    const VariableName spelled(name);
    const Str255 given(defaultValue);
    const Lookup found = FindVariable(Requester::q7Config, spelled);
    Str255 path = given;
    if (found.found) {
        const Literal literal = ParseLiteral(found.value.view());
        if (!literal.wellFormed) {
            ConfigError(4, Bracketed(spelled));
            // The line begun by FindVariable must still be ended before leaving early. dest is not
            // assigned on this way out, so the dry run shows the path it already holds.
            FinishRequestLine("", FormatLiteral(given.view()).view());
            ShowSetting(spelled, found, false, FormatLiteral(dest.view()).view());
            return;
        }
        path = literal.text;
    }
    Str255 normal(platform::FullPath(path.view()));
    // The empty test comes first because back() needs at least one character. The closing
    // backslash is what EnsureDirectory expects to strip.
    if (normal.empty() || normal.view().back() != '\\') normal += "\\";
    if (mustExist && !EnsureDirectory(normal.view())) ConfigError(5, Bracketed(spelled));
    const Str255 result = LeftStr(normal.view(), capacity);
    FinishRequestLine(found.found ? FormatLiteral(result.view()).view() : "", FormatLiteral(given.view()).view(),
                      CutNote(normal.size(), capacity));
    dest = result;
    ShowSetting(spelled, found, true, FormatLiteral(result.view()).view(), platform::DisplayHostPath(result.view()));
}

// Works from the leaf up and creates from the root down: for "C:\A\B\" it strips the last
// backslash, finds B missing, calls itself with "C:\A\" and only then makes B. The path must end
// in a backslash, since the last character is dropped unseen.
bool EnsureDirectory(std::string_view path)
{
    std::string dir(CappedString<79>(path).view());
    if (!dir.empty()) dir.pop_back();
    // A dry run names each missing directory once and then takes it as made.
    static std::set<std::string> wouldMake;
    if (!dir.empty() && (platform::EntryExists(dir, true) || (DryRun() && wouldMake.contains(dir)))) return true;
    const std::size_t slash = dir.rfind('\\');
    // A name with no backslash left, such as "C:", has no parent to create and counts as present,
    // which ends the recursion.
    if (slash == std::string::npos) return true;
    const bool parentOk = EnsureDirectory(std::string_view(dir).substr(0, slash + 1));
    if (DryRun()) {
        wouldMake.insert(dir);
        ShowDryRun({"Verzeichnis ", dir, HostSuffix(dir), " fehlt und w\x81rde angelegt."});
        return parentOk;
    }
    // Zero means the directory was made. The attempt is made even after a failed parent, but the
    // parent's failure still reaches the caller through parentOk.
    if (platform::MakeDirectory(dir) != 0) return false;
    return parentOk;
}

}  // namespace wandr
