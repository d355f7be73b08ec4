// Why a personal message lies in the kept pair, decided by the run's own
// move decision for the configured boxes, so that the queue tool, the kept
// mail commands and the run always agree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "queue/queue_record.h"

namespace wandr {

enum class KeptReason {
    TooLong,       // the text, or the text with the three new lines, is above 32768 bytes
    NoAnLine,      // no line begins with "An"
    NotAddressed,  // the An line does not name the WandrFrom box
    Movable,       // a run with these settings would move it now
    NoText,        // its text does not lie in the text file (the pair is damaged)
};

// The operator's name of a reason in listings and, but for NoText, on the
// command line (a damaged message is chosen by its number).
std::string_view ReasonKey(KeptReason reason);
std::optional<KeptReason> ReasonOfKey(std::string_view key);

struct KeptDecision {
    KeptReason reason = KeptReason::Movable;
    std::string line;  // the line a run writes about the message (CP437, no line end)
};

// The message's reason for the upper-cased box names; the run's forward
// lines must have been built for them (BuildForwardLines). `text` is what
// was read of the record's text: shorter than its TextLength, it is NoText
// and no byte of it is read.
KeptDecision DecideKept(const QueueIndexRecord& record, std::span<const std::uint8_t> text, std::string_view from,
                        std::string_view to);

}  // namespace wandr
