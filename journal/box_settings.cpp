// The box settings of a run, read as the run and the kept commands read them.
#include "journal/box_settings.h"

#include <string>
#include <string_view>

#include "config/config.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "runtime/heap.h"
#include "text/text.h"

namespace wandr {

namespace {

// The box of one setting, or the stop naming the setting and the box.
Step BoxOfSetting(std::string_view key, Str255& value, std::uint8_t& box)
{
    // Tested before the lookup so that the message can tell a missing setting from an unknown box.
    if (value.empty())
        return Explained(
            StopWith(kConfigErrorStatus, {"Boxangaben im Config nicht korrekt."}, {key, ": kein Boxname angegeben."}),
            "", std::string(key) + " is not set, nothing changed",
            "set it in the configuration to a box of NET-ALL.DAT");
    // Changes the caller's string, so BoxSettings holds the upper-cased name that was looked up.
    UpCaseInPlace(value);
    box = FindBox(value);
    // FindBox gives 0 when no box matches, so 0 does not stand for a box.
    if (box == 0)
        return Explained(StopWith(kConfigErrorStatus, {"Boxangaben im Config nicht korrekt."},
                                  {key, ": Box '", value, "' nicht gefunden."}),
                         "", std::string(key) + ": box '" + value.str() + "' not in the box table, nothing changed",
                         "set it in the configuration to a box of NET-ALL.DAT");
    return {};
}

}  // namespace

// The table must be installed and filled before the settings are checked, as FindBox searches it.
// It is not freed here, so box numbers and names stay usable afterwards.
Step LoadBoxSettings(BoxSettings& boxes)
{
    const FarPtr table = GetMem(kBoxTableSize);
    InstallBoxTable(table);
    LoadNetDefinitions({.boxTable = table});
    boxes.from = ConfigString(Requester::Readdress, 255, "WandrFrom", "");
    boxes.to = ConfigString(Requester::Readdress, 255, "WandrTo", "");
    if (Step stop = BoxOfSetting("WandrFrom", boxes.from, boxes.fromNumber)) return stop;
    return BoxOfSetting("WandrTo", boxes.to, boxes.toNumber);
}

bool NameEscapes(std::uint8_t box)
{
    const std::string part(QueueNamePart(box).view());
    // The length 4 keeps the zero byte in the set; without it the set would end after the colon. A
    // separator or a drive colon would turn a name part into another path.
    return part.find_first_of(std::string("\\/:\0", 4)) != std::string::npos;
}

Step RefuseEscapingName(std::uint8_t box)
{
    if (!NameEscapes(box)) return {};
    return Explained(StopWith(kConfigErrorStatus, {"Box ", BoxName(box).view(),
                                                   ": Name taugt nicht f\x81r Queue-Dateien, nichts ver\x84ndert."}),
                     "", "box " + BoxName(box).str() + ": its queue name leads out of NetIOPath, nothing changed",
                     "correct the box in NET-ALL.DAT");
}

}  // namespace wandr
