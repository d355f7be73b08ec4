// The readdressing run: moves every personal message of the WandrFrom queue
// into the WandrTo queue with a rewritten header, then deletes the source.
#pragma once

namespace wandr {

[[noreturn]] void ReaddressRun();

}  // namespace wandr
