// Modules q7video and q7disk, and the two framework modules whose start-up
// does nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/capped_string.h"

namespace wandr {

void VideoStartup();
void DiskStartup();
void EmptyModuleStartup();

void DrawStatusLine();
void PushContext(std::string_view text);
void ResetContext();
void ShowContext(std::string_view text);
void WaitRetrace();

// State for tests.
void SetStatusLineLevel(std::uint8_t level);
int ContextCount();
CappedString<26> ContextEntry(int index);
// Tests: both modules back to their initial state (the heap is not touched).
void ResetScreenDiskForTests();

}  // namespace wandr
