// File identity by stat and fstat; the directory test by access().
#include "platform/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_names.h"
#include "platform/sys.h"

namespace wandr::platform {
namespace {

FileIdentity From(const struct stat& st)
{
    // Inode numbers repeat across file systems, so the device is needed to tell two files apart.
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

ResultCode IdentityOfName(std::string_view dosName, FileIdentity& out, std::int64_t* size)
{
    // Cleared first, so a failure leaves 0/0; two failed look-ups compare equal, and only the
    // result code tells them from a match.
    out = {};
    if (size != nullptr) *size = 0;
    const HostName host = ResolveHost(dosName);
    if (host.error != 0) return host.error;
    if (!host.exists) return kFileNotFound;
    struct stat st {};
    // ENOENT can still occur after the exists check: a dangling link counts as existing there, but
    // its target is missing here.
    if (sys::Stat(host.path.c_str(), &st) != 0) return errno == ENOENT ? kFileNotFound : kReadFault;
    out = From(st);
    if (size != nullptr) *size = st.st_size;
    return kOk;
}

ResultCode IdentityOfHandle(Handle h, FileIdentity& out)
{
    out = {};
    struct stat st {};
    if (h.IsNone()) return kFileNotOpen;
    if (sys::Fstat(h.descriptor(), &st) != 0) return kInvalidHandle;
    out = From(st);
    return kOk;
}

bool DirectoryWritable(std::string_view dosName)
{
    // The file itself need not exist; only an error on the way gives false.
    const HostName host = ResolveHost(dosName);
    if (host.error != 0) return false;
    const auto slash = host.path.rfind('/');
    // "/a/F" gives "/a"; "/F" has its slash at 0, where the cut would leave an empty path, so "/"
    // is named outright.
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : host.path.substr(0, slash));
    return sys::Access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace wandr::platform
