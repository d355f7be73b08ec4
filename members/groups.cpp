// Module q7grplo: the group table (public group at index 0, then the records
// of MGRUPPEN.DAT in file order) and the order array sorted by name key.
#include "members/groups.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "runtime/files.h"
#include "runtime/heap.h"
#include "framework/module_registry.h"
#include "runtime/program_end.h"
#include "runtime/range_check.h"
#include "util/le_bytes.h"
#include "text/text.h"

namespace wandr {
namespace {

constexpr std::int16_t kLastIndex = 511;
constexpr std::uint32_t kEntries = 512;
constexpr std::uint16_t kRecordSize = 512;

// Record layout of MGRUPPEN.DAT.
constexpr std::size_t kValueAt = 11;
constexpr std::size_t kNameAt = 464;
constexpr std::size_t kNumberAt = 507;
// Record offsets of the attribute bytes for entry positions 1..10.
constexpr std::array<std::size_t, 10> kAttributeAt = {373, 376, 370, 372, 378, 374, 371, 379, 380, 381};

// Entry layout in the table block: name, key, value, attributes, number.
constexpr std::size_t kEntryNameAt = 0;
constexpr std::size_t kEntryKeyAt = 4;
constexpr std::size_t kEntryValueAt = 8;
constexpr std::size_t kEntryAttributesAt = 10;
constexpr std::size_t kEntryNumberAt = 20;
constexpr std::uint32_t kEntrySize = 22;

constexpr std::uint32_t kTableBytes = kEntries * kEntrySize;
constexpr std::uint32_t kOrderBytes = kEntries * 2;

struct Groups {
    FarPtr groupTable;
    FarPtr groupOrder;
    std::int16_t count = 0;
    std::array<std::uint8_t, kRecordSize> record{};
    BinaryFile groupFile;
    BinaryFile renameFile;  // MGRUPPEN.REN, bound but never opened here
    ExitHandler previousHandler = nullptr;
};
Groups groups;

std::span<std::uint8_t> Entry(std::int16_t index)
{
    const std::size_t i = CheckIndex(index, 0, kLastIndex);
    return HeapBytes(groups.groupTable, kTableBytes).subspan(i * kEntrySize, kEntrySize);
}

std::size_t OrderOffset(std::int16_t position) { return 2 * CheckIndex(position, 0, kLastIndex); }

std::int16_t OrderAt(std::int16_t position)
{
    return static_cast<std::int16_t>(GetU16(HeapBytes(groups.groupOrder, kOrderBytes), OrderOffset(position)));
}
void SetOrderAt(std::int16_t position, std::int16_t index)
{
    PutU16(HeapBytes(groups.groupOrder, kOrderBytes), OrderOffset(position), static_cast<std::uint16_t>(index));
}

// Releases the heap strings at one offset of an entry and clears the pointer.
void FreeEntryString(std::span<std::uint8_t> entry, std::size_t at)
{
    HeapStr p = GetFarPtr(entry, at);
    FreeHeapStr(p);
    PutFarPtr(entry, at, p);
}
void SetEntryString(std::span<std::uint8_t> entry, std::size_t at, std::string_view text)
{
    HeapStr p;
    NewHeapStr(p, text);
    PutFarPtr(entry, at, p);
}

CappedString<40> RecordName() { return CappedString<40>::DecodeFrom(std::span(groups.record).subspan(kNameAt)); }

void PreparePublicGroup()
{
    groups.record.fill(0);
    CappedString<40>("\x99"
                     "FFENTLICH")
        .EncodeTo(std::span(groups.record).subspan(kNameAt));
    PutU16(groups.record, kValueAt, 0xFFFF);
    for (std::size_t position : {1u, 5u, 6u, 9u}) groups.record[kAttributeAt[position - 1]] = 1;
}

bool InOrder(std::int16_t a, std::int16_t b)
{
    return NameKey(GroupName(OrderAt(a))) <= NameKey(GroupName(OrderAt(b)));
}

void SwapOrder(std::int16_t a, std::int16_t b)
{
    const std::int16_t t = OrderAt(a);
    SetOrderAt(a, OrderAt(b));
    SetOrderAt(b, t);
}

// Releases the strings of every entry that holds any.
void ReleaseEntryStrings()
{
    // Every entry is visited, not only 0..count: a store that stopped at the
    // group number has already given its entry both strings.
    for (std::int16_t i = 0; i <= kLastIndex; ++i) {
        FreeEntryString(Entry(i), kEntryNameAt);
        FreeEntryString(Entry(i), kEntryKeyAt);
    }
}

// Step 1 and 2 of a load: an empty table with the public group at index 0.
// The strings of an earlier load are released, not lost.
void BeginLoad()
{
    ReleaseEntryStrings();
    groups.count = 0;
    SetOrderAt(0, 0);
    groups.record.fill(0);
    std::fill_n(HeapBytes(groups.groupTable, kTableBytes).begin(), kTableBytes, std::uint8_t{0});
    PreparePublicGroup();
    StoreGroup(0);
}

std::int16_t NextRecordIndex(std::int16_t i) { return static_cast<std::int16_t>(CheckRange(i + 1, 0, kLastIndex)); }

// The record in the buffer as entry i, warned about when its name is taken.
void AddRecord(std::int16_t i)
{
    const CappedString<40> name = RecordName();
    if (UpCaseStr(name.view().substr(0, 3)).view() != "EX-" && FindGroup(name) != -1)
        ConsoleOut().WriteLn({"Argh! Gruppenname doppelt: ", name, "\x07"});
    StoreGroup(i);
    SetOrderAt(i, i);
}

void SortGroups(std::int16_t last) { IndexSort(1, last, &InOrder, &SwapOrder); }

void ExitGroups()
{
    SetExitChainHead(groups.previousHandler);
    // A start-up that ran out of heap for the table has no strings to release.
    if (!groups.groupTable.IsNull()) ReleaseEntryStrings();
    FreeMem(groups.groupTable, kTableBytes);
    FreeMem(groups.groupOrder, kOrderBytes);
    groups.groupTable = FarPtr{};
    groups.groupOrder = FarPtr{};
}

}  // namespace

void GroupsStartup()
{
    TraceModuleInit("q7grplo");
    groups.previousHandler = InstallExitHandler(&ExitGroups);
    groups.groupTable = GetMem(kTableBytes);
    groups.groupOrder = GetMem(kOrderBytes);
    RegisterFile(groups.groupFile, 1);
    LoadGroups();
    RegisterFile(groups.renameFile, 1);
    groups.renameFile.Assign(std::string(LurmPath().view()) + "MGRUPPEN.REN");
}

void LoadGroups()
{
    BeginLoad();
    groups.groupFile.Assign(std::string(LurmPath().view()) + "MGRUPPEN.DAT");
    SetFileMode(platform::kOpenSharedReadOnly);
    const ResultCode opened = groups.groupFile.Reset(kRecordSize, Check::Off);
    SetFileMode(platform::kOpenReadWrite);
    if (opened != 0) return;

    // Record by record: a failed read ends the run at that record.
    std::int16_t i = 0;
    do {
        i = NextRecordIndex(i);
        groups.groupFile.Read(groups.record);
        AddRecord(i);
    } while (!groups.groupFile.Eof());

    (void)groups.groupFile.Close(Check::Off);
    SortGroups(i);
}

void LoadGroupRecords(std::span<const std::uint8_t> file)
{
    BeginLoad();
    std::int16_t i = 0;
    do {
        i = NextRecordIndex(i);
        // A record cut short reads like the file: past its end.
        if (file.size() < kRecordSize) FatalExit(platform::kReadPastEnd);
        std::copy_n(file.begin(), kRecordSize, groups.record.begin());
        file = file.subspan(kRecordSize);
        AddRecord(i);
    } while (!file.empty());
    SortGroups(i);
}

void StoreGroup(std::int16_t index)
{
    std::span<std::uint8_t> entry = Entry(index);
    FreeEntryString(entry, kEntryNameAt);
    FreeEntryString(entry, kEntryKeyAt);

    const CappedString<40> name = RecordName();
    SetEntryString(entry, kEntryNameAt, name);
    SetEntryString(entry, kEntryKeyAt, NameKey(name));

    PutU16(entry, kEntryValueAt, GetU16(groups.record, kValueAt));
    for (std::size_t k = 0; k < kAttributeAt.size(); ++k)
        entry[kEntryAttributesAt + k] = groups.record[kAttributeAt[k]];
    const auto number = static_cast<std::uint16_t>(CheckRange(GetU16(groups.record, kNumberAt), 0, kLastIndex));
    PutU16(entry, kEntryNumberAt, number);

    groups.count = static_cast<std::int16_t>(LongMax(index, groups.count));
}

std::int16_t FindGroup(std::string_view name)
{
    const CappedString<40> key(NameKey(name));
    for (std::int16_t i = 0; i <= groups.count; ++i) {
        const HeapStr p = GetFarPtr(Entry(i), kEntryKeyAt);
        if (!p.IsNull() && HeapStrText(p).view() == key.view()) return i;
    }
    return -1;
}

CappedString<40> GroupName(std::int16_t index)
{
    return CappedString<40>(HeapStrText(GetFarPtr(Entry(index), kEntryNameAt)));
}

std::int16_t GroupCount() { return groups.count; }

std::int16_t GroupOrderAt(std::int16_t position) { return OrderAt(position); }

void ResetGroupsForTests() { groups = Groups{}; }

GroupFields GroupFieldsOf(std::int16_t index)
{
    const std::span<const std::uint8_t> entry = Entry(index);
    GroupFields f;
    f.value = GetU16(entry, kEntryValueAt);
    for (std::size_t k = 0; k < f.attributes.size(); ++k) f.attributes[k] = entry[kEntryAttributesAt + k];
    f.number = GetU16(entry, kEntryNumberAt);
    return f;
}

}  // namespace wandr
