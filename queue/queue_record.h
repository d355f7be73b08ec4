// The 48-byte record of a queue index file, the one definition of its
// layout: the run, the queue tool, the demo generator and the tests encode
// and decode records through it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "util/le_bytes.h"

namespace wandr {

// One record of a queue index file, little-endian on disk.
struct QueueIndexRecord {
    static constexpr std::size_t kSize = 48;
    static constexpr std::uint8_t kPersonal = 'P';

    // Where the fields lie, in the order they follow each other.
    static constexpr std::size_t kKindAt = 0;
    static constexpr std::size_t kAddrUserAt = 1;
    static constexpr std::size_t kAddrBoxAt = 3;
    static constexpr std::size_t kRest4At = 4;
    static constexpr std::size_t kStatusAt = 37;
    static constexpr std::size_t kTextOffsetAt = 38;
    static constexpr std::size_t kTextLengthAt = 42;
    static constexpr std::size_t kRest44At = 44;

    std::uint8_t kind = 0;                 // offset 0
    std::uint16_t addrUser = 0;            // offset 1
    std::uint8_t addrBox = 0;              // offset 3, 0 = no address
    std::array<std::uint8_t, 33> rest4{};  // offset 4, carried unchanged
    std::uint8_t status = 0;               // offset 37
    std::int32_t textOffset = 0;           // offset 38
    std::uint16_t textLength = 0;          // offset 42
    std::array<std::uint8_t, 4> rest44{};  // offset 44, carried unchanged

    using Bytes = std::array<std::uint8_t, kSize>;
    Bytes Encode() const;
    static QueueIndexRecord Decode(std::span<const std::uint8_t, kSize> bytes);
    // The record that starts at byte `at` of an index held in memory.
    static QueueIndexRecord DecodeAt(std::span<const std::uint8_t> index, std::size_t at)
    {
        return Decode(std::span<const std::uint8_t, kSize>(index.data() + at, kSize));
    }

    friend bool operator==(const QueueIndexRecord&, const QueueIndexRecord&) = default;
};

// The blocks carried unchanged fill their gaps exactly.
static_assert(QueueIndexRecord::kRest4At + sizeof(QueueIndexRecord::rest4) == QueueIndexRecord::kStatusAt);
static_assert(QueueIndexRecord::kRest44At + sizeof(QueueIndexRecord::rest44) == QueueIndexRecord::kSize);

inline QueueIndexRecord::Bytes QueueIndexRecord::Encode() const
{
    Bytes b{};
    b[kKindAt] = kind;
    PutU16(b, kAddrUserAt, addrUser);
    b[kAddrBoxAt] = addrBox;
    std::copy(rest4.begin(), rest4.end(), b.begin() + kRest4At);
    b[kStatusAt] = status;
    PutU32(b, kTextOffsetAt, static_cast<std::uint32_t>(textOffset));
    PutU16(b, kTextLengthAt, textLength);
    std::copy(rest44.begin(), rest44.end(), b.begin() + kRest44At);
    return b;
}

inline QueueIndexRecord QueueIndexRecord::Decode(std::span<const std::uint8_t, kSize> b)
{
    QueueIndexRecord r;
    r.kind = b[kKindAt];
    r.addrUser = GetU16(b, kAddrUserAt);
    r.addrBox = b[kAddrBoxAt];
    std::copy(b.begin() + kRest4At, b.begin() + kStatusAt, r.rest4.begin());
    r.status = b[kStatusAt];
    r.textOffset = static_cast<std::int32_t>(GetU32(b, kTextOffsetAt));
    r.textLength = GetU16(b, kTextLengthAt);
    std::copy(b.begin() + kRest44At, b.end(), r.rest44.begin());
    return r;
}

}  // namespace wandr
