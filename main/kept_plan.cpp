// The kept commands' walk over the kept pair: the messages taken out and
// what stays, one record and one text at a time.
#include "main/kept_plan.h"

#include <algorithm>
#include <vector>

#include "main/kept_reason.h"
#include "main/mover.h"
#include "net/netnames.h"
#include "queue/queue.h"
#include "queue/queue_check.h"
#include "text/text.h"
#include "util/byte_codec.h"

namespace wandr {

namespace {

constexpr std::size_t kMessageBufferSize = 32768;  // the run's message buffer
constexpr std::size_t kLongestText = 65535;        // TextLength is 16 bits

// A message sent on to the WandrTo box gets the run's three lines when the
// run would move it now; any other goes unchanged. Both get Status 0.
std::span<const std::uint8_t> SentForm(const KeptTarget& t, QueueIndexRecord& out, std::span<const std::uint8_t> text,
                                       TextChannel& report, std::span<std::uint8_t> buffer)
{
    // A copy of the record as it was kept: the decision is made on it, while the rewrite works on
    // the caller's record.
    const QueueIndexRecord r = out;
    std::span<const std::uint8_t> bytes = text;
    // The conditions run from cheap to costly, and the rewrite comes last because it changes the
    // record and fills the buffer. If one of them fails, the original text is returned; otherwise
    // the span lies in the buffer and its length is the rewritten record's, so it holds only until
    // the next message uses the buffer.
    if (r.kind == QueueIndexRecord::kPersonal && t.box == t.to &&
        DecideKept(r, text, t.from, t.to).reason == KeptReason::Movable &&
        RewriteMessage(report, out, text, buffer, t.lines, t.from, t.to))
        bytes = std::span<const std::uint8_t>(buffer).first(out.textLength);
    out.status = 0;
    return bytes;
}

// Reports one chosen message and hands it to the visitor. The record comes by value, so the walk's
// own copy stays unchanged. Reason and address are taken before SentForm may alter it, so the
// report describes the message as it was kept.
Step Taken(const KeptTarget& t, std::uint64_t id, QueueIndexRecord r, std::span<const std::uint8_t> text,
           TextChannel& report, bool dryRun, std::span<std::uint8_t> buffer, KeptVisitor& v)
{
    std::string head = "Behaltene PM ";
    head.append(std::to_string(id)).append(" (").append(ReasonText(r, text, t)).append(") ");
    // Only the wording changes in a dry run; the visitor is called all the same and has to know by
    // itself what it may do.
    if (dryRun) head.append("w\x81rde ");
    const Str255 address = TrimRight(AddressText(r.addrUser, r.addrBox).view());
    if (t.action != KeptJournal::Action::Send) {
        report.WriteLn({head, "gel\x94scht: P", address});
        return v.Taken(r, text, id);
    }
    const std::span<const std::uint8_t> bytes = SentForm(t, r, text, report, buffer);
    report.WriteLn({head, "weitergegeben an ", t.box, ": P", address});
    return v.Taken(r, bytes, id);
}

}  // namespace

std::string ReasonText(const QueueIndexRecord& r, std::span<const std::uint8_t> text, const KeptTarget& t)
{
    // The reasons apply to personal mail only, so any other kind is named before DecideKept is
    // asked.
    if (r.kind != QueueIndexRecord::kPersonal) return "keine PM";
    return std::string(ReasonKey(DecideKept(r, text, t.from, t.to).reason));
}

namespace {

// The text file's CRC-32 and that of the texts that stay, from one CRC-32
// of each run of staying texts and of each text taken out.
class TextSums {
public:
    void Stays(std::span<const std::uint8_t> text)
    {
        // Staying texts are summed as one continuous run, which later goes into both sums. With A
        // staying, B taken out and C staying, old_ becomes the sum of A, B, C and staying_ that of
        // A, C.
        run_ = Crc32(text, run_);
        runBytes_ += static_cast<std::int64_t>(text.size());
    }
    void Taken(std::span<const std::uint8_t> text)
    {
        // The run before this text must be added first, or old_ would have the texts in the wrong
        // order.
        EndRun();
        old_ = Crc32Combine(old_, Crc32(text), static_cast<std::int64_t>(text.size()));
    }
    void End(FileSum& old, std::uint32_t& staying, std::int64_t bytes)
    {
        EndRun();
        old = {true, bytes, old_};
        staying = staying_;
    }

private:
    void EndRun()
    {
        old_ = Crc32Combine(old_, run_, runBytes_);
        staying_ = Crc32Combine(staying_, run_, runBytes_);
        run_ = 0;
        runBytes_ = 0;
    }
    std::uint32_t old_ = 0, staying_ = 0, run_ = 0;
    std::int64_t runBytes_ = 0;
};

}  // namespace

Step WalkKept(const KeptWalk& w, KeptVisitor& v)
{
    // Cleared at the start and filled only at the end of a full walk, so after an early return or
    // with unsuitable offsets the caller finds an empty sum, not a partial one.
    if (w.oldText != nullptr) *w.oldText = {};
    QueuePair kept;
    std::uint16_t code = 0;
    if (!OpenPairForReading(kept, KeptStem(), &code)) {
        // Counts as success, without a call to the visitor; any other failure to open ends the
        // walk with its code.
        if (code == platform::kFileNotFound) return {};  // no kept pair: nothing to walk
        return IoStep(code);
    }
    std::int64_t records = 0, textBytes = 0;
    if (Step end = IoStep(kept.index.Size(records, Check::Off))) return end;
    if (Step end = TextBytes(kept, textBytes)) return end;
    // Allocated once and reused for each record, so a visitor must copy what it wants to keep
    // beyond its call.
    std::vector<std::uint8_t> textBuffer(kLongestText), message(kMessageBufferSize);
    // Otherwise only the texts of chosen messages are read.
    const bool allTexts = w.choosesByText || v.WantsStayingTexts();
    // The texts read one after the other from the start: their sums are the file's.
    bool following = allTexts && w.oldText != nullptr;
    // The offset at which the next text must start. Texts of 100 and 50 bytes have to lie at 0 and
    // 100, and the file must then end at 150. A gap, an overlap or another order ends the summing
    // for good, but not the walk.
    std::int64_t followed = 0;
    TextSums sums;
    IndexBlocks blocks(kept.index, 0, records);
    // The position counts staying records too, since it is what leads to the identity.
    for (std::size_t n = 0;; ++n) {
        std::optional<QueueIndexRecord> record;
        if (Step end = blocks.Next(record)) return end;
        if (!record) break;
        const std::uint64_t id = IdentityOf(w.ids, n);
        // A text that lies outside the file is not read: chooser and visitor get no text for a
        // staying message, and a chosen one is handed on with empty bytes.
        const bool inFile = !TextOutsideFile(*record, textBytes);
        std::optional<KeptText> text;
        auto read = [&]() -> Step {
            std::span<const std::uint8_t> bytes;
            if (Step end = TextOf(kept, *record, textBuffer, bytes)) return end;
            text = KeptText{bytes};
            return {};
        };
        if (inFile && allTexts)
            if (Step end = read()) return end;
        // Empty texts cover no bytes, so their offset does not matter.
        if (record->textLength > 0) {
            following = following && inFile && record->textOffset == followed;
            followed += record->textLength;
        }
        const std::optional<std::span<const std::uint8_t>> seen =
            text ? std::optional<std::span<const std::uint8_t>>(text->bytes) : std::nullopt;
        if (!w.chosen(id, *record, seen)) {
            if (following && text) sums.Stays(text->bytes);
            if (Step end = v.Stays(*record, text, id)) return end;
            continue;
        }
        if (inFile && !text)
            if (Step end = read()) return end;
        const std::span<const std::uint8_t> bytes = text ? text->bytes : std::span<const std::uint8_t>();
        if (following) sums.Taken(bytes);
        if (Step end = Taken(w.target, id, *record, bytes, w.report, w.dryRun, message, v)) return end;
    }
    // The last text must also end where the file does; bytes behind it would be missing from the
    // sum.
    if (following && followed == textBytes && w.stayingCrc != nullptr) sums.End(*w.oldText, *w.stayingCrc, textBytes);
    if (Step end = IoStep(kept.text.Close(Check::Off))) return end;
    return IoStep(kept.index.Close(Check::Off));
}

ReplayKept KeptReplay()
{
    return [](const KeptJournal& j, const KeptIds& ids, KeptVisitor& visitor) -> Step {
        // All values come from the journal, not from the current settings, and the forward lines
        // are rebuilt from the recorded one, so the replay can give the messages the same form as
        // the interrupted command.
        const KeptTarget t{j.action, j.from,     j.to,
                           j.target, j.destStem, RestoreForwardLines(j.forwardLine, j.from, j.to)};
        // The walk writes its report lines regardless; here they are dropped.
        TextChannel discard = DiscardingChannel();
        const KeptChooser inJournal = [&j](std::uint64_t id, const QueueIndexRecord&,
                                           std::optional<std::span<const std::uint8_t>>) {
            // The recorded identities alone decide; record and text are not judged again.
            return InRanges(j.selected, id);
        };
        return WalkKept({t, ids, inJournal, false, discard, false, nullptr, nullptr}, visitor);
    };
}

}  // namespace wandr
