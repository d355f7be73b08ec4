// Little-endian 16- and 32-bit fields in byte records, as the DOS files and
// the memory model store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace wandr {

inline std::uint16_t GetU16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline void PutU16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t at)
{
    return GetU16(b, at) | (static_cast<std::uint32_t>(GetU16(b, at + 2)) << 16);
}

inline void PutU32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v)
{
    PutU16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
    PutU16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace wandr
