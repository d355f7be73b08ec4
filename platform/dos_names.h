// DOS names on the Linux host: drive letters mapped by DOSDRIVE_<X>, the
// current drive and directory from the working directory, path expansion and
// the case-blind resolution of a DOS name to a host path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wandr::platform {

// Host root directory of drive letter X (upper or lower case), without a
// trailing slash except for "/"; nullopt when the drive is not present
// (DOSDRIVE_<X> unset or empty; C: included, which the program refuses).
std::optional<std::string> DriveRoot(char letter);

// Current drive letter (upper case) and its current directory as "\DIR\SUB"
// ("\" for the root).
char CurrentDrive();
std::string CurrentDirectory();

// System path expansion: "C:\DIR\NAME", ASCII letters upper-cased, "/" taken
// as "\", "." and ".." resolved (".." stops at the root). A trailing "\" of
// the name is kept. The empty name gives the current directory (no trailing
// "\" unless it is the root).
std::string FullPath(std::string_view dosName);

// Result of resolving a DOS name to a host path.
struct HostName {
    int error = 0;        // 0, 3 when a directory on the way or the drive is missing,
                          // or the code of a look-up that failed (5, 4, 161)
    std::string path;     // host path; the last component as resolved or as given
    bool exists = false;  // the last component exists (file or directory)
    bool link = false;    // the last component is a symbolic link (dangling or not)
};

// Component by component: the entry with exactly that name, else the first
// (in byte order) whose name is equal without regard to ASCII case. The last
// component keeps the given spelling when it does not exist, so new files are
// created with the system's spelling. Directories on the way may be links;
// the last component is looked at itself (`link`), never through a link.
HostName ResolveHost(std::string_view dosName);
// The result code of a look-up that could not be made, from its errno (the
// entry may be there): 5 for a refused one, 4 without descriptors, else 161.
int LookUpFailure(int err);

// The host paths of the other entries in the named file's directory whose
// names equal its name without regard to case (a case-sensitive disk may
// hold several); empty when the name resolves to nothing.
std::vector<std::string> OtherSpellings(std::string_view dosName);

// The host path of a DOS name for showing it to the operator: the existing
// entries as the host spells them, the rest as given ("" when the drive is
// not present). A trailing "\" becomes "/".
std::string DisplayHostPath(std::string_view dosName);

// The DOS form of a host path on the drive that contains it most closely;
// nullopt when no drive contains it.
std::optional<std::string> DosNameOfHost(std::string_view hostPath);

// Compares two names without regard to the case of ASCII letters.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);
// The letter upper-cased if it is an ASCII one; other bytes unchanged.
char AsciiUpper(char c);

// Whether a host path names an existing directory.
bool IsHostDirectory(const std::string& hostPath);
// Whether the last component of a host path is a symbolic link.
bool IsHostLink(const std::string& hostPath);

}  // namespace wandr::platform
