// The layout of the net definition file NET-ALL.DAT (and NET-TST.DAT), one
// definition for the loader, the queue tool and the demo generator: a
// 16-byte header, 512 records of 33 bytes, the box table of 255 entries of
// 96 bytes, then five blocks the system reads without looking at them.
#pragma once

#include <array>
#include <cstdint>
#include <numeric>

namespace wandr {

constexpr std::uint32_t kNetHeaderSize = 16;  // byte 0: the box count
constexpr std::uint32_t kNetRecordSize = 33;
constexpr std::uint32_t kNetRecordSlots = 512;
constexpr std::uint32_t kBoxTableOffset = kNetHeaderSize + kNetRecordSlots * kNetRecordSize;
constexpr std::uint32_t kBoxTableSize = 24480;
constexpr std::uint32_t kBoxEntrySize = 96;
constexpr std::uint32_t kBoxNameOffset = 31;  // in an entry: length byte, then up to 8 characters
// The blocks after the box table, in the order of the file.
constexpr std::array<std::uint32_t, 5> kNetBlockSizes = {16320, 16320, 1024, 16000, 13};
constexpr std::uint32_t kNetFileSize = 91069;

static_assert(kBoxTableOffset == 16912);
static_assert(kBoxTableOffset + kBoxTableSize + std::accumulate(kNetBlockSizes.begin(), kNetBlockSizes.end(), 0u) ==
              kNetFileSize);

}  // namespace wandr
