// One journaled change, the rules the run and the kept commands share: the
// journal's durable write, what a recorded target pair must still show, the
// comparison of recomputed appends with what a target holds, and putting a
// target back. A journal is a claim; these are the checks it must pass.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "framework/run_end.h"
#include "queue/queue.h"
#include "queue/queue_record.h"
#include "runtime/files.h"

namespace wandr {

// A target pair as a journal records it: whether it existed, its sizes, and
// the CRC-32 of the (at most kTailBytes) bytes just before each size, so that
// a size that was damaged or edited is found out without reading the pair.
struct PairSizes {
    bool existed = false;
    std::int64_t indexBytes = 0;
    std::int64_t textBytes = 0;
    std::uint32_t indexTail = 0, textTail = 0;
    friend bool operator==(const PairSizes&, const PairSizes&) = default;
};

constexpr std::int64_t kTailBytes = 4096;

// Why a journal is refused, as the line "Journal passt nicht: ..." says it;
// one table for both journals.
namespace misfit {
constexpr std::string_view kChecksum = "Pr\x81"
                                       "fsumme falsch";
constexpr std::string_view kVersion = "unbekannte Kennung oder Version";
constexpr std::string_view kFields = "Felder unvollst\x84ndig";
constexpr std::string_view kSource = "andere Quell-Queue";
constexpr std::string_view kDestination = "andere Ziel-Queue";
constexpr std::string_view kKept = "andere Behalten-Queue";
constexpr std::string_view kBoxes = "andere Boxnamen";
constexpr std::string_view kSizes = "Gr\x94\xE1"
                                    "en ung\x81ltig";
constexpr std::string_view kForwardLine = "Weitergabezeile ung\x81ltig";
constexpr std::string_view kTargets = "Ziel- oder Behalten-Queue nicht mehr wie aufgezeichnet";
}  // namespace misfit

// The reason in English, for the line on the standard error.
std::string_view EnglishMisfit(std::string_view reason);

// What a refused journal records beside what the program expects or finds,
// a line for the refusal and the dry run:
// "  Im Journal: <what> <recorded>; <found word>: <found>."
std::string RecordedLine(std::string_view what, std::string_view recorded, std::string_view foundWord,
                         std::string_view found);
// The line on a pair a journal recorded: its sizes then, and now.
[[nodiscard]] Step PairSizesLine(std::string_view role, const std::string& stem, std::int64_t indexBytes,
                                 std::int64_t textBytes, std::string& line);

// A forwarded-by line this program writes for the box `to`, with a stamp.
bool PlausibleForwardLine(std::string_view line, std::string_view to);

// Sizes a target pair can have had: in range (a text below 2^31, where the
// offsets of its records end), whole records, none for a pair that did not
// exist.
bool PlausiblePair(const PairSizes& pair);
// The tails of the named pair's files before the given sizes.
[[nodiscard]] Step RecordTails(std::string_view stem, PairSizes& sizes);
// Whether the pair still holds what was recorded: its files at least the
// recorded sizes, with the recorded bytes before them.
[[nodiscard]] Step PairHolds(std::string_view stem, const PairSizes& recorded, bool& holds);

// A journal under its real name is always whole: written under the
// temporary name, synced, renamed over it and the directory synced.
[[nodiscard]] Step WriteJournalFile(const std::string& name, const std::string& temporary,
                                    std::span<const std::uint8_t> bytes);
// The journal's bytes; none when it holds more than `limit`.
[[nodiscard]] Step ReadJournalFile(const std::string& name, std::int64_t limit,
                                   std::optional<std::vector<std::uint8_t>>& bytes);

// One target pair during a recovery: what it held before the change, what it
// holds now, and which records beyond the recorded sizes are the recomputed
// appends. Each append went to the end of the file as it was then, so
// another writer's records and texts may lie between ours: ours are found
// by their bytes, in order, wherever they landed.
class TargetCompare {
public:
    enum class Tail { Ours, Foreign, Damaged };

    explicit TargetCompare(const PairSizes& before) : before_(before) {}

    // Looks at the pair and opens what lies beyond the recorded sizes.
    [[nodiscard]] Step Open(const std::string& stem);
    // The next recomputed append: its record (TextOffset set here, where it
    // was found) and text.
    [[nodiscard]] Step Take(QueueIndexRecord& record, std::span<const std::uint8_t> text);
    // Ours: beyond the recorded sizes only records of the recomputed appends
    // (the last one perhaps cut short). Foreign: Matched() of ours, and
    // whole records of another writer whose texts lie inside the text file
    // and apart from ours. Damaged otherwise.
    [[nodiscard]] Step Classify(Tail& tail);
    std::int64_t Matched() const { return matched_; }
    [[nodiscard]] Step Close();

private:
    Step RecordAt(std::int64_t at, QueueIndexRecord::Bytes& bytes, bool& read);
    Step IsOurs(std::int64_t at, const QueueIndexRecord& record, std::span<const std::uint8_t> text,
                std::int32_t& offset, bool& ours);
    Step TornTail(const QueueIndexRecord& record);

    PairSizes before_;
    std::int64_t indexNow_ = 0, textNow_ = 0;
    std::int64_t matched_ = 0;
    std::int64_t scanAt_ = 0;           // the next index byte not yet looked at
    std::vector<std::int64_t> oursAt_;  // where our records lie in the index
    std::vector<ByteRange> ourTexts_;   // and their texts in the text file
    // Length and CRC-32 of each recomputed text not found: a record of
    // another writer with such a text is one of ours changed.
    std::unordered_set<std::uint64_t> missing_;
    bool damaged_ = false;
    bool matching_ = true;
    bool torn_ = false;  // the index ends inside a record of ours
    BinaryFile index_, text_;
    std::vector<std::uint8_t> actual_;
};

// Puts a target pair back as it was before the change, durably (the
// directory is synced by the caller); a pair that did not exist is removed.
[[nodiscard]] Step CutBack(std::string_view stem, const PairSizes& before);

// Bytes [at, at + out.size()) of an open file of `size` bytes; `read` false
// when the file ends first.
[[nodiscard]] Step ReadAt(BinaryFile& file, std::int64_t size, std::int64_t at, std::span<std::uint8_t> out,
                          bool& read);
[[nodiscard]] Step OpenForReading(BinaryFile& file, const std::string& name);
[[nodiscard]] Step CloseIfOpen(BinaryFile& file);

// Whether a file of the name exists, and its size.
struct FileNow {
    bool exists = false;
    std::int64_t size = 0;
};
[[nodiscard]] Step Look(const std::string& name, FileNow& file);

}  // namespace wandr
