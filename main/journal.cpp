// Journal file: encoding, checksum, the checks a journal must pass before a
// run acts on it, and its durable write, replacement and removal.
#include "main/journal.h"

#include <array>

#include "main/queue.h"
#include "net/netdef.h"
#include "runtime/files.h"
#include "runtime/program_end.h"

namespace wandr {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'W', 'P', 'M', 'J'};
constexpr std::uint8_t kVersion = 2;
// The longest journal the encoder can make is far below this: six texts of at most 256 bytes with
// their length byte and 147 bytes of other fields give 1683.
constexpr std::size_t kMaxJournalBytes = 4096;
// No queue file of a box comes near this; larger sizes are forged or torn.
constexpr std::int64_t kMaxFileBytes = INT64_C(1) << 48;
constexpr std::string_view kForwardPrefix = "Weitergegeben von: WandrPM @ ";
constexpr std::size_t kStampLength = 21;  // " (Mo, 25.12.95 18:30)"

// Why bytes are not a journal of this program, as the refusal says it.
constexpr std::string_view kBadChecksum = "Pr\x81"
                                          "fsumme falsch";
constexpr std::string_view kUnknownVersion = "unbekannte Kennung oder Version";
constexpr std::string_view kBadFields = "Felder unvollst\x84ndig";

