// The alias table: LN-ALIAS.DAT loaded whole into one heap block of 52-byte
// records when UseLurmAlias is on; a file without a record is deleted.
#include "members/alias.h"

#include <string>

#include "config/config.h"
#include "runtime/dry_run_notes.h"
#include "runtime/files.h"
#include "runtime/heap.h"
#include "runtime/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "runtime/run_mode.h"

namespace wandr {
namespace {

constexpr std::uint16_t kRecordSize = 52;
constexpr std::int16_t kMaxRecords = 255;

bool useLurmAlias = false;
std::int16_t count = 0;
FarPtr records;
BinaryFile aliasFile;
ExitHandler previousHandler = nullptr;

std::uint32_t BlockSize() { return static_cast<std::uint32_t>(count) * kRecordSize; }

void ExitAlias()
{
    SetExitChainHead(previousHandler);
    if (!records.IsNull()) FreeMem(records, BlockSize());
    records = FarPtr{};
}

}  // namespace

void AliasStartup()
{
    previousHandler = InstallExitHandler(&ExitAlias);
    useLurmAlias = ConfigBool(Requester::Alias, "UseLurmAlias", false);
    LoadAliases();
}

void LoadAliases()
{
    count = 0;
    records = FarPtr{};
    if (!useLurmAlias) return;

    aliasFile.Assign(std::string(LurmNetPath().view()) + "LN-ALIAS.DAT");
    aliasFile.Reset(kRecordSize, Check::Off);
    if (IoResult() != 0) return;

    count = CheckInteger(aliasFile.Size());
    if (count > 0) {
        const std::uint16_t bytes = CheckWord(std::int64_t{count} * kRecordSize);
        records = GetMem(bytes);
        const std::span<std::uint8_t> block = HeapBytes(records, bytes);
        for (std::int16_t k = 1; k <= count; ++k) {
            CheckRange(k, 1, kMaxRecords);
            aliasFile.Read(block.subspan(static_cast<std::size_t>(k - 1) * kRecordSize, kRecordSize));
        }
    }
    aliasFile.Close();

    if (count == 0) {
        ConsoleOut().WriteLn({"LN-ALIAS.DAT", " ist defekt!", "\x07"});
        if (DryRun()) {
            ShowDryRun({"Alias-Datei ", aliasFile.Name(), HostSuffix(aliasFile.Name()), " w\x81rde gel\x94scht."});
            return;
        }
        aliasFile.Erase(Check::Off);
        IoResult();
    }
}

bool UseLurmAlias() { return useLurmAlias; }

std::int16_t AliasCount() { return count; }

std::span<const std::uint8_t> AliasRecords()
{
    if (records.IsNull()) return {};
    return HeapBytes(records, BlockSize());
}

}  // namespace wandr
