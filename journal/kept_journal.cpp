// The kept commands' journal: encoding, checksum, durable write and removal.
#include "journal/kept_journal.h"

#include <algorithm>
#include <array>

#include "net/netdef.h"
#include "queue/queue.h"
#include "util/byte_codec.h"

namespace wandr {

namespace {

// Stores the state of a command on the kept pair as bytes, handles the ranges of identities it
// takes out, and supplies the names of its files. The magic differs from the run journal's in its
// last letter, so neither decoder accepts the other's file. Names are built anew on each call from
// the queue path and the switch oldNames. Writing, reading and removing the journal use these
// names, so UseOldKeptNames redirects them too.
constexpr std::array<std::uint8_t, 4> kMagic = {'W', 'P', 'M', 'K'};
constexpr std::uint8_t kVersion = 3;
// A range a selected run of messages: a journal of a kept pair of any size.
constexpr std::int64_t kMaxJournalBytes = 8 << 20;

using journal_codec::Reader;
using journal_codec::Writer;

void PutSum(Writer& w, const FileSum& f)
{
    w.U8(f.exists ? 1 : 0);
    w.U64(static_cast<std::uint64_t>(f.bytes));
    w.U32(f.crc);
}

FileSum GetSum(Reader& r)
{
    FileSum f;
    const std::uint8_t flag = r.U8();
    if (flag > 1) r.Fail();
    f.exists = flag == 1;
    f.bytes = static_cast<std::int64_t>(r.U64());
    f.crc = r.U32();
    return f;
}

std::optional<KeptJournal> Refused(std::string_view& why, std::string_view reason)
{
    why = reason;
    return std::nullopt;
}

}  // namespace

// Finds the first range that starts above id and looks at the one before it. For [3, 5] and [9,
// 9], id 5 lands on [3, 5] and is inside, id 7 lands there too but lies past its end, and id 2 has
// no range before it. An empty list holds nothing.
bool InRanges(const std::vector<IdRange>& ranges, std::uint64_t id)
{
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), id,
                                        [](std::uint64_t v, const IdRange& r) { return v < r.first; });
    return after != ranges.begin() && id <= std::prev(after)->last;
}

// NewKeptPair::Taken sets `follows` when no message stayed since the last one taken. Taking 3 and
// 4, keeping 5 and taking 6 gives [3, 4] and [6, 6]. If 7 follows 4 directly in the walk, the
// range runs on to 7 and covers the gap.
void AddToRanges(std::vector<IdRange>& ranges, std::uint64_t id, bool follows)
{
    if (follows && !ranges.empty() && ranges.back().last < id)
        ranges.back().last = id;
    else
        ranges.push_back({id, id});
}

// The phase must be Moving or Moved here, since DecodeKeptJournal accepts no other in the version
// written.
std::vector<std::uint8_t> EncodeKeptJournal(const KeptJournal& j)
{
    Writer w;
    for (std::uint8_t m : kMagic) w.U8(m);
    w.U8(kVersion);
    w.U8(static_cast<std::uint8_t>(j.phase));
    w.U8(static_cast<std::uint8_t>(j.action));
    for (const std::string* s : {&j.keptStem, &j.tempStem, &j.destStem, &j.from, &j.to, &j.target, &j.forwardLine})
        w.Text(*s);
    w.U32(static_cast<std::uint32_t>(j.selected.size()));
    for (const IdRange& range : j.selected) {
        w.U64(range.first);
        w.U64(range.last);
    }
    for (const FileSum* f : {&j.keptIndex, &j.keptText, &j.newIndex, &j.newText, &j.keptIds, &j.newIds}) PutSum(w, *f);
    w.U8(j.dest.existed ? 1 : 0);
    w.U64(static_cast<std::uint64_t>(j.dest.indexBytes));
    w.U64(static_cast<std::uint64_t>(j.dest.textBytes));
    w.U32(j.dest.indexTail);
    w.U32(j.dest.textTail);
    w.U32(Crc32(w.bytes));
    return w.bytes;
}

