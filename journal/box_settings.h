// The boxes a run or a kept command works for: the box table loaded, the
// WandrFrom and WandrTo settings found in it, and the check that a box's
// queue names stay inside NetIOPath.
#pragma once

#include <cstdint>

#include "framework/run_end.h"
#include "util/capped_string.h"

namespace wandr {

struct BoxSettings {
    Str255 from, to;  // upper-cased WandrFrom and WandrTo
    std::uint8_t fromNumber = 0, toNumber = 0;
};

// Loads the box table, then reads both settings; a setting that is empty
// or names no box is the stop naming it.
[[nodiscard]] Step LoadBoxSettings(BoxSettings& boxes);

// A queue name part from the box table must not lead out of NetIOPath.
bool NameEscapes(std::uint8_t box);
[[nodiscard]] Step RefuseEscapingName(std::uint8_t box);

}  // namespace wandr
