// The alias table: LN-ALIAS.DAT loaded whole into one heap block of 52-byte
// records when UseLurmAlias is on; a file without a record is deleted.
#include "members/alias.h"

#include <algorithm>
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

struct Aliases {
    bool useLurmAlias = false;
    std::int16_t count = 0;
    FarPtr records;
    BinaryFile aliasFile;
    ExitHandler previousHandler = nullptr;
};
Aliases a;

std::uint32_t BlockSize() { return static_cast<std::uint32_t>(a.count) * kRecordSize; }

// The table of `records` records, each filled in turn by `read`.
template <class ReadRecord>
void FillAliasTable(std::int64_t records, ReadRecord read)
{
    a.count = CheckInteger(records);
    if (a.count <= 0) return;
    const std::uint16_t bytes = CheckWord(std::int64_t{a.count} * kRecordSize);
    a.records = GetMem(bytes);
    const std::span<std::uint8_t> block = HeapBytes(a.records, bytes);
    for (std::int16_t k = 1; k <= a.count; ++k) {
        CheckRange(k, 1, kMaxRecords);
        read(block.subspan(static_cast<std::size_t>(k - 1) * kRecordSize, kRecordSize));
    }
}

void ExitAlias()
{
    SetExitChainHead(a.previousHandler);
    if (!a.records.IsNull()) FreeMem(a.records, BlockSize());
    a.records = FarPtr{};
}

}  // namespace

void AliasStartup()
{
    a.previousHandler = InstallExitHandler(&ExitAlias);
    a.useLurmAlias = ConfigBool(Requester::Alias, "UseLurmAlias", false);
    LoadAliases();
}

void LoadAliases()
{
    a.count = 0;
    a.records = FarPtr{};
    if (!a.useLurmAlias) return;

    a.aliasFile.Assign(std::string(LurmNetPath().view()) + "LN-ALIAS.DAT");
    a.aliasFile.Reset(kRecordSize, Check::Off);
    if (IoResult() != 0) return;

    // Record by record, so that a failed read ends the run at that record.
    FillAliasTable(a.aliasFile.Size(), [](std::span<std::uint8_t> dest) { a.aliasFile.Read(dest); });
    a.aliasFile.Close();

    if (a.count == 0) {
        ConsoleOut().WriteLn({"LN-ALIAS.DAT", " ist defekt!", "\x07"});
        if (DryRun()) {
            ShowDryRun({"Alias-Datei ", a.aliasFile.Name(), HostSuffix(a.aliasFile.Name()), " w\x81rde gel\x94scht."});
            return;
        }
        a.aliasFile.Erase(Check::Off);
        IoResult();
    }
}

bool LoadAliasRecords(std::span<const std::uint8_t> file)
{
    a.count = 0;
    a.records = FarPtr{};
    FillAliasTable(static_cast<std::int64_t>(file.size() / kRecordSize), [&file](std::span<std::uint8_t> dest) {
        std::copy_n(file.begin(), dest.size(), dest.begin());
        file = file.subspan(dest.size());
    });
    return a.count > 0;
}

bool UseLurmAlias() { return a.useLurmAlias; }

std::int16_t AliasCount() { return a.count; }

std::span<const std::uint8_t> AliasRecords()
{
    if (a.records.IsNull()) return {};
    return HeapBytes(a.records, BlockSize());
}

void ResetAliasForTests() { a = Aliases{}; }

}  // namespace wandr
