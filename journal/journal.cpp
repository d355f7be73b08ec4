// Journal file: encoding, checksum, the checks a journal must pass before a
// run acts on it, and its durable write, replacement and removal.
#include "journal/journal.h"

#include <array>

#include "journal/kept_journal.h"
#include "net/netdef.h"
#include "queue/queue.h"
#include "util/byte_codec.h"

namespace wandr {

namespace {

// Turns a Journal into bytes and back, and judges whether a journal found on disk fits the present
// run. EncodeJournal and DecodeJournal walk the fields in one fixed order, so a new field needs
// the same place in both and a new version. ReadJournal decodes and brings the kept stem up to its
// present name; JournalMisfit compares a journal with the run and returns a reason, which
// JournalMisfitDetail turns into lines. Decoding shows that the bytes are whole and well formed,
// while sizes and counts are judged in JournalMisfit.
constexpr std::array<std::uint8_t, 4> kMagic = {'W', 'P', 'M', 'J'};
constexpr std::uint8_t kVersion = 4;
constexpr std::uint8_t kOldestVersion = 2;
constexpr std::size_t kMaxJournalBytes = 4096;
// No queue file of a box comes near this; larger sizes are forged or torn.
constexpr std::int64_t kMaxFileBytes = INT64_C(1) << 48;
constexpr std::int64_t kRecord = static_cast<std::int64_t>(QueueIndexRecord::kSize);

constexpr std::string_view kBadChecksum = misfit::kChecksum;
constexpr std::string_view kUnknownVersion = misfit::kVersion;
constexpr std::string_view kBadFields = misfit::kFields;

using journal_codec::Reader;
using journal_codec::Writer;

// The bit pattern passes through unchanged, so a negative value survives the round trip: -1 is
// written as eight bytes 0xFF and comes back as -1. A negative sourceIndexBytes is thus still
// visible to InRange and refused there.
void PutI64(Writer& w, std::int64_t v) { w.U64(static_cast<std::uint64_t>(v)); }
std::int64_t GetI64(Reader& r) { return static_cast<std::int64_t>(r.U64()); }

void PutPair(Writer& w, const PairSizes& p)
{
    w.U8(p.existed ? 1 : 0);
    PutI64(w, p.indexBytes);
    PutI64(w, p.textBytes);
    w.U32(p.indexTail);
    w.U32(p.textTail);
}

// Reads what PutPair wrote, or the shorter form of version 2, whose tails stay at their defaults.
// A flag above 1 marks the reader as failed instead of returning, and DecodeJournal refuses the
// journal at its closing check.
PairSizes GetPair(Reader& r, std::uint8_t version)
{
    PairSizes p;
    const std::uint8_t existed = r.U8();
    if (existed > 1) r.Fail();
    p.existed = existed == 1;
    p.indexBytes = GetI64(r);
    p.textBytes = GetI64(r);
    if (version >= 3) {
        p.indexTail = r.U32();
        p.textTail = r.U32();
    }
    return p;
}

bool InRange(std::int64_t bytes) { return bytes >= 0 && bytes <= kMaxFileBytes; }

bool WholeRecords(std::int64_t bytes) { return bytes % static_cast<std::int64_t>(QueueIndexRecord::kSize) == 0; }

// After the appends a pair holds at least what it held before.
bool PlausibleAfter(const PairSizes& before, const PairSizes& after, std::int64_t done)
{
    if (!PlausiblePair(after)) return false;
    if (!after.existed) return !before.existed && done == 0;
    return after.indexBytes >= before.indexBytes && after.textBytes >= before.textBytes;
}

// Compares the recorded numbers with one another, without a look at the files. With ten source
// records and sourceFirst 3, seven remain: destDone 4 and keptDone 3 pass if the targets hold that
// many, 4 and 4 do not. Each count is bounded by its target before the two are added, so absurd
// values cannot overflow the sum.
bool PlausibleSizes(const Journal& j)
{
    const std::int64_t records = j.sourceIndexBytes / static_cast<std::int64_t>(QueueIndexRecord::kSize);
    if (!InRange(j.sourceIndexBytes) || !InRange(j.sourceTextBytes) || !WholeRecords(j.sourceIndexBytes)) return false;
    if (!PlausiblePair(j.dest) || !PlausiblePair(j.kept)) return false;
    if (j.sourceFirst < 0 || j.sourceFirst > records) return false;
    // Messages already done lie in the target they were appended to, and
    // each came from one source record.
    if (j.destDone < 0 || j.keptDone < 0 || j.destDone > j.dest.indexBytes / kRecord ||
        j.keptDone > j.kept.indexBytes / kRecord || j.destDone + j.keptDone > records - j.sourceFirst)
        return false;
    // While appends are under way there are no final sizes, so both pairs must still be the
    // defaults. Once moved, the destination must exist, but the kept pair may be absent if it was
    // absent before and nothing was done in it.
    if (j.phase == JournalPhase::Moving) return j.destAfter == PairSizes{} && j.keptAfter == PairSizes{};
    return j.destAfter.existed && PlausibleAfter(j.dest, j.destAfter, j.destDone) &&
           PlausibleAfter(j.kept, j.keptAfter, j.keptDone);
}

}  // namespace

// Writes the present layout whatever j.version says, so a journal read in an older layout and
// written again becomes version 4. The checksum covers the bytes before it, magic and version
// included.
std::vector<std::uint8_t> EncodeJournal(const Journal& j)
{
    Writer w;
    for (std::uint8_t m : kMagic) w.U8(m);
    w.U8(kVersion);
    w.U8(static_cast<std::uint8_t>(j.phase));
    for (const std::string* s : {&j.sourceStem, &j.destStem, &j.keptStem, &j.from, &j.to, &j.forwardLine}) w.Text(*s);
    for (const platform::FileIdentity* id : {&j.sourceIndexId, &j.sourceTextId}) {
        w.U64(id->device);
        w.U64(id->inode);
    }
    PutI64(w, j.sourceIndexBytes);
    PutI64(w, j.sourceTextBytes);
    w.U32(j.sourceIndexCrc);
    PutI64(w, j.sourceFirst);
    PutPair(w, j.dest);
    PutPair(w, j.kept);
    PutI64(w, j.destDone);
    PutI64(w, j.keptDone);
    w.U8(j.deduplicate ? 1 : 0);
    PutPair(w, j.destAfter);
    PutPair(w, j.keptAfter);
    w.Text(j.takenStem);
    w.U32(Crc32(w.bytes));
    return w.bytes;
}

DecodedJournal DecodeJournal(std::span<const std::uint8_t> bytes)
{
    // Magic (4), version (1), phase (1) and checksum (4) make ten bytes, the least accepted. The
    // lower bound also keeps the subtraction of 4 below from wrapping.
    if (bytes.size() < kMagic.size() + 6 || bytes.size() > kMaxJournalBytes) return {std::nullopt, kBadChecksum};
    const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
    Reader tail(bytes.subspan(body.size()));
    // Compared before a field of the body is read, so a torn file is reported as damaged and not
    // as an unknown version or a bad field.
    if (tail.U32() != Crc32(body)) return {std::nullopt, kBadChecksum};
    Reader r(body);
    for (std::uint8_t m : kMagic)
        if (r.U8() != m) return {std::nullopt, kUnknownVersion};
    Journal j;
    j.version = r.U8();
    if (j.version < kOldestVersion || j.version > kVersion) return {std::nullopt, kUnknownVersion};
    const std::uint8_t phase = r.U8();
    if (phase != static_cast<std::uint8_t>(JournalPhase::Moving) &&
        phase != static_cast<std::uint8_t>(JournalPhase::Moved))
        return {std::nullopt, kUnknownVersion};
    j.phase = static_cast<JournalPhase>(phase);
    for (std::string* s : {&j.sourceStem, &j.destStem, &j.keptStem, &j.from, &j.to, &j.forwardLine}) *s = r.Text();
    for (platform::FileIdentity* id : {&j.sourceIndexId, &j.sourceTextId}) {
        id->device = r.U64();
        id->inode = r.U64();
    }
    j.sourceIndexBytes = GetI64(r);
    j.sourceTextBytes = GetI64(r);
    j.sourceIndexCrc = r.U32();
    if (j.version >= 3) j.sourceFirst = GetI64(r);
    j.dest = GetPair(r, j.version);
    j.kept = GetPair(r, j.version);
    j.destDone = GetI64(r);
    j.keptDone = GetI64(r);
    const std::uint8_t deduplicate = r.U8();
    j.deduplicate = deduplicate == 1;
    j.destAfter = GetPair(r, j.version);
    j.keptAfter = GetPair(r, j.version);
    if (j.version >= 4) j.takenStem = r.Text();
    // Failures inside the reader are gathered here, the bad flags from GetPair among them. Bytes
    // left over mean that the layout is not the one the version promises.
    if (!r.ok() || !r.AtEnd() || deduplicate > 1) return {std::nullopt, kBadFields};
    return {j, {}};
}

// Stops at the first disagreement. The names come before PlausibleSizes, so a journal of another
// run is reported by what it names rather than by its numbers.
std::string_view JournalMisfit(const Journal& j, const JournalExpectation& run)
{
    if (j.sourceStem != run.sourceStem) return misfit::kSource;
    if (!j.takenStem.empty() && j.takenStem != run.takenStem) return misfit::kSource;
    if (j.destStem != run.destStem) return misfit::kDestination;
    if (j.keptStem != run.keptStem) return misfit::kKept;
    if (j.from != run.from || j.to != run.to) return misfit::kBoxes;
    if (!PlausibleSizes(j)) return misfit::kSizes;
    if (!PlausibleForwardLine(j.forwardLine, j.to)) return misfit::kForwardLine;
    return {};
}

// The reason is matched by its text against the constants JournalMisfit returns. For
// misfit::kSizes no branch applies and the result is empty.
std::vector<std::string> JournalMisfitDetail(const Journal& j, const JournalExpectation& run, std::string_view reason)
{
    if (reason == misfit::kSource) return {RecordedLine("Quell-Queue", j.sourceStem, "erwartet", run.sourceStem)};
    if (reason == misfit::kDestination) return {RecordedLine("Ziel-Queue", j.destStem, "erwartet", run.destStem)};
    if (reason == misfit::kKept) return {RecordedLine("Behalten-Queue", j.keptStem, "erwartet", run.keptStem)};
    if (reason == misfit::kBoxes)
        return {RecordedLine("Boxen", j.from + " -> " + j.to, "erwartet",
                             std::string(run.from) + " -> " + std::string(run.to))};
    if (reason == misfit::kForwardLine)
        return {RecordedLine("Weitergabezeile", "'" + j.forwardLine + "'", "erwartet",
                             "'Weitergegeben von: WandrPM @ " + j.to + " (<Datum>)'")};
    return {};
}

std::string JournalName() { return std::string(NetIOPath().view()) + "WANDRPM.JRN"; }
std::string JournalTemporaryName() { return std::string(NetIOPath().view()) + "WANDRPM.JR~"; }

Step JournalExists(bool& exists) { return FilePresent(JournalName(), exists); }
Step JournalTemporaryExists(bool& exists) { return FilePresent(JournalTemporaryName(), exists); }

Step ReadJournal(DecodedJournal& decoded)
{
    std::optional<std::vector<std::uint8_t>> bytes;
    if (Step end = ReadJournalFile(JournalName(), static_cast<std::int64_t>(kMaxJournalBytes), bytes)) return end;
    // When no bytes come back, the refusal is the same as for a broken checksum, so the caller has
    // one path for a file it cannot use.
    decoded = bytes ? DecodeJournal(*bytes) : DecodedJournal{std::nullopt, kBadChecksum};
    // A journal of the program before names the kept pair as it was called then.
    if (decoded.journal) decoded.journal->keptStem = TakenOverStem(decoded.journal->keptStem);
    return {};
}

Step WriteJournal(const Journal& journal)
{
    // The journal is encoded in full before the file operation starts. Both names lie in the same
    // directory, which lets the rename replace the old journal in one step.
    return WriteJournalFile(JournalName(), JournalTemporaryName(), EncodeJournal(journal));
}

Step RemoveJournal() { return EraseDurably(JournalName()); }

Step RemoveJournalTemporary() { return EraseDurably(JournalTemporaryName()); }

}  // namespace wandr
