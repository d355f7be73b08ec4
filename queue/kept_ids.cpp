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
constexpr std::size_t kFixedBytes = kMagic.size() + 1 + 8 + 4 + 8 + 4;

}  // namespace

std::vector<std::uint8_t> EncodeKeptIds(const KeptIds& k)
{
    journal_codec::Writer w;
    for (std::uint8_t m : kMagic) w.U8(m);
    w.U8(kVersion);
    w.U64(k.next);
    w.U32(k.indexCrc);
    w.U64(k.ids.size());
    for (std::uint64_t id : k.ids) w.U64(id);
    w.U32(Crc32(w.bytes));
    return w.bytes;
}

std::optional<KeptIds> DecodeKeptIds(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kFixedBytes) return std::nullopt;
    const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
    journal_codec::Reader tail(bytes.subspan(body.size()));
    if (tail.U32() != Crc32(body)) return std::nullopt;
    journal_codec::Reader r(body);
    for (std::uint8_t m : kMagic)
        if (r.U8() != m) return std::nullopt;
    if (r.U8() != kVersion) return std::nullopt;
    KeptIds k;
    k.next = r.U64();
    k.indexCrc = r.U32();
    const std::uint64_t count = r.U64();
    if (count != (body.size() - (kFixedBytes - 4)) / 8 || (body.size() - (kFixedBytes - 4)) % 8 != 0)
        return std::nullopt;
    k.ids.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t id = r.U64();
        if (id == 0 || id >= k.next || (!k.ids.empty() && id <= k.ids.back())) return std::nullopt;
        k.ids.push_back(id);
    }
    if (!r.ok() || !r.AtEnd()) return std::nullopt;
    return k;
}

std::uint64_t IdentityOf(const KeptIds& k, std::size_t n)
{
    return n < k.ids.size() ? k.ids[n] : k.next + (n - k.ids.size());
}

bool IdsFit(const KeptIds& k, std::span<const std::uint8_t> index)
{
    const std::size_t bytes = k.ids.size() * QueueIndexRecord::kSize;
    return bytes <= index.size() && Crc32(index.first(bytes)) == k.indexCrc;
}

KeptIds IdsAfter(const KeptIds& before, std::size_t recordsBefore, const std::vector<std::uint64_t>& staying,
                 std::span<const std::uint8_t> newIndex)
{
    KeptIds after;
    after.next = std::max(before.next, IdentityOf(before, recordsBefore));
    after.ids = staying;
    after.indexCrc = Crc32(newIndex.first(std::min(newIndex.size(), staying.size() * QueueIndexRecord::kSize)));
    return after;
}

std::string KeptIdsName(std::string_view stem) { return std::string(stem) + ".KEN"; }

}  // namespace wandr
