// The kept pair as the queue tool shows it. The reason is the run's own
// decision for the configured boxes, so tool, commands and run agree.
#include "programs/kept_view.h"

#include <algorithm>

#include "config/config.h"
#include "main/kept_reason.h"
#include "main/rewrite.h"
#include "net/netnames.h"
#include "platform/dos_names.h"
#include "programs/shown_bytes.h"
#include "queue/queue.h"
#include "text/text.h"
#include "util/byte_codec.h"

namespace wandr {

// Turns the kept pair's index, its file of identities and the configured boxes into the German
// texts the queue tool prints. ReadKeptNumbers and ReadKeptSettings gather the identities and box
// names; KeptColumn and KeptShowLines then take those settings for each record. Both go through
// Decision and ReasonWord, so a listing and a single message give the same reason.
std::string_view KeptPairName() { return kKeptPairName; }

bool IsKeptPair(std::string_view stem)
{
    // A drive colon ends the directory part too: C:NAME and C:\IO\NAME are both compared as NAME.
    const std::size_t name = stem.find_last_of("\\:");
    return platform::SameNameIgnoringCase(name == std::string_view::npos ? stem : stem.substr(name + 1), kKeptPairName);
}

std::string NoKeptMailLine(std::string_view where)
{
    std::string line = "Keine behaltene PM, Behalten-Queue ";
    line.append(where).append(" nicht vorhanden.");
    return line;
}

std::optional<std::int64_t> KeptNumbers::RecordOf(std::uint64_t id) const
{
    // The record count goes along because `ids` may hold fewer entries than the index has records.
    const std::optional<std::size_t> at = RecordOfIdentity(ids, static_cast<std::size_t>(records), id);
    if (!at) return std::nullopt;
    return static_cast<std::int64_t>(*at);
}

// A code other than 0 means that a file could not be opened or read. Identities that do not fit
// the index are no failure: they give 0 with `known` false and `ids` empty.
platform::ResultCode ReadKeptNumbers(const std::string& stem, PairReader& pair, KeptNumbers& numbers)
{
    numbers = {};
    numbers.records = pair.Records();
    const std::string name = KeptIdsName(stem);
    platform::Handle h;
    // A pair without a file of identities is valid: the result is 0, with `known` still true and
    // `ids` empty.
    if (const platform::ResultCode code = platform::OpenFile(name, platform::kOpenRead, h))
        return code == platform::kFileNotFound ? 0 : code;
    std::int64_t size = 0;
    platform::ResultCode code = platform::FileSize(h, size);
    // Eight bytes a message: a file far larger than that is no file of identities.
    std::vector<std::uint8_t> bytes;
    // With 10 records the limit is 64 + 8 * 11 = 152 bytes; a larger file is not read, and the
    // decoder gets an empty span.
    if (code == 0 && size <= 64 + 8 * (numbers.records + 1)) {
        bytes.resize(static_cast<std::size_t>(size));
        code = PairReader::ReadExactly(h, 0, bytes);
    }
    (void)platform::CloseFile(h);  // opened read-only: a failed close loses nothing
    if (code != 0) return code;
    std::optional<KeptIds> ids = DecodeKeptIds(bytes);
    numbers.known = false;
    // Fewer identities than records are accepted; more would make the loop below ask for records
    // past the end of the index.
    if (!ids || static_cast<std::int64_t>(ids->ids.size()) > numbers.records) return 0;
    // The identities number the index's first records: their CRC-32 says so.
    std::uint32_t crc = 0;
    for (std::size_t n = 0; n < ids->ids.size(); ++n) {
        QueueIndexRecord r;
        if (const platform::ResultCode read = pair.Record(static_cast<std::int64_t>(n), r)) return read;
        // Each record continues the CRC of those before it, so a changed order shows as well as
        // changed content. Records after the last stored identity are not covered.
        crc = Crc32(r.Encode(), crc);
    }
    numbers.known = crc == ids->indexCrc;
    if (numbers.known) numbers.ids = std::move(*ids);
    return 0;
}

std::string NumbersUnknownLine(std::string_view where)
{
    std::string line = "Kennungen nicht lesbar oder nicht zur Behalten-Queue: ";
    line.append(where).append(", gezeigt werden Satznummern.");
    return line;
}

KeptSettings ReadKeptSettings(bool boxesLoaded)
{
    KeptSettings s;
    if (!boxesLoaded) return s;
    const Str255 from = UpCaseStr(ConfigString(Requester::Readdress, 255, "WandrFrom", "").view());
    const Str255 to = UpCaseStr(ConfigString(Requester::Readdress, 255, "WandrTo", "").view());
    // Both names are set or neither is, so a half-configured pair gives no decision and its
    // personal messages show "unbekannt".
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
    // No decision has two causes, another kind of record or unknown boxes; ReasonWord tells them
    // apart by testing the kind first.
    if (r.kind != QueueIndexRecord::kPersonal || !s.Known()) return std::nullopt;
    // A text that lies outside the text file is judged as an empty one.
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
