// The alias table: LN-ALIAS.DAT loaded whole into one heap block of 52-byte
// records when UseLurmAlias is on; a file without a record is deleted.
#include "members/alias.h"

#include <algorithm>
#include <string>

#include "config/config.h"
#include "runtime/dry_run_notes.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"

namespace wandr {
namespace {

constexpr std::uint16_t kRecordSize = 52;
// The loader's own bound on the record number. At 255 records the block has 255 * 52 = 13260
// bytes.
constexpr std::int16_t kMaxRecords = 255;

struct Aliases {
    bool useLurmAlias = false;
    std::int16_t count = 0;
    FarPtr records;
    BinaryFile aliasFile;
    ExitHandler previousHandler = nullptr;
};
Aliases aliases;

// FreeMem must get the size that GetMem was given, and that size is derived from the count here,
// so the count must not change while a block is held.
std::uint32_t BlockSize() { return static_cast<std::uint32_t>(aliases.count) * kRecordSize; }

// The table of `records` records, each filled in turn by `read`.
template <class ReadRecord>
void FillAliasTable(std::int64_t records, ReadRecord read)
{
    // Set before the block is taken, so that ExitAlias computes the right size even when a read
    // ends the run halfway. With no record the pointer stays null.
    aliases.count = CheckInteger(records);
    if (aliases.count <= 0) return;
    const std::uint16_t bytes = CheckWord(std::int64_t{aliases.count} * kRecordSize);
    aliases.records = GetMem(bytes);
    const std::span<std::uint8_t> block = HeapBytes(aliases.records, bytes);
    for (std::int16_t k = 1; k <= aliases.count; ++k) {
        // Checked per record, not before the loop: a file of 300 records gets its block and 255
        // reads, and stops at k = 256.
        CheckRange(k, 1, kMaxRecords);
        // k counts from 1, so record 3 fills bytes 104 to 155 of the block.
        read(block.subspan(static_cast<std::size_t>(k - 1) * kRecordSize, kRecordSize));
    }
}

void ExitAlias()
{
    SetExitChainHead(aliases.previousHandler);
    if (!aliases.records.IsNull()) FreeMem(aliases.records, BlockSize());
    aliases.records = FarPtr{};
}

}  // namespace

void AliasStartup()
{
    // Installed before the load, so that a run ended by a failed read still releases the block.
    aliases.previousHandler = InstallExitHandler(&ExitAlias);
    aliases.useLurmAlias = ConfigBool(Requester::Alias, "UseLurmAlias", false);
    LoadAliases();
}

void LoadAliases()
{
    aliases.count = 0;
    aliases.records = FarPtr{};
    if (!aliases.useLurmAlias) return;

    aliases.aliasFile.Assign(std::string(LurmNetPath().view()) + "LN-ALIAS.DAT");
    // A file that can't be opened is no error: the table stays empty and nothing is reported.
    if (aliases.aliasFile.Reset(kRecordSize, Check::Off) != 0) return;

    // Record by record, so that a failed read ends the run at that record.
    FillAliasTable(aliases.aliasFile.Size(), [](std::span<std::uint8_t> dest) { aliases.aliasFile.Read(dest); });
    aliases.aliasFile.Close();

    // Only a file that was opened and gave no record gets here; with the setting off or the open
    // failed, the function has already returned and nothing is erased.
    if (aliases.count == 0) {
        ConsoleOut().WriteLn({"LN-ALIAS.DAT", " ist defekt!", "\x07"});
        if (DryRun()) {
            ShowDryRun({"Alias-Datei ", aliases.aliasFile.Name(), HostSuffix(aliases.aliasFile.Name()),
                        " w\x81rde gel\x94scht."});
            return;
        }
        (void)aliases.aliasFile.Erase(Check::Off);
    }
}

bool LoadAliasRecords(std::span<const std::uint8_t> file)
{
    aliases.count = 0;
    aliases.records = FarPtr{};
    // The division drops an incomplete tail: 130 bytes give 2 records, and the last 26 bytes are
    // ignored.
    FillAliasTable(static_cast<std::int64_t>(file.size() / kRecordSize), [&file](std::span<std::uint8_t> dest) {
        std::copy_n(file.begin(), dest.size(), dest.begin());
        // Moves the function's own view on to the next record; the caller's span stays as it was.
        file = file.subspan(dest.size());
    });
    return aliases.count > 0;
}

bool UseLurmAlias() { return aliases.useLurmAlias; }

std::int16_t AliasCount() { return aliases.count; }

std::span<const std::uint8_t> AliasRecords()
{
    if (aliases.records.IsNull()) return {};
    return HeapBytes(aliases.records, BlockSize());
}

void ResetAliasForTests() { aliases = Aliases{}; }

}  // namespace wandr
