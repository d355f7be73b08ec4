// Module lnDef: the network's box table and group records, and the path
// settings of the net definitions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "net/net_file_layout.h"
#include "platform/memory.h"
#include "util/capped_string.h"

namespace wandr {

void NetDefStartup();
// Tests: forgets the installed box table, the box count and the paths.
void ResetNetDefForTests();

using RecordPointers = std::array<platform::FarPtr, 512>;

// Where a load puts the parts of the net definition file (the blocks are
// named by their sizes: their contents are not looked at) and the group
// records; each target may be null, and its part is skipped.
struct NetDefTargets {
    bool testNet = false;  // NET-TST.DAT in place of NET-ALL.DAT
    platform::FarPtr block1024{};
    RecordPointers* records33 = nullptr;  // each record in a heap block of its own
    platform::FarPtr boxTable{};          // kBoxTableSize bytes
    platform::FarPtr block16000{};
    platform::FarPtr block13{};
    RecordPointers* groupRecords = nullptr;  // NET-GRP.DAT, each record in a heap block of its own
    platform::FarPtr block16320a{};
    platform::FarPtr block16320b{};
};

// Returns false when the heap ran short while loading the 33-byte records
// or the group records.
bool LoadNetDefinitions(const NetDefTargets& targets);

// The parts of the loading that look at the bytes, one record at a time (the
// loader reads the files record by record, so a failed read ends the run at
// that record): the 16-byte header of the net definition file gives the box
// count (its byte 2 must lie in 0..12, else 201); a 256-byte group record
// with a wrong check sum ends the run with 91 after "File defekt: " and the
// file name; true when the record in the given slot is kept (slot 0 always,
// the others when in use).
void ApplyNetHeader(std::span<const std::uint8_t, 16> header);
bool AcceptGroupRecord(std::span<std::uint8_t> record, std::size_t slot, std::string_view fileName);

void InstallBoxTable(platform::FarPtr table);
std::uint8_t BoxCount();
CappedString<8> BoxName(std::uint8_t n);
void UpdateCrc16(std::uint16_t& crc, std::span<const std::uint8_t> data);

const CappedString<79>& BoxConfPath();
const CappedString<79>& NetIOPath();

}  // namespace wandr
