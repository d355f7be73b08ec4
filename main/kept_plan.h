// What a kept command does to the messages it takes out, by the run's own
// decision: a message sent on to the WandrTo box that a run would move now
// gets the run's three lines; any other goes unchanged. The command and the
// recovery of an interrupted one walk the kept pair alike, a record and a
// text at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "framework/run_end.h"
#include "journal/kept_recovery.h"
#include "main/rewrite.h"
#include "runtime/files.h"

namespace wandr {

// What a command does, as far as it depends on the configuration.
struct KeptTarget {
    KeptJournal::Action action = KeptJournal::Action::Delete;
    std::string from, to, box;  // upper-cased; box: the receiving box of Send
    std::string destStem;
    ForwardLines lines;  // the run's header lines, for a message sent to WandrTo
};

// Whether a kept message is taken out: its identity, record and text (none
// when it lies outside the text file).
using KeptChooser = std::function<bool(std::uint64_t id, const QueueIndexRecord& record,
                                       std::optional<std::span<const std::uint8_t>> text)>;

// How a walk chooses and reports: `chosen` looks at texts only with
// `choosesByText`; the lines go to `report`, worded for a dry run with
// `dryRun`. With `oldText`, where the texts follow one another from the
// file's start to its end, the text file's sum and the CRC-32 of the texts
// that stay (`stayingCrc`) are computed on the way, each byte once
// (`exists` false when they could not be).
struct KeptWalk {
    const KeptTarget& target;
    const KeptIds& ids;
    const KeptChooser& chosen;
    bool choosesByText = true;
    TextChannel& report;
    bool dryRun = false;
    FileSum* oldText = nullptr;
    std::uint32_t* stayingCrc = nullptr;
};
// Walks the kept pair in file order, each message to the visitor, those
// chosen as the destination gets them.
[[nodiscard]] Step WalkKept(const KeptWalk& walk, KeptVisitor& visitor);

// The journal's command walked again, with the stamp it carried.
ReplayKept KeptReplay();

// The operator's name of why a kept message is there ("keine PM" for a
// record of another kind).
std::string ReasonText(const QueueIndexRecord& record, std::span<const std::uint8_t> text, const KeptTarget& target);

}  // namespace wandr