std::optional<KeptJournal> DecodeKeptJournal(std::span<const std::uint8_t> bytes, std::string_view* misfit)
{
    std::string_view ignored;
    std::string_view& why = misfit != nullptr ? *misfit : ignored;
    // Set ahead so that the plain returns of nullopt below carry it; it becomes kFields once magic
    // and version are accepted. That text also stays after a success, so `misfit` has a meaning
    // only beside nullopt.
    why = misfit::kChecksum;
    if (bytes.size() < kMagic.size() + 6) return std::nullopt;
    const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
    Reader tail(bytes.subspan(body.size()));
    if (tail.U32() != Crc32(body)) return std::nullopt;
    Reader r(body);
    for (std::uint8_t m : kMagic)
        if (r.U8() != m) return Refused(why, misfit::kVersion);
    KeptJournal j;
    j.version = r.U8();
    if (j.version < 1 || j.version > kVersion) return Refused(why, misfit::kVersion);
    why = misfit::kFields;
    // Version 1 has no phase byte, and the struct's default, Moving, would claim more than the
    // file says.
    j.phase = KeptJournal::Phase::Unknown;
    if (j.version >= 2) {
        const std::uint8_t phase = r.U8();
        if (phase != 1 && phase != 2) return std::nullopt;
        j.phase = static_cast<KeptJournal::Phase>(phase);
    }
    const std::uint8_t action = r.U8();
    if (action != 1 && action != 2) return std::nullopt;
    j.action = static_cast<KeptJournal::Action>(action);
    for (std::string* s : {&j.keptStem, &j.tempStem, &j.destStem, &j.from, &j.to, &j.target, &j.forwardLine})
        *s = r.Text();
    const std::uint32_t count = r.U32();
    // An entry takes at least 4 bytes, so a greater count cannot be true. The loop below also
    // stops once the reader has failed.
    if (count > body.size() / 4) return std::nullopt;
    // Before version 3 the record numbers of a pair without identities,
    // whose record n has the identity n + 1.
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
        if (j.version < 3) {
            // Widened before the addition, so record 4294967295 becomes identity 4294967296
            // instead of wrapping to 0.
            const std::uint64_t id = std::uint64_t{r.U32()} + 1;
            j.selected.push_back({id, id});
            continue;
        }
        const std::uint64_t first = r.U64();
        j.selected.push_back({first, r.U64()});
    }
    for (FileSum* f : {&j.keptIndex, &j.keptText, &j.newIndex, &j.newText}) *f = GetSum(r);
    if (j.version >= 3)
        for (FileSum* f : {&j.keptIds, &j.newIds}) *f = GetSum(r);
    const std::uint8_t existed = r.U8();
    j.dest.existed = existed == 1;
    j.dest.indexBytes = static_cast<std::int64_t>(r.U64());
    j.dest.textBytes = static_cast<std::int64_t>(r.U64());
    if (j.version >= 2) {
        j.dest.indexTail = r.U32();
        j.dest.textTail = r.U32();
    }
    if (!r.ok() || !r.AtEnd() || existed > 1) return std::nullopt;
    return j;
}

namespace {

// Goes from false to true and not back. A name fetched before the switch keeps its value, so
// UseOldKeptNames belongs before the first use of the names.
bool oldNames = false;

std::string InQueues(std::string_view name) { return std::string(NetIOPath().view()) + std::string(name); }

}  // namespace

std::string KeptStem() { return oldNames ? OldKeptStem() : InQueues(kKeptPairName); }
std::string KeptTempStem() { return oldNames ? OldKeptTempStem() : InQueues(kKeptTempPairName); }
std::string KeptJournalName() { return oldNames ? OldKeptJournalName() : InQueues(kKeptPairName) + ".JRN"; }
std::string KeptJournalTempName() { return oldNames ? OldKeptJournalTempName() : InQueues(kKeptPairName) + ".JR~"; }
std::string OldKeptStem() { return InQueues(kOldKeptPairName); }
std::string OldKeptTempStem() { return InQueues(kOldKeptTempPairName); }
std::string OldKeptJournalName() { return OldKeptStem() + ".JRN"; }
std::string OldKeptJournalTempName() { return OldKeptStem() + ".JRT"; }

// Compares the full stem, path included. After UseOldKeptNames the present names are the old ones,
// so a stem under them comes back unchanged.
std::string TakenOverStem(const std::string& stem)
{
    if (stem == OldKeptStem()) return KeptStem();
    if (stem == OldKeptTempStem()) return KeptTempStem();
    return stem;
}

void UseOldKeptNames() { oldNames = true; }

Step WriteKeptJournal(const KeptJournal& journal)
{
    return WriteJournalFile(KeptJournalName(), KeptJournalTempName(), EncodeKeptJournal(journal));
}

Step ReadKeptJournalBytes(std::optional<std::vector<std::uint8_t>>& bytes)
{
    return ReadJournalFile(KeptJournalName(), kMaxJournalBytes, bytes);
}

Step RemoveKeptJournal() { return EraseDurably(KeptJournalName()); }

}  // namespace wandr
