// The kept commands' plan: the messages taken out and what stays.
#include "main/kept_plan.h"

#include <algorithm>

#include "main/kept_reason.h"
#include "main/mover.h"
#include "net/netnames.h"
#include "runtime/range_check.h"
#include "text/text.h"

namespace wandr {

namespace {

constexpr std::size_t kMessageBufferSize = 32768;

// A text that would begin at 2^31 or beyond is noted, not appended: the
// command ends with the range fault, a recovery refuses the journal.
void Append(std::vector<std::uint8_t>& index, std::vector<std::uint8_t>& text, QueueIndexRecord record,
            std::span<const std::uint8_t> bytes, std::int64_t textStart, bool& overflow)
{
    const std::int64_t offset = textStart + static_cast<std::int64_t>(text.size());
    if (offset > INT32_MAX) {
        overflow = true;
        return;
    }
    record.textOffset = static_cast<std::int32_t>(offset);
    text.insert(text.end(), bytes.begin(), bytes.end());
    const QueueIndexRecord::Bytes encoded = record.Encode();
    index.insert(index.end(), encoded.begin(), encoded.end());
}

// A message sent on to the WandrTo box gets the run's three lines when the
// run would move it now; any other goes unchanged. Both get Status 0.
Step SendOne(const KeptTarget& t, const QueueIndexRecord& r, std::span<const std::uint8_t> text, TextChannel& report,
             std::int64_t destTextBytes, std::span<std::uint8_t> buffer, KeptPlan& plan)
{
    QueueIndexRecord out = r;
    std::span<const std::uint8_t> bytes = text;
    if (r.kind == QueueIndexRecord::kPersonal && t.box == t.to &&
        DecideKept(r, text, t.from, t.to).reason == KeptReason::Movable &&
        RewriteMessage(report, out, text, buffer, t.lines, t.from, t.to))
        bytes = std::span<const std::uint8_t>(buffer).first(out.textLength);
    out.status = 0;
    Append(plan.destIndex, plan.destText, out, bytes, destTextBytes, plan.offsetOverflow);
    return {};
}

}  // namespace

std::string ReasonText(const QueueIndexRecord& r, std::span<const std::uint8_t> text, const KeptTarget& t)
{
    if (r.kind != QueueIndexRecord::kPersonal) return "keine PM";
    return std::string(ReasonKey(DecideKept(r, text, t.from, t.to).reason));
}

Step MakeKeptPlan(const PairBytes& kept, const KeptSelection& s, const KeptTarget& t, std::int64_t destTextBytes,
                  TextChannel& report, bool dryRun, KeptPlan& plan)
{
    plan = {};
    std::vector<std::uint8_t> buffer(kMessageBufferSize);  // the run's message buffer
    const std::vector<QueueIndexRecord> records = RecordsOf(kept);
    std::vector<std::uint64_t> staying;
    for (std::size_t n = 0; n < records.size(); ++n) {
        const QueueIndexRecord& r = records[n];
        const std::uint64_t id = IdentityOf(s.ids, n);
        const std::optional<std::span<const std::uint8_t>> text = TextIn(kept, r);
        if (!std::binary_search(s.selected.begin(), s.selected.end(), id)) {
            ++plan.stays;
            staying.push_back(id);
            if (text) {
                Append(plan.newIndex, plan.newText, r, *text, 0, plan.offsetOverflow);
            } else {
                // A record that is no personal message may point anywhere; it stays as it is.
                const QueueIndexRecord::Bytes encoded = r.Encode();
                plan.newIndex.insert(plan.newIndex.end(), encoded.begin(), encoded.end());
            }
            continue;
        }
        ++plan.taken;
        const std::span<const std::uint8_t> bytes = text.value_or(std::span<const std::uint8_t>());
        std::string head = "Behaltene PM ";
        head.append(std::to_string(id)).append(" (").append(ReasonText(r, bytes, t)).append(") ");
        if (dryRun) head.append("w\x81rde ");
        const Str255 address = TrimRight(AddressText(r.addrUser, r.addrBox).view());
        if (t.action == KeptJournal::Action::Send) {
            if (Step end = SendOne(t, r, bytes, report, destTextBytes, buffer, plan)) return end;
            report.WriteLn({head, "weitergegeben an ", t.box, ": P", address});
        } else {
            report.WriteLn({head, "gel\x94scht: P", address});
        }
    }
    if (s.numbered) plan.newIds = EncodeKeptIds(IdsAfter(s.ids, records.size(), staying, plan.newIndex));
    return {};
}

ReplayKept KeptReplay()
{
    return [](const KeptJournal& j, const PairBytes& kept, KeptPlan& plan) -> Step {
        const KeptTarget t{j.action, j.from,     j.to,
                           j.target, j.destStem, RestoreForwardLines(j.forwardLine, j.from, j.to)};
        TextChannel discard = DiscardingChannel();
        // Before version 3 the pair had no identities and none were written.
        const bool numbered = j.version >= 3;
        const std::optional<KeptIds> ids = numbered ? KeptIdsOf(kept) : KeptIds{};
        if (!ids) {
            plan = {};
            plan.idsDamaged = true;
            return {};
        }
        return MakeKeptPlan(kept, {*ids, j.selected, numbered}, t, j.dest.textBytes, discard, false, plan);
    };
}

}  // namespace wandr
