// In-process tests on the fault seam: a routine called before each host
// call the seam counts, with the call's kind and path, to act at a chosen
// moment of a run (another program appending, say).
#pragma once

#include <string>

namespace wandr::platform::sys {

using CallHook = void (*)(const char* kind, const std::string& path);
// nullptr removes the hook.
void SetCallHook(CallHook hook);

}  // namespace wandr::platform::sys
