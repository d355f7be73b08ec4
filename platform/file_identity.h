// Which host file a DOS name or an open handle refers to (device and inode,
// through symbolic and hard links), and whether a file's directory takes
// new and removed entries.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos_files.h"

namespace wandr::platform {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file the name resolves to, and its size: 0, 2 when it does not exist,
// or the code of the failure.
[[nodiscard]] ResultCode IdentityOfName(std::string_view dosName, FileIdentity& out, std::int64_t* size = nullptr);
[[nodiscard]] ResultCode IdentityOfHandle(Handle h, FileIdentity& out);
// True when the directory holding the named file allows its entries to be
// removed by this process.
[[nodiscard]] bool DirectoryWritable(std::string_view dosName);

}  // namespace wandr::platform
