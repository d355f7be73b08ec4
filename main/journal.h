// The journal of a run that extends queues: what a later run needs to undo
// or finish it after an interruption. Written durably before the first
// append, removed once the source pair's deletion is durable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace wandr {

// A target pair as it was before the run: whether it existed, its sizes.
struct PairBefore {
    bool existed = false;
    std::int64_t indexBytes = 0;
    std::int64_t textBytes = 0;
    friend bool operator==(const PairBefore&, const PairBefore&) = default;
};

struct Journal {
    std::string sourceStem, destStem, keptStem;
    std::string from, to;     // upper-cased box names
    std::string forwardLine;  // with the run's stamp
    platform::FileIdentity sourceIndexId, sourceTextId;
    std::int64_t sourceIndexBytes = 0;
    std::int64_t sourceTextBytes = 0;
    PairBefore dest, kept;
    friend bool operator==(const Journal&, const Journal&) = default;
};

// Little-endian fields behind a magic, closed by a CRC-32 of all before it.
std::vector<std::uint8_t> EncodeJournal(const Journal& journal);
// nullopt for bytes that are not a whole journal (torn or foreign).
std::optional<Journal> DecodeJournal(std::span<const std::uint8_t> bytes);

std::string JournalName();  // NetIOPath + "WANDRPM.JRN"
bool JournalExists();
// The journal on disk; nullopt when it is torn. Call only when it exists.
std::optional<Journal> ReadJournal();
// File and directory put on stable storage before returning.
void WriteJournal(const Journal& journal);
void RemoveJournal();

}  // namespace wandr
