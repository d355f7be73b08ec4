// The real-mode address space as one 1 MiB byte array: BIOS data area,
// program prefix segment, heap region and text video memory.
#pragma once

#include <cstdint>
#include <span>

namespace wandr::platform {

constexpr std::uint32_t kMemorySize = 1u << 20;

// Linear address in the model; 0 stands for the null pointer.
using FarPtr = std::uint32_t;

constexpr std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset)
{
    return (static_cast<std::uint32_t>(segment) << 4) + offset;
}

// Fixed layout of the model.
constexpr std::uint32_t kBiosTickAddress = Linear(0x0040, 0x006C);   // 32 bits
constexpr std::uint32_t kBiosCrtPortAddress = Linear(0x0040, 0x0063);  // 16 bits, 0x3D4
constexpr std::uint16_t kPrefixSegment = 0x0A00;                      // program prefix segment
constexpr std::uint32_t kHeapStart = 0x20000;
constexpr std::uint32_t kHeapEnd = 0xA0000;                           // 512 KiB of heap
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
