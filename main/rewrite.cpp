// Header rewrite: line reading within the message text, the new An line,
// the report lines and the header block moved in front of the text.
#include "main/rewrite.h"

#include <algorithm>
#include <cstring>

#include "net/netnames.h"
#include "runtime/range_check.h"
#include "framework/dostime.h"
#include "text/text.h"

namespace wandr {

namespace {

// Longest view ReadTextLine hands out. The scan for a line's end reaches further, so in a line of
// 280 characters the last 25 are skipped together with its CR instead of coming back as a line of
// their own.
constexpr std::size_t kLineLimit = 255;
constexpr std::size_t kScanLimit = 301;

bool StartsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

// The header lines found, as views into the message text.
struct HeaderScan {
    bool found = false;
    std::string_view senderLine;
    std::string_view anLine;
};

// Stops at the first line that begins with "An", so senderLine is the last "Von" or "Weiter" line
// above it. The block from HeaderBlock fits this order: its forward line begins with "Weiter" and
// its An line comes before the older one, so a message passed on twice is matched against its
// newest address. The views die with the text's bytes.
HeaderScan ScanHeader(std::span<const std::uint8_t> text)
{
    HeaderScan scan;
    TextCursor cursor{text, 0};
    while (!AtEndMarker(cursor)) {
        const std::string_view line = ReadTextLine(cursor);
        if (StartsWith(line, "An")) {
            scan.found = true;
            scan.anLine = line;
            break;
        }
        if (StartsWith(line, "Von") || StartsWith(line, "Weiter")) scan.senderLine = line;
    }
    return scan;
}

// `pos` counts from 1 and must not be 0. With "An: ABC", pos 5, removed 3 and inserted "XY", the
// first 4 characters stay and the result is "An: XY".
Str255 ReplaceAt(std::string_view line, std::size_t pos, std::size_t removed, std::string_view inserted)
{
    Str255 s;
    s += line.substr(0, pos - 1);
    s += inserted;
    s += line.substr(std::min(pos - 1 + removed, line.size()));
    return s;
}

Str255 HeaderBlock(const ForwardLines& lines, std::string_view newAnLine)
{
    const std::string_view cr("\r", 1);
    Str255 s;
    s += lines.forward.view();
    s += cr;
    s += newAnLine;
    s += cr;
    s += lines.reason.view();
    s += cr;
    s += cr;
    return s;
}

// Puts the text behind the block's length and the block in front; the text
// may already lie at the front of the buffer.
void InsertInFront(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> text, std::uint16_t& length,
                   std::string_view block)
{
    // The text moves first: when it already lies at the front of the buffer, copying the block
    // first would overwrite its beginning. The caller has checked that both fit.
    std::memmove(buffer.data() + block.size(), text.data(), length);
    std::memcpy(buffer.data(), block.data(), block.size());
    length = static_cast<std::uint16_t>(length + block.size());
}

}  // namespace

bool AtEndMarker(const TextCursor& cursor)
{
    // The bounds test must come first, as it keeps the index from reading past the text.
    return cursor.pos >= cursor.text.size() || cursor.text[cursor.pos] == kEndMarker;
}

std::string_view ReadTextLine(TextCursor& cursor)
{
    // The cursor does not move here, so a reading loop has to test AtEndMarker itself or it would
    // never end.
    if (AtEndMarker(cursor)) return std::string_view("\x1A", 1);
    std::span<const std::uint8_t> rest = cursor.text.subspan(cursor.pos);
    // The line ends at the first CR or end marker within the scan limit.
    const std::uint8_t* data = rest.data();
    std::size_t i = std::min(rest.size(), kScanLimit);
    if (const void* cr = std::memchr(data, kCarriageReturn, i))
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - data);
    // Searches just the bytes before the CR found above, so whichever of the two comes first ends
    // the line. The cursor then rests on an end marker but steps over a CR.
    if (const void* end = std::memchr(data, kEndMarker, i))
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data);
    bool endsWithCr = i < rest.size() && rest[i] == kCarriageReturn;
    const std::string_view line(reinterpret_cast<const char*>(rest.data()), std::min(i, kLineLimit));
    // Advances by the scanned length, not by the shortened view. Without a CR or marker in reach,
    // a line of 400 characters moves the cursor by 301 and the next call returns the other 99.
    cursor.pos += i + (endsWithCr ? 1 : 0);
    return line;
}

