// The kept pair read and written a block at a time for the kept commands.
#include "journal/kept_pair.h"

#include <algorithm>

#include "queue/queue.h"
#include "queue/queue_check.h"
#include "util/byte_codec.h"

namespace wandr {

namespace {

// Builds the pair that is to replace the kept pair and measures the one in place. The caller
// passes the old records in order to NewKeptPair as Stays or Taken; staying ones gather in memory
// blocks that Flush writes out, and Finish completes sums and files, so it has to come last. Sizes
// and checksums are kept up in the same way when nothing is written, so a dry run learns the
// outcome too. LookAtKeptPair reports the present files and whether their identities can be relied
// on to number the index.
constexpr std::size_t kBlockBytes = 1 << 20;  // texts read and written at a time
constexpr std::int64_t kMaxIdsBytes = INT64_C(1) << 31;

// The temporary stem lies in the same directory as the kept one, so this one sync serves both.
Step SyncDirectory() { return SyncQueueDirectory(PairFileName(KeptStem(), ".PAR")); }

}  // namespace

// Reads in blocks and carries the CRC from one to the next, so memory use does not grow with the
// file. A missing file is no failure: it gives the default sum, while an empty one has exists set
// and zero bytes. After a failure the sum may be half filled.
Step SumOfFile(const std::string& name, FileSum& sum)
{
    sum = {};
    bool exists = false;
    if (Step end = FilePresent(name, exists)) return end;
    if (!exists) return {};
    BinaryFile file;
    file.Assign(name);
    if (Step end = IoStep(file.Reset(1, Check::Off))) return end;
    std::vector<std::uint8_t> block(kBlockBytes);
    sum.exists = true;
    for (;;) {
        std::size_t got = 0;
        if (Step end = IoStep(file.ReadSome(block, got, Check::Off))) return end;
        if (got == 0) break;
        sum.crc = Crc32(std::span<const std::uint8_t>(block).first(got), sum.crc);
        sum.bytes += static_cast<std::int64_t>(got);
    }
    return IoStep(file.Close(Check::Off));
}

NewKeptPair::NewKeptPair(const KeptIds& before, std::int64_t records, std::int64_t destTextBytes, bool write,
                         bool numbered, bool sumTexts)
    : before_(before),
      records_(records),
      destEnd_(destTextBytes),
      write_(write),
      numbered_(numbered),
      sumTexts_(sumTexts)
{
}

Step NewKeptPair::Stays(const QueueIndexRecord& record, const std::optional<KeptText>& bytes, std::uint64_t id)
{
    lastTaken_ = false;
    // The files are made at the first record that stays; if none does, no new index or text file
    // appears.
    if (write_ && stays == 0) {
        // The text file's entry is durable before its index appears.
        textFile_.Assign(PairFileName(KeptTempStem(), ".DAT"));
        if (Step end = IoStep(textFile_.Rewrite(1, Check::Off))) return end;
        if (Step end = SyncDirectory()) return end;
        indexFile_.Assign(PairFileName(KeptTempStem(), ".PAR"));
        if (Step end = IoStep(indexFile_.Rewrite(1, Check::Off))) return end;
    }
    ++stays;
    QueueIndexRecord r = record;
    if (bytes) {
        // A record that is no personal message may point anywhere: only a
        // text inside the file is carried, and its offset set anew.
        if (text.bytes > INT32_MAX) offsetOverflow = true;
        // The new offset is the number of text bytes carried so far: texts of 100 and 50 bytes get
        // offsets 0 and 100. A start of 2147483648 no longer fits the field, so the offset is
        // capped at 2147483647 and offsetOverflow records it for the caller.
        r.textOffset = static_cast<std::int32_t>(std::min<std::int64_t>(text.bytes, INT32_MAX));
        const auto length = static_cast<std::int64_t>(bytes->bytes.size());
        if (sumTexts_) text.crc = Crc32(bytes->bytes, text.crc);
        text.bytes += length;
        textBlock_.insert(textBlock_.end(), bytes->bytes.begin(), bytes->bytes.end());
    }
    const QueueIndexRecord::Bytes encoded = r.Encode();
    index.crc = Crc32(encoded, index.crc);
    index.bytes += static_cast<std::int64_t>(encoded.size());
    indexBlock_.insert(indexBlock_.end(), encoded.begin(), encoded.end());
    if (numbered_) {
        // Both tests are needed: after a Flush the block is empty again, but ids.bytes shows that
        // the head has gone out already.
        if (idsBlock_.empty() && ids.bytes == 0) idsBlock_ = KeptIdsHead();
        for (int i = 0; i < 8; ++i) idsBlock_.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
    }
    if (textBlock_.size() >= kBlockBytes || indexBlock_.size() >= kBlockBytes || idsBlock_.size() >= kBlockBytes)
        return Flush();
    return {};
}

// Keeps count and writes nothing. The overflow test comes before the addition because a text's
// start has to fit the offset, not its end.
Step NewKeptPair::Taken(const QueueIndexRecord&, std::span<const std::uint8_t> bytes, std::uint64_t id)
{
    ++taken;
    AddToRanges(takenRanges, id, lastTaken_);
    lastTaken_ = true;
    if (destEnd_ > INT32_MAX) offsetOverflow = true;
    destEnd_ += static_cast<std::int64_t>(bytes.size());
    return {};
}

namespace {

// A block written at the file's end, its disk blocks allocated at once and
// handed to the disk right after, so that the disk works while the walk goes
// on and the sync at the end has little left to do.
Step WriteBlockOut(BinaryFile& file, const std::vector<std::uint8_t>& block, std::int64_t end)
{
    if (block.empty()) return {};
    const auto size = static_cast<std::int64_t>(block.size());
    if (Step stop = IoStep(file.ReserveAtEnd(size, Check::Off))) return stop;
    if (Step stop = IoStep(file.Write(block, Check::Off))) return stop;
    // `end` is the file's size with this block in it, as Stays has already added it up. With end
    // at 3 MiB and a block of 1 MiB, write-back starts at 2 MiB. Durability still takes the Sync
    // in Finish.
    return IoStep(file.StartWriteBack(end - size, size, Check::Off));
}

}  // namespace

// Without write_ the blocks are dropped once counted. ids.bytes grows here, while the sizes of
// text and index grew in Stays; the identities' CRC gathers in idsCrc_ and reaches ids.crc in
// Finish.
Step NewKeptPair::Flush()
{
    if (write_)
        if (Step end = WriteBlockOut(textFile_, textBlock_, text.bytes)) return end;
    if (write_)
        if (Step end = WriteBlockOut(indexFile_, indexBlock_, index.bytes)) return end;
    if (!idsBlock_.empty()) {
        if (write_ && !idsFile_.IsOpen()) {
            idsFile_.Assign(KeptIdsName(KeptTempStem()));
            if (Step end = IoStep(idsFile_.Rewrite(1, Check::Off))) return end;
        }
        if (write_)
            if (Step end = IoStep(idsFile_.Write(idsBlock_, Check::Off))) return end;
        idsCrc_ = Crc32(idsBlock_, idsCrc_);
        ids.bytes += static_cast<std::int64_t>(idsBlock_.size());
    }
    textBlock_.clear();
    indexBlock_.clear();
    idsBlock_.clear();
    return {};
}

Step NewKeptPair::Finish()
{
    index.exists = text.exists = stays > 0;
    if (numbered_) {
        if (ids.bytes == 0 && idsBlock_.empty()) idsBlock_ = KeptIdsHead();
        // The trailer is built from the CRC of what precedes it, so head and identities must have
        // passed through Flush first. The second Flush below then adds the trailer to the file and
        // its sum.
        if (Step end = Flush()) return end;
        KeptIds after;
        // Cannot fall below before_.next, so a number given out earlier is not given again after
        // its message was taken out.
        after.next = std::max(before_.next, IdentityOf(before_, static_cast<std::size_t>(records_)));
        after.indexCrc = index.crc;  // every record of the new index is numbered
        idsBlock_ = KeptIdsTrailer(after, static_cast<std::uint64_t>(stays), idsCrc_);
    }
    if (Step end = Flush()) return end;
    ids.exists = numbered_;
    ids.crc = idsCrc_;
    if (!write_) return {};
    if (stays > 0) {
        // The texts on the disk before the records that name them.
        if (Step end = IoStep(textFile_.Sync(Check::Off))) return end;
        if (Step end = IoStep(textFile_.Close(Check::Off))) return end;
        if (Step end = IoStep(indexFile_.Sync(Check::Off))) return end;
        if (Step end = IoStep(indexFile_.Close(Check::Off))) return end;
    }
    if (idsFile_.IsOpen()) {
        if (Step end = IoStep(idsFile_.Sync(Check::Off))) return end;
        if (Step end = IoStep(idsFile_.Close(Check::Off))) return end;
    }
    return SyncDirectory();
}

// The index goes first and the text last, the reverse of their creation in Stays, so an
// interruption between the steps leaves no index without its text.
Step EraseTemporaryKeptPair()
{
    if (Step end = EraseDurably(PairFileName(KeptTempStem(), ".PAR"))) return end;
    if (Step end = EraseDurably(KeptIdsName(KeptTempStem()))) return end;
    return EraseDurably(PairFileName(KeptTempStem(), ".DAT"));
}

Step SumOfKeptText(FileSum& sum) { return SumOfFile(PairFileName(KeptStem(), ".DAT"), sum); }
Step SumOfNewKeptText(FileSum& sum) { return SumOfFile(PairFileName(KeptTempStem(), ".DAT"), sum); }

Step LookAtKeptPair(KeptPairState& s, bool sumText)
{
    s = {};
    const std::string indexName = PairFileName(KeptStem(), ".PAR");
    if (Step end = SumOfFile(indexName, s.index)) return end;
    if (sumText) {
        if (Step end = SumOfKeptText(s.text)) return end;
        s.textSummed = true;
    } else {
        FileNow text;
        if (Step end = Look(PairFileName(KeptStem(), ".DAT"), text)) return end;
        // The size alone is looked up here; the zero CRC means that none was computed, which
        // textSummed, still false, tells.
        s.text = {text.exists, text.size, 0};
    }
    s.indexExists = s.index.exists;
    s.records = s.index.bytes / static_cast<std::int64_t>(QueueIndexRecord::kSize);
    s.partialRecord = EndsInPartialRecord(s.index.bytes);
    // The identities, whole (eight bytes a message), and whether they number
    // the index's first records.
    std::optional<std::vector<std::uint8_t>> idsBytes;
    bool idsThere = false;
    if (Step end = FilePresent(KeptIdsName(KeptStem()), idsThere)) return end;
    if (idsThere)
        if (Step end = ReadWholeFile(KeptIdsName(KeptStem()), kMaxIdsBytes, idsBytes)) return end;
    // An empty KeptIds stands for a missing file, which is a normal state; nullopt stands for a
    // file that is there but cannot be used.
    std::optional<KeptIds> ids = KeptIds{};
    if (idsThere) {
        s.idsFile = idsBytes ? SumOf(true, *idsBytes) : FileSum{true, kMaxIdsBytes, 0};
        ids = idsBytes ? DecodeKeptIds(*idsBytes) : std::nullopt;
        if (ids && static_cast<std::int64_t>(ids->ids.size()) > s.records) ids.reset();
    }
    if (!s.indexExists) {
        s.numbers = ids;
        return {};
    }
    QueuePair kept;
    std::uint16_t code = 0;
    // A text file that is not there holds no text: the index is read alone.
    if (!OpenPairForReading(kept, KeptStem(), &code) && (code != platform::kFileNotFound || !kept.index.IsOpen()))
        return IoStep(code);
    IndexBlocks blocks(kept.index, 0, s.records);
    std::uint32_t numberedCrc = 0;
    const std::size_t numbered = ids ? ids->ids.size() : 0;
    for (std::size_t n = 0;; ++n) {
        std::optional<QueueIndexRecord> record;
        if (Step end = blocks.Next(record)) return end;
        if (!record) break;
        // The index may hold more records than are numbered: with 10 identities and 12 records the
        // CRC covers the first 10. If it differs from indexCrc, the identities do not describe
        // these records and are dropped below.
        if (n < numbered) numberedCrc = Crc32(record->Encode(), numberedCrc);
        if (TextOutsideFile(*record, s.text.bytes)) s.textOutside = true;
    }
    if (Step end = CloseIfOpen(kept.text)) return end;
    if (Step end = CloseIfOpen(kept.index)) return end;
    if (ids && numberedCrc != ids->indexCrc) ids.reset();
    s.numbers = ids;
    return {};
}

FileSum SumOf(bool exists, std::span<const std::uint8_t> bytes)
{
    if (!exists) return {};
    return {true, static_cast<std::int64_t>(bytes.size()), Crc32(bytes)};
}

}  // namespace wandr
