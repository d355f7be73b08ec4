// DOS names on the host: drive letters from DOSDRIVE_<X>, the current drive
// and directory from the working directory, expansion and resolution.
#include "platform/dos_names.h"

#include <algorithm>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/sys.h"

namespace wandr::platform {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string Upper(std::string s)
{
    for (char& c : s) c = AsciiUpper(c);
    return s;
}

std::string RealOrGiven(const std::string& path)
{
    if (char* real = sys::RealPath(path.c_str())) {
        std::string r = real;
        std::free(real);
        return r;
    }
    return path;
}

// The part of `path` below `root`, "" when they are equal; nullopt when
// `root` does not contain `path` on whole components.
std::optional<std::string> BelowRoot(const std::string& path, const std::string& root)
{
    if (root == "/") return path.size() > 1 ? path.substr(1) : std::string();
    if (path == root) return std::string();
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
        return path.substr(root.size() + 1);
    return std::nullopt;
}

struct DriveAndRest {
    char drive = 'C';
    std::string rest;  // host components joined by "/", "" for the root
};

// The drive whose root contains the (real) host path most closely.
std::optional<DriveAndRest> LocateOnDrive(const std::string& realPath)
{
    std::optional<DriveAndRest> best;
    std::size_t bestLength = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const auto root = DriveRoot(letter);
        if (!root) continue;
        const auto rest = BelowRoot(realPath, *root);
        if (!rest) continue;
        if (!best || root->size() > bestLength) {
            best = DriveAndRest{letter, *rest};
            bestLength = root->size();
        }
    }
    return best;
}

std::vector<std::string> Split(std::string_view s, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto end = s.find(sep, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) parts.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

DriveAndRest CurrentLocation()
{
    // getcwd gives the physical path, with no symbolic link left to resolve.
    std::string cwd;
    if (char* real = sys::GetCwd()) {
        cwd = real;
        std::free(real);
    }
    return LocateOnDrive(cwd).value_or(DriveAndRest{'C', ""});
}

// A DOS name expanded to drive and components, spelling as given (the
// current directory's components as the host spells them).
struct Expanded {
    char drive = 'C';
    std::vector<std::string> components;
    bool trailingSeparator = false;
};

Expanded Expand(std::string_view dosName)
{
    std::string name(dosName);
    for (char& c : name)
        if (c == '/') c = '\\';

    Expanded e;
    const DriveAndRest here = CurrentLocation();
    std::string_view rest = name;
    e.drive = here.drive;
    if (rest.size() >= 2 && rest[1] == ':' && IsAsciiLetter(rest[0])) {
        e.drive = AsciiUpper(rest[0]);
        rest.remove_prefix(2);
    }
    if ((rest.empty() || rest[0] != '\\') && e.drive == here.drive) e.components = Split(here.rest, '/');
    e.trailingSeparator = !rest.empty() && rest.back() == '\\';

    for (std::string& part : Split(rest, '\\')) {
        if (part == ".") continue;
        if (part == "..") {
            if (!e.components.empty()) e.components.pop_back();
            continue;
        }
        e.components.push_back(std::move(part));
    }
    return e;
}

std::string JoinHost(const std::string& dir, const std::string& name)
{
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The entry of `dir` named `name`: exactly, else the first case-blind match
// in byte order; nullopt when there is none. `isLink` (when given) tells
// whether the entry found is a symbolic link.
// nullopt also when the search itself failed: `failure` then holds its code,
// so that a name that may exist is never taken as missing.
std::optional<std::string> FindEntry(const std::string& dir, const std::string& name, bool* isLink = nullptr,
                                     int* failure = nullptr)
{
    struct stat st {};
    if (sys::Lstat(JoinHost(dir, name).c_str(), &st) == 0) {
        if (isLink != nullptr) *isLink = S_ISLNK(st.st_mode);
        return name;
    }
    const int statError = errno;
    auto fail = [failure](int err) {
        if (failure != nullptr) *failure = LookUpFailure(err);
        return std::nullopt;
    };
    if (statError != ENOENT && statError != ENOTDIR && statError != ENAMETOOLONG) return fail(statError);
    DIR* d = sys::OpenDir(dir.c_str());
    if (d == nullptr) return errno == ENOENT || errno == ENOTDIR ? std::nullopt : fail(errno);
    std::optional<std::string> best;
    errno = 0;
    while (const dirent* ent = sys::ReadDir(d)) {
        const std::string_view entry(ent->d_name);
        if (entry == "." || entry == "..") continue;
        if (SameNameIgnoringCase(entry, name) && (!best || entry < *best)) best = std::string(entry);
    }
    const int readError = errno;
    (void)sys::CloseDir(d);  // the search is done; its close loses nothing
    if (readError != 0) return fail(readError);
    if (best && isLink != nullptr) *isLink = IsHostLink(JoinHost(dir, *best));
    return best;
}

}  // namespace

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int LookUpFailure(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return 5;
    case EMFILE:
    case ENFILE: return 4;
    default: return 161;
    }
}

