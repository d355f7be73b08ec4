// The network's alias table, LN-ALIAS.DAT, held as opaque 52-byte records.
#pragma once

#include <cstdint>
#include <span>

namespace wandr {

void AliasStartup();
// Tests: forgets the table (its heap block is left to the heap's own reset).
void ResetAliasForTests();
void LoadAliases();
// The table from the bytes of an alias file, as LoadAliases reads them (the
// setting is not consulted, nothing is reported or deleted); false when the
// bytes hold no whole record.
bool LoadAliasRecords(std::span<const std::uint8_t> file);
bool UseLurmAlias();
std::int16_t AliasCount();
// The loaded records in file order, 52 bytes each; empty when none are held.
std::span<const std::uint8_t> AliasRecords();

}  // namespace wandr
