// Outgoing queue pairs: an index file of 48-byte records (stem + ".PAR") and
// a text file holding the message texts (stem + ".DAT").
#pragma once

#include <array>
#include <optional>
#include <string>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "queue/queue_record.h"
#include "framework/run_end.h"
#include "runtime/files.h"

namespace wandr {

// A byte range [first, end) of a file.
struct ByteRange {
    std::int64_t first = 0, end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Appends not yet written: a block of texts and the records gathered in
// memory. Every block goes to the end of its file as it is when it is
// written (another program may append meanwhile); the records of a block
// learn their TextOffset from where it landed and are written after it is
// on the disk.
struct GatheredAppends {
    std::vector<std::uint8_t> text;
    std::vector<std::uint8_t> index;
    // Index bytes from here on are the records of `text`, their offsets
    // counted from its start.
    std::size_t unplaced = 0;
    bool textLost = false;    // a text write failed: no gathered record may follow
    bool textSynced = false;  // no text written since the last sync
    // Where the blocks written so far landed, in the text file and the index.
    std::vector<ByteRange> textLanded, indexLanded;
};

// The pair, beside the queues, in which the run keeps the personal messages
// it does not move, and the new kept pair while a command writes it. Their
// names are DOS names no queue can take: a queue stem has 8 characters, and
// their files are not .PAR and .DAT, which a mailer scans for.
constexpr std::string_view kKeptPairName = "WPMBEH";
constexpr std::string_view kKeptTempPairName = "WPMBEHN";
// The names the kept pairs had before (a pair under them is taken over once).
constexpr std::string_view kOldKeptPairName = "WANDRPM-BEHALTEN";
constexpr std::string_view kOldKeptTempPairName = "WANDRPM-BEHALTEN-NEU";
// The private name (8.3, no box stem) the run takes the source pair to
// before it moves it, so that the mailbox software starts a new queue
// under the old name instead of appending to the one that is deleted.
constexpr std::string_view kTakenSourceName = "WPMQUELL";

struct QueuePair {
    BinaryFile index;  // record size 48
    BinaryFile text;   // record size 1
    GatheredAppends gathered;
    // Texts read ahead: textHeld bytes from textAt on, and where the file stands.
    std::vector<std::uint8_t> textWindow;
    std::size_t textHeld = 0;
    std::int64_t textAt = -1;
    std::int64_t textReadEnd = -1;
};

// Opens stem.PAR and stem.DAT as existing files without the automatic check;
// false when either cannot be opened, with the result code in `code`.
bool OpenPairForReading(QueuePair& pair, std::string_view stem, std::uint16_t* code = nullptr);
// The operations that may fail return the run's end (a fault raised at the
// failed call) instead of going on; Step{} is success.

// Opens the existing pair, every write going to its ends; `opened` false when the
// index does not exist (code 2). Any other failure is the fault: an index
// that is there but cannot be opened is never replaced.
[[nodiscard]] Step OpenPairForAppending(QueuePair& pair, std::string_view stem, bool& opened);
// Creates both files of the pair, every write going to their ends; a file
// that is there already (another program made it meanwhile, or a text file
// without its index) is opened as it is, never cut.
[[nodiscard]] Step CreatePair(QueuePair& pair, std::string_view stem);
// stem.PAR or stem.DAT; for the kept pairs stem.IDX and stem.TXT.
std::string PairFileName(std::string_view stem, std::string_view extension);
// Sizes in bytes of the open files (a partial last index record counts),
// what is gathered written first.
[[nodiscard]] Step IndexBytes(QueuePair& pair, std::int64_t& bytes);
[[nodiscard]] Step TextBytes(QueuePair& pair, std::int64_t& bytes);

// The end of the index: its byte position has reached the file size, so a
// trailing partial record is still read (and fails).
[[nodiscard]] Step AtIndexEnd(QueuePair& pair, bool& atEnd);
[[nodiscard]] Step ReadNextRecord(QueuePair& pair, QueueIndexRecord& record);
// The record's text (textLength bytes): a view into the pair's read-ahead
// window, valid until the pair's next read, or read into the front of
// `buffer` (at least textLength bytes).
[[nodiscard]] Step TextOf(QueuePair& pair, const QueueIndexRecord& record, std::span<std::uint8_t> buffer,
                          std::span<const std::uint8_t>& text);
// Appends the text (after `prefix`, whose bytes no record points at) at the
// end of the text file, then the record at the end of the index; the
// record's TextOffset is set when its text's block has landed. Both are
// gathered and written in large blocks by WriteGathered, which the size
// queries, SyncPair and ClosePair call first. An offset beyond 31 bits ends
// with 201, before the record is written.
[[nodiscard]] Step AppendMessage(QueuePair& pair, QueueIndexRecord& record, std::span<const std::uint8_t> text,
                                 std::span<const std::uint8_t> prefix = {});
// Writes the gathered texts, puts them on stable storage, then writes the
// gathered records.
[[nodiscard]] Step WriteGathered(QueuePair& pair);
// The same on the program's end: a failed text write or sync drops the
// records, as none may point to text that is not on the disk.
void WriteGatheredOnEnd(QueuePair& pair);
// Writes what is gathered, then closes both files.
[[nodiscard]] Step ClosePair(QueuePair& pair);
// Reads the records [first, end) of an index a block at a time.
class IndexBlocks {
public:
    static constexpr std::int64_t kBlockRecords = 256;
    IndexBlocks(BinaryFile& index, std::int64_t first, std::int64_t end) : index_(index), next_(first), end_(end) {}
    // The next record, or none after the last.
    [[nodiscard]] Step Next(std::optional<QueueIndexRecord>& record);
    // CRC-32 of the index bytes read so far.
    std::uint32_t Crc() const { return crc_; }

private:
    Step Fill(bool& filled);

