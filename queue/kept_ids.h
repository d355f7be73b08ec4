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

// Little-endian fields behind the magic "WPMI" and a version, closed by a
// CRC-32 of all before it.
std::vector<std::uint8_t> EncodeKeptIds(const KeptIds& ids);
// nullopt for bytes that are not a whole file of identities (ascending, all
// below `next`).
std::optional<KeptIds> DecodeKeptIds(std::span<const std::uint8_t> bytes);

// The identity of record `n` of the index the identities belong to.
std::uint64_t IdentityOf(const KeptIds& ids, std::size_t n);
// Whether the identities belong to the index: its first records are the
// ones they number.
bool IdsFit(const KeptIds& ids, std::span<const std::uint8_t> index);
// The identities after a command: those of the records that stay (by the
// old numbering), above them every identity given so far.
KeptIds IdsAfter(const KeptIds& before, std::size_t recordsBefore, const std::vector<std::uint64_t>& staying,
                 std::span<const std::uint8_t> newIndex);

std::string KeptIdsName(std::string_view stem);  // stem + ".KEN"

}  // namespace wandr
