// The kept pair as the queue tool shows it. The reason is the run's own
// decision for the configured boxes, so tool, commands and run agree.
#include "programs/kept_view.h"

#include "config/config.h"
#include "main/kept_reason.h"
#include "main/rewrite.h"
#include "net/netnames.h"
#include "platform/dos_names.h"
#include "programs/shown_bytes.h"
#include "queue/queue.h"
#include "text/text.h"

namespace wandr {

std::string_view KeptPairName() { return kKeptPairName; }

bool IsKeptPair(std::string_view stem)
{
    const std::size_t name = stem.find_last_of("\\:");
    return platform::SameNameIgnoringCase(name == std::string_view::npos ? stem : stem.substr(name + 1), kKeptPairName);
}

std::string NoKeptMailLine(std::string_view where)
{
    std::string line = "Keine behaltene PM, Behalten-Queue ";
    line.append(where).append(" nicht vorhanden.");
    return line;
}

KeptSettings ReadKeptSettings(bool boxesLoaded)
{
    KeptSettings s;
    if (!boxesLoaded) return s;
    const Str255 from = UpCaseStr(ConfigString(Requester::Readdress, 255, "WandrFrom", "").view());
    const Str255 to = UpCaseStr(ConfigString(Requester::Readdress, 255, "WandrTo", "").view());
    if (from.empty() || to.empty() || FindBox(from) == 0 || FindBox(to) == 0) return s;
    s.from = from.str();
    s.to = to.str();
    BuildForwardLines(s.from, s.to);
    return s;
}

namespace {

std::optional<KeptDecision> Decision(const QueueIndexRecord& r, std::optional<std::span<const std::uint8_t>> text,
                                     const KeptSettings& s)
{
    if (r.kind != QueueIndexRecord::kPersonal || !s.Known()) return std::nullopt;
    return DecideKept(r, text.value_or(std::span<const std::uint8_t>()), s.from, s.to);
}

std::string ReasonWord(const QueueIndexRecord& r, const std::optional<KeptDecision>& d)
{
    if (r.kind != QueueIndexRecord::kPersonal) return "keine PM";
    return d ? std::string(ReasonKey(d->reason)) : "unbekannt";
}

}  // namespace

std::string_view KeptColumnHead() { return "  Grund"; }

std::string KeptColumn(PairReader&, const QueueIndexRecord& record, std::optional<std::span<const std::uint8_t>> text,
                       const KeptSettings& settings)
{
    return "  " + ReasonWord(record, Decision(record, text, settings));
}

std::vector<std::string> KeptShowLines(PairReader&, const QueueIndexRecord& record,
                                       std::optional<std::span<const std::uint8_t>> text, const KeptSettings& settings)
{
    const std::optional<KeptDecision> d = Decision(record, text, settings);
    std::string line = "Grund:   " + ReasonWord(record, d);
    if (d && !d->line.empty()) line.append(" (").append(Shown(d->line)).append(")");
    return {line};
}

}  // namespace wandr