    BinaryFile& index_;
    std::int64_t next_;
    std::int64_t end_;
    std::array<std::uint8_t, kBlockRecords * QueueIndexRecord::kSize> block_{};
    std::size_t count_ = 0;
    std::size_t pos_ = 0;
    std::uint32_t crc_ = 0;
};

// Number of whole records in the index.
[[nodiscard]] Step IndexRecordCount(QueuePair& pair, std::int64_t& records);
// Whether an entry of the name exists, for names whose absence is acted
// upon (journals, their temporaries): a search that fails is a fault.
[[nodiscard]] Step FilePresent(std::string_view name, bool& present);
// Deletes one file of a pair when it exists; any failure but "not found"
// is a fault.
[[nodiscard]] Step EraseIfPresent(std::string_view name);
// Deletes a file when it is there and makes the deletion durable.
[[nodiscard]] Step EraseDurably(std::string_view name);
// Deletes a (closed) pair: the index first, made durable, then the text
// file, so that a cut never leaves an index without its texts.
[[nodiscard]] Step ErasePair(std::string_view stem);
// The whole of an existing file; none when it holds more than `limit` bytes.
[[nodiscard]] Step ReadWholeFile(std::string_view name, std::int64_t limit,
                                 std::optional<std::vector<std::uint8_t>>& bytes);
// Cuts the named (closed) file to `bytes` bytes and puts it on stable storage.
[[nodiscard]] Step CutFileTo(std::string_view name, std::int64_t bytes);
// Puts the directory of the queues on stable storage.
[[nodiscard]] Step SyncQueueDirectory(std::string_view name);
// Puts both files of the pair and their directory on stable storage.
[[nodiscard]] Step SyncPair(QueuePair& pair);
// Whether a record in the index from byte `from` on that this program did
// not write has a text that overlaps one of the texts it appended (the
// other writer wrote where it had looked before, not at the end).
[[nodiscard]] Step ForeignTextOverlaps(QueuePair& pair, std::int64_t from, bool& overlaps);

}  // namespace wandr
