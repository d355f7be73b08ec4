// The 1 MiB real-mode address space: one static byte array, the BIOS data
// area and the program prefix filled in on first use.
#include "platform/memory.h"

#include <array>
#include <string_view>

#include "platform/host.h"
#include "util/le_bytes.h"

namespace wandr::platform {
namespace {

constexpr std::uint16_t kCrtBasePort = 0x3D4;

struct Image {
    std::array<std::uint8_t, kMemorySize> bytes{};
    Image()
    {
        PutU16(bytes, kBiosCrtPortAddress, kCrtBasePort);
        PutU32(bytes, kBiosTickAddress, TicksSinceMidnight());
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

}  // namespace

std::span<std::uint8_t> MemoryImage() { return std::span<std::uint8_t>(TheImage().bytes); }

std::span<std::uint8_t> MemoryAt(FarPtr address, std::uint32_t size)
{
    if (static_cast<std::uint64_t>(address.linear()) + size > kMemorySize)
        InternalError("memory access outside the 1 MiB image");
    return MemoryImage().subspan(address.linear(), size);
}

std::uint16_t ReadWord(FarPtr address) { return GetU16(MemoryAt(address, 2), 0); }
void WriteWord(FarPtr address, std::uint16_t value) { PutU16(MemoryAt(address, 2), 0, value); }
std::uint32_t ReadDword(FarPtr address) { return GetU32(MemoryAt(address, 4), 0); }
void WriteDword(FarPtr address, std::uint32_t value) { PutU32(MemoryAt(address, 4), 0, value); }

}  // namespace wandr::platform
