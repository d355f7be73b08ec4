// The readdressing run: every personal message queued for the WandrFrom box
// is moved into the queue for the WandrTo box, then the source is deleted.
#include "main/readdress.h"

#include <string>

#include "config/config.h"
#include "main/queue.h"
#include "main/rewrite.h"
#include "net/netdef.h"
#include "net/netnames.h"
#include "runtime/heap.h"
#include "runtime/module_registry.h"
#include "runtime/program_end.h"
#include "util/text.h"

namespace wandr {

namespace {

constexpr std::uint32_t kMessageBufferSize = 32768;

Str255 wandrFrom;
Str255 wandrTo;
std::uint8_t fromNumber = 0;
std::uint8_t toNumber = 0;
Str255 sourceStem;
Str255 destStem;
QueuePair sourcePair;
QueuePair destPair;
FarPtr messageBuffer = 0;

[[noreturn]] void Stop(std::initializer_list<std::string_view> line)
{
    ConsoleOut().WriteLn(line);
    NormalExit(0);
}

std::string AsciiUpper(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

void LoadBoxTable()
{
    FarPtr table = GetMem(kBoxTableSize);
    InstallBoxTable(table);
    LoadNetDefinitions(false, 0, nullptr, table, 0, 0, nullptr, 0, 0);
}

void ReadBoxSettings()
{
    wandrFrom = ConfigString(Requester::Readdress, 255, "WandrFrom", "");
    wandrTo = ConfigString(Requester::Readdress, 255, "WandrTo", "");
    if (wandrFrom.empty() || wandrTo.empty()) Stop({"Boxangaben im Config nicht korrekt."});
    UpCaseInPlace(wandrFrom);
    UpCaseInPlace(wandrTo);
    fromNumber = FindBox(wandrFrom);
    toNumber = FindBox(wandrTo);
    if (fromNumber == 0 || toNumber == 0) Stop({"Boxangaben im Config nicht korrekt."});
}

// Two stems that name the same files would make the run append to the
// index it is reading; such a configuration is refused untouched.
void FormStems()
{
    sourceStem = QueueStem(toNumber, fromNumber);
    destStem = QueueStem(fromNumber, toNumber);
    if (AsciiUpper(sourceStem) == AsciiUpper(destStem))
        Stop({"Quell- und Ziel-Queue sind dieselbe: ", sourceStem, ".PAR/DAT"});
}

void MoveMessage(QueueIndexRecord& record, std::span<std::uint8_t> buffer)
{
    if (record.textLength > buffer.size()) {
        ReportTooLong(ConsoleOut(), record, record.textLength);
        return;
    }
    ReadText(sourcePair, record, buffer);
    if (!RewriteMessage(ConsoleOut(), record, buffer, wandrFrom, wandrTo)) return;
    AppendMessage(destPair, record, buffer);
}

void MoveMessages()
{
    std::span<std::uint8_t> buffer = HeapBytes(messageBuffer, kMessageBufferSize);
    while (!AtIndexEnd(sourcePair)) {
        QueueIndexRecord record = ReadNextRecord(sourcePair);
        if (record.kind != QueueIndexRecord::kPersonal) continue;
        MoveMessage(record, buffer);
    }
}

void CleanUp()
{
    // The moved messages must be on disk before their source goes.
    SyncPair(destPair);
    bool destEmpty = IndexRecordCount(destPair) == 0;
    sourcePair.text.Close();
    sourcePair.index.Close();
    sourcePair.text.Erase();
    sourcePair.index.Erase();
    destPair.text.Close();
    destPair.index.Close();
    if (destEmpty) {
        destPair.index.Erase();
        destPair.text.Erase();
    }
}

}  // namespace

void ReaddressRun()
{
    LoadBoxTable();
    ReadBoxSettings();
    ConsoleOut().WriteLn({"WandrPM Version 1.2 ", wandrFrom, " -> ", wandrTo});
    FormStems();
    if (!OpenPairForReading(sourcePair, sourceStem)) Stop({sourceStem, ".PAR/DAT nicht vorhanden."});
    OpenPairForAppending(destPair, destStem);
    messageBuffer = GetMem(kMessageBufferSize);
    BuildForwardLines(wandrFrom, wandrTo);
    MoveMessages();
    CleanUp();
    NormalExit(0);
}

}  // namespace wandr
