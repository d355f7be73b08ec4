// The real-mode address space as one 1 MiB byte array: BIOS data area,
// program prefix segment, heap region and text video memory.
#pragma once

#include <compare>
#include <cstdint>
#include <span>

#include "util/le_bytes.h"

namespace wandr::platform {

constexpr std::uint32_t kMemorySize = 1u << 20;

// A linear address in the model; the linear address 0 is the null pointer.
// A type of its own, so that an address and a byte count cannot change
// places in a call.
class FarPtr {
public:
    constexpr FarPtr() = default;
    constexpr explicit FarPtr(std::uint32_t linear) : linear_(linear) {}
    constexpr std::uint32_t linear() const { return linear_; }
    constexpr bool IsNull() const { return linear_ == 0; }
    // The address `bytes` further on.
    constexpr FarPtr operator+(std::uint32_t bytes) const { return FarPtr(linear_ + bytes); }
    friend constexpr auto operator<=>(FarPtr, FarPtr) = default;

private:
    std::uint32_t linear_ = 0;
};

// An address kept as a little-endian 32-bit field of a byte record.
inline FarPtr GetFarPtr(std::span<const std::uint8_t> b, std::size_t at) { return FarPtr(GetU32(b, at)); }
inline void PutFarPtr(std::span<std::uint8_t> b, std::size_t at, FarPtr p) { PutU32(b, at, p.linear()); }

constexpr std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset)
{
    return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

// Fixed layout of the model.
constexpr std::uint32_t kBiosTickAddress = Linear(0x0040, 0x006C);     // 32 bits
constexpr std::uint32_t kBiosCrtPortAddress = Linear(0x0040, 0x0063);  // 16 bits, 0x3D4
constexpr std::uint16_t kPrefixSegment = 0x0A00;                       // program prefix segment
constexpr std::uint32_t kHeapStart = 0x20000;
constexpr std::uint32_t kHeapEnd = 0xA0000;  // 512 KiB of heap
constexpr std::uint16_t kVideoSegment = 0xB800;

// The whole image. Initialised on first use: BIOS data filled in, the rest 0.
std::span<std::uint8_t> MemoryImage();
// A view of `size` bytes at a linear address (must lie inside the image).
std::span<std::uint8_t> MemoryAt(FarPtr address, std::uint32_t size);

std::uint16_t ReadWord(FarPtr address);
void WriteWord(FarPtr address, std::uint16_t value);
std::uint32_t ReadDword(FarPtr address);
void WriteDword(FarPtr address, std::uint32_t value);

}  // namespace wandr::platform
