// Call frames by glibc's backtrace(); the image start is set by the GNU linker.
#include "platform/call_frames.h"

#include <execinfo.h>

extern "C" const char __executable_start;

namespace wandr::platform {

std::vector<void*> CallerFrames()
{
    std::vector<void*> frames(256);
    for (;;) {
        const int n = backtrace(frames.data(), static_cast<int>(frames.size()));
        if (static_cast<std::size_t>(n) < frames.size()) {
            frames.resize(static_cast<std::size_t>(n));
            return frames;
        }
        frames.resize(frames.size() * 2);
    }
}

std::uintptr_t ImageOffsetOf(const void* code)
{
    return static_cast<std::uintptr_t>(static_cast<const char*>(code) - &__executable_start);
}

}  // namespace wandr::platform