bool IsHostDirectory(const std::string& hostPath)
{
    struct stat st {};
    return sys::Stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsHostLink(const std::string& hostPath)
{
    struct stat st {};
    return sys::Lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<std::string> DriveRoot(char letter)
{
    if (!IsAsciiLetter(letter)) return std::nullopt;
    const char upper = AsciiUpper(letter);
    const std::string var = std::string("DOSDRIVE_") + upper;
    const char* value = std::getenv(var.c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    // A root's real path is looked up once for each value the variable takes
    // (never destroyed: names are still resolved on the way out).
    using Known = std::array<std::pair<std::string, std::string>, 26>;  // value, real root
    static Known& known = *new Known;
    auto& [knownValue, knownRoot] = known[static_cast<std::size_t>(upper - 'A')];
    if (!knownRoot.empty() && knownValue == value) return knownRoot;
    char* real = sys::RealPath(value);
    std::string root = real != nullptr ? real : value;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (real != nullptr) {
        std::free(real);
        knownValue = value;
        knownRoot = root;
    }
    return root;
}

char CurrentDrive() { return CurrentLocation().drive; }

std::string CurrentDirectory()
{
    std::string dir = "\\";
    for (const std::string& part : Split(CurrentLocation().rest, '/')) {
        if (dir.size() > 1) dir += '\\';
        dir += Upper(part);
    }
    return dir;
}

std::string FullPath(std::string_view dosName)
{
    const Expanded e = Expand(dosName);
    std::string full = std::string(1, e.drive) + ":\\";
    for (std::size_t i = 0; i < e.components.size(); ++i) {
        if (i > 0) full += '\\';
        full += Upper(e.components[i]);
    }
    if (e.trailingSeparator && full.back() != '\\') full += '\\';
    return full;
}

HostName ResolveHost(std::string_view dosName)
{
    const Expanded e = Expand(dosName);
    HostName result;
    const auto root = DriveRoot(e.drive);
    if (!root) {
        result.error = 3;
        return result;
    }
    std::string path = *root;
    for (std::size_t i = 0; i < e.components.size(); ++i) {
        const bool last = i + 1 == e.components.size();
        int failure = 0;
        const auto found = FindEntry(path, e.components[i], last ? &result.link : nullptr, &failure);
        if (failure != 0) {
            result.error = failure;
            return result;
        }
        if (!found && !last) {
            result.error = 3;
            return result;
        }
        path = JoinHost(path, found.value_or(e.components[i]));
        if (!last) {
            struct stat st {};
            const bool statted = sys::Stat(path.c_str(), &st) == 0;
            if (!statted && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
                result.error = LookUpFailure(errno);  // a directory that may be there
                return result;
            }
            if (!statted || !S_ISDIR(st.st_mode)) {
                result.error = 3;
                return result;
            }
        }
        if (last) result.exists = found.has_value();
    }
    if (e.components.empty()) result.exists = IsHostDirectory(path);
    result.path = path;
    return result;
}

std::vector<std::string> OtherSpellings(std::string_view dosName)
{
    std::vector<std::string> others;
    const HostName host = ResolveHost(dosName);
    if (host.error != 0 || !host.exists) return others;
    const auto slash = host.path.rfind('/');
    const std::string dir = slash == 0 ? "/" : host.path.substr(0, slash);
    const std::string name = host.path.substr(slash + 1);
    DIR* d = sys::OpenDir(dir.c_str());
    if (d == nullptr) return others;
    while (const dirent* ent = sys::ReadDir(d)) {
        const std::string_view entry(ent->d_name);
        if (entry != name && SameNameIgnoringCase(entry, name)) others.push_back(JoinHost(dir, std::string(entry)));
    }
    (void)sys::CloseDir(d);  // the search is done; its close loses nothing
    std::sort(others.begin(), others.end());
    return others;
}

std::string DisplayHostPath(std::string_view dosName)
{
    const Expanded e = Expand(dosName);
    const auto root = DriveRoot(e.drive);
    if (!root) return "";
    std::string path = *root;
    bool found = true;
    for (const std::string& part : e.components) {
        const auto entry = found ? FindEntry(path, part) : std::nullopt;
        found = entry.has_value();
        path = JoinHost(path, entry.value_or(part));
    }
    if (e.trailingSeparator && path.back() != '/') path += '/';
    return path;
}

std::optional<std::string> DosNameOfHost(std::string_view hostPath)
{
    const auto located = LocateOnDrive(RealOrGiven(std::string(hostPath)));
    if (!located) return std::nullopt;
    std::string dos = std::string(1, located->drive) + ":\\";
    dos += Upper(located->rest);
    for (char& c : dos)
        if (c == '/') c = '\\';
    return dos;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

}  // namespace wandr::platform
