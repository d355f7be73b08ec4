// The identities of the kept messages: a number for each that stays when
// others are taken out and is never given again, so that a command repeated
// after an interruption cannot hit a message nobody chose. They are kept in
// a file of their own beside the kept pair (stem.KEN), outside the records,
// which are copied unchanged. The run only appends to the kept pair and never
// writes the file: a record beyond the ones it numbers has the identity
// `next` plus its distance from them, which a command makes lasting when it
// writes the pair anew.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/run_end.h"

namespace wandr {

struct KeptIds {
    std::uint64_t next = 1;          // above every identity ever given
    std::uint32_t indexCrc = 0;      // CRC-32 of the index records numbered here
    std::vector<std::uint64_t> ids;  // of the index's first records, ascending
    friend bool operator==(const KeptIds&, const KeptIds&) = default;
};

// The magic "WPMI" and a version, the identities (little-endian, eight
// bytes each), then a trailer: next, the index's CRC-32 and the count,
// closed by a CRC-32 of all before it; so the file is written as the
// identities come.
std::vector<std::uint8_t> EncodeKeptIds(const KeptIds& ids);
std::vector<std::uint8_t> KeptIdsHead();
// The trailer after `count` identities, its closing CRC-32 continued from
// that of the bytes before it.
std::vector<std::uint8_t> KeptIdsTrailer(const KeptIds& ids, std::uint64_t count, std::uint32_t crcSoFar);
// nullopt for bytes that are not a whole file of identities (ascending, all
// below `next`).
std::optional<KeptIds> DecodeKeptIds(std::span<const std::uint8_t> bytes);

// The identity of record `n` of the index the identities belong to.
std::uint64_t IdentityOf(const KeptIds& ids, std::size_t n);
// The record of `records` that has the identity; none when no record has it.
std::optional<std::size_t> RecordOfIdentity(const KeptIds& ids, std::size_t records, std::uint64_t id);
// Whether the identities belong to the index: its first records are the
// ones they number.
bool IdsFit(const KeptIds& ids, std::span<const std::uint8_t> index);
std::string KeptIdsName(std::string_view stem);  // stem + ".KEN"

}  // namespace wandr
