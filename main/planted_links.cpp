// The run's own names in the queue directory, looked at before anything is
// changed: a link planted there would be followed by a later write.
#include "main/planted_links.h"

#include <string>

#include "main/journal.h"
#include "main/queue.h"
#include "platform/dos_files.h"
#include "runtime/program_end.h"

namespace wandr {

namespace {

void RefuseIfLink(const std::string& name)
{
    if (platform::IsSymbolicLink(name)) RefuseSymbolicLink(name);
}

}  // namespace

void RefusePlantedLinks(std::initializer_list<std::string_view> stems)
{
    for (std::string_view stem : stems)
        for (std::string_view extension : {".PAR", ".DAT"}) RefuseIfLink(PairFileName(stem, extension));
    RefuseIfLink(JournalName());
    RefuseIfLink(JournalTemporaryName());
}

}  // namespace wandr
