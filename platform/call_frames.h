// The host's view of the running code: the return addresses of the active
// calls, and where a code address lies within the program's own image.
#pragma once

#include <cstdint>
#include <vector>

namespace wandr::platform {

// Return addresses of the active frames, innermost first (this function's
// own frame and the trace facility's may lead the list).
std::vector<void*> CallerFrames();

// The distance of a code address from the start of the program's image,
// the same for one call site in every run of the same build.
std::uintptr_t ImageOffsetOf(const void* code);

}  // namespace wandr::platform
