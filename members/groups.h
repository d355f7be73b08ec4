// Module q7grplo: the mailbox's group table with the public group first,
// loaded from MGRUPPEN.DAT and ordered by name key.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/capped_string.h"

namespace wandr {

void GroupsStartup();
// Tests: forgets the table (its heap blocks are left to the heap's own reset).
void ResetGroupsForTests();
void LoadGroups();
// LoadGroups on the bytes of a group file instead of the file itself; the
// table must have been taken by the start-up.
void LoadGroupRecords(std::span<const std::uint8_t> file);
void StoreGroup(std::int16_t index);
std::int16_t FindGroup(std::string_view name);
CappedString<40> GroupName(std::int16_t index);
std::int16_t GroupCount();
std::int16_t GroupOrderAt(std::int16_t position);

// The fixed fields of an entry: the value, attribute positions 1..10 and the
// group number.
struct GroupFields {
    std::uint16_t value = 0;
    std::array<std::uint8_t, 10> attributes{};
    std::uint16_t number = 0;
};
GroupFields GroupFieldsOf(std::int16_t index);

}  // namespace wandr
