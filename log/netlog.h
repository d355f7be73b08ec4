// Module lnLog: the net log device behind ConsoleOut. Every chunk goes to the
// screen unchanged and to the daily log file with time stamps. With FlushLog
// every completed line is in the file before the program's next file call.
#pragma once

#include <cstdint>

#include "runtime/files.h"

namespace wandr {

void NetLogStartup();

std::uint16_t NetLogOpen(TextChannel& channel);
std::uint16_t NetLogWrite(TextChannel& channel);
std::uint16_t NetLogClose(TextChannel& channel);
void ArchiveLog(std::uint16_t dayNumber);
// Writes the log's gathered chunks to its file now; a failure gives the log
// up and, unless a fatal end is being reported, ends with its code.
void NetLogWriteThrough();

bool FlushLog();
bool DontScroll();

// Tests: closes the log file and forgets the module state.
void ResetNetLogForTests();

}  // namespace wandr
