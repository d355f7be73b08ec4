// Module NetNames: turns box numbers into queue file names and address
// texts, and box names back into numbers.
#include "net/netnames.h"

#include <array>
#include <string>

#include "config/config.h"
#include "net/netdef.h"
#include "runtime/range_check.h"
#include "text/text.h"

namespace wandr {

namespace {

// The defaults stand here and again in NetNamesStartup; change both together.
struct NetNames {
    std::uint16_t packZeitProMB = 30;
    std::uint16_t msgStatTage = 45;
    std::uint16_t timStatTage = 90;
};
NetNames netNames;

}  // namespace

void NetNamesStartup()
{
    netNames.packZeitProMB = ConfigWord(Requester::NetNames, "PackZeitProMB", 30);
    netNames.msgStatTage = ConfigWord(Requester::NetNames, "MsgStatTage", 45);
    netNames.timStatTage = ConfigWord(Requester::NetNames, "TimStatTage", 90);
}

CappedString<4> QueueNamePart(std::uint8_t box)
{
    CheckRange(box, 1, 255);
    CappedString<8> name = BoxName(box);
    // A name too long for four places isn't cut but replaced by the box number: box 7 becomes
    // "0007", box 123 goes through "000123" to "0123".
    if (name.size() > 4) {
        const Str255 digits = DecStr(box);
        Str255 padded("000");
        padded += digits;
        return CappedString<4>(padded.view().substr(padded.size() - 4));
    }
    CappedString<4> part(name);
    // The capacity of 4 cuts off the surplus dashes: "AB" becomes "AB--".
    part += "---";
    return part;
}

// The order of the boxes counts: swapping a and b names a different queue.
Str255 QueueStem(std::uint8_t a, std::uint8_t b)
{
    Str255 stem(NetIOPath().view());
    stem += QueueNamePart(a).view();
    stem += QueueNamePart(b).view();
    return stem;
}

std::uint8_t FindBox(std::string_view name)
{
    std::uint8_t i = 1;
    for (;;) {
        if (BoxName(i).view() == name) return i;
        // Tested before the increment, so that i can't wrap round at 255 boxes. Box 1 is compared
        // even when the count is 0, and of equal names the lowest number wins.
        if (i >= BoxCount()) return 0;
        ++i;
    }
}

CappedString<14> AddressText(std::uint16_t user, std::uint8_t box)
{
    // BoxName would answer "#0" here; box 0 gives blanks instead.
    if (box == 0) return CappedString<14>("         ");
    // The user number right-aligned in five places, "@", the box name in eight.
    std::array<char, 14> text;
    text.fill(' ');
    std::size_t at = 5;
    // The test for at == 5 writes one digit even for user 0. The largest user, 65535, just fills
    // the five places.
    for (unsigned v = user; at == 5 || v != 0; v /= 10) text[--at] = static_cast<char>('0' + v % 10);
    text[5] = '@';
    const CappedString<8> name = BoxName(box);
    name.view().copy(text.data() + 6, 8);
    return CappedString<14>(std::string_view(text.data(), text.size()));
}

std::uint16_t PackZeitProMB() { return netNames.packZeitProMB; }
std::uint16_t MsgStatTage() { return netNames.msgStatTage; }
std::uint16_t TimStatTage() { return netNames.timStatTage; }

void ResetNetNamesForTests() { netNames = NetNames{}; }

}  // namespace wandr