namespace {

Str255 ReasonLine(std::string_view from, std::string_view to)
{
    Str255 reason("Automatische PM-Readressierung ");
    reason += from;
    reason += " -> ";
    reason += to;
    return reason;
}

ForwardLines LinesWithStamp(std::string_view from, std::string_view to, std::string_view stamp)
{
    ForwardLines lines{Str255("Weitergegeben von: WandrPM @ "), ReasonLine(from, to)};
    lines.forward += to;
    lines.forward += stamp;
    return lines;
}

}  // namespace

ForwardLines BuildForwardLines(std::string_view from, std::string_view to)
{
    return LinesWithStamp(from, to, ForwardStamp().view());
}

ForwardLines UnstampedForwardLines(std::string_view from, std::string_view to)
{
    // 21 characters, as many as in " (Mo, 25.12.95 18:30)", so length checks made with these lines
    // agree with the stamped ones.
    return LinesWithStamp(from, to, " (--, --.--.-- --:--)");
}

ForwardLines RestoreForwardLines(std::string_view forward, std::string_view from, std::string_view to)
{
    // The forward line is taken whole with its old stamp; the reason has no date and can be formed
    // again from the names.
    return {Str255(forward), ReasonLine(from, to)};
}

CappedString<80> ForwardStamp()
{
    // The weekday comes from the snapshot before the date reads the clock.
    CappedString<80> s(" (");
    s += WeekdayText();
    s += ", ";
    s += DateText();
    s += " ";
    s += TimeText().view().substr(0, 5);
    s += ")";
    return s;
}

bool RewriteMessage(TextChannel& out, QueueIndexRecord& record, std::span<const std::uint8_t> text,
                    std::span<std::uint8_t> buffer, const ForwardLines& lines, std::string_view from,
                    std::string_view to)
{
    // The length must lie within both spans: first() below requires it of the text, and the move
    // in InsertInFront relies on it.
    CheckRange(record.textLength, 0, static_cast<std::int64_t>(std::min(buffer.size(), text.size())));
    const HeaderScan scan = ScanHeader(text.first(record.textLength));
    const CappedString<14> address = AddressText(record.addrUser, record.addrBox);
    if (!scan.found) {
        out.WriteLn({"PM ohne An-Zeile: P", address, scan.senderLine.empty() ? "" : " ", scan.senderLine});
        return false;
    }
    std::size_t pos = LastPos(from, scan.anLine);
    if (pos == 0) {
        out.WriteLn({"PM nicht an ", from, ": ", scan.anLine});
        return false;
    }
    const Str255 newAnLine = ReplaceAt(scan.anLine, pos, from.size(), to);
    const Str255 block = HeaderBlock(lines, newAnLine.view());
    // Summed in 32 bits because the record's length has 16: 65500 and a block of 106 give 65606,
    // which would wrap to 70 and pass the check below.
    const std::uint32_t newLength = record.textLength + static_cast<std::uint32_t>(block.view().size());
    if (newLength > buffer.size()) {
        ReportTooLong(out, record, newLength);
        return false;
    }
    // Written before InsertInFront, since senderLine is a view into the text and the move may
    // overwrite its bytes. newAnLine is a copy and is not affected.
    out.WriteLn({"Wandress PM       ", scan.senderLine});
    out.WriteLn({"  P", address, " ", newAnLine.view()});
    InsertInFront(buffer, text, record.textLength, block.view());
    return true;
}

void ReportTooLong(TextChannel& out, const QueueIndexRecord& record, std::uint32_t length)
{
    out.WriteLn({"PM zu lang: P", AddressText(record.addrUser, record.addrBox), " (",
                 DecStr(static_cast<std::int32_t>(length)), " Bytes)"});
}

}  // namespace wandr
