// What counts as damage in a queue pair, one definition for the run (which
// refuses a damaged source) and the queue tool (which reports it).
#pragma once

#include <cstdint>

#include "queue/queue_record.h"

namespace wandr {

// An index whose size is not a whole number of records ends in a partial one.
inline bool EndsInPartialRecord(std::int64_t indexBytes)
{
    return indexBytes % static_cast<std::int64_t>(QueueIndexRecord::kSize) != 0;
}

// A personal message whose text does not lie inside the text file. Only
// personal messages are read, so only theirs can be damage; a text of
// length 0 reads no byte and is none, wherever its offset points.
inline bool TextOutsideFile(const QueueIndexRecord& r, std::int64_t textBytes)
{
    if (r.kind != QueueIndexRecord::kPersonal || r.textLength == 0) return false;
    return r.textOffset < 0 || static_cast<std::int64_t>(r.textOffset) + r.textLength > textBytes;
}

}  // namespace wandr
