// The header rewrite of a personal message: finds its An line, reports it
// and puts the forwarded-by block in front of the text in the buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "queue/queue.h"
#include "runtime/files.h"
#include "util/capped_string.h"

namespace wandr {

constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kEndMarker = 26;

// A position in a message text of known length. The end of the text counts
// as an end marker: nothing behind it is ever read.
struct TextCursor {
    std::span<const std::uint8_t> text;
    std::size_t pos = 0;
};

// True at an end marker (byte 26) or at the end of the text.
bool AtEndMarker(const TextCursor& cursor);
// The next line without its CR (at most 255 characters), as a view into the
// text. At an end marker the result is the marker itself and the cursor
// stays where it is.
std::string_view ReadTextLine(TextCursor& cursor);

// The two fixed header lines of one run: who passed the message on (with
// the run's date stamp) and why.
struct ForwardLines {
    Str255 forward;
    Str255 reason;
};

// The lines of a run from box `from` to box `to`, the stamp taken now.
ForwardLines BuildForwardLines(std::string_view from, std::string_view to);
// The lines with a blank stamp of the stamp's width, for what depends only
// on the header block's length (whether a message fits the buffer).
ForwardLines UnstampedForwardLines(std::string_view from, std::string_view to);
// The lines of an earlier run, from its forwarded-by line and box names.
ForwardLines RestoreForwardLines(std::string_view forwardLine, std::string_view from, std::string_view to);
// " (Mo, 25.12.95 18:30)"
CappedString<80> ForwardStamp();

// Rewrites the message `text` (record.textLength bytes, which may lie at
// the front of `buffer`) for the upper-cased box names `from` and `to`,
// reporting on `out`. True when the message is rewritten: `buffer` then
// holds the header block and the text, and record.textLength counts both.
// False when it is not to be moved: no An line, the old box missing in it,
// or no room in the buffer; `buffer` is then unchanged.
bool RewriteMessage(TextChannel& out, QueueIndexRecord& record, std::span<const std::uint8_t> text,
                    std::span<std::uint8_t> buffer, const ForwardLines& lines, std::string_view from,
                    std::string_view to);

// The line for a message that does not fit the buffer in `length` bytes.
void ReportTooLong(TextChannel& out, const QueueIndexRecord& record, std::uint32_t length);

}  // namespace wandr