// Appends fields without names or padding, so the order of the calls is the file format, and
// Reader has to be called in the same order with the same types.
class Writer {
public:
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U32(std::uint32_t v)
    {
        // Lowest byte first on any host: 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void I64(std::int64_t v) { U64(static_cast<std::uint64_t>(v)); }
    void Text(const std::string& s)
    {
        // The length has one byte, so a longer text is cut to its first 255 bytes and reads back
        // shortened.
        const std::size_t n = std::min<std::size_t>(s.size(), 255);
        U8(static_cast<std::uint8_t>(n));
        bytes.insert(bytes.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    }
    void Pair(const PairSizes& p)
    {
        // A pair takes 17 bytes, the sizes being written even when it did not exist.
        U8(p.existed ? 1 : 0);
        I64(p.indexBytes);
        I64(p.textBytes);
    }
    std::vector<std::uint8_t> bytes;
};

// Takes the fields back in Writer's order. A failure sticks: reads beyond the end give 0 and clear
// ok_, so the caller can read all fields in a row and ask once at the end, but must use none of
// them before that.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : bytes_(b) {}
    bool ok() const { return ok_; }
    bool AtEnd() const { return pos_ == bytes_.size(); }
    std::uint8_t U8()
    {
        if (pos_ >= bytes_.size()) {
            ok_ = false;
            return 0;
        }
        return bytes_[pos_++];
    }
    std::uint32_t U32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(U8()) << (8 * i);
        return v;
    }
    std::uint64_t U64()
    {
        std::uint64_t v = 0;
        // Each byte is widened before the shift; a shift by 32 or more on a plain int would be
        // undefined.
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(U8()) << (8 * i);
        return v;
    }
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    std::string Text()
    {
        const std::size_t n = U8();
        // The bounds are checked before the iterators are formed. On failure the position stays
        // and the text is empty.
        if (pos_ + n > bytes_.size()) ok_ = false;
        if (!ok_) return {};
        std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return s;
    }
    PairSizes Pair()
    {
        PairSizes p;
        const std::uint8_t existed = U8();
        // Only 0 and 1 are flags; another value fails the journal instead of being read as true.
        if (existed > 1) ok_ = false;
        p.existed = existed == 1;
        p.indexBytes = I64();
        p.textBytes = I64();
        return p;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// For steps whose success the journal's promise rests on: a failure ends the program here, so the
// code after a call may count on the step being done.
void Durable(platform::ResultCode code)
{
    if (code != platform::kOk) FatalExit(platform::ExitCodeOf(code));
}

bool InRange(std::int64_t bytes) { return bytes >= 0 && bytes <= kMaxFileBytes; }

bool WholeRecords(std::int64_t bytes) { return bytes % static_cast<std::int64_t>(QueueIndexRecord::kSize) == 0; }

// Sizes a target pair can have had: a pair that did not exist had none.
bool PlausiblePair(const PairSizes& p)
{
    // The range is checked before the remainder, so only sizes from 0 up to the limit are tested
    // for whole index records.
    if (!InRange(p.indexBytes) || !InRange(p.textBytes) || !WholeRecords(p.indexBytes)) return false;
    return p.existed || (p.indexBytes == 0 && p.textBytes == 0);
}

// After the appends a pair holds at least what it held before.
bool PlausibleAfter(const PairSizes& before, const PairSizes& after, std::int64_t done)
{
    if (!PlausiblePair(after)) return false;
    // A pair still absent after the run must have been absent before it and cannot have received a
    // message.
    if (!after.existed) return !before.existed && done == 0;
    return after.indexBytes >= before.indexBytes && after.textBytes >= before.textBytes;
}

bool PlausibleSizes(const Journal& j)
{
    const std::int64_t records = j.sourceIndexBytes / static_cast<std::int64_t>(QueueIndexRecord::kSize);
    if (!InRange(j.sourceIndexBytes) || !InRange(j.sourceTextBytes) || !WholeRecords(j.sourceIndexBytes)) return false;
    if (!PlausiblePair(j.dest) || !PlausiblePair(j.kept)) return false;
    // The messages done in both targets together cannot outnumber the source's records: of 5
    // records with 3 in one target, at most 2 are in the other. Subtracting instead of adding
    // keeps huge values from overflowing, and relies on the earlier terms having bounded destDone.
    if (j.destDone < 0 || j.keptDone < 0 || j.destDone > records || j.keptDone > records - j.destDone) return false;
    // While messages are still being moved the sizes afterwards are not known, so they must hold
    // their defaults. In the other phase the destination must exist, and neither pair may have
    // shrunk.
    if (j.phase == JournalPhase::Moving) return j.destAfter == PairSizes{} && j.keptAfter == PairSizes{};
    return j.destAfter.existed && PlausibleAfter(j.dest, j.destAfter, j.destDone) &&
           PlausibleAfter(j.kept, j.keptAfter, j.keptDone);
}

bool PlausibleForwardLine(const std::string& line, std::string_view to)
{
    // The exact length is tested first, which keeps the positions used below inside the line. For
    // a box name of 3 characters it is 29 + 3 + 21 = 53.
    const std::size_t head = kForwardPrefix.size() + to.size();
    return line.size() == head + kStampLength && line.starts_with(kForwardPrefix) &&
           std::string_view(line).substr(kForwardPrefix.size(), to.size()) == to &&
           std::string_view(line).substr(head, 2) == " (" && line.back() == ')' && line.find('\r') == std::string::npos;
}

}  // namespace

// The order and width of the fields must match DecodeJournal step by step; a change to either
// needs a new kVersion, or older journals would be read with shifted fields.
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
    w.I64(j.sourceIndexBytes);
    w.I64(j.sourceTextBytes);
    w.U32(j.sourceIndexCrc);
    w.Pair(j.dest);
    w.Pair(j.kept);
    w.I64(j.destDone);
    w.I64(j.keptDone);
    w.U8(j.deduplicate ? 1 : 0);
    w.Pair(j.destAfter);
    w.Pair(j.keptAfter);
    // The argument is computed before U32 appends anything, so the checksum covers all bytes
    // before it and not itself.
    w.U32(Crc32(w.bytes));
    return w.bytes;
}

