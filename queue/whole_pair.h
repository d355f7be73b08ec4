// A queue pair read whole into memory: its index and text bytes and whether
// each file exists, for the destinations a discarded kept journal is held against.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/run_end.h"
#include "queue/queue_record.h"

namespace wandr {

struct PairBytes {
    bool indexExists = false, textExists = false;
    std::vector<std::uint8_t> index, text;
};

// A whole file; `exists` false when there is no file of that name.
[[nodiscard]] Step ReadWhole(const std::string& name, std::vector<std::uint8_t>& bytes, bool& exists);
[[nodiscard]] Step ReadPair(const std::string& stem, PairBytes& pair);

// The whole records of the index, in file order.
std::vector<QueueIndexRecord> RecordsOf(const PairBytes& pair);
// The record's text when it lies inside the text file (an empty one always does).
std::optional<std::span<const std::uint8_t>> TextIn(const PairBytes& pair, const QueueIndexRecord& record);

}  // namespace wandr
