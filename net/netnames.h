// Module NetNames: queue file name parts and stems, box look-up by name and
// the text form of an address.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "util/capped_string.h"

namespace wandr {

void NetNamesStartup();
// Tests: the settings back to their defaults.
void ResetNetNamesForTests();

CappedString<4> QueueNamePart(std::uint8_t box);
Str255 QueueStem(std::uint8_t a, std::uint8_t b);
std::uint8_t FindBox(std::string_view name);
// AddrUser (16 bits) and AddrBox as stored in a queue index record.
CappedString<14> AddressText(std::uint16_t user, std::uint8_t box);

std::uint16_t PackZeitProMB();
std::uint16_t MsgStatTage();
std::uint16_t TimStatTage();

}  // namespace wandr
