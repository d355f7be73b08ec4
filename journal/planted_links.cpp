// The run's own names in the queue directory, looked at before anything is
// changed: a link planted there would be followed by a later write.
#include "journal/planted_links.h"

#include <string>

#include "journal/journal.h"
#include "journal/kept_journal.h"
#include "queue/kept_ids.h"
#include "queue/queue.h"
#include "platform/dos_files.h"

namespace wandr {

Step RefusePlantedLinks(std::initializer_list<std::string_view> stems)
{
    std::vector<std::string> names;
    for (std::string_view stem : stems)
        if (!stem.empty())
            for (std::string_view extension : {".PAR", ".DAT"}) names.push_back(PairFileName(stem, extension));
    for (const std::string& name : {JournalName(), JournalTemporaryName(), KeptJournalName(), KeptJournalTempName(),
                                    KeptIdsName(KeptStem()), KeptIdsName(KeptTempStem())})
        names.push_back(name);
    for (const std::string& name : names)
        if (platform::IsSymbolicLink(name)) return RunEnd(LinkRefusal{name});
    return {};
}

}  // namespace wandr
