// The CRC-32 of the journal files and the source index, by zlib.
#include "util/byte_codec.h"

#include <zlib.h>
#ifdef WANDR_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace wandr {

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc)
{
#ifdef WANDR_HAVE_ISAL
    return ::crc32_gzip_refl(crc, bytes.data(), bytes.size());
#else
    // zlib takes lengths of 32 bits; a journal or an index block is far smaller.
    return static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
#endif
}

std::uint32_t Crc32Combine(std::uint32_t first, std::uint32_t second, std::int64_t secondLength)
{
    return static_cast<std::uint32_t>(::crc32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

}  // namespace wandr
