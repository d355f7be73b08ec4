// What the queue tool knows of the kept pair, in one place: its name, and
// how a kept message is shown in a listing and by show.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "programs/pair_reader.h"
#include "queue/kept_ids.h"
#include "queue/queue_record.h"

namespace wandr {

// The name of the kept pair in NetIOPath, as the usage and boxes show it.
std::string_view KeptPairName();
// Whether the stem (a DOS name) names the kept pair, in any directory.
bool IsKeptPair(std::string_view stem);
// The line for a kept pair that does not exist: there is no kept mail.
// `where` names its index file.
std::string NoKeptMailLine(std::string_view where);

// The kept messages' identities as the commands take them; not `known`
// when the file of identities is damaged or belongs to another index.
struct KeptNumbers {
    bool known = true;
    KeptIds ids;
    std::uint64_t Of(std::int64_t record) const { return IdentityOf(ids, static_cast<std::size_t>(record)); }
    std::optional<std::int64_t> RecordOf(std::uint64_t id) const;
    std::int64_t records = 0;
};
platform::ResultCode ReadKeptNumbers(const std::string& stem, PairReader& pair, KeptNumbers& numbers);
// The line that says the identities cannot be shown; `where` names their file.
std::string NumbersUnknownLine(std::string_view where);

// The box settings as the run reads them, for the reasons; empty names
// when either is missing or not in the loaded box table.
struct KeptSettings {
    std::string from, to;
    bool Known() const { return !from.empty() && !to.empty(); }
};
KeptSettings ReadKeptSettings(bool boxesLoaded);

// The head of the listing's last column, and the column of one message.
std::string_view KeptColumnHead();
std::string KeptColumn(PairReader& pair, const QueueIndexRecord& record,
                       std::optional<std::span<const std::uint8_t>> text, const KeptSettings& settings);
// The lines show writes about a kept message after its record's fields.
std::vector<std::string> KeptShowLines(PairReader& pair, const QueueIndexRecord& record,
                                       std::optional<std::span<const std::uint8_t>> text, const KeptSettings& settings);

}  // namespace wandr
