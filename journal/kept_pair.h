// The kept pair as the kept commands read and write it: a walk over it a
// record and a text at a time hands each message to a visitor; the new pair
// is written under the temporary stem as the walk goes; the pair as it is,
// its sums and checks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/run_end.h"
#include "journal/kept_journal.h"
#include "queue/kept_ids.h"
#include "queue/queue_record.h"
#include "runtime/files.h"

namespace wandr {

// A kept message's text as a walk read it.
struct KeptText {
    std::span<const std::uint8_t> bytes;
};

// One kept message as a walk over the kept pair meets it, in file order.
class KeptVisitor {
public:
    virtual ~KeptVisitor() = default;
    // A message that stays as it is; no text when it lies outside the text
    // file, or when the visitor wants none.
    [[nodiscard]] virtual Step Stays(const QueueIndexRecord& record, const std::optional<KeptText>& text,
                                     std::uint64_t id) = 0;
    // Whether Stays needs the texts; without, the walk reads only those taken.
    virtual bool WantsStayingTexts() const { return false; }
    // A message taken out: for a send, the record and text the destination gets.
    [[nodiscard]] virtual Step Taken(const QueueIndexRecord& out, std::span<const std::uint8_t> text,
                                     std::uint64_t id) = 0;
};

// The journal's command walked again on the kept pair as it was before it.
using ReplayKept = std::function<Step(const KeptJournal& journal, const KeptIds& ids, KeptVisitor& visitor)>;

// The new kept pair a walk makes, written under the temporary stem or only
// summed, the destination's offsets checked: what a journal records.
class NewKeptPair : public KeptVisitor {
public:
    // `records` of the old pair, numbered by `ids`; the destination's texts
    // start at destTextBytes; `numbered`: the identities' file is made.
    // Without `sumTexts` the texts' CRC-32 is the caller's (text.crc 0).
    NewKeptPair(const KeptIds& ids, std::int64_t records, std::int64_t destTextBytes, bool write, bool numbered,
                bool sumTexts = true);
    Step Stays(const QueueIndexRecord& record, const std::optional<KeptText>& text, std::uint64_t id) override;
    bool WantsStayingTexts() const override { return true; }
    Step Taken(const QueueIndexRecord& out, std::span<const std::uint8_t> text, std::uint64_t id) override;
    // The rest written and everything synced, the identities' file made.
    [[nodiscard]] Step Finish();

    FileSum index, text, ids;  // the new pair (not existing when nothing stays)
    std::int64_t taken = 0, stays = 0;
    bool offsetOverflow = false;       // a text would begin at 2^31 or beyond
    std::vector<IdRange> takenRanges;  // the identities taken out

private:
    Step Flush();

    const KeptIds& before_;
    std::int64_t records_;
    std::int64_t destEnd_;
    bool write_, numbered_, sumTexts_;
    bool lastTaken_ = false;
    std::vector<std::uint8_t> indexBlock_, textBlock_, idsBlock_;
    std::uint32_t idsCrc_ = 0;
    BinaryFile indexFile_, textFile_, idsFile_;
};

// The kept pair as it is, read a block at a time: what a command checks
// before it changes anything and what a journal records of it.
struct KeptPairState {
    bool indexExists = false;
    bool textSummed = false;  // text holds the text file's sum
    std::int64_t records = 0;
    bool partialRecord = false;
    bool textOutside = false;        // a record's text lies outside the text file
    FileSum index, text, idsFile;    // the files' sums
    std::optional<KeptIds> numbers;  // none: the identities do not belong to the index
};
// Without `sumText` the text file's sum is left to the caller's walk.
[[nodiscard]] Step LookAtKeptPair(KeptPairState& state, bool sumText = true);
// A file's sum, read a block at a time; the kept text file's, and the new one's.
[[nodiscard]] Step SumOfFile(const std::string& name, FileSum& sum);
[[nodiscard]] Step SumOfKeptText(FileSum& sum);
[[nodiscard]] Step SumOfNewKeptText(FileSum& sum);
// Removes what a command left under the temporary stem, durably.
[[nodiscard]] Step EraseTemporaryKeptPair();

FileSum SumOf(bool exists, std::span<const std::uint8_t> bytes);

}  // namespace wandr
