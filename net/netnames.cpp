// Module NetNames: turns box numbers into queue file names and address
// texts, and box names back into numbers.
#include "net/netnames.h"

#include <string>

#include "config/config.h"
#include "net/netdef.h"
#include "runtime/range_check.h"
#include "util/text.h"

namespace wandr {

namespace {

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
    if (name.size() > 4) {
        std::string digits = "000" + std::string(DecStr(box).view());
        return std::string_view(digits).substr(digits.size() - 4);
    }
    return std::string(name.view()) + "---";
}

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
        if (i >= BoxCount()) return 0;
        ++i;
    }
}

CappedString<14> AddressText(std::uint16_t user, std::uint8_t box)
{
    if (box == 0) return "         ";
    std::string number(DecStr(user).view());
    std::string text = std::string(5 - number.size(), ' ') + number + "@";
    text += FitStr(BoxName(box).view(), 8).view();
    return text;
}

std::uint16_t PackZeitProMB() { return netNames.packZeitProMB; }
std::uint16_t MsgStatTage() { return netNames.msgStatTage; }
std::uint16_t TimStatTage() { return netNames.timStatTage; }

void ResetNetNamesForTests() { netNames = NetNames{}; }

}  // namespace wandr
