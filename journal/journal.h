// The journal of a run that extends queues: what a later run needs to undo
// or finish it after an interruption. Written durably before the first
// append, replaced once the appends are durable, removed once the source
// pair's deletion is durable. It is a claim a later run checks, never an
// instruction: see JournalMisfit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/run_end.h"
#include "journal/change.h"
#include "platform/file_identity.h"

namespace wandr {

enum class JournalPhase : std::uint8_t {
    Moving = 1,  // appends under way; the source is whole
    Moved = 2,   // appends durable (sizes in destAfter, keptAfter); the source goes
};

struct Journal {
    // The version it was written in: 2 recorded no tails of the targets and
    // no first source record, 3 no private name of the source.
    std::uint8_t version = 4;
    JournalPhase phase = JournalPhase::Moving;
    std::string sourceStem, destStem, keptStem;
    std::string from, to;                                // upper-cased box names
    std::string forwardLine;                             // with the run's stamp
    platform::FileIdentity sourceIndexId, sourceTextId;  // a hint only
    std::int64_t sourceIndexBytes = 0;
    std::int64_t sourceTextBytes = 0;
    std::uint32_t sourceIndexCrc = 0;  // CRC-32 of the source index's bytes
    // Records at the source's start that an earlier run had moved already
    // (the source grew after its appends were durable).
    std::int64_t sourceFirst = 0;
    PairSizes dest, kept;  // before the appends
    // Messages an earlier interrupted run had already appended to each
    // target: the move passes over that many before it appends.
    std::int64_t destDone = 0, keptDone = 0;
    // The run passes over every message the targets held before it (the
    // operator discarded a journal that could not be trusted).
    bool deduplicate = false;
    PairSizes destAfter, keptAfter;  // phase Moved: the targets' durable sizes
    // The private name the source is taken to before it is moved, out of the
    // way of the mailbox software ("" before version 4: moved in place).
    std::string takenStem;
    friend bool operator==(const Journal&, const Journal&) = default;
};

// Little-endian fields behind a magic and version, closed by a CRC-32.
std::vector<std::uint8_t> EncodeJournal(const Journal& journal);

// The bytes of a journal file decoded, or why they are not a journal of
// this program: the reason is a line fragment for the refusal.
struct DecodedJournal {
    std::optional<Journal> journal;
    std::string_view misfit;
};
DecodedJournal DecodeJournal(std::span<const std::uint8_t> bytes);

// What a run expects a journal of its own to name.
struct JournalExpectation {
    std::string_view sourceStem, destStem, keptStem, from, to, takenStem;
};
// Empty when the journal fits the run: its stems and box names are the
// run's, its sizes in range and consistent with its flags and phase, its
// counts within the records they count, its forwarded-by line one this
// program writes for the box. Otherwise the reason, a line fragment.
std::string_view JournalMisfit(const Journal& journal, const JournalExpectation& run);
// The recorded field behind the misfit and what the run expects instead,
// lines for the refusal; none where the reason says all.
std::vector<std::string> JournalMisfitDetail(const Journal& journal, const JournalExpectation& run,
                                             std::string_view reason);

std::string JournalName();           // NetIOPath + "WANDRPM.JRN"
std::string JournalTemporaryName();  // NetIOPath + "WANDRPM.JR~"
// The file operations hand a failure back as the run's end.
[[nodiscard]] Step JournalExists(bool& exists);
[[nodiscard]] Step JournalTemporaryExists(bool& exists);
// The journal on disk, decoded. Call only when it exists.
[[nodiscard]] Step ReadJournal(DecodedJournal& decoded);
// Written under the temporary name, synced, renamed over the journal and
// the directory synced: under its real name the journal is always whole.
[[nodiscard]] Step WriteJournal(const Journal& journal);
[[nodiscard]] Step RemoveJournal();
[[nodiscard]] Step RemoveJournalTemporary();

}  // namespace wandr
