// A scripted run of seam calls for the tests of the fault seam's own model.
// Each argument is one step: "open P" (create if missing, read and write),
// "trunc P" (create or truncate), "write P TEXT", "fsync P", "close P",
// "dirsync D", "unlink P", "rename P Q". After the last step the seam's
// first "stat" operation follows, so a power loss can be placed there.
#include <fcntl.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "platform/sys.h"

namespace sys = wandr::platform::sys;

namespace {

std::map<std::string, int> fds;

bool Step(const std::string& step)
{
    std::istringstream in(step);
    std::string verb, path, arg;
    in >> verb >> path;
    std::getline(in >> std::ws, arg);
    if (verb == "open" || verb == "trunc") {
        const int flags = O_RDWR | O_CREAT | (verb == "trunc" ? O_TRUNC : 0);
        fds[path] = sys::Open(path.c_str(), flags, 0644);
        return fds[path] >= 0 && sys::Lseek(fds[path], 0, SEEK_END) >= 0;
    }
    if (verb == "write") return sys::Write(fds[path], arg.data(), arg.size()) == static_cast<ssize_t>(arg.size());
    if (verb == "fsync") return sys::Fsync(fds[path]) == 0;
    if (verb == "close") return sys::Close(fds[path]) == 0;
    if (verb == "unlink") return sys::Unlink(path.c_str()) == 0;
    if (verb == "rename") return sys::Rename(path.c_str(), arg.c_str()) == 0;
    if (verb == "dirsync") {
        const int fd = sys::Open(path.c_str(), O_RDONLY | O_DIRECTORY);
        return fd >= 0 && sys::Fsync(fd) == 0 && sys::Close(fd) == 0;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!Step(argv[i])) {
            std::fprintf(stderr, "step failed: %s\n", argv[i]);
            return 2;
        }
    }
    struct stat st {};
    (void)sys::Stat(".", &st);  // only the place for a power loss after the last step
    return 0;
}
