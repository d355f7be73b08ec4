// The network's alias table, LN-ALIAS.DAT, held as opaque 52-byte records.
#pragma once

#include <cstdint>

namespace wandr {

void AliasStartup();
void LoadAliases();
bool UseLurmAlias();
std::int16_t AliasCount();

}  // namespace wandr
