// Names of the queue directory that the run writes must not be symbolic
// links: checked once, before the recovery or the run changes anything.
#pragma once

#include <initializer_list>
#include <string_view>

#include "framework/run_end.h"

namespace wandr {

// The .PAR and .DAT of every stem, both journals and their temporary names: a
// symbolic link at any of them is the refusal (one line and status 73)
// before any file is changed (as mail queue managers do, no queue file is
// read or appended to through a link).
[[nodiscard]] Step RefusePlantedLinks(std::initializer_list<std::string_view> stems);

}  // namespace wandr
