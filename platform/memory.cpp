// The 1 MiB real-mode address space: one static byte array, the BIOS data
// area and the program prefix filled in on first use.
#include "platform/memory.h"

#include <unistd.h>

#include <array>
#include <string_view>

#include "platform/host.h"

namespace wandr::platform {
namespace {

constexpr std::uint16_t kCrtBasePort = 0x3D4;

void PutWord(std::array<std::uint8_t, kMemorySize>& m, std::uint32_t at, std::uint16_t v)
{
    m[at] = static_cast<std::uint8_t>(v & 0xFF);
    m[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

struct Image {
    std::array<std::uint8_t, kMemorySize> bytes{};
    Image()
    {
        PutWord(bytes, kBiosCrtPortAddress, kCrtBasePort);
        const std::uint32_t ticks = TicksSinceMidnight();
        PutWord(bytes, kBiosTickAddress, static_cast<std::uint16_t>(ticks & 0xFFFF));
        PutWord(bytes, kBiosTickAddress + 2, static_cast<std::uint16_t>(ticks >> 16));
        // INT 20h at the start of the prefix, as DOS puts it there.
        const std::uint32_t prefix = Linear(kPrefixSegment, 0);
        bytes[prefix] = 0xCD;
        bytes[prefix + 1] = 0x20;
    }
};

Image& TheImage()
{
    static Image image;
    return image;
}

// A view outside the image is a programming error: stop before any access.
[[noreturn]] void OutsideImage()
{
    constexpr std::string_view msg = "wandrpm: memory access outside the 1 MiB image\n";
    WriteStderr(msg);
    EndProcess(204);
}

}  // namespace

std::span<std::uint8_t> MemoryImage()
{
    return std::span<std::uint8_t>(TheImage().bytes);
}

std::span<std::uint8_t> MemoryAt(FarPtr address, std::uint32_t size)
{
    if (static_cast<std::uint64_t>(address) + size > kMemorySize) OutsideImage();
    return MemoryImage().subspan(address, size);
}

std::uint16_t ReadWord(FarPtr address)
{
    auto b = MemoryAt(address, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

void WriteWord(FarPtr address, std::uint16_t value)
{
    auto b = MemoryAt(address, 2);
    b[0] = static_cast<std::uint8_t>(value & 0xFF);
    b[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t ReadDword(FarPtr address)
{
    auto b = MemoryAt(address, 4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

void WriteDword(FarPtr address, std::uint32_t value)
{
    auto b = MemoryAt(address, 4);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace wandr::platform
