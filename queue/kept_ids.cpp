// The kept messages' identities: their file format and numbering.
#include "queue/kept_ids.h"

#include <algorithm>
#include <array>

#include "queue/queue_record.h"
#include "util/byte_codec.h"

namespace wandr {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'W', 'P', 'M', 'I'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kFixedBytes = kMagic.size() + 1 + 8 + 4 + 8 + 4;  // head and trailer

}  // namespace

std::vector<std::uint8_t> KeptIdsHead()
{
    std::vector<std::uint8_t> head(kMagic.begin(), kMagic.end());
    head.push_back(kVersion);
    return head;
}

std::vector<std::uint8_t> KeptIdsTrailer(const KeptIds& k, std::uint64_t count, std::uint32_t crcSoFar)
{
    journal_codec::Writer w;
    w.U64(k.next);
    w.U32(k.indexCrc);
    w.U64(count);
    w.U32(Crc32(w.bytes, crcSoFar));
    return w.bytes;
}

std::vector<std::uint8_t> EncodeKeptIds(const KeptIds& k)
{
    journal_codec::Writer w;
    w.bytes = KeptIdsHead();
    for (std::uint64_t id : k.ids) w.U64(id);
    const std::vector<std::uint8_t> trailer = KeptIdsTrailer(k, k.ids.size(), Crc32(w.bytes));
    w.bytes.insert(w.bytes.end(), trailer.begin(), trailer.end());
    return w.bytes;
}

std::optional<KeptIds> DecodeKeptIds(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kFixedBytes || (bytes.size() - kFixedBytes) % 8 != 0) return std::nullopt;
    const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
    journal_codec::Reader tail(bytes.subspan(body.size()));
    if (tail.U32() != Crc32(body)) return std::nullopt;
    journal_codec::Reader r(body);
    for (std::uint8_t m : kMagic)
        if (r.U8() != m) return std::nullopt;
    if (r.U8() != kVersion) return std::nullopt;
    const std::uint64_t count = (bytes.size() - kFixedBytes) / 8;
    std::vector<std::uint64_t> ids;
    ids.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) ids.push_back(r.U64());
    KeptIds k;
    k.next = r.U64();
    k.indexCrc = r.U32();
    if (r.U64() != count || !r.ok() || !r.AtEnd()) return std::nullopt;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == 0 || ids[i] >= k.next || (i > 0 && ids[i] <= ids[i - 1])) return std::nullopt;
    k.ids = std::move(ids);
    return k;
}

std::uint64_t IdentityOf(const KeptIds& k, std::size_t n)
{
    return n < k.ids.size() ? k.ids[n] : k.next + (n - k.ids.size());
}

std::optional<std::size_t> RecordOfIdentity(const KeptIds& k, std::size_t records, std::uint64_t id)
{
    const auto stored = std::lower_bound(k.ids.begin(), k.ids.end(), id);
    if (stored != k.ids.end() && *stored == id) return static_cast<std::size_t>(stored - k.ids.begin());
    if (id < k.next) return std::nullopt;
    const std::uint64_t at = id - k.next + k.ids.size();
    if (at >= records) return std::nullopt;
    return static_cast<std::size_t>(at);
}

bool IdsFit(const KeptIds& k, std::span<const std::uint8_t> index)
{
    const std::size_t bytes = k.ids.size() * QueueIndexRecord::kSize;
    return bytes <= index.size() && Crc32(index.first(bytes)) == k.indexCrc;
}

std::string KeptIdsName(std::string_view stem) { return std::string(stem) + ".KEN"; }

}  // namespace wandr
