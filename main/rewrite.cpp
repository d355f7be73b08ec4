// Header rewrite: line reading within the message text, the new An line,
// the report lines and the header block moved in front of the text.
#include "main/rewrite.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "net/netnames.h"
#include "runtime/range_check.h"
#include "util/dostime.h"
#include "util/text.h"

namespace wandr {

namespace {

constexpr std::size_t kLineLimit = 255;
constexpr std::size_t kScanLimit = 301;

Str255 forwardLine;
Str255 reasonLine;

bool StartsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

struct HeaderScan {
    bool found = false;
    Str255 senderLine;
    Str255 anLine;
};

HeaderScan ScanHeader(std::span<const std::uint8_t> text)
{
    HeaderScan scan;
    TextCursor cursor{text, 0};
    while (!AtEndMarker(cursor)) {
        Str255 line = ReadTextLine(cursor);
        if (StartsWith(line, "An")) {
            scan.found = true;
            scan.anLine = std::move(line);
            break;
        }
        if (StartsWith(line, "Von") || StartsWith(line, "Weiter")) scan.senderLine = std::move(line);
    }
    return scan;
}

Str255 ReplaceAt(std::string_view line, std::size_t pos, std::size_t removed, std::string_view inserted)
{
    std::string s(line.substr(0, pos - 1));
    s += inserted;
    s += line.substr(std::min(pos - 1 + removed, line.size()));
    return s;
}

Str255 HeaderBlock(std::string_view newAnLine)
{
    const std::string cr(1, static_cast<char>(kCarriageReturn));
    std::string s(forwardLine.view());
    s += cr;
    s += newAnLine;
    s += cr;
    s += reasonLine.view();
    s += cr + cr;
    return s;
}

// Shifts the text up by the block's length and puts the block in front.
void InsertInFront(std::span<std::uint8_t> buffer, std::uint16_t& length, std::string_view block)
{
    std::memmove(buffer.data() + block.size(), buffer.data(), length);
    std::memcpy(buffer.data(), block.data(), block.size());
    length = static_cast<std::uint16_t>(length + block.size());
}

}  // namespace

bool AtEndMarker(const TextCursor& cursor)
{
    return cursor.pos >= cursor.text.size() || cursor.text[cursor.pos] == kEndMarker;
}

Str255 ReadTextLine(TextCursor& cursor)
{
    if (AtEndMarker(cursor)) return std::string_view("\x1A", 1);
    std::span<const std::uint8_t> rest = cursor.text.subspan(cursor.pos);
    // The line ends at the first CR or end marker within the scan limit.
    const std::uint8_t* data = rest.data();
    std::size_t i = std::min(rest.size(), kScanLimit);
    if (const void* cr = std::memchr(data, kCarriageReturn, i))
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - data);
    if (const void* end = std::memchr(data, kEndMarker, i))
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data);
    bool endsWithCr = i < rest.size() && rest[i] == kCarriageReturn;
    Str255 line(std::string_view(reinterpret_cast<const char*>(rest.data()), std::min(i, kLineLimit)));
    cursor.pos += i + (endsWithCr ? 1 : 0);
    return line;
}

void BuildForwardLines(std::string_view from, std::string_view to)
{
    std::string forward = "Weitergegeben von: WandrPM @ ";
    forward += to;
    forward += ForwardStamp().view();
    forwardLine = forward;
    std::string reason = "Automatische PM-Readressierung ";
    reason += from;
    reason += " -> ";
    reason += to;
    reasonLine = reason;
}

void RestoreForwardLines(std::string_view forward, std::string_view from, std::string_view to)
{
    BuildForwardLines(from, to);
    forwardLine = forward;
}

const Str255& ForwardLine() { return forwardLine; }
const Str255& ReasonLine() { return reasonLine; }

CappedString<80> ForwardStamp()
{
    // The weekday comes from the snapshot before the date reads the clock.
    std::string s = " (";
    s += WeekdayText().view();
    s += ", ";
    s += DateText().view();
    s += " ";
    s += TimeText().view().substr(0, 5);
    s += ")";
    return s;
}

bool RewriteMessage(TextChannel& out, QueueIndexRecord& record, std::span<std::uint8_t> buffer, std::string_view from,
                    std::string_view to)
{
    CheckRange(record.textLength, 0, static_cast<std::int64_t>(buffer.size()));
    HeaderScan scan = ScanHeader(buffer.first(record.textLength));
    CappedString<14> address = AddressText(record.addrUser, record.addrBox);
    if (!scan.found) {
        std::string sender = scan.senderLine.empty() ? "" : " " + scan.senderLine.str();
        out.WriteLn({"PM ohne An-Zeile: P", address, sender});
        return false;
    }
    std::size_t pos = LastPos(from, scan.anLine);
    if (pos == 0) {
        out.WriteLn({"PM nicht an ", from, ": ", scan.anLine});
        return false;
    }
    Str255 newAnLine = ReplaceAt(scan.anLine, pos, from.size(), to);
    Str255 block = HeaderBlock(newAnLine);
    std::uint32_t newLength = record.textLength + static_cast<std::uint32_t>(block.size());
    if (newLength > buffer.size()) {
        ReportTooLong(out, record, newLength);
        return false;
    }
    out.WriteLn({"Wandress PM       ", scan.senderLine});
    out.WriteLn({"  P", address, " ", newAnLine});
    InsertInFront(buffer, record.textLength, block);
    return true;
}

void ReportTooLong(TextChannel& out, const QueueIndexRecord& record, std::uint32_t length)
{
    out.WriteLn({"PM zu lang: P", AddressText(record.addrUser, record.addrBox), " (",
                 DecStr(static_cast<std::int32_t>(length)), " Bytes)"});
}

}  // namespace wandr