DecodedJournal DecodeJournal(std::span<const std::uint8_t> bytes)
{
    // Ten bytes are the least: magic, version, phase and checksum. This also keeps the subtraction
    // of 4 below from wrapping around.
    if (bytes.size() < kMagic.size() + 6 || bytes.size() > kMaxJournalBytes) return {std::nullopt, kBadChecksum};
    const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
    Reader tail(bytes.subspan(body.size()));
    // The checksum comes before any field, so a torn file is reported as damaged, while a whole
    // one with another version gets its own reason.
    if (tail.U32() != Crc32(body)) return {std::nullopt, kBadChecksum};
    Reader r(body);
    for (std::uint8_t m : kMagic)
        if (r.U8() != m) return {std::nullopt, kUnknownVersion};
    if (r.U8() != kVersion) return {std::nullopt, kUnknownVersion};
    Journal j;
    const std::uint8_t phase = r.U8();
    // Tested as a number before the cast, so that the enum only takes values the code handles.
    if (phase != static_cast<std::uint8_t>(JournalPhase::Moving) &&
        phase != static_cast<std::uint8_t>(JournalPhase::Moved))
        return {std::nullopt, kUnknownVersion};
    j.phase = static_cast<JournalPhase>(phase);
    for (std::string* s : {&j.sourceStem, &j.destStem, &j.keptStem, &j.from, &j.to, &j.forwardLine}) *s = r.Text();
    for (platform::FileIdentity* id : {&j.sourceIndexId, &j.sourceTextId}) {
        id->device = r.U64();
        id->inode = r.U64();
    }
    j.sourceIndexBytes = r.I64();
    j.sourceTextBytes = r.I64();
    j.sourceIndexCrc = r.U32();
    j.dest = r.Pair();
    j.kept = r.Pair();
    j.destDone = r.I64();
    j.keptDone = r.I64();
    const std::uint8_t deduplicate = r.U8();
    j.deduplicate = deduplicate == 1;
    j.destAfter = r.Pair();
    j.keptAfter = r.Pair();
    // One check for all reads above. Bytes left over are refused as well, even under a matching
    // checksum.
    if (!r.ok() || !r.AtEnd() || deduplicate > 1) return {std::nullopt, kBadFields};
    return {j, {}};
}

// Returns the first reason the journal does not belong to this run, or an empty view when it fits.
// The names are compared first, so the checks of sizes and line only judge a journal of the same
// queues and boxes.
std::string_view JournalMisfit(const Journal& j, const JournalExpectation& run)
{
    if (j.sourceStem != run.sourceStem) return "andere Quell-Queue";
    if (j.destStem != run.destStem) return "andere Ziel-Queue";
    if (j.keptStem != run.keptStem) return "andere Behalten-Queue";
    if (j.from != run.from || j.to != run.to) return "andere Boxnamen";
    if (!PlausibleSizes(j))
        return "Gr\x94\xE1"
               "en ung\x81ltig";
    if (!PlausibleForwardLine(j.forwardLine, j.to)) return "Weitergabezeile ung\x81ltig";
    return {};
}

std::string JournalName() { return std::string(NetIOPath().view()) + "WANDRPM.JRN"; }
std::string JournalTemporaryName() { return std::string(NetIOPath().view()) + "WANDRPM.JR~"; }

bool JournalExists() { return platform::EntryExists(JournalName(), true); }
bool JournalTemporaryExists() { return platform::EntryExists(JournalTemporaryName(), true); }

DecodedJournal ReadJournal()
{
    BinaryFile file;
    file.Assign(JournalName());
    file.Reset(1);
    const std::int64_t size = file.Size();
    // Checked before the buffer is allocated, so a huge file under this name costs no memory; it
    // is refused like a torn one.
    if (size > static_cast<std::int64_t>(kMaxJournalBytes)) {
        file.Close();
        return {std::nullopt, kBadChecksum};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    file.Read(bytes);
    file.Close();
    return DecodeJournal(bytes);
}

// The order is what makes the write durable: the new content is synced under the temporary name
// before it takes the journal's name, and the directory is synced last, so that the new name
// itself lasts. Replacing before the sync could leave the journal's name on incomplete content
// after a crash.
void WriteJournal(const Journal& journal)
{
    // A temporary left by an interrupted write held no claim yet.
    if (JournalTemporaryExists()) RemoveJournalTemporary();
    BinaryFile file;
    file.Assign(JournalTemporaryName());
    file.Rewrite(1);
    file.Write(EncodeJournal(journal));
    file.Sync();
    file.Close();
    Durable(platform::ReplaceFile(JournalTemporaryName(), JournalName()));
    Durable(platform::SyncDirectoryOf(JournalName()));
}

void RemoveJournal()
{
    BinaryFile file;
    file.Assign(JournalName());
    file.Erase();
    // Without this sync the erased entry could reappear after a crash, and a later run would find
    // a journal already done with.
    Durable(platform::SyncDirectoryOf(JournalName()));
}

void RemoveJournalTemporary()
{
    BinaryFile file;
    file.Assign(JournalTemporaryName());
    file.Erase();
    Durable(platform::SyncDirectoryOf(JournalTemporaryName()));
}

}  // namespace wandr
