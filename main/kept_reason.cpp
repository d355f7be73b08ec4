// The kept reason: the run's rewrite is tried on a scratch copy, and the
// line it writes is caught, so the reason is the one a run would report.
#include "main/kept_reason.h"

#include <array>
#include <vector>

#include "main/rewrite.h"

#include "platform/host.h"

namespace wandr {

namespace {

constexpr std::size_t kMessageBufferSize = 32768;  // the run's message buffer

// The device routines gather what the rewrite writes in the channel's user
// data, a string of the caller's.
ResultCode CatchOutput(TextChannel& channel)
{
    *static_cast<std::string*>(channel.UserData()) += channel.TakeBuffer();
    return 0;
}

ResultCode CatchOpen(TextChannel& channel)
{
    channel.SetMode(TextChannel::Mode::Output);
    return 0;
}

TextChannel CatchingChannel(std::string& caught)
{
    TextChannel c;
    c.AssignDevice({&CatchOpen, &CatchOutput, &CatchOutput, &CatchOutput}, &caught);
    // A device of its own whose opening cannot fail.
    if (c.Rewrite(Check::Off) != 0) platform::InternalError("device channel not opened");
    return c;
}

// The caught text's first line, without its line end.
std::string FirstLine(const std::string& caught) { return caught.substr(0, caught.find("\r\n")); }

}  // namespace

std::string_view ReasonKey(KeptReason reason)
{
    switch (reason) {
    case KeptReason::TooLong: return "zu-lang";
    case KeptReason::NoAnLine: return "ohne-an";
    case KeptReason::NotAddressed: return "nicht-an";
    case KeptReason::Movable: return "weiterleitbar";
    case KeptReason::NoText: return "ohne-text";
    }
    return "";
}

std::optional<KeptReason> ReasonOfKey(std::string_view key)
{
    for (KeptReason r : {KeptReason::TooLong, KeptReason::NoAnLine, KeptReason::NotAddressed, KeptReason::Movable})
        if (ReasonKey(r) == key) return r;
    return std::nullopt;
}

KeptDecision DecideKept(const QueueIndexRecord& record, std::span<const std::uint8_t> text, std::string_view from,
                        std::string_view to)
{
    KeptDecision d;
    if (text.size() < record.textLength) {
        d.reason = KeptReason::NoText;
        return d;
    }
    std::string caught;
    TextChannel out = CatchingChannel(caught);
    if (record.textLength > kMessageBufferSize) {
        ReportTooLong(out, record, record.textLength);
        d.reason = KeptReason::TooLong;
        d.line = FirstLine(caught);
        return d;
    }
    std::vector<std::uint8_t> buffer(kMessageBufferSize);
    QueueIndexRecord copy = record;
    const bool moved =
        RewriteMessage(out, copy, text.first(record.textLength), buffer, UnstampedForwardLines(from, to), from, to);
    d.line = FirstLine(caught);
    if (moved)
        d.reason = KeptReason::Movable;
    else if (d.line.starts_with("PM ohne An-Zeile"))
        d.reason = KeptReason::NoAnLine;
    else if (d.line.starts_with("PM zu lang"))
        d.reason = KeptReason::TooLong;
    else
        d.reason = KeptReason::NotAddressed;
    return d;
}

}  // namespace wandr
