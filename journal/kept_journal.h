// The journal of a command on the kept pair (send on, delete): what the next
// run or command needs to undo or finish it after an interruption. It has a
// file of its own beside the run's journal, WPMBEH.JRN.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/run_end.h"
#include "journal/change.h"

namespace wandr {

// Kept messages a command takes out: those whose identities lie in
// [first, last]; a run of messages, or "alle", is one range.
struct IdRange {
    std::uint64_t first = 0, last = 0;
    friend bool operator==(const IdRange&, const IdRange&) = default;
};
// Whether the identity lies in one of the ranges (ascending, disjoint).
bool InRanges(const std::vector<IdRange>& ranges, std::uint64_t id);
// The identity added to ascending ranges: a range grows when it is the next
// in the walk's order.
void AddToRanges(std::vector<IdRange>& ranges, std::uint64_t id, bool follows);

// A file as the journal records it: whether it exists, its size and CRC-32.
struct FileSum {
    bool exists = false;
    std::int64_t bytes = 0;
    std::uint32_t crc = 0;
    friend bool operator==(const FileSum&, const FileSum&) = default;
};

struct KeptJournal {
    enum class Action : std::uint8_t { Send = 1, Delete = 2 };
    // Moving: the old kept pair is whole, the appends may be under way.
    // Moved: the appends and the new pair are durable; the old pair goes.
    // Version 1 wrote no phase (Unknown): the state of the kept pair tells.
    enum class Phase : std::uint8_t { Unknown = 0, Moving = 1, Moved = 2 };
    // Version 3 selects by identity and records the identities' files;
    // versions 1 and 2 selected record numbers of an unnumbered pair.
    std::uint8_t version = 3;
    Phase phase = Phase::Moving;
    Action action = Action::Delete;
    std::string keptStem, tempStem, destStem;  // destStem empty for Delete
    std::string from, to, target;              // upper-cased box names
    std::string forwardLine;                   // with the command's stamp
    std::vector<IdRange> selected;             // identities taken out, ascending
    FileSum keptIndex, keptText;               // the kept pair before
    FileSum newIndex, newText;                 // the kept pair after (not existing when nothing stays)
    FileSum keptIds, newIds;                   // the identities' file before and after
    PairSizes dest;                            // the destination before the command (Send)
    friend bool operator==(const KeptJournal&, const KeptJournal&) = default;
};

// Little-endian fields behind the magic "WPMK" and a version, closed by a
// CRC-32 of all before it.
std::vector<std::uint8_t> EncodeKeptJournal(const KeptJournal& journal);
// nullopt for bytes that are not a whole journal of a version this
// program writes or wrote; `misfit`, when given, then says why.
std::optional<KeptJournal> DecodeKeptJournal(std::span<const std::uint8_t> bytes, std::string_view* misfit = nullptr);

std::string KeptStem();             // NetIOPath + the kept pair's name
std::string KeptTempStem();         // the new kept pair's stem while it is written
std::string KeptJournalName();      // NetIOPath + "WPMBEH.JRN"
std::string KeptJournalTempName();  // NetIOPath + "WPMBEH.JR~"
// The names they had before; TakenOverStem gives a stem under them its
// present name, any other stem as it is.
std::string OldKeptStem();
std::string OldKeptTempStem();
std::string OldKeptJournalName();
std::string OldKeptJournalTempName();
std::string TakenOverStem(const std::string& stem);
// For a dry run on an installation whose kept pair still has the old names:
// the names above are then the old ones, as the run would find them renamed.
void UseOldKeptNames();
// Written under the temporary name, synced, renamed into place, the
// directory synced: under its real name the journal is always whole.
[[nodiscard]] Step WriteKeptJournal(const KeptJournal& journal);
// The journal's bytes (at most 1 MiB are read); nullopt when it is larger.
[[nodiscard]] Step ReadKeptJournalBytes(std::optional<std::vector<std::uint8_t>>& bytes);
[[nodiscard]] Step RemoveKeptJournal();

}  // namespace wandr
